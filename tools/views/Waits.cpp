// The module's bounded waits that gave up, read from the trace: the PMC
// command register's two waits (bit 31, then bit 15, 100 checks each), the
// register 0x39 handshake (10 reads), the power unit's acknowledge (20,000
// polls) and the PM-timer delays, which give up when the timer stops moving.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/Devices.h"
#include "sim/SidebandMap.h"
#include "tools/views/BootModel.h"
#include "tools/views/Outcome.h"
#include "tools/views/Wording.h"

namespace views {

namespace {

using K = sim::OpKind;

// A run of checks of one register, with nothing between them but the
// machinery of the delays that space them: [first, end) in the operations,
// the last check, and how many checks.
struct Run {
  size_t first = 0;
  size_t end = 0;
  size_t last = 0;
  size_t checks = 0;
};

template <class IsCheck>
std::vector<Run> Runs(const std::vector<sim::Op> &ops, size_t from, size_t to, IsCheck isCheck) {
  std::vector<Run> runs;
  size_t i = from;
  while (i < to) {
    if (!isCheck(i)) {
      ++i;
      continue;
    }
    Run run;
    run.first = i;
    size_t j = i;
    while (j < to && (isCheck(j) || IsWaitMachinery(ops[j]))) {
      if (isCheck(j)) {
        run.last = j;
        ++run.checks;
      }
      ++j;
    }
    run.end = j;
    runs.push_back(run);
    i = j;
  }
  return runs;
}

class Finder {
 public:
  Finder(const sim::BootResult &result, const std::vector<sim::Op> &ops, const AccessCosts &costs)
      : ops_(ops),
        costs_(costs),
        waits_(FindTimerWaits(ops)),
        returned_(result.outcome == sim::Outcome::Returned) {}

  void step(const StepSummary &s) {
    timerDelays(s);
    if (s.name == "RunPmcCommand") {
      pmcCommand(s);
    } else if (s.name == "WaitPunitAcknowledge") {
      acknowledge(s);
    }
  }

  std::vector<WaitGaveUp> found;

 private:
  // A wait the end of the trace cut short (a boot that did not return) did
  // not give up: it was stopped.
  bool complete(const Run &run) const { return returned_ || run.end < ops_.size(); }

  double micros(size_t from, size_t to) const {
    double us = 0;
    for (size_t i = from; i < to; ++i) {
      us += OpCost(ops_[i], costs_);
    }
    for (const TimerWait &w : waits_) {
      if (w.firstOp >= from && w.firstOp < to) {
        us += WaitMicros(w, costs_);
      }
    }
    return us;
  }

  void add(const StepSummary &s, const Run &run, const std::string &what, const char *checks) {
    found.push_back({s.name, what,
                     std::to_string(run.checks) + " " + checks + (run.checks == 1 ? "" : "s"),
                     micros(run.first, run.end), run.first});
  }

  // The command register at the PMC base the step read.
  void pmcCommand(const StepSummary &s) {
    uint32_t command = 0;
    bool written = false;
    for (size_t i = s.firstOp; i < s.endOp; ++i) {
      command = PmcCommandRegisterFrom(ops_[i], command);
    }
    if (command != 0) {
      auto isCheck = [this, command](size_t i) {
        return ops_[i].kind == K::MmioRead && ops_[i].width == 4 && ops_[i].address == command;
      };
      size_t scanned = s.firstOp;
      for (const Run &run : Runs(ops_, s.firstOp, s.endOp, isCheck)) {
        for (; scanned < run.first; ++scanned) {
          written |= ops_[scanned].kind == K::MmioWrite && ops_[scanned].address == command;
        }
        // Before the command is written the wait is for the busy bit, after it
        // for the running bit.
        const uint64_t bit = written ? sim::PmcBlock::Running : sim::PmcBlock::Busy;
        if (complete(run) && (ops_[run.last].value & bit) != 0) {
          add(s, run,
              "pmc:" + Hex(sim::PmcBlock::CommandRegister, 2) + " " + BitRuns(bit) +
                  (written ? " (command running)" : " (PMC busy)") + " still set",
              "check");
        }
      }
    }
    // The handshake in the power unit's gate register.
    sidebandPolls(
        s, sim::PunitGateRegister,
        [](uint64_t v) { return (v & sim::PunitHandshakeBits) == sim::PunitHandshakeBits; },
        BitRuns(sim::PunitHandshakeBits) + " (handshake) still set", "read");
  }

  // The polls of the acknowledge register after the request was written.
  void acknowledge(const StepSummary &s) {
    sidebandPolls(
        s, sim::PunitAckRegister, [](uint64_t v) { return (v & sim::PunitAckBit) == 0; },
        BitRuns(sim::PunitAckBit) + " (acknowledge) still 0", "poll");
  }

  // The reads of power-unit register `reg` after the step first wrote it, in
  // runs: each whose last read is still waiting is a wait that gave up.
  template <class StillWaiting>
  void sidebandPolls(const StepSummary &s, uint32_t reg, StillWaiting stillWaiting,
                     const std::string &what, const char *checks) {
    auto at = [this, reg](size_t i, K kind) {
      return ops_[i].kind == kind && ops_[i].port == sim::PunitPort && ops_[i].reg == reg;
    };
    size_t request = s.firstOp;
    while (request < s.endOp && !at(request, K::SidebandWrite)) {
      ++request;
    }
    auto isRead = [&at](size_t i) { return at(i, K::SidebandRead); };
    for (const Run &run : Runs(ops_, request, s.endOp, isRead)) {
      if (complete(run) && stillWaiting(ops_[run.last].value)) {
        add(s, run, "sb:" + Hex(sim::PunitPort, 2) + ":" + Hex(reg, 2) + " " + what, checks);
      }
    }
  }

  // A delay reads the timer at most 16 times per tick it waits for (plus
  // two): one that used them all before the timer advanced that far gave up.
  void timerDelays(const StepSummary &s) {
    size_t delays = 0, first = 0;
    uint64_t readings = 0;
    double us = 0;
    for (const TimerWait &w : waits_) {
      if (w.firstOp < s.firstOp || w.firstOp >= s.endOp || w.reads % 16 != 0 ||
          w.ticks + 1 >= w.reads / 16) {
        continue;
      }
      if (!returned_ && w.lastOp + 1 >= ops_.size()) {
        continue;  // cut short, not given up
      }
      first = delays++ == 0 ? w.firstOp : first;
      readings += w.reads;
      us += WaitMicros(w, costs_);
    }
    if (delays != 0) {
      found.push_back({s.name,
                       std::to_string(delays) + " PM-timer delay" + (delays == 1 ? "" : "s") +
                           " ran out of readings before the timer advanced as far as asked",
                       std::to_string(readings) + " readings", us, first});
    }
  }

  const std::vector<sim::Op> &ops_;
  const AccessCosts &costs_;
  const std::vector<TimerWait> waits_;
  const bool returned_;
};

}  // namespace

std::string WaitGaveUp::text() const {
  return step + ": " + what + " after " + checks + ", " + Micros(us);
}

std::vector<WaitGaveUp> WaitsThatGaveUp(const sim::BootResult &result,
                                        const std::vector<sim::Op> &ops,
                                        const std::vector<StepSummary> &steps,
                                        const AccessCosts &costs) {
  Finder finder(result, ops, costs);
  for (const StepSummary &s : steps) {
    if (s.entered) {
      finder.step(s);
    }
  }
  std::stable_sort(finder.found.begin(), finder.found.end(),
                   [](const WaitGaveUp &a, const WaitGaveUp &b) { return a.firstOp < b.firstOp; });
  return finder.found;
}

std::string GaveUpText(const std::vector<WaitGaveUp> &gaveUp) {
  if (gaveUp.empty()) {
    return "";
  }
  std::string text = std::to_string(gaveUp.size()) + " bounded wait" +
                     (gaveUp.size() == 1 ? "" : "s") + " gave up (";
  for (size_t i = 0; i < gaveUp.size(); ++i) {
    text += (i == 0 ? "" : "; ") + gaveUp[i].text();
  }
  return text + ")";
}

std::string OutcomeWithWaits(const sim::BootResult &result, const BootModel &model) {
  const std::string waits = GaveUpText(model.gaveUp);
  return OutcomeText(result) + (waits.empty() ? "" : ", " + waits);
}

}  // namespace views
