// The debugger's monitor commands in the bench's language: which operations
// its stops take, read as the trace grows, and what it answers.
#include "tools/views/BenchMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

// Checks that the monitor's stops fire on the right operations of a simulated boot, and that its
// text answers are right. Expected hits come from a second route: the trace is decoded, each
// operation is printed as one line, and lines are picked by prefix. The monitor gets its stops
// through command strings, then reads the same trace, and the two lists of first-entry indices
// must agree. The monitor keeps its stops and its reading position between calls, so a second pass
// over a trace starts with a restart.
bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

// The first entry of each operation whose one-line text starts so.
std::vector<size_t> OpsStarting(const sim::Trace &trace, const std::string &prefix) {
  std::vector<size_t> firsts;
  for (const sim::Op &op : sim::Decode(trace)) {
    // Searching backwards from position 0 can match only at the start of the line. The prefixes
    // stop before the value, so an operation matches whatever value it carries.
    if (sim::OpLine(op, trace).rfind(prefix, 0) == 0) {
      firsts.push_back(op.first);
    }
  }
  return firsts;
}

// Restarts first, so a monitor that has already read something can be used again. The true flag
// says the trace is complete, so every entry must be consumed.
std::vector<size_t> Scan(views::BenchMonitor &m, const sim::Trace &trace) {
  std::vector<size_t> firsts;
  m.restart();
  EXPECT_EQ(m.scan(trace, true, &firsts), trace.size());
  return firsts;
}

TEST(BenchMonitor, StopsTakeTheOperationsTheyName) {
  const sim::Trace trace = sim::RunHost(sim::DefaultBoard()).trace;
  const views::BenchMonitor::Place place{trace};
  struct Case {
    const char *stop;
    std::vector<size_t> firsts;
  };
  auto join = [](std::vector<size_t> a, const std::vector<size_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<size_t> writes = OpsStarting(trace, "sb write 04:0x104");
  const std::vector<size_t> reads = OpsStarting(trace, "sb read 04:0x104");
  // Fixes the counts, so that the case without a direction must find three operations, two writes
  // and one read.
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_EQ(reads.size(), 1u);
  // The last case expects every access to port 0x73, so it holds only while this boot uses that
  // port with index 0x54 alone.
  const Case cases[] = {
      {"stop sb:0x04:0x104 writes", writes},
      {"stop sb:0x04:0x104 reads", reads},
      {"stop sb:0x04:0x104", join(writes, reads)},
      {"stop step RouteLegacyVga", OpsStarting(trace, "step RouteLegacyVga")},
      {"stop pmc:0xEC writes", OpsStarting(trace, "mmio write 0xFED030EC")},
      {"stop msr:0x610 writes", OpsStarting(trace, "msr write 0x610")},
      // The data port while index 0x54 is selected, not the write selecting it.
      {"stop cmos2:0x54",
       join(OpsStarting(trace, "io read 0x73"), OpsStarting(trace, "io write 0x73"))},
  };
  for (const Case &c : cases) {
    // A new monitor for each case, so every stop is number 1 and no earlier stop adds hits.
    views::BenchMonitor m;
    EXPECT_TRUE(Has(m.command(c.stop, place), "stop 1: ")) << c.stop;
    ASSERT_TRUE(m.any());
    std::vector<size_t> got = Scan(m, trace);
    // A joined list has writes before reads, while the scan reports in trace order, so the
    // expected list is sorted before comparing.
    std::vector<size_t> want = c.firsts;
    std::sort(want.begin(), want.end());
    // Without this, a prefix that matches nothing would agree with a stop that never fires.
    ASSERT_FALSE(want.empty()) << c.stop;
    EXPECT_EQ(got, want) << c.stop;
  }
}

// Read as it grows, a boot gives the stops it gives read whole; what a stop
// says names the operation as `boot` does.
TEST(BenchMonitor, AGrowingTraceGivesTheSameStops) {
  const sim::Trace whole = sim::RunHost(sim::ScenarioBoard("nested-bridges")).trace;
  views::BenchMonitor m;
  const views::BenchMonitor::Place place{whole};
  m.command("stop pci:1:0.0+0x18 writes", place);
  m.command("stop step SetCmosInitFlag", place);
  m.command("stop io:0x408 reads", place);
  const std::vector<size_t> all = Scan(m, whole);
  // Also makes all[0] below valid.
  ASSERT_GT(all.size(), 10u);
  m.restart();
  std::vector<size_t> grown;
  sim::Trace t;
  size_t read = 0;
  for (const sim::Access &a : whole) {
    t.push_back(a);
    // With false the scan may leave entries at the end unread, as the operation there may still be
    // growing. Hits are gathered in one vector across the calls.
    read = m.scan(t, false, &grown);
    EXPECT_LE(read, t.size());
  }
  // The closing call with true takes whatever was held back. Equality with the whole reading then
  // shows that no hit was lost, repeated or reordered.
  EXPECT_EQ(m.scan(t, true, &grown), whole.size());
  EXPECT_EQ(grown, all);
  const std::string step = m.describe(whole, OpsStarting(whole, "step SetCmosInitFlag")[0]);
  EXPECT_EQ(step, "the start of step SetCmosInitFlag (stop 2: step SetCmosInitFlag)");
  EXPECT_EQ(m.describe(whole, all[0]),
            "io:0x408/32 PM timer \u2192 0x00000000 (stop 3: io:0x408, reads)");
  const std::vector<size_t> bridge = OpsStarting(whole, "pci write 1:0.0+0x18");
  ASSERT_FALSE(bridge.empty());
  EXPECT_EQ(m.describe(whole, bridge[0]),
            "pci:1:0.0+0x18/8 primary bus \u2190 0x01 (stop 1: pci:1:0.0+0x18, writes)");
}

TEST(BenchMonitor, CommandsAndTheirMistakes) {
  const sim::Trace trace = sim::RunHost(sim::DefaultBoard()).trace;
  views::BenchMonitor m;
  views::BenchMonitor::Place place{trace};
  place.position = 9819;
  place.eip = 0x00400210;
  EXPECT_TRUE(Has(m.command("help", place), "stop REGISTER [reads|writes]"));
  EXPECT_TRUE(Has(m.command("", place), "stop step NAME"));
  EXPECT_EQ(m.command("stops", place), "no stops (monitor stop STEP-OR-REGISTER sets one)\n");
  struct Case {
    const char *command;
    const char *says;
  };
  const Case mistakes[] = {
      {"stop", "stop REGISTER [reads|writes], or stop step NAME"},
      {"stop step NoSuchStep", "stop step NoSuchStep: no such step (ConfigureGpioPads"},
      {"stop step", "one step name"},
      {"stop pci:0:99.0", "stop pci:0:99.0: name the function as bus:device.function"},
      {"stop port:0x72", "unknown unit \"port\""},
      {"stop io:0x72 sometimes", "reads or writes (both when left out)"},
      {"unstop 7", "a stop's number from monitor stops"},
      {"trace -1", "N is a count of entries"},
      {"frobnicate", "unknown monitor command \"frobnicate\" (monitor help)"},
  };
  for (const Case &c : mistakes) {
    EXPECT_TRUE(Has(m.command(c.command, place), c.says))
        << c.command << ": " << m.command(c.command, place);
  }
  // The next stop is therefore expected to be number 1, as the failed commands used up no numbers.
  EXPECT_FALSE(m.any()) << "a mistake sets no stop";
  EXPECT_EQ(m.command("stop io:0x72 writes", place),
            "stop 1: before the next operation on io:0x72, writes\n");
  EXPECT_EQ(m.command("stop step SetCmosInitFlag", place),
            "stop 2: at the start of step SetCmosInitFlag\n");
  EXPECT_EQ(
      m.command("stops", place),
      "  1  before operations on io:0x72, writes\n  2  at the start of step SetCmosInitFlag\n");
  EXPECT_EQ(m.command("unstop 1", place), "stop 1 deleted\n");
  EXPECT_EQ(m.command("unstop all", place), "no stops\n");
  // The last entries as `boot --all` shows them.
  const std::string last = m.command("trace 3", place);
  EXPECT_TRUE(Has(last, "   619  io:0x73/8 CMOS data \u2190 0x02\n")) << last;
  EXPECT_TRUE(Has(last, "\u2500\u2500 InstallSiliconInitDonePpi\n")) << last;
  // Entries count from 0: the last three of 622 are 619, 620 and 621, so the count is also the
  // next entry's index.
  EXPECT_TRUE(Has(last, "(622 entries so far; the next is entry 622)")) << last;
  const std::string where = m.command("where", place);
  EXPECT_TRUE(Has(where, "instruction 9819, EIP 0x00400210\n")) << where;
  EXPECT_TRUE(Has(where, "step: InstallSiliconInitDonePpi (its marker is trace entry 620)"))
      << where;
  // With no entries there is no step marker to name and nothing to list, and each command must
  // still answer in words.
  const sim::Trace empty;
  EXPECT_TRUE(Has(m.command("where", {empty}), "before the module's first instruction"));
  EXPECT_TRUE(Has(m.command("trace", {empty}), "the trace is empty"));
  EXPECT_TRUE(Has(m.command("symbols", {empty}), "no debug companion"));
}

}  // namespace
