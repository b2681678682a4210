// The simulated PEI foundation. Everything the module can reach through the
// services table lives in one arena of guest memory: the platform
// configuration record, then the HOB list (PHIT first, end-of-list last).
#include "sim/Foundation.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/Pi.h"
#include "sim/Equivalence.h"
#include "sim/Layout.h"
#include "sim/pi/Guids.h"

namespace sim {

namespace {

// Zero-filled, page-aligned memory straight from the kernel: a boot touches a
// few pages of the arena, and only those are ever cleared. Each thread keeps
// the arenas its foundations have released; a released arena gives its pages
// back (MADV_DONTNEED: private anonymous pages read as zero again), which is
// cheaper than unmapping and mapping anew.
class ZeroPages {
 public:
  explicit ZeroPages(size_t size) : size_(size), bytes_(Take(size)) {}
  ~ZeroPages() { Release(bytes_, size_); }
  ZeroPages(const ZeroPages &) = delete;
  ZeroPages &operator=(const ZeroPages &) = delete;
  uint8_t *data() { return bytes_; }
  const uint8_t *data() const { return bytes_; }

 private:
  // Trivially destructible, so a foundation that outlives the pool's closer
  // (one held by another thread_local object) still finds it and unmaps.
  struct Pool {
    static constexpr size_t Kept = 4;
    size_t size = 0;
    size_t count = 0;
    uint8_t *free[Kept] = {};
    bool closed = false;
  };
  struct PoolCloser {
    ~PoolCloser() {
      Pool &pool = Slots();
      for (size_t i = 0; i < pool.count; ++i) {
        munmap(pool.free[i], pool.size);
      }
      pool.count = 0;
      pool.closed = true;
    }
  };
  static Pool &Slots() {
    thread_local Pool pool;
    return pool;
  }
  static Pool &ThreadPool() {
    thread_local PoolCloser closer;
    static_cast<void>(closer);
    return Slots();
  }

  static uint8_t *Take(size_t size) {
    Pool &pool = ThreadPool();
    if (pool.size == size && pool.count > 0) {
      return pool.free[--pool.count];
    }
    void *bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) {
      throw std::bad_alloc();
    }
    return static_cast<uint8_t *>(bytes);
  }

  static void Release(uint8_t *bytes, size_t size) {
    Pool &pool = Slots();
    if (!pool.closed) {
      ThreadPool();  // this thread unmaps what it keeps when it ends
    }
    if (!pool.closed && (pool.size == 0 || pool.size == size) && pool.count < Pool::Kept &&
        madvise(bytes, size, MADV_DONTNEED) == 0) {
      pool.size = size;
      pool.free[pool.count++] = bytes;
      return;
    }
    munmap(bytes, size);
  }

  size_t size_;
  uint8_t *bytes_;
};

constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  return Guid{static_cast<uint8_t>(d1),
              static_cast<uint8_t>(d1 >> 8),
              static_cast<uint8_t>(d1 >> 16),
              static_cast<uint8_t>(d1 >> 24),
              static_cast<uint8_t>(d2),
              static_cast<uint8_t>(d2 >> 8),
              static_cast<uint8_t>(d3),
              static_cast<uint8_t>(d3 >> 8),
              d4[0],
              d4[1],
              d4[2],
              d4[3],
              d4[4],
              d4[5],
              d4[6],
              d4[7]};
}

// The HOB list is laid out through the PI structures of Pi.h, the module's
// own: they hold no pointers, so the host sees the IA-32 layout, and their
// sizes and offsets are pinned there at compile time.
using sip::EFI_HOB_GENERIC_HEADER;
using sip::EFI_HOB_GUID_TYPE;
using sip::EFI_HOB_HANDOFF_INFO_TABLE;
using sip::EFI_SMRAM_DESCRIPTOR;
using sip::EFI_SMRAM_HOB_DESCRIPTOR_BLOCK;

constexpr uint16_t HobTypeGuidExtension = sip::EFI_HOB_TYPE_GUID_EXTENSION;
constexpr uint16_t HobTypeEndOfList = sip::EFI_HOB_TYPE_END_OF_HOB_LIST;
constexpr uint32_t HobHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr uint32_t GuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
constexpr uint32_t PhitSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
constexpr uint32_t PhitVersion = 0x0009;
constexpr uint32_t PhitMemoryTopOffset = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop);
constexpr uint32_t PhitEndOfHobListOffset = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);
constexpr uint32_t PhitFreeMemoryBottomOffset =
    offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom);
// EfiMemoryTop to EfiEndOfHobList, 8 bytes each.
constexpr uint32_t PhitAddressFields = (PhitEndOfHobListOffset - PhitMemoryTopOffset) / 8 + 1;
static_assert(PhitAddressFields == 5, "five addresses in the PHIT");
constexpr uint16_t RunOnLength = 0x100;  // the GUID HOB in place of a missing end HOB
constexpr uint32_t SmramBlockHeaderSize = offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor);
constexpr uint32_t SmramDescriptorSize = sizeof(EFI_SMRAM_DESCRIPTOR);

// Bytes the foundation leaves where nobody wrote: the bytes of the
// configuration record outside its fields (a HOB body fresh from CreateHob
// holds HobBodyFill, Foundation.h).
constexpr uint8_t ConfigRecordFill = 0xCE;

constexpr bool ConfigFieldsInsideTheRecord() {
  for (const PlatformConfigRow &row : PlatformConfigRows) {
    if (row.offset >= PlatformConfigSize) {
      return false;
    }
  }
  return true;
}
static_assert(ConfigFieldsInsideTheRecord(), "every configuration field lies inside the record");
// The four alignment bytes after the SMRAM count, so a copy that drops them shows.
constexpr uint8_t SmramPadding[4] = {0x50, 0x41, 0x44, 0x21};

constexpr uint32_t ArenaEnd = ArenaBase + ArenaSize;

// Slots of the read-only variable PPI's members, recorded in `address`.
constexpr uint32_t GetVariableSlot = 0;
constexpr uint32_t NextVariableNameSlot = 1;

const char16_t ProductVariableNameText[] = {SIM_PRODUCT_VARIABLE_NAME};
const std::u16string ProductVariableName = ProductVariableNameText;

}  // namespace

#define SIM_DEFINE_GUID(name, ...) const Guid name = MakeGuid(__VA_ARGS__);
SIM_BENCH_GUIDS(SIM_DEFINE_GUID)
#undef SIM_DEFINE_GUID

const char *const PeiServiceNames[PeiServiceSlots] = {
#define SIM_PEI_SERVICE_NAME(member) #member,
    SIM_PEI_SERVICE_MEMBERS(SIM_PEI_SERVICE_NAME)
#undef SIM_PEI_SERVICE_NAME
};

// Every named slot is its member's place in the table after the header.
#define SIM_PEI_SLOT_CHECK(member)                                                              \
  static_assert(SlotIndex(PeiSlot::member) ==                                                   \
                    (offsetof(sip::EFI_PEI_SERVICES, member) - sizeof(sip::EFI_TABLE_HEADER)) / \
                        sizeof(void *),                                                         \
                "slot of " #member);
SIM_PEI_SERVICE_MEMBERS(SIM_PEI_SLOT_CHECK)
#undef SIM_PEI_SLOT_CHECK
static_assert(PeiServiceSlots == sip::PeiServiceCount, "every member of the table is named");

unsigned PeiServiceSlot(const char *member) {
  for (unsigned i = 0; i < PeiServiceSlots; ++i) {
    if (std::strcmp(PeiServiceNames[i], member) == 0) {
      return i;
    }
  }
  return PeiServiceSlots;
}

std::vector<uint8_t> PlatformConfigRecord(const Board &board) {
  std::vector<uint8_t> record(PlatformConfigSize, ConfigRecordFill);
  if (!board.platformConfig) {
    return record;
  }
  for (const PlatformConfigRow &row : PlatformConfigRows) {
    record[row.offset] = (*board.platformConfig).*row.member;
  }
  return record;
}

std::vector<uint8_t> SmramReservationData(const SmramReservation &r) {
  std::vector<uint8_t> data(SmramBlockHeaderSize + SmramDescriptorSize * r.regions.size());
  auto put = [&](size_t at, uint64_t v, size_t width) { std::memcpy(&data[at], &v, width); };
  put(offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, NumberOfSmmReservedRegions),
      r.count.value_or(static_cast<uint32_t>(r.regions.size())), 4);
  std::memcpy(&data[offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Padding)], SmramPadding,
              sizeof SmramPadding);
  size_t d = SmramBlockHeaderSize;
  for (const SmramRegion &region : r.regions) {
    put(d + offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalStart), region.physicalStart, 8);
    put(d + offsetof(EFI_SMRAM_DESCRIPTOR, CpuStart), region.cpuStart, 8);
    put(d + offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize), region.physicalSize, 8);
    put(d + offsetof(EFI_SMRAM_DESCRIPTOR, RegionState), region.regionState, 8);
    d += SmramDescriptorSize;
  }
  return data;
}

struct Foundation::State {
  struct PpiEntry {
    Guid guid;
    PpiRef ref;
  };

  State(const Board &b, Trace &t) : board(b), trace(t) {}

  Board board;
  Trace &trace;
  ZeroPages memory{ArenaSize};
  std::vector<PpiEntry> database;  // preinstalled first, then in install order
  std::vector<InstalledPpi> installed;
  uint32_t endHob = 0;  // guest address of the end-of-list HOB
  unsigned createHobCalls = 0;
  uint64_t bias = 0;  // added to a guest address to write it into the PHIT

  uint8_t *at(uint32_t address) { return memory.data() + (address - ArenaBase); }
  const uint8_t *at(uint32_t address) const { return memory.data() + (address - ArenaBase); }

  void put16(uint32_t address, uint16_t v) { std::memcpy(at(address), &v, sizeof v); }
  void put32(uint32_t address, uint32_t v) { std::memcpy(at(address), &v, sizeof v); }
  void put64(uint32_t address, uint64_t v) { std::memcpy(at(address), &v, sizeof v); }
  void putAddress(uint32_t address, uint64_t guest) { put64(address, guest + bias); }

  void header(uint32_t address, uint16_t type, uint16_t length) {
    put16(address + offsetof(EFI_HOB_GENERIC_HEADER, HobType), type);
    put16(address + offsetof(EFI_HOB_GENERIC_HEADER, HobLength), length);
    put32(address + offsetof(EFI_HOB_GENERIC_HEADER, Reserved), 0);
  }

  // Bytes the end of the list takes: the end HOB, or the header and name of
  // the HOB that runs on in its place.
  uint32_t tailSize() const { return board.hobShape.endRunsOn ? GuidHobHeaderSize : HobHeaderSize; }

  // The end HOB follows the last HOB; the PHIT tracks it and the free memory after it.
  void placeEnd(uint32_t address) {
    const HobListShape &shape = board.hobShape;
    endHob = address;
    if (shape.endRunsOn) {
      header(address, HobTypeGuidExtension, RunOnLength);
      std::memcpy(at(address + offsetof(EFI_HOB_GUID_TYPE, Name)), SmramReserveHobGuid.data(),
                  SmramReserveHobGuid.size());
    } else {
      header(address, HobTypeEndOfList, HobHeaderSize);
    }
    const uint64_t end = shape.endFromPhit ? uint64_t{HobListAddress} + *shape.endFromPhit
                                           : uint64_t{address} + int64_t{shape.endSkew};
    putAddress(HobListAddress + PhitEndOfHobListOffset, end);
    putAddress(HobListAddress + PhitFreeMemoryBottomOffset, address + HobHeaderSize);
  }

  bool fits(uint64_t address, uint64_t length) const {
    return address >= ArenaBase && address + length <= ArenaEnd;
  }

  Access &record(Service service, uint32_t slot, uint32_t status) {
    Access a;
    a.kind = Kind::PeiCall;
    a.service = service;
    a.address = slot;
    a.status = status;
    trace.push_back(a);
    return trace.back();
  }

  void buildConfigRecord() {
    const std::vector<uint8_t> record = PlatformConfigRecord(board);
    std::copy(record.begin(), record.end(), at(PlatformConfigAddress));
  }

  void buildHobList() {
    const HobListShape &shape = board.hobShape;
    header(HobListAddress, shape.phitType, shape.phitLength);
    constexpr uint32_t phit = HobListAddress;
    put32(phit + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version), PhitVersion);
    put32(phit + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode), 0);  // full configuration
    putAddress(phit + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop), ArenaEnd);
    putAddress(phit + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom), ArenaBase);
    putAddress(phit + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop), ArenaEnd);
    uint32_t next = HobListAddress + PhitSize;
    if (!fits(next, uint64_t{shape.leading.size()} + tailSize())) {
      throw std::invalid_argument("board '" + board.name + "': the leading HOB bytes do not fit");
    }
    std::copy(shape.leading.begin(), shape.leading.end(), at(next));
    next += static_cast<uint32_t>(shape.leading.size());
    for (const SmramReservation &r : board.smram) {
      const uint64_t length =
          GuidHobHeaderSize + SmramBlockHeaderSize + SmramDescriptorSize * r.regions.size();
      if (length > 0xFFFF || !fits(next, length + tailSize())) {
        throw std::invalid_argument("board '" + board.name + "': an SMRAM reservation of " +
                                    std::to_string(r.regions.size()) +
                                    " regions does not fit in one HOB");
      }
      header(next, HobTypeGuidExtension, static_cast<uint16_t>(length));
      std::memcpy(at(next + offsetof(EFI_HOB_GUID_TYPE, Name)), SmramReserveHobGuid.data(),
                  SmramReserveHobGuid.size());
      const std::vector<uint8_t> data = SmramReservationData(r);
      std::copy(data.begin(), data.end(), at(next + GuidHobHeaderSize));
      next += static_cast<uint32_t>(length);
    }
    if (!fits(next, uint64_t{shape.trailing.size()} + tailSize())) {
      throw std::invalid_argument("board '" + board.name + "': the trailing HOB bytes do not fit");
    }
    std::copy(shape.trailing.begin(), shape.trailing.end(), at(next));
    next += static_cast<uint32_t>(shape.trailing.size());
    placeEnd(next);
  }

  // The configuration PPI carries the record; a board without one installs
  // it with no interface, so the module's dependency is met and the module
  // finds no record.
  void preinstall() {
    if (!board.faults.platformConfigAbsent) {
      PpiRef ref;
      ref.what = PpiRef::What::PlatformConfig;
      ref.ppi = board.platformConfig ? PlatformConfigAddress : 0;
      database.push_back({PlatformConfigPpiGuid, ref});
    }
    if (!board.faults.variablePpiAbsent) {
      PpiRef ref;
      ref.what = PpiRef::What::ReadOnlyVariable;
      database.push_back({ReadOnlyVariable2PpiGuid, ref});
    }
  }
};

Foundation::Foundation(const Board &board, Trace &trace, PhitAddresses addresses)
    : s_(std::make_unique<State>(board, trace)) {
  if (addresses == PhitAddresses::Host) {
    s_->bias = reinterpret_cast<uintptr_t>(s_->memory.data()) - uint64_t{ArenaBase};
  }
  s_->buildConfigRecord();
  s_->buildHobList();
  s_->preinstall();
}

Foundation::~Foundation() = default;

uint8_t *Foundation::arena() {
  return s_->memory.data();
}

uint8_t *Foundation::hostPointer(uint32_t guestAddress) {
  if (guestAddress < ArenaBase || guestAddress >= ArenaEnd) {
    return nullptr;
  }
  return s_->at(guestAddress);
}

// Installs one descriptor. A descriptor without the PPI flag is refused, as
// a PI foundation refuses it.
uint32_t Foundation::installPpi(uint32_t flags, const Guid &guid, uint64_t descriptor,
                                uint64_t ppi) {
  uint32_t status = Status32Success;
  uint8_t entryFlags = 0;
  if ((flags & sip::EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    status = Status32InvalidParameter;
  } else if (s_->board.faults.failInstallPpi) {
    status = Status32OutOfResources;
    entryFlags = FlagFault;
  } else {
    PpiRef ref;
    ref.what = PpiRef::What::Installed;
    ref.ppi = ppi;
    ref.descriptor = descriptor;
    s_->database.push_back({guid, ref});
    s_->installed.push_back({flags, guid, descriptor, ppi});
  }
  Access &a = s_->record(Service::InstallPpi, 0, status);
  a.flags = entryFlags;
  a.result = flags;
  a.guid = guid;
  return status;
}

uint32_t Foundation::locatePpi(const Guid &guid, uint32_t instance, PpiRef *out,
                               bool descriptorWanted, bool ppiWanted) {
  uint32_t status = Status32NotFound;
  uint32_t seen = 0;
  const PpiRef *found = nullptr;
  for (const State::PpiEntry &e : s_->database) {
    if (e.guid != guid) {
      continue;
    }
    if (seen++ == instance) {
      status = Status32Success;
      found = &e.ref;
      if (out) {
        *out = e.ref;
      }
      break;
    }
  }
  Access &a = s_->record(Service::LocatePpi, 2, status);
  a.arg0 = instance;
  a.guid = guid;
  if (found != nullptr) {
    // The foundation's own PPIs by the guest addresses the image sees them
    // at, on both engines; an installed one as it was given.
    uint64_t descriptor = found->descriptor, ppi = found->ppi;
    if (found->what == PpiRef::What::PlatformConfig) {
      descriptor = ConfigDescriptorAddress;
      if (ppi != 0 && ppiWanted) {  // a PPI installed without a record hands none
        const uint8_t *record = s_->at(PlatformConfigAddress);
        a.data.assign(record, record + PlatformConfigSize);
      }
    } else if (found->what == PpiRef::What::ReadOnlyVariable) {
      descriptor = VariableDescriptorAddress;
      ppi = VariablePpiAddress;
    }
    a.arg1 = descriptorWanted ? static_cast<uint32_t>(descriptor) : 0;
    a.result = ppiWanted ? static_cast<uint32_t>(ppi) : 0;
  }
  return status;
}

uint32_t Foundation::getHobList(uint32_t *hobList) {
  if (s_->board.faults.failGetHobList) {
    Access &a = s_->record(Service::GetHobList, 6, Status32NotFound);
    a.flags = FlagFault;
    return Status32NotFound;
  }
  if (hobList) {
    *hobList = HobListAddress;
  }
  Access &a = s_->record(Service::GetHobList, 6, Status32Success);
  a.result = HobListAddress;
  a.data = HobListSummary(hobListBytes());
  return Status32Success;
}

// Appends a HOB in place of the end HOB and moves the end HOB after it;
// existing HOBs never move. The body is filled so unwritten bytes show.
uint32_t Foundation::createHob(uint16_t type, uint16_t length, uint32_t *hob) {
  const unsigned call = ++s_->createHobCalls;
  const std::vector<unsigned> &failing = s_->board.faults.failCreateHob;
  uint32_t status = Status32Success;
  uint8_t entryFlags = 0;
  uint32_t address = 0;
  const uint32_t size = s_->board.faults.roundHobLengths ? (length + 7u) & ~7u : length;
  if (length < HobHeaderSize) {
    status = Status32InvalidParameter;
  } else if (std::find(failing.begin(), failing.end(), call) != failing.end()) {
    status = Status32OutOfResources;
    entryFlags = FlagFault;
  } else if (size > 0xFFFF || !s_->fits(s_->endHob, uint64_t{size} + s_->tailSize())) {
    status = Status32OutOfResources;
  } else {
    address = s_->endHob;
    s_->header(address, type, static_cast<uint16_t>(size));
    std::memset(s_->at(address + HobHeaderSize), HobBodyFill, size - HobHeaderSize);
    s_->placeEnd(address + size);
    if (hob) {
      *hob = address;
    }
  }
  Access &a = s_->record(Service::CreateHob, 7, status);
  a.flags = entryFlags;
  a.arg0 = type;
  a.arg1 = length;
  a.result = address;
  return status;
}

uint32_t Foundation::getVariable(const std::u16string &name, const Guid &guid,
                                 bool attributesWanted, uint32_t *dataSize, uint8_t *buffer) {
  (void)attributesWanted;  // the engine writes VariableAttributes when asked
  const uint32_t sizeIn = dataSize ? *dataSize : 0;
  uint32_t status = Status32Success;
  uint8_t entryFlags = 0;
  const auto &variable = s_->board.productVariable;
  if (dataSize == nullptr) {
    status = Status32InvalidParameter;
  } else if (s_->board.faults.failGetVariable) {
    status = Status32NotFound;
    entryFlags = FlagFault;
  } else if (!variable || name != ProductVariableName || guid != ProductVariableGuid) {
    status = Status32NotFound;
  } else if (variable->size() > *dataSize) {
    status = Status32BufferTooSmall;
    *dataSize = static_cast<uint32_t>(variable->size());
  } else if (buffer == nullptr && !variable->empty()) {
    status = Status32InvalidParameter;
  } else {
    std::copy(variable->begin(), variable->end(), buffer);
    *dataSize = static_cast<uint32_t>(variable->size());
  }
  Access &a = s_->record(Service::GetVariable, GetVariableSlot, status);
  if (status == Status32Success) {
    a.data = *variable;
  }
  a.flags = entryFlags;
  a.arg0 = sizeIn;
  a.arg1 = dataSize ? *dataSize : 0;
  a.guid = guid;
  for (char16_t c : name) {
    a.text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return status;
}

uint32_t Foundation::nextVariableName() {
  Access &a = s_->record(Service::NextVariableName, NextVariableNameSlot, Status32Unsupported);
  a.flags = FlagForbidden;
  a.text = "NextVariableName";
  return Status32Unsupported;
}

uint32_t Foundation::unexpected(const char *member) {
  Access &a = s_->record(Service::Unexpected, PeiServiceSlot(member), Status32Unsupported);
  a.flags = FlagForbidden;
  a.text = member;
  return Status32Unsupported;
}

bool Foundation::ppiInstalled(const Guid &guid) const {
  for (const State::PpiEntry &e : s_->database) {
    if (e.guid == guid) {
      return true;
    }
  }
  return false;
}

uint32_t Foundation::platformConfigRecord() const {
  return s_->board.platformConfig ? PlatformConfigAddress : 0;
}

const std::vector<InstalledPpi> &Foundation::installedPpis() const {
  return s_->installed;
}

std::vector<uint8_t> Foundation::hobListBytes() const {
  const uint8_t *begin = s_->at(HobListAddress);
  std::vector<uint8_t> bytes(begin, begin + (s_->endHob + HobHeaderSize - HobListAddress));
  for (uint32_t i = 0; i < PhitAddressFields; ++i) {
    uint8_t *field = bytes.data() + PhitMemoryTopOffset + 8 * i;
    uint64_t value;
    std::memcpy(&value, field, sizeof value);
    value -= s_->bias;
    std::memcpy(field, &value, sizeof value);
  }
  return bytes;
}

}  // namespace sim
