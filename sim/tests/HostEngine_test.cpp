// The host engine: a whole boot, step markers, the IDT road to the services
// table, the access bound, and boots on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/HwAccess.h"
#include "services/Hob.h"
#include "sim/HostEngine.h"
#include "sim/Layout.h"
#include "sim/Scenarios.h"

namespace {

// Collects the step ids in the order they were entered. A step marker carries its id in the
// address field, so no hardware address is involved.
std::vector<uint32_t> StepsOf(const sim::Trace &trace) {
  std::vector<uint32_t> steps;
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::StepEnter) {
      steps.push_back(a.address);
    }
  }
  return steps;
}

TEST(HostEngine, DefaultBoardBootsAndInstallsTheCompletionPpi) {
  const sim::BootResult r = sim::RunHost(sim::DefaultBoard());
  // Has to stop the test on failure: a boot that did not finish may have no PPI, and the lines
  // below read the first one.
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  EXPECT_EQ(r.state.status, 0u);
  ASSERT_EQ(r.state.ppis.size(), 1u);
  EXPECT_EQ(r.state.ppis[0].guid, sim::SiliconInitDonePpiGuid);
  EXPECT_EQ(r.state.ppis[0].flags, 0x80000010u);
  EXPECT_EQ(r.state.ppis[0].ppi, 0u);
  // The low two bits of the CMOS byte at 0x54 must end up as binary 10; the upper six are masked
  // off here.
  EXPECT_EQ(r.state.cmos54 & 0x03, 0x02);
  // The last thing the module does is install the PPI.
  ASSERT_FALSE(r.trace.empty());
  EXPECT_EQ(r.trace.back().service, sim::Service::InstallPpi);
  for (const sim::Access &a : r.trace) {
    EXPECT_EQ(a.flags & sim::FlagForbidden, 0) << a.text;
  }
}

// On the default board every step runs, so the markers are every step id in order.
TEST(HostEngine, StepMarkersFollowTheSequence) {
  const sim::BootResult r = sim::RunHost(sim::DefaultBoard());
  std::vector<uint32_t> expected;
  // Ids start at 1, and Count is one past the last. A step added before Count is expected here at
  // once, and a step entered twice or out of turn fails as well.
  for (uint32_t id = 1; id < static_cast<uint32_t>(sim::Step::Count); ++id) {
    expected.push_back(id);
  }
  EXPECT_EQ(StepsOf(r.trace), expected);

  sim::Board noSmram = sim::DefaultBoard();
  // Without a reservation there is nothing to describe, so the step must not even be entered; its
  // absence from the markers shows that.
  noSmram.smram.clear();
  const std::vector<uint32_t> steps = StepsOf(sim::RunHost(noSmram).trace);
  EXPECT_EQ(std::count(steps.begin(), steps.end(),
                       static_cast<uint32_t>(sim::Step::PublishS3SmramDescriptor)),
            0);
}

TEST(HostEngine, ServicesPointerSitsBelowTheIdtBase) {
  sim::HostSession session(sim::DefaultBoard());
  EXPECT_EQ(sip::FindServicesTable(), session.services());
  // Finding the table takes a single recorded access, the read of the IDT register. The pointer
  // itself is then fetched from memory, which the trace does not list.
  ASSERT_EQ(session.trace().size(), 1u);
  EXPECT_EQ(session.trace()[0].kind, sim::Kind::IdtRead);
  EXPECT_EQ(session.trace()[0].value, sim::IdtBase);
  // The HOB list the module walks is the foundation's arena.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(sip::HobListStart()),
            session.hostPointer(sim::HobListAddress));
}

TEST(HostEngine, HardwareAccessWithoutASessionIsRefused) {
  // With no session alive there is no board to answer, and the access throws instead of returning
  // a made-up value.
  EXPECT_THROW(sip::IoRead8(0x73), std::logic_error);
}

TEST(HostEngine, SessionsNestAndRestore) {
  sim::HostSession outer(sim::DefaultBoard());
  {
    sim::HostSession inner(sim::DefaultBoard());
    sip::IoWrite8(0x72, 0x54);
    EXPECT_EQ(inner.trace().size(), 1u);
  }
  sip::IoWrite8(0x72, 0x54);
  // The count is 1 and not 2: the write made while the inner session was alive went to the inner
  // trace, and accesses return to the outer one when the inner is destroyed.
  EXPECT_EQ(outer.trace().size(), 1u);
}

TEST(HostEngine, AccessBoundStopsTheBoot) {
  sim::HostOptions options;
  options.accessLimit = 2;
  const sim::BootResult bounded = sim::RunHost(sim::DefaultBoard(), options);
  EXPECT_EQ(bounded.outcome, sim::Outcome::AccessLimit);
  EXPECT_FALSE(bounded.error.empty());
  // Installing the PPI is the module's last act, so a boot cut short has none.
  EXPECT_TRUE(bounded.state.ppis.empty());

  // The bound's accesses are made and traced; the one after them is not.
  size_t hardware = 0;
  for (const sim::Access &a : bounded.trace) {
    // Counts what the bound counts. Service calls, step markers, IDT reads and interrupt flag
    // changes are traced but use up none of the limit.
    hardware += a.kind != sim::Kind::PeiCall && a.kind != sim::Kind::StepEnter &&
                a.kind != sim::Kind::IdtRead && a.kind != sim::Kind::InterruptsOff &&
                a.kind != sim::Kind::InterruptsOn;
  }
  EXPECT_EQ(hardware, 2u);
  EXPECT_EQ(bounded.error, "stopped after 2 hardware accesses (limit 2)");
}

TEST(HostEngine, EqualBoardsGiveEqualResultsAndAChangeShows) {
  const sim::BootResult a = sim::RunHost(sim::DefaultBoard());
  const sim::BootResult b = sim::RunHost(sim::DefaultBoard());
  EXPECT_EQ(sim::FirstDifference(a.trace, b.trace), -1);
  EXPECT_EQ(a.state, b.state);
  sim::Board changed = sim::DefaultBoard();
  changed.cmosBank2[0x54] = 0xFF;
  const sim::BootResult c = sim::RunHost(changed);
  EXPECT_NE(a.state, c.state);
  // The module sets the low two bits to binary 10 and keeps the other six, so 0xFF becomes 0xFE.
  EXPECT_EQ(c.state.cmos54, 0xFE);
}

TEST(HostEngine, ConcurrentBootsDoNotInterfere) {
  const std::vector<std::pair<std::string, sim::Board>> boards = sim::ScenarioBoards();
  std::vector<sim::BootResult> alone;
  for (const auto &[name, board] : boards) {
    alone.push_back(sim::RunHost(board));
  }
  constexpr int Threads = 4;
  // Sized before the threads start, so the outer vector never moves, and each thread writes to its
  // own element without a lock.
  std::vector<std::vector<sim::BootResult>> together(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the scenarios from a different start.
      for (size_t i = 0; i < boards.size(); ++i) {
        // Thread 0 starts at scenario 0, thread 1 at 3, thread 2 at 6, and the remainder wraps
        // around the end. Different boards are thus likely to be booting at the same moment, and
        // each thread still covers them all.
        const size_t k = (i + static_cast<size_t>(t) * 3) % boards.size();
        together[t].resize(boards.size());
        together[t][k] = sim::RunHost(boards[k].second);
      }
    });
  }
  for (std::thread &th : threads) {
    // The results may be read only after the join, which makes the threads' writes visible here.
    th.join();
  }
  for (int t = 0; t < Threads; ++t) {
    for (size_t k = 0; k < boards.size(); ++k) {
      SCOPED_TRACE(boards[k].first);
      EXPECT_EQ(sim::FirstDifference(alone[k].trace, together[t][k].trace), -1);
      EXPECT_EQ(alone[k].state, together[t][k].state);
    }
  }
}

}  // namespace
