// Estimated silicon time of a boot: a fixed cost per access kind plus the
// PM-timer waits measured by the timer values the module read.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Decode.h"
#include "sim/Trace.h"

namespace views {

// Microseconds per operation (docs/time-model.md gives the reasoning).
struct AccessCosts {
  double portIo = 1.0;    // one IN or OUT
  double config = 0.25;   // one configuration access through the memory-mapped window
  double sideband = 0.5;  // one sideband message, its host-bridge register accesses included
  double mmio = 0.15;     // any other memory-mapped access
  double msr = 0.1;       // one RDMSR or WRMSR
};

constexpr double PmTimerHz = 3579545.0;

struct StepTime {
  double accessUs = 0;  // sum of the access costs, polls left out
  double waitUs = 0;    // PM-timer waits
  uint64_t waitTicks = 0;
  unsigned waits = 0;  // number of waits
  double pollUs = 0;   // the repeated reads of polls
  unsigned polls = 0;  // repeated reads (the first read of a register is no poll)
  double totalUs() const { return accessUs + waitUs + pollUs; }
  void Add(const StepTime &o) {
    accessUs += o.accessUs;
    waitUs += o.waitUs;
    waitTicks += o.waitTicks;
    waits += o.waits;
    pollUs += o.pollUs;
    polls += o.polls;
  }
};

// A wait: a run of timer reads with no other entry between them. Its length is
// the ticks between the first and the last read (24-bit, wrapping).
struct TimerWait {
  size_t firstOp = 0;
  size_t lastOp = 0;
  uint32_t ticks = 0;
  size_t reads = 0;
  double micros() const { return ticks / PmTimerHz * 1e6; }
};

// What a wait took: the time the timer measured, but never less than its
// reads take as port accesses (a stopped timer measures nothing, yet a wait
// that gives up has read it its whole budget of times).
double WaitMicros(const TimerWait &wait, const AccessCosts &costs);

// A poll read: a read of the register read last, with only the machinery of
// a timer wait between the two (timer reads, cli/sti, 0xCF8 and the ACPI base
// read). `ops[i]` is a poll when this returns true for it.
std::vector<bool> FindPolls(const std::vector<sim::Op> &ops);

// A 32-bit port read other than the legacy configuration ports is a timer read.
bool IsTimerRead(const sim::Op &op);
// What a timer wait does besides: the timer reads, cli/sti and the ACPI
// base read over 0xCF8/0xCFC.
bool IsWaitMachinery(const sim::Op &op);

double OpCost(const sim::Op &op, const AccessCosts &costs);
std::vector<TimerWait> FindTimerWaits(const std::vector<sim::Op> &ops);

}  // namespace views
