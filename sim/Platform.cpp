// The simulated SoC. Each access is decoded to the device that claims it:
// the PCI configuration window and the legacy configuration ports (which
// reach the host bridge's sideband registers and, through them, the units
// on the message bus), the PMC block, the GPIO pads, the serial-IO
// controllers' memory ranges, the ACPI PM timer, CMOS and MSR 0x610.
#include "Platform.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PlatformPci.h"
#include "SidebandMap.h"
#include "Text.h"

namespace sim {

namespace {

constexpr uint32_t PunitAckRequest = 0x3;
constexpr uint32_t PunitAckBit = 0x100;
constexpr uint32_t WindowEnable = 0x1;
constexpr uint32_t WindowBaseMask = 0xF0000000u;
constexpr uint32_t WindowSize = 0x10000000u;  // 256 buses
constexpr uint32_t DefaultWindowBase = 0xE0000000u;

constexpr uint16_t LegacyAddressPort = 0xCF8;
constexpr uint16_t LegacyDataPort = 0xCFC;
constexpr uint32_t LegacyEnable = 0x80000000u;
constexpr uint16_t FixedTimerPort = 0x408;
constexpr uint16_t AcpiBaseMask = 0xFF80;
constexpr uint16_t AcpiTimerOffset = 8;
constexpr uint32_t TimerMask = 0x00FFFFFF;
constexpr uint16_t CmosBank2Index = 0x72;
constexpr uint16_t CmosBank2Data = 0x73;

constexpr uint32_t GpioPage = 0xFED85000u;
constexpr uint32_t GpioPageSize = 0x1000;
constexpr uint32_t PmcBaseMask = ~0x1FFu;
constexpr uint32_t PmcBlockSize = 0x200;
constexpr uint32_t PmcFunctionDisable = 0x34;
constexpr uint32_t PmcCommand = 0xEC;
constexpr uint32_t PmcBusy = 0x80000000u;
constexpr uint32_t PmcStart = 0x8000;
constexpr uint32_t SerialIoRegister = 0x804;
constexpr uint32_t SerialIoBarMask = 0xFFFFF000u;
constexpr uint8_t CommandMemoryEnable = 0x02;

constexpr uint32_t PackagePowerLimitMsr = 0x610;

uint64_t WidthMask(unsigned width) {
  return width >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * width)) - 1;
}

uint32_t Truncate(uint32_t value, unsigned width) {
  return static_cast<uint32_t>(value & WidthMask(width));
}

bool ValidWidth(unsigned width) {
  return width == 1 || width == 2 || width == 4;
}

// Bytes of a 32-bit register touched by an access of `width` at byte `lane`.
uint32_t LaneMask(unsigned lane, unsigned width) {
  return static_cast<uint32_t>(WidthMask(width) << (8 * lane));
}

struct SidebandRegisterState {
  uint32_t value = 0;
  std::vector<uint32_t> script;
  size_t reads = 0;
};

// What a device made of an access: the value read and the flags to record.
struct Answer {
  uint32_t value = AllOnes;
  uint8_t flags = 0;
};

constexpr Answer Unclaimed{AllOnes, FlagUnclaimed};

// GPIO words are named when they belong to the pad groups 0x000 and 0x400, or
// hold anything.
bool NamedGpioWord(uint32_t offset, uint32_t word) {
  return (offset & ~0x43Cu) == 0 || word != 0;
}

// The GPIO page is walked in runs of 64 bytes: a run outside the pad groups
// that holds only zeros names nothing.
constexpr uint32_t GpioRun = 64;
static_assert(256 % GpioRun == 0, "a run stays within one 64-word signature mask");

bool PadGroupRun(uint32_t offset) {
  return (offset & ~0x43Cu) == 0;  // the runs at 0x000 and 0x400
}

bool ZeroRun(const uint8_t *bytes) {
  uint64_t any = 0;
  for (uint32_t i = 0; i < GpioRun; i += 8) {
    uint64_t chunk = 0;
    std::memcpy(&chunk, bytes + i, sizeof chunk);
    any |= chunk;
  }
  return any == 0;
}

// Where each visited value goes among the sorted, unique names.
struct SnapshotLayout {
  std::shared_ptr<const RegisterSnapshot::Names> names;
  std::vector<uint32_t> position;  // visiting index -> name index
};

constexpr size_t MaxCachedLayouts = 256;

// Ids are never reused, so a layout cached under an id always belongs to the
// functions that id was given for.
uint64_t TopologyId(const std::string &topology) {
  thread_local std::unordered_map<std::string, uint64_t> ids;
  thread_local uint64_t next = 0;
  const auto it = ids.find(topology);
  if (it != ids.end()) {
    return it->second;
  }
  if (ids.size() >= MaxCachedLayouts) {
    ids.clear();
  }
  return ids.emplace(topology, next++).first->second;
}

std::shared_ptr<const SnapshotLayout> BuildLayout(std::vector<std::string> visited) {
  auto names = std::make_shared<RegisterSnapshot::Names>(visited);
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  auto layout = std::make_shared<SnapshotLayout>();
  layout->position.reserve(visited.size());
  for (const std::string &name : visited) {
    layout->position.push_back(static_cast<uint32_t>(
        std::lower_bound(names->begin(), names->end(), name) - names->begin()));
  }
  layout->names = std::move(names);
  return layout;
}

}  // namespace

struct Platform::State {
  State(const Board &b, Trace &t) : board(b), trace(t), pci(b) {}

  // What the devices read of the board while the module runs (a copy of
  // the whole board would cost every boot its maps and vectors).
  struct Behaviour {
    explicit Behaviour(const Board &b)
        : punitAckAfterPolls(b.punitAckAfterPolls),
          pmcBit31ClearsAfterReads(b.pmcBit31ClearsAfterReads),
          pmcBit15ClearsAfterReads(b.pmcBit15ClearsAfterReads),
          pmTimerStep(b.pmTimerStep),
          pmTimerHighByte(b.pmTimerHighByte) {}
    int64_t punitAckAfterPolls;
    int64_t pmcBit31ClearsAfterReads;
    int64_t pmcBit15ClearsAfterReads;
    uint32_t pmTimerStep;
    uint8_t pmTimerHighByte;
  };
  const Behaviour board;
  Trace &trace;
  PciSpace pci;

  // Message bus.
  std::map<uint8_t, std::map<uint32_t, SidebandRegisterState>> sideband;
  bool punitAckArmed = false;
  int64_t punitPolls = 0;
  bool windowOpen = false;
  uint32_t windowBase = DefaultWindowBase;

  uint32_t legacyAddress = 0;

  // PMC command register: bit 31 is the controller's busy status; bit 15
  // clears some reads after a command is started.
  uint32_t pmcCommand = 0;
  int64_t pmcReads = 0;
  bool pmcStartPending = false;
  int64_t pmcStartReads = 0;

  uint32_t timer = 0;
  uint8_t cmosIndex = 0;
  std::array<uint8_t, 256> cmos2{};
  uint64_t msr610 = 0;
  bool interrupts = true;
  std::array<uint8_t, GpioPageSize> gpio{};
  std::array<uint32_t, 7> serialIoRegister{};

  uint64_t accesses = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max();

  // --- snapshots --------------------------------------------------------------

  // The platforms of one thread that model the same PCI functions share this id.
  uint64_t topology = TopologyId(pci.topology());

  // Every register a snapshot names, in visiting order. Which registers are
  // named depends only on what the walk adds to out.signature: the PCI
  // functions, the sideband registers held, the GPIO words named for their value.
  void walk(SnapshotCollector &out) const {
    out.sign(&topology, sizeof topology);
    auto sidebandRegister = [&out](uint8_t port, uint32_t reg, uint32_t value) {
      out.put(value, [port, reg] { return "sb " + HexDigits(port, 2) + ":" + HexDigits(reg, 8); });
    };
    // The registers the simulator names are in every snapshot; those touched
    // elsewhere are added as they appear.
    for (const SidebandRegisterRow &r : SidebandRegisters) {
      for (uint32_t reg = r.first; reg <= r.last; ++reg) {
        sidebandRegister(r.port, reg, 0);
      }
    }
    for (const auto &[port, file] : sideband) {
      for (const auto &[reg, state] : file) {
        const uint64_t key = SidebandKey(port, reg);
        out.sign(&key, sizeof key);
        sidebandRegister(port, reg, state.value);
      }
    }
    pci.snapshot(out);
    for (size_t i = 0; i < serialIoRegister.size(); ++i) {
      out.put(serialIoRegister[i],
              [i] { return "pci 00:18." + std::to_string(i + 1) + " bar0+804"; });
    }
    out.put(pci.functionDisable, [] { return std::string("pmc +034"); });
    out.put(pmcVisible(), [] { return std::string("pmc +0EC"); });
    uint64_t named = 0;  // one bit per GPIO word, 64 words at a time
    for (uint32_t offset = 0; offset < GpioPageSize; offset += 4) {
      if (offset % GpioRun == 0 && !PadGroupRun(offset) && ZeroRun(&gpio[offset])) {
        offset += GpioRun - 4;  // nothing in these words is named
        if ((offset / 4) % 64 == 63) {
          out.sign(&named, sizeof named);
          named = 0;
        }
        continue;
      }
      uint32_t word = 0;
      std::memcpy(&word, &gpio[offset], sizeof word);  // little-endian, as the bus
      const uint32_t bit = (offset / 4) % 64;
      if (NamedGpioWord(offset, word)) {
        named |= uint64_t{1} << bit;
        out.put(word, [offset] { return "mmio " + HexDigits(GpioPage + offset, 8); });
      }
      if (bit == 63) {
        out.sign(&named, sizeof named);
        named = 0;
      }
    }
    for (unsigned index = 0; index < cmos2.size(); ++index) {
      out.put(cmos2[index], [index] { return "cmos2 " + HexDigits(index, 2); });
    }
    out.put(msr610, [] { return "msr " + HexDigits(PackagePowerLimitMsr, 8); });
    out.put(interrupts ? 1 : 0, [] { return std::string("cpu IF"); });
  }

  // The layout of the register set `signature` describes, built once per
  // thread and reused by every platform (and boot) with that signature.
  const SnapshotLayout &layout(const std::string &signature) const {
    thread_local std::unordered_map<std::string, std::shared_ptr<const SnapshotLayout>> cache;
    const auto it = cache.find(signature);
    if (it != cache.end()) {
      return *it->second;
    }
    if (cache.size() >= MaxCachedLayouts) {
      cache.clear();  // fuzzing can make endless register sets
    }
    SnapshotCollector named(true);
    walk(named);
    return *cache.emplace(signature, BuildLayout(std::move(named.names))).first->second;
  }

  // --- message bus -------------------------------------------------------

  SidebandRegisterState &unit(uint8_t port, uint32_t reg) { return sideband[port][reg]; }

  void applyWindowSetting(uint32_t value) {
    windowOpen = (value & WindowEnable) != 0;
    windowBase = value & WindowBaseMask;
  }

  uint32_t sidebandRead(uint8_t port, uint32_t reg) {
    SidebandRegisterState &r = unit(port, reg);
    uint32_t value = r.value;
    if (!r.script.empty()) {
      value = r.script[std::min(r.reads, r.script.size() - 1)];
      ++r.reads;
    }
    if (port == PunitPort && reg == PunitAckRegister && punitAckArmed) {
      ++punitPolls;
      if (board.punitAckAfterPolls >= 0 && punitPolls >= board.punitAckAfterPolls) {
        value |= PunitAckBit;
      }
    }
    return value;
  }

  void sidebandWrite(uint8_t port, uint32_t reg, uint32_t value) {
    unit(port, reg).value = value;
    if (port == PunitPort && reg == PunitAckRegister) {
      punitAckArmed = (value & PunitAckRequest) == PunitAckRequest;
      punitPolls = 0;
    }
    if (port == WindowPort && reg == WindowRegister) {
      applyWindowSetting(value);
    }
  }

  // The host bridge sends the message held in its registers once SbControl
  // is written. Returns the flags of that write.
  uint8_t sendMessage(ConfigFunction &host) {
    const uint32_t control = host.dword(SbControlOffset);
    const uint8_t opcode = static_cast<uint8_t>(control >> 24);
    const uint8_t port = static_cast<uint8_t>(control >> 16);
    const uint32_t reg = host.dword(SbAddrExtOffset) | ((control >> 8) & 0xFF);
    const uint32_t byteEnables = (control >> 4) & 0xF;
    const SidebandPort *unitEntry = FindSidebandPort(port);
    if (unitEntry == nullptr || host.dword(SbAddrExt2Offset) != 0) {
      // Nobody answers: a read finds the bus floating.
      host.store(SbDataOffset, 4, AllOnes);
      return FlagUnclaimed;
    }
    if (opcode == unitEntry->readOpcode) {
      host.store(SbDataOffset, 4, sidebandRead(port, reg));
      return 0;
    }
    if (unitEntry->writeOpcode != 0 && opcode == unitEntry->writeOpcode) {
      uint32_t lanes = 0;
      for (unsigned i = 0; i < 4; ++i) {
        if (byteEnables & (1u << i)) {
          lanes |= 0xFFu << (8 * i);
        }
      }
      const uint32_t old = unit(port, reg).value;
      sidebandWrite(port, reg, (old & ~lanes) | (host.dword(SbDataOffset) & lanes));
      return 0;
    }
    return FlagUnclaimed;
  }

  // --- configuration space ------------------------------------------------

  Answer configRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                    unsigned width) {
    ConfigFunction *f = pci.find(bus, device, function);
    if (f == nullptr) {
      return {static_cast<uint32_t>(WidthMask(width)), 0};
    }
    return {f->read(offset, width), 0};
  }

  uint8_t configWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                      unsigned width, uint32_t value) {
    ConfigFunction *f = pci.find(bus, device, function);
    if (f == nullptr) {
      return 0;  // a write to an absent function goes nowhere
    }
    PciSpace::write(*f, offset, width, value);
    const bool hostBridge = bus == 0 && device == HostBridgeDevice && function == 0;
    if (hostBridge && offset < SbControlOffset + 4 && offset + width > SbControlOffset) {
      return sendMessage(*f);
    }
    return 0;
  }

  bool inWindowRange(uint32_t address, uint32_t base) const {
    return address >= base && address - base < WindowSize;
  }

  // --- PMC ------------------------------------------------------------------

  ConfigFunction &lpc() { return *pci.bus0(LpcDevice, 0); }
  uint32_t pmcBase() { return lpc().dword(PmcBaseOffset) & PmcBaseMask; }
  uint16_t acpiTimerPort() {
    return static_cast<uint16_t>((lpc().read(AcpiBaseOffset, 2) & AcpiBaseMask) + AcpiTimerOffset);
  }

  bool pmcBusy() const {
    return board.pmcBit31ClearsAfterReads < 0 || pmcReads < board.pmcBit31ClearsAfterReads;
  }
  uint32_t pmcVisible() const { return (pmcCommand & ~PmcBusy) | (pmcBusy() ? PmcBusy : 0); }

  uint32_t pmcCommandRead(unsigned width) {
    if (width == 4) {
      if (pmcStartPending && pmcStartReads >= board.pmcBit15ClearsAfterReads) {
        pmcCommand &= ~PmcStart;
        pmcStartPending = false;
      }
      const uint32_t value = pmcVisible();
      ++pmcReads;
      if (pmcStartPending) {
        ++pmcStartReads;
      }
      return value;
    }
    return pmcVisible();
  }

  // Writing a one sets a command bit; the controller clears them.
  void pmcCommandWrite(uint32_t bits) {
    pmcCommand |= bits & ~PmcBusy;
    if (bits & PmcStart) {
      pmcStartPending = board.pmcBit15ClearsAfterReads >= 0;
      pmcStartReads = 0;
    }
  }

  // --- memory ---------------------------------------------------------------

  int serialIoAt(uint32_t address) {
    for (int i = 0; i < 7; ++i) {
      const ConfigFunction *f = pci.bus0(SerialIoDevice, static_cast<uint8_t>(i + 1));
      if (f == nullptr || (f->bytes[0x04] & CommandMemoryEnable) == 0) {
        continue;
      }
      const uint32_t bar0 = f->dword(0x10) & SerialIoBarMask;
      if (bar0 != 0 && (address & ~3u) == bar0 + SerialIoRegister) {
        return i;
      }
    }
    return -1;
  }

  Answer mmio(uint32_t address, unsigned width, bool write, uint32_t value) {
    if (!ValidWidth(width) || address % width != 0) {
      return Unclaimed;
    }
    const unsigned lane = address & 3;
    if (windowOpen && inWindowRange(address, windowBase)) {
      const uint32_t a = address - windowBase;
      const auto bus = static_cast<uint8_t>(a >> 20);
      const auto device = static_cast<uint8_t>((a >> 15) & 0x1F);
      const auto function = static_cast<uint8_t>((a >> 12) & 0x7);
      const auto offset = static_cast<uint16_t>(a & 0xFFF);
      if (write) {
        return {0, configWrite(bus, device, function, offset, width, value)};
      }
      return configRead(bus, device, function, offset, width);
    }
    if (!windowOpen && inWindowRange(address, DefaultWindowBase)) {
      return {AllOnes, FlagWindowClosed};
    }
    if (address >= GpioPage && address - GpioPage < GpioPageSize) {
      uint8_t *bytes = &gpio[address - GpioPage];
      uint32_t v = 0;
      for (unsigned i = 0; i < width; ++i) {
        if (write) {
          bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        }
        v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
      }
      return {v, 0};
    }
    const uint32_t pmc = pmcBase();
    if (address >= pmc && address - pmc < PmcBlockSize) {
      const uint32_t reg = (address - pmc) & ~3u;
      const uint32_t lanes = LaneMask(lane, width);
      if (reg == PmcFunctionDisable) {
        if (write) {
          pci.functionDisable = (pci.functionDisable & ~lanes) | ((value << (8 * lane)) & lanes);
        }
        return {(pci.functionDisable & lanes) >> (8 * lane), 0};
      }
      if (reg == PmcCommand) {
        if (write) {
          pmcCommandWrite((value << (8 * lane)) & lanes);
          return {0, 0};
        }
        return {(pmcCommandRead(width) & lanes) >> (8 * lane), 0};
      }
      return Unclaimed;
    }
    const int sio = serialIoAt(address);
    if (sio >= 0) {
      const uint32_t lanes = LaneMask(lane, width);
      uint32_t &r = serialIoRegister[static_cast<size_t>(sio)];
      if (write) {
        r = (r & ~lanes) | ((value << (8 * lane)) & lanes);
      }
      return {(r & lanes) >> (8 * lane), 0};
    }
    return Unclaimed;
  }

  // --- ports ----------------------------------------------------------------

  Answer io(uint16_t port, unsigned width, bool write, uint32_t value) {
    if (!ValidWidth(width)) {
      return Unclaimed;
    }
    if (port == LegacyAddressPort && width == 4) {
      if (write) {
        legacyAddress = value;
      }
      return {legacyAddress, 0};
    }
    if (port >= LegacyDataPort && port < LegacyDataPort + 4) {
      const unsigned lane = port - LegacyDataPort;
      if ((legacyAddress & LegacyEnable) == 0 || lane + width > 4) {
        return Unclaimed;
      }
      const auto bus = static_cast<uint8_t>(legacyAddress >> 16);
      const auto device = static_cast<uint8_t>((legacyAddress >> 11) & 0x1F);
      const auto function = static_cast<uint8_t>((legacyAddress >> 8) & 0x7);
      const auto offset = static_cast<uint16_t>((legacyAddress & 0xFC) + lane);
      if (write) {
        return {0, configWrite(bus, device, function, offset, width, value)};
      }
      return configRead(bus, device, function, offset, width);
    }
    if (port == FixedTimerPort || port == acpiTimerPort()) {
      if (write) {
        return Unclaimed;  // the counter is read-only
      }
      const uint32_t reading = timer | static_cast<uint32_t>(board.pmTimerHighByte) << 24;
      timer = (timer + board.pmTimerStep) & TimerMask;
      return {static_cast<uint32_t>(reading & WidthMask(width)), 0};
    }
    if (port == CmosBank2Index && width == 1) {
      if (write) {
        cmosIndex = static_cast<uint8_t>(value);
      }
      return {cmosIndex, 0};
    }
    if (port == CmosBank2Data && width == 1) {
      if (write) {
        cmos2[cmosIndex] = static_cast<uint8_t>(value);
      }
      return {cmos2[cmosIndex], 0};
    }
    return Unclaimed;
  }

  // --- recording ------------------------------------------------------------

  Access entry(Kind kind, unsigned width, uint32_t address, uint64_t value, uint8_t flags) const {
    Access a;
    a.kind = kind;
    a.width = static_cast<uint8_t>(width);
    a.flags = flags;
    a.address = address;
    a.value = value;
    return a;
  }

  void recordWrite(Kind kind, unsigned width, uint32_t address, uint64_t value, uint8_t flags) {
    trace.push_back(entry(kind, width, address, value & WidthMask(width), flags));
    ++accesses;
  }

  uint32_t read(const std::function<uint64_t(const Access &, uint64_t)> &filter, Kind kind,
                unsigned width, uint32_t address, Answer answer) {
    return static_cast<uint32_t>(
        recordRead(filter, kind, width, address, answer.value, answer.flags));
  }

  uint64_t recordRead(const std::function<uint64_t(const Access &, uint64_t)> &filter, Kind kind,
                      unsigned width, uint32_t address, uint64_t value, uint8_t flags) {
    Access a = entry(kind, width, address, value & WidthMask(width), flags);
    if (filter) {
      a.value = filter(a, a.value) & WidthMask(width);
    }
    trace.push_back(a);
    ++accesses;
    return a.value;
  }
};

Platform::Platform(const Board &board, Trace &trace) : s_(std::make_unique<State>(board, trace)) {
  State &s = *s_;
  for (const auto &[key, reg] : board.sideband) {
    SidebandRegisterState &r = s.unit(static_cast<uint8_t>(key >> 32), static_cast<uint32_t>(key));
    r.value = reg.value;
    r.script = reg.script;
  }
  const auto window = board.sideband.find(SidebandKey(WindowPort, WindowRegister));
  if (window != board.sideband.end()) {
    s.applyWindowSetting(window->second.value);
  }
  s.pmcCommand = board.pmcCommand;
  s.timer = board.pmTimerStart & TimerMask;
  for (const auto &[index, value] : board.cmosBank2) {
    s.cmos2[index] = value;
  }
  s.msr610 = board.msr610;
  s.interrupts = board.interruptsEnabled;
}

Platform::~Platform() = default;

uint32_t Platform::mmioRead(uint32_t address, unsigned width) {
  return s_->read(readFilter, Kind::MmioRead, width, address, s_->mmio(address, width, false, 0));
}

void Platform::mmioWrite(uint32_t address, unsigned width, uint32_t value) {
  const Answer a = s_->mmio(address, width, true, Truncate(value, width));
  s_->recordWrite(Kind::MmioWrite, width, address, value, a.flags);
}

uint32_t Platform::ioRead(uint16_t port, unsigned width) {
  return s_->read(readFilter, Kind::IoRead, width, port, s_->io(port, width, false, 0));
}

void Platform::ioWrite(uint16_t port, unsigned width, uint32_t value) {
  s_->recordWrite(Kind::IoWrite, width, port, value,
                  s_->io(port, width, true, Truncate(value, width)).flags);
}

uint64_t Platform::msrRead(uint32_t index) {
  if (index == PackagePowerLimitMsr) {
    return s_->recordRead(readFilter, Kind::MsrRead, 8, index, s_->msr610, 0);
  }
  return s_->recordRead(readFilter, Kind::MsrRead, 8, index, WidthMask(8), FlagUnclaimed);
}

void Platform::msrWrite(uint32_t index, uint64_t value) {
  uint8_t flags = FlagUnclaimed;
  if (index == PackagePowerLimitMsr) {
    s_->msr610 = value;
    flags = 0;
  }
  s_->recordWrite(Kind::MsrWrite, 8, index, value, flags);
}

bool Platform::interruptsEnabled() const {
  return s_->interrupts;
}

void Platform::interruptsOff() {
  s_->trace.push_back(s_->entry(Kind::InterruptsOff, 0, 0, s_->interrupts ? 1 : 0, 0));
  s_->interrupts = false;
}

void Platform::interruptsOn() {
  s_->trace.push_back(s_->entry(Kind::InterruptsOn, 0, 0, 0, 0));
  s_->interrupts = true;
}

void Platform::recordIdtRead(uint32_t base) {
  s_->trace.push_back(s_->entry(Kind::IdtRead, 4, 0, base, 0));
}

void Platform::recordStep(uint32_t stepId) {
  s_->trace.push_back(s_->entry(Kind::StepEnter, 0, stepId, 0, 0));
}

RegisterSnapshot Platform::snapshot() const {
  const State &s = *s_;
  // The values and signature of the last snapshot on this thread are
  // overwritten, so taking one allocates only the result.
  thread_local SnapshotCollector values(false);
  values.values.clear();
  values.signature.clear();
  s.walk(values);
  const SnapshotLayout &layout = s.layout(values.signature);
  if (layout.position.size() != values.values.size()) {
    throw std::logic_error("register snapshot: the name table does not fit the registers");
  }
  std::vector<uint64_t> sorted(layout.names->size());
  for (size_t i = 0; i < values.values.size(); ++i) {
    sorted[layout.position[i]] = values.values[i];  // a name visited twice keeps the later value
  }
  return RegisterSnapshot(layout.names, std::move(sorted));
}

uint64_t Platform::accessCount() const {
  return s_->accesses;
}

void Platform::setAccessLimit(uint64_t limit) {
  s_->limit = limit;
}

bool Platform::overrun() const {
  return s_->accesses > s_->limit;
}

Trace &Platform::trace() {
  return s_->trace;
}

}  // namespace sim
