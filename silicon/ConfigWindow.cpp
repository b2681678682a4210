// Opening the PCI configuration window, and the four sideband defaults that
// follow it. The window write is the only sideband message sent over the
// legacy configuration ports.
#include "base/Attributes.h"
#include "platform/Sideband.h"
#include "platform/SidebandRegisters.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

struct SidebandDefaultRow {
  SidebandPort port;
  uint32_t reg;
  uint32_t clearMask;
  uint32_t setMask;
};

constexpr SidebandDefaultRow SidebandDefaultsTable[] = {
    {SidebandPortWindow, 0x0B, 0x20000000, 0x1F2F2F2F},
    {SidebandPort00, 0x21, 0x00000000, 0x80000100},
    {SidebandPort02, 0x03, 0x00000000, 0x00110430},
    {SidebandPort02, 0x04, 0x00000000, 0x00040010},
};

}  // namespace

SIP_STEP void EnableConfigWindow() {
  SidebandWriteLegacy(SidebandPortWindow, WindowRegister, WindowBaseEnabled);
}

SIP_STEP void ProgramSidebandDefaults() {
  for (const SidebandDefaultRow &row : SidebandDefaultsTable) {
    SidebandModify(row.port, row.reg, row.clearMask, row.setMask);
  }
}

}  // namespace sip
