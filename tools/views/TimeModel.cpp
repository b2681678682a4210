// The time model: a cost per operation kind and the PM-timer waits.
#include "tools/views/TimeModel.h"

namespace views {

// Goes by width and port alone: any four-byte port read counts, except at the two PCI
// configuration ports.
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
      // One such operation stands for `count` accesses, each charged as a configuration access: a
      // count of 3 costs three times `config`.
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
  // Reached only by a kind the switch does not list, which then counts as free.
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
    // Only directly adjacent reads of one port join a wait; any other operation between them, or
    // another port, starts a new one. A lone read is a wait of one read and 0 ticks.
    while (last + 1 < ops.size() && IsTimerRead(ops[last + 1]) &&
           ops[last + 1].address == ops[i].address) {
      ++last;
    }
    TimerWait w;
    w.firstOp = i;
    w.lastOp = last;
    w.reads = last - i + 1;
    // The mask keeps the difference right when a 24-bit counter wraps once: from 0xFFFFF0 to
    // 0x000010 gives 0x20, 32 ticks. Whole extra turns of the counter are not seen.
    w.ticks = static_cast<uint32_t>((ops[last].value - ops[i].value) & 0xFFFFFF);
    waits.push_back(w);
    i = last + 1;
  }
  return waits;
}

// Takes the larger of the measured time and the cost of the reads, so a lone read with 0 ticks
// still costs one port access.
double WaitMicros(const TimerWait &wait, const AccessCosts &costs) {
  const double reading = static_cast<double>(wait.reads) * costs.portIo;
  return wait.micros() > reading ? wait.micros() : reading;
}

// The accesses a timer wait makes besides the timer reads: the ACPI base read
// over 0xCF8/0xCFC with interrupts off.
bool IsWaitMachinery(const sim::Op &op) {
  using K = sim::OpKind;
  switch (op.kind) {
    case K::InterruptsOff:
    case K::InterruptsOn:
      return true;
    case K::IoRead:
      return IsTimerRead(op) || op.address == 0xCF8;
    case K::IoWrite:
      return op.address == 0xCF8;
    case K::LegacyPciRead:
      return op.bus == 0 && op.device == 31 && op.function == 0 && op.offset == 0x40;
    default:
      return false;
  }
}

namespace {

// Compares the target, not the value read. Kind and width are checked first, so both operations
// use the same address fields in the switch.
bool SameRead(const sim::Op &a, const sim::Op &b) {
  if (a.kind != b.kind || a.width != b.width) {
    return false;
  }
  switch (a.kind) {
    case sim::OpKind::SidebandRead:
      return a.port == b.port && a.reg == b.reg;
    case sim::OpKind::PciRead:
    case sim::OpKind::LegacyPciRead:
      return a.bus == b.bus && a.device == b.device && a.function == b.function &&
             a.offset == b.offset;
    default:
      return a.address == b.address;
  }
}

bool IsRead(const sim::Op &op) {
  using K = sim::OpKind;
  return op.kind == K::SidebandRead || op.kind == K::PciRead || op.kind == K::LegacyPciRead ||
         op.kind == K::MmioRead || op.kind == K::IoRead || op.kind == K::MsrRead;
}

}  // namespace

// Marks a read that repeats the read before it; the first of a run stays unmarked. Reading A,
// waiting, reading A, writing and reading A again marks only the second read.
std::vector<bool> FindPolls(const std::vector<sim::Op> &ops) {
  std::vector<bool> polls(ops.size(), false);
  const sim::Op *last = nullptr;
  for (size_t i = 0; i < ops.size(); ++i) {
    const sim::Op &op = ops[i];
    // Wait accesses are passed over without touching `last`, so a poll loop that pauses between
    // its reads is still recognised.
    if (IsWaitMachinery(op)) {
      continue;
    }
    if (!IsRead(op)) {
      // Anything else that is not a read, a write or a step marker for instance, ends the run, and
      // the next read counts as a first one.
      last = nullptr;
      continue;
    }
    polls[i] = last != nullptr && SameRead(*last, op);
    last = &op;
  }
  return polls;
}

}  // namespace views
