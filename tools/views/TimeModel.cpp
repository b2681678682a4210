// The time model: a cost per operation kind and the PM-timer waits.
#include "TimeModel.h"

namespace views {

bool IsTimerRead(const sim::Op &op) {
  return op.kind == sim::OpKind::IoRead && op.width == 4 && op.address != 0xCF8 &&
         op.address != 0xCFC;
}

double OpCost(const sim::Op &op, const AccessCosts &costs) {
  using K = sim::OpKind;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
      return costs.sideband;
    case K::SidebandWriteLegacy:
      return 4 * costs.portIo;  // four OUTs carry the message
    case K::PciRead:
    case K::PciWrite:
      return costs.config;
    case K::LegacyPciRead:
    case K::LegacyPciWrite:
      return 2 * costs.portIo;  // address OUT, then the data access
    case K::MmioRead:
    case K::MmioWrite:
      return costs.mmio;
    case K::Unmatched:
      return static_cast<double>(op.count) * costs.config;
    case K::IoRead:
      // Timer reads are inside the waits, which are measured on the timer itself.
      return IsTimerRead(op) ? 0.0 : costs.portIo;
    case K::IoWrite:
      return costs.portIo;
    case K::MsrRead:
    case K::MsrWrite:
      return costs.msr;
    case K::InterruptsOff:
    case K::InterruptsOn:
    case K::IdtRead:
    case K::PeiCall:
    case K::StepEnter:
      return 0.0;
  }
  return 0.0;
}

std::vector<TimerWait> FindTimerWaits(const std::vector<sim::Op> &ops) {
  std::vector<TimerWait> waits;
  size_t i = 0;
  while (i < ops.size()) {
    if (!IsTimerRead(ops[i])) {
      ++i;
      continue;
    }
    size_t last = i;
    while (last + 1 < ops.size() && IsTimerRead(ops[last + 1]) &&
           ops[last + 1].address == ops[i].address) {
      ++last;
    }
    TimerWait w;
    w.firstOp = i;
    w.lastOp = last;
    w.ticks = static_cast<uint32_t>((ops[last].value - ops[i].value) & 0xFFFFFF);
    waits.push_back(w);
    i = last + 1;
  }
  return waits;
}

}  // namespace views
