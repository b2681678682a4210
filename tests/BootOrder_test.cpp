// One full boot on a board rich enough that every step acts, checked for the
// order of the whole sequence and the rules that cross steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

// The default board (profile 8, the SMRAM example, an add-in VGA behind a
// bridge, a product variable that allows the IDs) on a revision whose
// variant bits apply, with the strap selector that reads register 0x54.
sim::Board RichBoard() {
  sim::Board b = sim::DefaultBoard();
  b.name = "rich";
  b.revisionId = 0x21;                                    // ordinal 16, variant bits 01
  b.sideband[sim::SidebandKey(0x14, 0x08)].value = 0x10;  // strap selector 4
  b.sideband[sim::SidebandKey(0x14, 0x54)].value = 0x26;
  return b;
}

std::vector<uint32_t> StepsOf(const sim::Trace &trace) {
  std::vector<uint32_t> steps;
  for (const auto &a : trace) {
    if (a.kind == sim::Kind::StepEnter) {
      steps.push_back(a.address);
    }
  }
  return steps;
}

TEST(BootOrder, EveryStepRunsOnceInTheFixedOrder) {
  const sim::BootResult r = sim::RunHost(RichBoard());
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  EXPECT_EQ(r.state.status, 0u);

  std::vector<uint32_t> expected;
  for (uint32_t id = static_cast<uint32_t>(sim::Step::ConfigureGpioPads);
       id < static_cast<uint32_t>(sim::Step::Count); ++id) {
    expected.push_back(id);
  }
  std::vector<std::string> got, want;
  for (uint32_t id : StepsOf(r.trace)) {
    got.push_back(sim::StepName(id));
  }
  for (uint32_t id : expected) {
    want.push_back(sim::StepName(id));
  }
  EXPECT_EQ(got, want);
}

TEST(BootOrder, CrossStepRulesHold) {
  const sim::BootResult r = sim::RunHost(RichBoard());
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  const std::vector<sim::Op> ops = sim::Decode(r.trace);

  // The fourteen pad writes come before any other hardware access or service call.
  size_t firstOther = ops.size();
  size_t padWrites = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const sim::Op &op = ops[i];
    if (op.kind == sim::OpKind::StepEnter) {
      continue;
    }
    if (op.kind == sim::OpKind::MmioWrite && (op.address & 0xFFFFF000u) == 0xFED85000u) {
      if (firstOther == ops.size()) {
        ++padWrites;
      }
      continue;
    }
    if (firstOther == ops.size()) {
      firstOther = i;
    }
  }
  EXPECT_EQ(padWrites, 14u);

  // The first service call is LocatePpi, the first hardware access after the
  // pads is the legacy sideband write that opens the window, and no window
  // access comes before it.
  ASSERT_LT(firstOther, ops.size());
  EXPECT_EQ(ops[firstOther].kind, sim::OpKind::PeiCall);
  EXPECT_EQ(r.trace[ops[firstOther].first].service, sim::Service::LocatePpi);
  size_t legacy = ops.size();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == sim::OpKind::SidebandWriteLegacy) {
      legacy = i;
      break;
    }
    EXPECT_NE(ops[i].kind, sim::OpKind::PciRead) << sim::OpLine(ops[i], r.trace);
    EXPECT_NE(ops[i].kind, sim::OpKind::SidebandRead) << sim::OpLine(ops[i], r.trace);
  }
  ASSERT_LT(legacy, ops.size());

  // MSR 0x610 is written exactly once; nothing is flagged.
  size_t msrWrites = 0;
  for (const auto &a : r.trace) {
    EXPECT_EQ(a.flags, 0u) << "flagged entry at address 0x" << std::hex << a.address;
    if (a.kind == sim::Kind::MsrWrite && a.address == 0x610) {
      ++msrWrites;
    }
  }
  EXPECT_EQ(msrWrites, 1u);

  // The marker HOB is created before the reservation is rebuilt, and the
  // completion PPI is the very last thing the module does.
  std::vector<const sim::Access *> calls;
  for (const auto &a : r.trace) {
    if (a.kind == sim::Kind::PeiCall) {
      calls.push_back(&a);
    }
  }
  auto firstCreate = std::find_if(calls.begin(), calls.end(), [](const sim::Access *a) {
    return a->service == sim::Service::CreateHob;
  });
  ASSERT_NE(firstCreate, calls.end());
  EXPECT_EQ((*firstCreate)->arg1, 0x4Cu);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back()->service, sim::Service::InstallPpi);
  EXPECT_EQ(&r.trace.back(), calls.back());
  EXPECT_EQ(calls.back()->result, 0x80000010u);
}

}  // namespace
