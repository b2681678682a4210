// hob_fuzz: arbitrary bytes become the HOB list that ReserveS3Smram and
// PublishS3SmramDescriptor work on.
//
// The harness plays the foundation's HOB store itself: it puts its own
// GetHobList and CreateHob into the services table that a sim::HostSession
// hands out (the module finds that table below the IDT, as in a boot). While
// the module runs, every byte of the store's buffer outside the list's
// extent as its PHIT gives it ([the PHIT, EfiEndOfHobList + 8), or the
// PHIT's header alone when it is none, or the PHIT when its end lies below
// its own end) and outside the HOBs CreateHob handed out is poisoned, so any
// read or write of the HOB operations there is an AddressSanitizer report;
// the store re-poisons after each CreateHob, which moves the end (in a build
// without AddressSanitizer, as a fuzzing service's undefined-behaviour build
// is, the poisoning does nothing and the comparison below remains). The same
// store, run on a copy of the list by an independent model of the two
// operations, gives the bytes the list must hold afterwards; the live list
// must equal it byte for byte. That covers: the old reservation keeps its
// data and loses only its name, and only once the walk from it reaches its
// successor whole; the rebuilt HOB holds every old region kept, split or
// dropped by the rule; nothing outside the HOBs the module created and the
// retired name changes.
//
// - structured inputs (first byte bit 0 clear) are decoded into whole HOBs of
//   any type, length (odd ones too), count and regions, followed by the
//   end-of-list HOB;
// - raw inputs (bit 0 set) are copied verbatim after the handoff HOB, with
//   the end HOB after them; a length met in them goes wherever it says.
//
// First byte: bit 0 raw, bit 1 the store rounds lengths up to 8, bits 2-3 fail
// CreateHob call 1 / 2, bit 4 GetHobList fails, bit 5 the PHIT lies (the next
// two bytes say how, see Lie), bit 6 the store writes no end HOB but a GUID
// HOB named as the reservation that runs on past the list.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "common/LittleEndian.h"
#include "fuzz/FuzzInput.h"
#include "services/Hob.h"
#include "services/S3Smram.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Layout.h"

namespace {

using fuzz::Check;

constexpr size_t PhitSize = 56;
constexpr size_t EndHobSize = 8;
constexpr size_t HeaderSize = 8;
constexpr size_t GuidHeaderSize = 24;
constexpr size_t BlockHeader = 8;
constexpr size_t DescriptorSize = 32;
constexpr size_t FreeSpace = 0x10000 + 0x100;  // the largest rebuilt HOB plus the descriptor HOB
constexpr size_t ListCap = 0x40000;
constexpr uint8_t BodyFill = 0xA5;
constexpr uint16_t RunOnLength = 0x100;
constexpr uint64_t BlockSize = 0x1000;
constexpr uint64_t LowLimit = 0x100000;
constexpr uint32_t MaxRegions = 2045;

using common::Get16;
using common::Get32;
using common::Get64;
template <typename T>
void Store(std::vector<uint8_t> &b, size_t at, T value) {
  std::memcpy(&b[at], &value, sizeof value);
}
void Append16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append32(std::vector<uint8_t> &b, uint32_t v) {
  Append16(b, static_cast<uint16_t>(v));
  Append16(b, static_cast<uint16_t>(v >> 16));
}
void Append64(std::vector<uint8_t> &b, uint64_t v) {
  Append32(b, static_cast<uint32_t>(v));
  Append32(b, static_cast<uint32_t>(v >> 32));
}

// How the PHIT's EfiEndOfHobList lies, if it does.
enum class Lie : uint8_t { None, Skew, Fixed, Wild };

// The foundation's side: the list bytes and how CreateHob behaves.
struct HobStore {
  std::vector<uint8_t> bytes;
  uint64_t base = 0;  // the live list's address: the PHIT's end is written from it
  size_t end = 0;     // offset of the end-of-list HOB
  bool roundLengths = false;
  uint8_t failMask = 0;  // bit i: CreateHob call i + 1 fails
  bool failGetHobList = false;
  bool runOn = false;  // no end HOB: a GUID HOB that runs on in its place
  Lie lie = Lie::None;
  int64_t lieValue = 0;  // Skew: added to the end; Fixed: offset of the end; Wild: the end
  unsigned calls = 0;
};

size_t TailSize(const HobStore &s) {
  return s.runOn ? GuidHeaderSize : EndHobSize;
}

void WriteEndHob(HobStore &s) {
  Store<uint16_t>(s.bytes, s.end,
                  s.runOn ? sip::EFI_HOB_TYPE_GUID_EXTENSION : sip::EFI_HOB_TYPE_END_OF_HOB_LIST);
  Store<uint16_t>(s.bytes, s.end + 2, s.runOn ? RunOnLength : uint16_t{EndHobSize});
  Store<uint32_t>(s.bytes, s.end + 4, 0);
  if (s.runOn) {
    std::copy(sim::SmramReserveHobGuid.begin(), sim::SmramReserveHobGuid.end(),
              s.bytes.begin() + static_cast<long>(s.end + HeaderSize));
  }
  uint64_t end = s.base + s.end;
  if (s.lie == Lie::Skew) {
    end += static_cast<uint64_t>(s.lieValue);
  } else if (s.lie == Lie::Fixed) {
    end = s.base + static_cast<uint64_t>(s.lieValue);
  } else if (s.lie == Lie::Wild) {
    end = static_cast<uint64_t>(s.lieValue);
  }
  Store<uint64_t>(s.bytes, 48, end);  // PHIT EfiEndOfHobList
}

// Bytes from the PHIT a walk may read: the PHIT's header when it is no PHIT
// long enough to name the end; the PHIT when the end it names lies below its
// own end or leaves no room for the end HOB's header; else up to the end of
// the end HOB it names.
size_t Extent(const HobStore &s) {
  const uint16_t type = Get16(s.bytes, 0);
  const uint16_t length = Get16(s.bytes, 2);
  if (type != sip::EFI_HOB_TYPE_HANDOFF || length < PhitSize) {
    return HeaderSize;
  }
  const uint64_t end = Get64(s.bytes, 48);
  if (end < s.base || end - s.base < length || end > UINTPTR_MAX - EndHobSize) {
    return PhitSize;
  }
  return static_cast<size_t>(end - s.base) + EndHobSize;
}

// PI CreateHob on the store: appended where the end HOB was, header filled,
// body a recognisable pattern, the end HOB moved behind it.
bool CreateHob(HobStore &s, uint16_t type, uint16_t length, size_t *offset) {
  const unsigned index = s.calls++;
  if (index < 8 && ((s.failMask >> index) & 1) != 0) {
    return false;
  }
  size_t total = length;
  if (s.roundLengths) {
    total = (total + 7) & ~size_t{7};
  }
  if (total < HeaderSize || total > 0xFFFF || s.end + total + TailSize(s) > s.bytes.size()) {
    return false;
  }
  *offset = s.end;
  Store<uint16_t>(s.bytes, s.end, type);
  Store<uint16_t>(s.bytes, s.end + 2, static_cast<uint16_t>(total));
  Store<uint32_t>(s.bytes, s.end + 4, 0);
  std::fill(s.bytes.begin() + static_cast<long>(s.end + HeaderSize),
            s.bytes.begin() + static_cast<long>(s.end + total), BodyFill);
  s.end += total;
  WriteEndHob(s);
  return true;
}

// --- The services the module reaches -------------------------------------

HobStore *gLive = nullptr;
size_t gCreatedFrom = 0;          // where the HOBs CreateHob hands out begin
std::array<uint8_t, 64> gTrap{};  // what a failed CreateHob leaves in the out pointer
sip::EFI_PEI_SERVICES gTable{};

// Everything of the live list the module may not touch is poisoned: the
// bytes outside its extent and outside the HOBs CreateHob handed out.
void Guard(HobStore &s) {
  uint8_t *bytes = s.bytes.data();
  const size_t extent = std::min(Extent(s), s.bytes.size());
  ASAN_POISON_MEMORY_REGION(bytes, s.bytes.size());
  ASAN_UNPOISON_MEMORY_REGION(bytes, extent);
  if (s.end > gCreatedFrom) {
    ASAN_UNPOISON_MEMORY_REGION(bytes + gCreatedFrom, s.end - gCreatedFrom);
  }
}

void Unguard(HobStore &s) {
  ASAN_UNPOISON_MEMORY_REGION(s.bytes.data(), s.bytes.size());
}

sip::EFI_STATUS EFIAPI FuzzGetHobList(const sip::EFI_PEI_SERVICES **, void **list) {
  if (gLive->failGetHobList) {
    return sip::EFI_NOT_FOUND;
  }
  *list = gLive->bytes.data();
  return sip::EFI_SUCCESS;
}

sip::EFI_STATUS EFIAPI FuzzCreateHob(const sip::EFI_PEI_SERVICES **, uint16_t type, uint16_t length,
                                     void **hob) {
  size_t offset = 0;
  Unguard(*gLive);
  const bool created = CreateHob(*gLive, type, length, &offset);
  Guard(*gLive);
  if (!created) {
    *hob = gTrap.data();
    return sip::EFI_OUT_OF_RESOURCES;
  }
  *hob = gLive->bytes.data() + offset;
  return sip::EFI_SUCCESS;
}

sim::HostSession &Session() {
  static sim::HostSession *session = [] {
    sim::Board board;
    board.smram.clear();
    auto *s = new sim::HostSession(board);
    const sip::EFI_PEI_SERVICES **services = s->services();
    gTable = **services;
    gTable.GetHobList = FuzzGetHobList;
    gTable.CreateHob = FuzzCreateHob;
    *services = &gTable;
    Check(sip::FindServicesTable() == services, "services pointer below the IDT is the session's");
    return s;
  }();
  return *session;
}

// --- An independent model of the two operations ---------------------------

struct Descriptor {
  uint64_t start, cpu, size, state;
};

bool NameIs(const std::vector<uint8_t> &b, size_t at, const sim::Guid &guid) {
  return std::memcmp(&b[at], guid.data(), guid.size()) == 0;
}

// The next GUID HOB at or after `at` that lies whole inside the extent: a
// header or length reaching past it, a length below the header, or the end
// HOB ends the walk.
std::optional<size_t> NextGuid(const HobStore &s, size_t at) {
  const size_t extent = Extent(s);
  Check(extent <= s.bytes.size(), "the extent lies inside the store");
  while (at + HeaderSize <= extent) {
    const uint16_t type = Get16(s.bytes, at);
    const uint16_t length = Get16(s.bytes, at + 2);
    if (type == sip::EFI_HOB_TYPE_END_OF_HOB_LIST || length < HeaderSize || at + length > extent) {
      return std::nullopt;
    }
    if (type == sip::EFI_HOB_TYPE_GUID_EXTENSION) {
      return at;
    }
    at += length;
  }
  return std::nullopt;
}

// First GUID HOB named as the reservation, walking as the list rules say.
std::optional<size_t> FindReservation(const HobStore &s) {
  if (s.failGetHobList) {
    return std::nullopt;
  }
  for (std::optional<size_t> at = NextGuid(s, 0); at;
       at = NextGuid(s, *at + Get16(s.bytes, *at + 2))) {
    if (Get16(s.bytes, *at + 2) >= GuidHeaderSize &&
        NameIs(s.bytes, *at + HeaderSize, sim::SmramReserveHobGuid)) {
      return at;
    }
  }
  return std::nullopt;
}

bool Reaches(const HobStore &s, size_t from, size_t target) {
  for (std::optional<size_t> at = NextGuid(s, from); at;
       at = NextGuid(s, *at + Get16(s.bytes, *at + 2))) {
    if (*at == target) {
      return true;
    }
  }
  return false;
}

std::optional<size_t> AddGuidHob(HobStore &s, const sim::Guid &name, size_t dataLength) {
  size_t at = 0;
  if (dataLength + GuidHeaderSize > 0xFFFF ||
      !CreateHob(s, sip::EFI_HOB_TYPE_GUID_EXTENSION,
                 static_cast<uint16_t>(dataLength + GuidHeaderSize), &at)) {
    return std::nullopt;
  }
  std::copy(name.begin(), name.end(), s.bytes.begin() + static_cast<long>(at + HeaderSize));
  return at + GuidHeaderSize;
}

Descriptor LoadDescriptor(const std::vector<uint8_t> &b, size_t at) {
  return {Get64(b, at), Get64(b, at + 8), Get64(b, at + 16), Get64(b, at + 24)};
}

void StoreDescriptor(std::vector<uint8_t> &b, size_t at, const Descriptor &d) {
  Store(b, at, d.start);
  Store(b, at + 8, d.cpu);
  Store(b, at + 16, d.size);
  Store(b, at + 24, d.state);
}

// A reservation that cannot be rebuilt (no region, more regions than the HOB
// holds or a new HOB could hold, a last region under 4 KiB) or a new HOB that
// cannot be created leaves the list as it was; a successor the walk from the
// old HOB does not reach stays, filled, and the old HOB keeps its name.
bool ModelReserve(HobStore &s) {
  const std::optional<size_t> old = FindReservation(s);
  if (!old) {
    return false;
  }
  const size_t length = Get16(s.bytes, *old + 2);
  const size_t data = *old + GuidHeaderSize;
  if (length < GuidHeaderSize + BlockHeader) {
    return false;
  }
  const uint32_t n = Get32(s.bytes, data);
  if (n == 0 || n > MaxRegions || length < GuidHeaderSize + BlockHeader + DescriptorSize * n) {
    return false;
  }
  std::vector<Descriptor> regions;
  for (uint32_t i = 0; i < n; ++i) {
    regions.push_back(LoadDescriptor(s.bytes, data + BlockHeader + DescriptorSize * i));
  }
  if (regions.back().size < BlockSize) {
    return false;
  }
  const std::optional<size_t> block =
      AddGuidHob(s, sim::SmramReserveHobGuid, BlockHeader + DescriptorSize * (n + 1));
  if (!block) {
    return false;
  }
  // The last region gives its first 4 KiB to an allocated block of its own.
  Descriptor head = regions.back();
  Descriptor rest = head;
  head.state |= sip::EFI_ALLOCATED;
  head.size = BlockSize;
  rest.start += BlockSize;
  rest.cpu += BlockSize;
  rest.size -= BlockSize;
  regions.back() = head;
  regions.push_back(rest);
  // Regions of nonzero size starting below 1 MiB go.
  std::vector<Descriptor> kept;
  std::copy_if(regions.begin(), regions.end(), std::back_inserter(kept),
               [](const Descriptor &d) { return d.size == 0 || d.start >= LowLimit; });

  Store<uint32_t>(s.bytes, *block, static_cast<uint32_t>(kept.size()));
  Store<uint32_t>(s.bytes, *block + 4, Get32(s.bytes, data + 4));
  for (size_t i = 0; i <= n; ++i) {
    const Descriptor d = i < kept.size() ? kept[i] : Descriptor{0, 0, 0, 0};
    StoreDescriptor(s.bytes, *block + BlockHeader + DescriptorSize * i, d);
  }
  if (!Reaches(s, *old, *block - GuidHeaderSize)) {
    return false;
  }
  std::fill_n(s.bytes.begin() + static_cast<long>(*old + HeaderSize), 16, 0);
  return true;
}

void ModelPublish(HobStore &s) {
  const std::optional<size_t> hob = FindReservation(s);
  if (!hob) {
    return;
  }
  const std::optional<size_t> published = AddGuidHob(s, sim::S3SmramDescriptorHobGuid, 32);
  if (!published) {
    return;
  }
  const size_t length = Get16(s.bytes, *hob + 2);
  const size_t data = *hob + GuidHeaderSize;
  if (length < GuidHeaderSize + BlockHeader) {
    return;
  }
  const uint32_t count = Get32(s.bytes, data);
  if (count < 2 || length < GuidHeaderSize + BlockHeader + DescriptorSize * uint64_t{count - 1}) {
    return;
  }
  const size_t from = data + BlockHeader + DescriptorSize * (count - 2);
  std::copy_n(s.bytes.begin() + static_cast<long>(from), DescriptorSize,
              s.bytes.begin() + static_cast<long>(*published));
}

// --- Building the list from the input --------------------------------------

void AppendPhit(std::vector<uint8_t> &b) {
  Append16(b, sip::EFI_HOB_TYPE_HANDOFF);
  Append16(b, PhitSize);
  Append32(b, 0);
  Append32(b, 9);  // version
  Append32(b, 0);  // boot mode
  for (int i = 0; i < 5; ++i) {
    Append64(b, 0);
  }
}

void AppendBody(std::vector<uint8_t> &b, fuzz::Input &in, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    b.push_back(in.u8());
  }
}

void AppendGuid(std::vector<uint8_t> &b, const sim::Guid &g) {
  b.insert(b.end(), g.begin(), g.end());
}

// Start addresses and sizes around the limits the rebuild tests.
constexpr uint64_t Starts[] = {
    0x0,        0xA0000,    0xFF000,        0xFFFFF,        0x100000,
    0x7B000000, 0xFFFFF000, 0x100000000ULL, 0x1000A0000ULL, 0xFFFFFFFFFFFFF000ULL};
constexpr uint64_t Sizes[] = {0x0,     0xFFF,   0x1000,   0x1001,
                              0x20000, 0x60000, 0x400000, 0xFFFFFFFFFFFFFFFFULL};

void AppendReservation(std::vector<uint8_t> &b, fuzz::Input &in, uint8_t kind) {
  const bool plausible = (kind & 0x04) != 0;
  const uint32_t regions = plausible ? 1 + in.u8() % 8 : in.u8() % 32;
  const uint32_t count = (kind & 0x80) != 0 ? in.u32() : regions;
  const size_t slack = in.u8() % 16;
  const size_t shrink = (kind & 0x40) != 0 ? in.u8() : 0;
  size_t length = GuidHeaderSize + BlockHeader + DescriptorSize * regions + slack;
  length = std::max(GuidHeaderSize, length > shrink ? length - shrink : 0);
  const size_t at = b.size();
  Append16(b, sip::EFI_HOB_TYPE_GUID_EXTENSION);
  Append16(b, static_cast<uint16_t>(length));
  Append32(b, in.u32());
  AppendGuid(b, sim::SmramReserveHobGuid);
  Append32(b, count);
  Append32(b, in.u32());
  for (uint32_t i = 0; i < regions; ++i) {
    if (plausible) {
      const uint64_t start = Starts[in.u8() % std::size(Starts)] + (in.u8() % 4) * 0x1000;
      Append64(b, start);
      Append64(b, (in.u8() & 1) != 0 ? start : in.u64());
      Append64(b, Sizes[in.u8() % std::size(Sizes)]);
      Append64(b, in.u8());
    } else {
      for (int f = 0; f < 4; ++f) {
        Append64(b, in.u64());
      }
    }
  }
  AppendBody(b, in, slack);
  b.resize(at + length, 0);
}

// Whole HOBs of any type (never the end type: the list ends where the store
// says), any length from the header size up, any content.
std::vector<uint8_t> StructuredList(fuzz::Input &in) {
  std::vector<uint8_t> b;
  AppendPhit(b);
  while (!in.empty() && b.size() < ListCap) {
    const uint8_t kind = in.u8();
    switch (kind & 3) {
      case 0: {
        uint16_t type = in.u16();
        if (type == sip::EFI_HOB_TYPE_END_OF_HOB_LIST) {
          type = sip::EFI_HOB_TYPE_UNUSED;
        }
        const uint16_t length = std::max<uint16_t>(HeaderSize, in.u16());
        Append16(b, type);
        Append16(b, length);
        Append32(b, in.u32());
        AppendBody(b, in, length - HeaderSize);
        break;
      }
      case 1:
        AppendReservation(b, in, kind);
        break;
      case 2: {
        const uint16_t length = std::max<uint16_t>(GuidHeaderSize, in.u16() % 0x400);
        Append16(b, sip::EFI_HOB_TYPE_GUID_EXTENSION);
        Append16(b, length);
        Append32(b, in.u32());
        AppendBody(b, in, length - HeaderSize);
        break;
      }
      default:
        AppendReservation(b, in, static_cast<uint8_t>(kind | 0x04));
        break;
    }
  }
  return b;
}

// The raw bytes as they come: lengths of any size, odd or below the header,
// any type, a list that runs on past its end.
std::vector<uint8_t> RawList(fuzz::Input &in) {
  std::vector<uint8_t> b;
  AppendPhit(b);
  b.insert(b.end(), in.here(), in.here() + std::min(in.remaining(), ListCap));
  return b;
}

// Walks the list from the handoff HOB: every HOB at least a header long, up
// to the end-of-list HOB where the store keeps it, every created HOB on the way.
void CheckWellFormed(const HobStore &s, const std::vector<size_t> &created) {
  size_t at = 0;
  std::vector<size_t> seen;
  while (Get16(s.bytes, at) != sip::EFI_HOB_TYPE_END_OF_HOB_LIST) {
    const uint16_t length = Get16(s.bytes, at + 2);
    Check(length >= HeaderSize, "every HOB is at least a header long afterwards");
    seen.push_back(at);
    at += length;
    Check(at + HeaderSize <= s.bytes.size(), "the walk stays in the list afterwards");
  }
  Check(at == s.end, "the list ends at the end-of-list HOB the store keeps");
  for (size_t hob : created) {
    Check(std::find(seen.begin(), seen.end(), hob) != seen.end(), "created HOBs are on the list");
  }
}

std::vector<size_t> CreatedHobs(const HobStore &before, const HobStore &after) {
  std::vector<size_t> hobs;
  for (size_t at = before.end; at < after.end; at += Get16(after.bytes, at + 2)) {
    hobs.push_back(at);
  }
  return hobs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::HostSession &session = Session();
  session.trace().clear();
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const bool raw = (flags & 1) != 0;

  HobStore live;
  uint8_t lie = 0;
  uint8_t lieValue = 0;
  if ((flags & 0x20) != 0) {
    lie = in.u8();
    lieValue = in.u8();
  }
  live.bytes = raw ? RawList(in) : StructuredList(in);
  live.end = live.bytes.size();
  live.bytes.resize(live.end + GuidHeaderSize + FreeSpace, 0);
  live.base = reinterpret_cast<uintptr_t>(live.bytes.data());
  live.roundLengths = (flags & 2) != 0;
  live.failMask = static_cast<uint8_t>((flags >> 2) & 3);
  live.failGetHobList = (flags & 0x10) != 0;
  live.runOn = (flags & 0x40) != 0;
  switch (lie % 8) {
    case 1:  // another type
      Store<uint16_t>(live.bytes, 0, static_cast<uint16_t>(lieValue == 1 ? 2 : lieValue));
      break;
    case 2:  // too short to name the end
      Store<uint16_t>(live.bytes, 2, static_cast<uint16_t>(lieValue % PhitSize));
      break;
    case 3:  // longer than its fields: the walk steps over what follows
      Store<uint16_t>(live.bytes, 2, static_cast<uint16_t>(PhitSize + lieValue));
      break;
    case 4:  // an end off the end HOB, kept so by every CreateHob
      live.lie = Lie::Skew;
      live.lieValue = static_cast<int8_t>(lieValue);
      break;
    case 5:  // an end that stays where it is, at most some way past the list
      live.lie = Lie::Fixed;
      live.lieValue = std::min<int64_t>(lieValue * 8 + lieValue % 8,
                                        static_cast<int64_t>(live.end + FreeSpace));
      break;
    case 6: {  // an end below the PHIT or past the address space
      const uint64_t wild[] = {0, live.base - EndHobSize, UINT64_MAX, UINTPTR_MAX - 7};
      live.lie = Lie::Wild;
      live.lieValue = static_cast<int64_t>(wild[lieValue % 4]);
      break;
    }
    default:
      break;
  }
  WriteEndHob(live);
  const HobStore initial = live;
  HobStore model = live;
  gTrap.fill(0x5A);
  gLive = &live;
  gCreatedFrom = live.end;

  Guard(live);
  const sip::EFI_STATUS reserved = sip::ReserveS3Smram();
  if (!sip::EfiError(reserved)) {
    sip::PublishS3SmramDescriptor();
  }
  Unguard(live);
  gLive = nullptr;

  const bool modelReserved = ModelReserve(model);
  if (modelReserved) {
    ModelPublish(model);
  }
  Check(sip::EfiError(reserved) != modelReserved, "ReserveS3Smram succeeds exactly when it can");
  Check(live.end == model.end && live.calls == model.calls, "the same HOBs are created");
  Check(live.bytes == model.bytes,
        "the list holds what the rebuild rule gives, nothing else changed");
  Check(std::all_of(gTrap.begin(), gTrap.end(), [](uint8_t b) { return b == 0x5A; }),
        "a failed CreateHob's out pointer is never used");
  if (!raw && lie % 8 == 0 && !live.runOn) {
    CheckWellFormed(live, CreatedHobs(initial, live));
  }
  return 0;
}
