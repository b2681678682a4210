// Helpers shared by the steps: sideband register tables and the PMC base.
#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"
#include "platform/Sideband.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

// Turns the steps' register tables into power-unit accesses, one per row, and fetches the PMC base
// that callers add their register offsets to.
constexpr uint32_t PmcBaseRegister = PciAddress(0, PmcBridgeDevice, 0, PmcBridgePmcBase);

}  // namespace

void ApplyPunitRows(const SidebandRow *rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const SidebandRow &row = rows[i];
    switch (row.op) {
      case SidebandOp::Write:
        PunitWrite(row.reg, row.value);
        break;
      case SidebandOp::SetBits:
        // The clear mask comes before the set mask, so SetBits and ClearBits differ only in which
        // one carries the row's value.
        PunitModify(row.reg, 0, row.value);
        break;
      case SidebandOp::ClearBits:
        PunitModify(row.reg, row.value, 0);
        break;
      // The row's value is ignored here.
      case SidebandOp::ReadBack:
        static_cast<void>(PunitRead(row.reg));
        break;
    }
  }
}

uint32_t ReadPmcBase() {
  return MmioRead32(PmcBaseRegister) & PmcBridgePmcBaseMask;
}

}  // namespace sip
