// The simulated SoC. Each access is decoded to the device that claims it:
// the PCI configuration window and the legacy configuration ports (which
// reach the host bridge's sideband registers and, through them, the units
// on the message bus), the PMC block, the GPIO pads, the serial-IO
// controllers' memory ranges, the ACPI PM timer, CMOS and MSR 0x610. The
// devices are modelled in Devices.h and PlatformPci.h; this file is the
// decode and the record of every access.
#include "sim/Platform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "sim/PlatformState.h"

namespace sim {

namespace {

constexpr uint16_t FixedTimerPort = 0x408;
constexpr uint16_t AcpiBaseMask = 0xFF80;
constexpr uint16_t AcpiTimerOffset = 8;
constexpr uint16_t CmosBank2Index = 0x72;
constexpr uint16_t CmosBank2Data = 0x73;

uint32_t Truncate(uint32_t value, unsigned width) {
  return static_cast<uint32_t>(value & WidthMask(width));
}

// Widths outside this set get the Unclaimed answer before any device is decoded.
bool ValidWidth(unsigned width) {
  return width == 1 || width == 2 || width == 4;
}

bool InWindowRange(uint32_t address, uint32_t base) {
  // The first test keeps the subtraction from wrapping, and comparing the difference avoids
  // forming base + WindowSize, which could overflow near the top of the address space.
  return address >= base && address - base < WindowSize;
}

}  // namespace

// Members are initialised in their order of declaration, so pci has to be declared ahead of
// topology, which reads it.
Platform::State::State(const Board &b, Trace &t)
    : trace(t),
      pci(b),
      bus(b),
      pmc(b),
      timer(b),
      cmos(b),
      msr610(b.msr610),
      interrupts(b.interruptsEnabled),
      topology(TopologyId(pci.topology())) {}

// --- configuration space ------------------------------------------------

Answer Platform::State::configRead(uint8_t busNumber, uint8_t device, uint8_t function,
                                   uint16_t offset, unsigned width) {
  ConfigFunction *f = pci.find(busNumber, device, function);
  if (f == nullptr) {
    // An absent function reads as all ones at the access width, with no flag: the configuration
    // mechanism claimed the access even though no function answered.
    return {static_cast<uint32_t>(WidthMask(width)), 0};
  }
  return {f->read(offset, width), 0};
}

// Both configuration paths, the memory window and the legacy ports, end here, so a sideband
// message can be sent through either.
uint8_t Platform::State::configWrite(uint8_t busNumber, uint8_t device, uint8_t function,
                                     uint16_t offset, unsigned width, uint32_t value) {
  ConfigFunction *f = pci.find(busNumber, device, function);
  if (f == nullptr) {
    return 0;  // a write to an absent function goes nowhere
  }
  // The store has to come first, since send() reads the control register back from this function.
  PciSpace::write(*f, offset, width, value);
  const bool hostBridge = busNumber == 0 && device == HostBridgeDevice && function == 0;
  // Touching any byte of the control dword sends the message, so the address extension and data
  // registers must be set up before it.
  if (hostBridge && offset < SbControlOffset + 4 && offset + width > SbControlOffset) {
    return bus.send(*f);
  }
  return 0;
}

// --- the PMC bridge's bases ---------------------------------------------

uint32_t Platform::State::pmcBase() {
  // Read from configuration space at each use, so the block moves as soon as the module reprograms
  // the base. The pointer is not checked: the bridge function has to be present on bus 0.
  return pci.bus0(PmcBridgeDevice, 0)->dword(PmcBaseOffset) & PmcBlock::BaseMask;
}

// The mask drops the low seven bits before the offset is added: a register value of 0x0501 gives
// base 0x0500 and port 0x0508.
uint16_t Platform::State::acpiTimerPort() {
  return static_cast<uint16_t>(
      (pci.bus0(PmcBridgeDevice, 0)->read(AcpiBaseOffset, 2) & AcpiBaseMask) + AcpiTimerOffset);
}

// --- memory ---------------------------------------------------------------

Answer Platform::State::mmio(uint32_t address, unsigned width, bool write, uint32_t value) {
  if (!ValidWidth(width) || address % width != 0) {
    return Unclaimed;
  }
  const unsigned lane = address & 3;
  if (bus.windowOpen() && InWindowRange(address, bus.windowBase())) {
    // Offset 0xFA048 into the window splits into bus 0, device 31, function 2, register 0x048.
    const uint32_t a = address - bus.windowBase();
    const auto busNumber = static_cast<uint8_t>(a >> 20);
    const auto device = static_cast<uint8_t>((a >> 15) & 0x1F);
    const auto function = static_cast<uint8_t>((a >> 12) & 0x7);
    const auto offset = static_cast<uint16_t>(a & 0xFFF);
    if (write) {
      return {0, configWrite(busNumber, device, function, offset, width, value)};
    }
    return configRead(busNumber, device, function, offset, width);
  }
  // While the window is closed, its default range gets a flag of its own, which tells an access
  // made too early from a plain unclaimed one. Once the window is open elsewhere, this range falls
  // through to the devices below.
  if (!bus.windowOpen() && InWindowRange(address, DefaultWindowBase)) {
    return {AllOnes, FlagWindowClosed};
  }
  if (gpio.claims(address)) {
    return gpio.access(address, width, write, value);
  }
  const uint32_t pmcAt = pmcBase();
  if (address >= pmcAt && address - pmcAt < PmcBlock::Size) {
    // The block gets a dword offset and a byte lane: with a dword-aligned base, offset 0x22
    // becomes 0x20 with lane 2.
    return pmc.access((address - pmcAt) & ~3u, lane, width, write, value, pci);
  }
  const int sio = SerialIoRegisters::at(pci, address);
  // The lookup takes the current PCI state and yields a negative number when no controller range
  // matches.
  if (sio >= 0) {
    return serialIo.access(sio, lane, width, write, value);
  }
  return Unclaimed;
}

// --- ports ----------------------------------------------------------------

Answer Platform::State::io(uint16_t port, unsigned width, bool write, uint32_t value) {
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
    // The access must stay inside the four data ports: lane 3 with width 2 would cross the end and
    // is refused.
    if ((legacyAddress & LegacyEnable) == 0 || lane + width > 4) {
      return Unclaimed;
    }
    const auto busNumber = static_cast<uint8_t>(legacyAddress >> 16);
    const auto device = static_cast<uint8_t>((legacyAddress >> 11) & 0x1F);
    const auto function = static_cast<uint8_t>((legacyAddress >> 8) & 0x7);
    // A latched address with low bits 0xFA48 selects bus 0, device 31, function 2; with lane 2 the
    // register is 0x4A. The offset has eight bits here, against twelve through the memory window.
    const auto offset = static_cast<uint16_t>((legacyAddress & 0xFC) + lane);
    if (write) {
      return {0, configWrite(busNumber, device, function, offset, width, value)};
    }
    return configRead(busNumber, device, function, offset, width);
  }
  // The timer answers at the fixed port and at the port derived from the bridge's current base.
  if (port == FixedTimerPort || port == acpiTimerPort()) {
    if (write) {
      return Unclaimed;  // the counter is read-only
    }
    return {timer.read(width), 0};
  }
  if (port == CmosBank2Index && width == 1) {
    return {cmos.index(write, value), 0};
  }
  if (port == CmosBank2Data && width == 1) {
    return {cmos.data(write, value), 0};
  }
  return Unclaimed;
}

// --- recording ------------------------------------------------------------

Access Platform::State::entry(Kind kind, unsigned width, uint32_t address, uint64_t value,
                              uint8_t flags) const {
  Access a;
  a.kind = kind;
  a.width = static_cast<uint8_t>(width);
  a.flags = flags;
  a.address = address;
  a.value = value;
  return a;
}

void Platform::State::recordWrite(Kind kind, unsigned width, uint32_t address, uint64_t value,
                                  uint8_t flags) {
  trace.push_back(entry(kind, width, address, value & WidthMask(width), flags));
  ++accesses;
}

uint32_t Platform::State::read(const std::function<uint64_t(const Access &, uint64_t)> &filter,
                               Kind kind, unsigned width, uint32_t address, Answer answer) {
  return static_cast<uint32_t>(
      recordRead(filter, kind, width, address, answer.value, answer.flags));
}

// Applies the filter after the device has answered, so side effects of the read have already
// happened. The filter sees the model's value in the entry; its result is cut to the width, and
// the trace holds what the module receives. The flags remain the model's.
uint64_t Platform::State::recordRead(
    const std::function<uint64_t(const Access &, uint64_t)> &filter, Kind kind, unsigned width,
    uint32_t address, uint64_t value, uint8_t flags) {
  Access a = entry(kind, width, address, value & WidthMask(width), flags);
  if (filter) {
    a.value = filter(a, a.value) & WidthMask(width);
  }
  trace.push_back(a);
  ++accesses;
  return a.value;
}

Platform::Platform(const Board &board, Trace &trace) : s_(std::make_unique<State>(board, trace)) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
Platform::~Platform() = default;

// Once the limit's accesses are made, the next one is refused: no device
// sees it, the trace does not hold it, and the platform counts as overrun.
bool Platform::State::refuse() {
  if (accesses < limit) {
    return false;
  }
  refused = true;
  return true;
}

uint32_t Platform::mmioRead(uint32_t address, unsigned width) {
  // Tested before decoding, because a device read can change state, such as a script position or a
  // poll count.
  if (s_->refuse()) {
    return Truncate(AllOnes, width);
  }
  return s_->read(readFilter, Kind::MmioRead, width, address, s_->mmio(address, width, false, 0));
}

void Platform::mmioWrite(uint32_t address, unsigned width, uint32_t value) {
  if (s_->refuse()) {
    return;
  }
  // The device gets the value cut to the access width; recordWrite() applies the same mask to the
  // traced value.
  const Answer a = s_->mmio(address, width, true, Truncate(value, width));
  s_->recordWrite(Kind::MmioWrite, width, address, value, a.flags);
}

uint32_t Platform::ioRead(uint16_t port, unsigned width) {
  if (s_->refuse()) {
    return Truncate(AllOnes, width);
  }
  return s_->read(readFilter, Kind::IoRead, width, port, s_->io(port, width, false, 0));
}

void Platform::ioWrite(uint16_t port, unsigned width, uint32_t value) {
  if (s_->refuse()) {
    return;
  }
  s_->recordWrite(Kind::IoWrite, width, port, value,
                  s_->io(port, width, true, Truncate(value, width)).flags);
}

uint64_t Platform::msrRead(uint32_t index) {
  if (s_->refuse()) {
    return WidthMask(8);
  }
  if (index == PackagePowerLimitMsr) {
    return s_->recordRead(readFilter, Kind::MsrRead, 8, index, s_->msr610, 0);
  }
  // Other indexes read as all ones and are flagged, rather than raising a fault as a processor
  // would for an unknown MSR.
  return s_->recordRead(readFilter, Kind::MsrRead, 8, index, WidthMask(8), FlagUnclaimed);
}

void Platform::msrWrite(uint32_t index, uint64_t value) {
  if (s_->refuse()) {
    return;
  }
  uint8_t flags = FlagUnclaimed;
  if (index == PackagePowerLimitMsr) {
    s_->msr610 = value;
    // Kept apart from the value, so that writing back the same number still counts as a write.
    s_->msr610Written = true;
    flags = 0;
  }
  s_->recordWrite(Kind::MsrWrite, 8, index, value, flags);
}

bool Platform::interruptsEnabled() const {
  return s_->interrupts;
}

void Platform::interruptsOff() {
  // The entry must be made before the flag is cleared, since it records the previous state.
  // Calling this with interrupts already off is still recorded, with value 0.
  s_->trace.push_back(s_->entry(Kind::InterruptsOff, 0, 0, s_->interrupts ? 1 : 0, 0));
  s_->interrupts = false;
  s_->interruptsWritten = true;
}

void Platform::interruptsOn() {
  s_->trace.push_back(s_->entry(Kind::InterruptsOn, 0, 0, 0, 0));
  s_->interrupts = true;
  s_->interruptsWritten = true;
}

// Takes the base from the caller: the host backend passes the guest layout's IdtBase while handing
// the module a native pointer, so the trace holds no host address.
void Platform::recordIdtRead(uint32_t base) {
  s_->trace.push_back(s_->entry(Kind::IdtRead, 4, 0, base, 0));
}

void Platform::recordStep(uint32_t stepId) {
  // The step id travels in the address field; width and value stay zero.
  s_->trace.push_back(s_->entry(Kind::StepEnter, 0, stepId, 0, 0));
}

uint64_t Platform::accessCount() const {
  return s_->accesses;
}

// Takes effect from the next access and leaves the running count alone, so a limit at or below the
// count refuses that access.
void Platform::setAccessLimit(uint64_t limit) {
  s_->limit = limit;
}

bool Platform::overrun() const {
  return s_->refused;
}

uint64_t Platform::accessLimit() const {
  return s_->limit;
}

// Count and limit are equal after an ordinary stop, but differ if the limit was lowered below the
// accesses already made.
std::string AccessLimitText(const Platform &platform) {
  return "stopped after " + std::to_string(platform.accessCount()) + " hardware accesses (limit " +
         std::to_string(platform.accessLimit()) + ")";
}

Trace &Platform::trace() {
  return s_->trace;
}

}  // namespace sim
