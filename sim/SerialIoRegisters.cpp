// The one register of each serial-IO controller's first memory range.
#include <string>

#include "sim/Devices.h"

namespace sim {

namespace {

// An address is first resolved to a controller index by at(), and access() then reads or merges
// that controller's stored value, which snapshot() reports.
constexpr uint32_t ControllerRegister = 0x804;
constexpr uint32_t BarMask = 0xFFFFF000u;
constexpr uint8_t CommandMemoryEnable = 0x02;

}  // namespace

int SerialIoRegisters::at(PciSpace &pci, uint32_t address) {
  for (int i = 0; i < static_cast<int>(Count); ++i) {
    const ConfigFunction *f = pci.bus0(SerialIoDevice, static_cast<uint8_t>(i + 1));
    // Decoding is checked on each lookup, so a controller stops answering once its memory enable
    // bit is cleared.
    if (f == nullptr || (f->bytes[0x04] & CommandMemoryEnable) == 0) {
      continue;
    }
    const uint32_t bar0 = f->dword(0x10) & BarMask;
    // A zero base counts as unassigned, otherwise it would claim 0x804 itself. Dropping address
    // bits 1:0 lets a byte access at offset 0x806 match too.
    if (bar0 != 0 && (address & ~3u) == bar0 + ControllerRegister) {
      return i;
    }
  }
  return -1;
}

// The index is used unchecked, so the -1 from at() must not reach here.
Answer SerialIoRegisters::access(int controller, unsigned lane, unsigned width, bool write,
                                 uint32_t value) {
  const uint32_t lanes = LaneMask(lane, width);
  uint32_t &r = registers_[static_cast<size_t>(controller)];
  if (write) {
    // Bytes outside the mask keep their old value; lane 2 shifts the value left by 16.
    r = (r & ~lanes) | ((value << (8 * lane)) & lanes);
    written_[static_cast<size_t>(controller)] = true;
  }
  return {(r & lanes) >> (8 * lane), 0};
}

void SerialIoRegisters::snapshot(SnapshotCollector &out) const {
  for (size_t i = 0; i < registers_.size(); ++i) {
    out.put(registers_[i], written_[i],
            [i] { return "pci 00:18." + std::to_string(i + 1) + " bar0+804"; });
  }
}

}  // namespace sim
