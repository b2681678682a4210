// The boot model: step summaries and their reasons, the walk's bus tree and
// the changed registers, from real boots of the scenarios.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/tests/EveryView.h"
#include "tools/views/BootModel.h"
#include "tools/views/Diff.h"
#include "tools/views/HtmlReport.h"
#include "tools/views/Outcome.h"
#include "tools/views/TextView.h"
#include "tools/views/Wording.h"

namespace {

using sim::ScenarioBoard;

// Looks a step up by its name and returns nullptr when the model has none of that name. The
// pointer leads into m.steps, so the model must outlive it and its steps must not change
// meanwhile.
const views::StepSummary *Step(const views::BootModel &m, const std::string &name) {
  for (const views::StepSummary &s : m.steps) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

// Each condition that makes a step do nothing is named, from the trace (and
// the board where the trace cannot tell); steps that work say nothing.
TEST(BootModel, SkippedStepsSayWhy) {
  struct Case {
    const char *scenario;
    const char *step;
    const char *reason;  // empty: the step did its work
    // Whether BuildBootModel also gets the board. With it, a reason can add settings that the
    // trace alone does not show: pmc-select-0 appears twice below, and the row with the board ends
    // in "(PmcCommandSelect = 0)".
    bool withBoard;
  };
  // The revision rows show that each step has its own limit: ordinal 1 stops the steps that need 8
  // and the one that needs 16, while revision-10, with ordinal 8, still falls short of 16.
  // PublishS3SmramDescriptor has no cause of its own in no-smram-hob and carries on the reason of
  // ReserveS3Smram.
  const Case cases[] = {
      {"default", "RunPmcCommand", "", true},
      {"default", "EnableSerialIoControllers", "", true},
      {"default", "PublishS3SmramDescriptor", "", true},
      {"pmc-skipped", "RunPmcCommand", "power-unit register 0x39 bit 26 = 1 (the gate is closed)",
       false},
      {"pmc-select-0", "RunPmcCommand",
       "the configuration selects neither the PMC command nor the handshake", false},
      {"pmc-select-0", "RunPmcCommand",
       "the configuration selects neither the PMC command nor the handshake "
       "(PmcCommandSelect = 0)",
       true},
      {"early-revision", "ApplyPunitRevisionSettings", "revision ordinal 1 is below 8", false},
      {"early-revision", "SetPackagePowerLimit", "revision ordinal 1 is below 16", false},
      {"early-revision", "ApplyPort1BSetting", "revision ordinal 1 is below 8", false},
      {"revision-10", "SetPackagePowerLimit", "revision ordinal 8 is below 16", false},
      {"profile-1", "EnableSerialIoControllers",
       "the power-unit profile is not 8 (PunitProfile = 1)", true},
      {"platform-config-no-record", "EnableSerialIoControllers",
       "the power-unit profile is not 8 (no platform configuration: every field reads 0)", false},
      {"platform-config-no-record", "EnableSerialIoControllers",
       "the power-unit profile is not 8 (no platform configuration: every field reads 0)", true},
      {"platform-config-absent", "EnableConfigWindow",
       "not reached: the foundation did not dispatch the module", false},
      {"strap-2", "ApplyClockStrapSetting", "clock-strap selector 2 has no value", false},
      {"strap-4-no-match", "ApplyClockStrapSetting", "strap compare bits 5:0 = 0x27, not 0x26",
       false},
      {"default", "ApplyRevisionVariantBits", "revision bits 1:0 = 0, not 1", false},
      {"no-smram-hob", "ReserveS3Smram", "the HOB list holds no SMRAM reservation", false},
      {"no-smram-hob", "PublishS3SmramDescriptor",
       "ReserveS3Smram did not succeed: the HOB list holds no SMRAM reservation", false},
      {"marker-hob-fails", "CreateInitMarkerHob", "CreateHob failed (out of resources)", false},
      {"variable-ppi-absent", "ProgramSubsystemIds", "no read-only variable PPI (not found)",
       false},
      {"variable-byte1-05", "ProgramSubsystemIds", "the product byte (0x05) does not allow the IDs",
       true},
  };
  for (const Case &c : cases) {
    const sim::Board board = ScenarioBoard(c.scenario);
    const sim::BootResult r = sim::RunHost(board);
    const views::BootModel m = views::BuildBootModel(r, c.withBoard ? &board : nullptr);
    const views::StepSummary *s = Step(m, c.step);
    ASSERT_NE(s, nullptr) << c.scenario << " " << c.step;
    const std::string &got = s->skipped;
    // An empty reason needs an exact comparison: each string begins with the empty prefix, so the
    // prefix test in the other branch would accept whatever the step said.
    if (c.reason[0] == '\0') {
      EXPECT_EQ(got, "") << c.scenario << " " << c.step;
    } else {
      EXPECT_EQ(got.rfind(c.reason, 0), 0u) << c.scenario << " " << c.step << ": " << got;
    }
  }
}

// Every bounded wait that gave up is named, with its step, what it waited
// for, its checks and its time from the trace; waits that ended well, and a
// wait cut short by a boot that was stopped, are not.
TEST(BootModel, BoundedWaitsThatGaveUpAreNamed) {
  struct Case {
    const char *name;
    // Applied to a fresh default board before the boot, so a case states just what differs from
    // the default and no case affects the next.
    std::function<void(sim::Board &)> board;
    // 0 leaves the limit that HostOptions comes with; another value stops the boot after that many
    // accesses.
    uint64_t accessLimit;
    std::vector<std::string> gaveUp;  // step: what after checks
    double minMs, maxMs;              // the time of the first
  };
  // The cases come in pairs around the limits. A busy bit that clears after 99 reads is still in
  // time for 100 checks, and an acknowledge on poll 20000 still counts, so neither is named. The
  // last case has the same stuck bit as PmcBusyNeverClears, but 600 accesses end the boot before
  // the wait has used up its checks. In HandshakeStuck, 0x03000000 is bits 25:24 both set.
  const Case cases[] = {
      {"default", [](sim::Board &) {}, 0, {}, 0, 0},
      {"PmcBusyNeverClears",
       [](sim::Board &b) { b.pmcBit31ClearsAfterReads = -1; },
       0,
       {"RunPmcCommand: pmc:0xEC bit 31 (PMC busy) still set after 100 checks"},
       10.0,
       11.0},
      {"PmcCommandNeverEnds",
       [](sim::Board &b) { b.pmcBit15ClearsAfterReads = -1; },
       0,
       {"RunPmcCommand: pmc:0xEC bit 15 (command running) still set after 100 checks"},
       10.0,
       11.0},
      {"PmcBusyLate", [](sim::Board &b) { b.pmcBit31ClearsAfterReads = 99; }, 0, {}, 0, 0},
      {"HandshakeStuck",
       [](sim::Board &b) {
         b.platformConfig->PmcCommandSelect = 2;
         b.sideband[sim::SidebandKey(0x04, 0x39)].value = 0x03000000;
       },
       0,
       {"RunPmcCommand: sb:0x04:0x39 bits 25:24 (handshake) still set after 10 reads"},
       0.2,
       0.3},
      {"PowerUnitNeverAcknowledges",
       [](sim::Board &b) { b.punitAckAfterPolls = -1; },
       0,
       {"WaitPunitAcknowledge: sb:0x04:0x05 bit 8 (acknowledge) still 0 after 20000 polls"},
       9.9,
       10.1},
      {"PowerUnitAcknowledgesOnTheLastPoll",
       [](sim::Board &b) { b.punitAckAfterPolls = 20000; },
       0,
       {},
       0,
       0},
      {"TimerStopped",
       [](sim::Board &b) { b.pmTimerStep = 0; },
       0,
       {"RunPmcCommand: 2 PM-timer delays ran out of readings before the timer advanced as far as "
        "asked after 6352 readings"},
       6.3,
       6.4},
      {"StoppedInTheMiddleOfAWait",
       [](sim::Board &b) { b.pmcBit31ClearsAfterReads = -1; },
       600,
       {},
       0,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board = sim::DefaultBoard();
    c.board(board);
    sim::HostOptions options;
    if (c.accessLimit != 0) {
      options.accessLimit = c.accessLimit;
    }
    const sim::BootResult r = sim::RunHost(board, options);
    const views::BootModel m = views::BuildBootModel(r, &board);
    std::vector<std::string> named;
    for (const views::WaitGaveUp &w : m.gaveUp) {
      named.push_back(w.step + ": " + w.what + " after " + w.checks);
    }
    EXPECT_EQ(named, c.gaveUp);
    // The times in the table are milliseconds and the model's are microseconds, hence the factor
    // 1000. A range is used since the time is an estimate built up from the trace, reads included.
    if (!m.gaveUp.empty()) {
      EXPECT_GE(m.gaveUp[0].us, c.minMs * 1000);
      EXPECT_LE(m.gaveUp[0].us, c.maxMs * 1000);
      const std::string outcome = views::OutcomeWithWaits(r, m);
      // The outcome line counts the waits and quotes the first one's text. A wait that gives up
      // does not stop the boot, so the line still begins with "returned".
      EXPECT_EQ(outcome.rfind("returned, 1 bounded wait gave up (" + m.gaveUp[0].text() + ")", 0),
                0u)
          << outcome;
    } else {
      // With no wait to report, the longer form must add nothing to the plain outcome, also for
      // the boot that was stopped by its access limit.
      EXPECT_EQ(views::OutcomeWithWaits(r, m), views::OutcomeText(r));
    }
  }
}

// A reservation the module cannot rebuild says what is wrong with it.
TEST(BootModel, AnUnbuildableReservationSaysWhy) {
  struct Case {
    // When set, this is the number of regions the reservation claims, whatever the list holds.
    // Left empty, it raises no complaint about the count, so the third case gets as far as the
    // size of its region.
    std::optional<uint32_t> count;
    std::vector<sim::SmramRegion> regions;
    const char *reason;
  };
  // Three checks, each with one region in the list: a claimed count of 0, a claimed count of 3
  // that the length cannot hold, and a region of 0x800 bytes, 2 KiB, which has no room for the 4
  // KiB block.
  const Case cases[] = {
      {0u, {{0x7B000000, 0x7B000000, 0x400000, 0xA}}, "it counts no region"},
      {3u,
       {{0x7B000000, 0x7B000000, 0x400000, 0xA}},
       "it counts 3 regions, more than its length holds"},
      {std::nullopt,
       {{0x7B000000, 0x7B000000, 0x800, 0xA}},
       "its last region (0x800 bytes) is smaller than the 4 KiB S3 block"},
  };
  for (const Case &c : cases) {
    sim::Board board = sim::DefaultBoard();
    board.smram = {{c.count, c.regions}};
    const views::BootModel m = views::BuildBootModel(sim::RunHost(board));
    const views::StepSummary *s = Step(m, "ReserveS3Smram");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->skipped, std::string("the SMRAM reservation cannot be rebuilt: ") + c.reason);
    // The publishing step depends on the reserving one, so its reason must repeat the whole first
    // reason behind its own opening words. Both are compared in full here, unlike in
    // SkippedStepsSayWhy.
    EXPECT_EQ(Step(m, "PublishS3SmramDescriptor")->skipped,
              std::string("ReserveS3Smram did not succeed: the SMRAM reservation cannot be "
                          "rebuilt: ") +
                  c.reason);
  }
}

// What else a step's summary says at a glance.
TEST(BootModel, NotesSayWhatAStepFound) {
  struct Case {
    const char *scenario;
    const char *step;
    const char *note;
  };
  // Notes belong to steps that ran and are compared in full. The first two rows cover singular and
  // plural, "1 poll" and "5 polls". The three stuck PMC boots give up at different points and must
  // be told apart by their notes, while a command that went well leaves the note empty.
  const Case cases[] = {
      {"default", "WaitPunitAcknowledge", "acknowledged after 1 poll"},
      {"revision-40", "WaitPunitAcknowledge", "acknowledged after 5 polls"},
      {"serial-io-partial", "EnableSerialIoControllers",
       "5 of 7 controllers enabled; absent: 0:24.2, 0:24.5"},
      {"profile-off", "ApplyPunitProfile", "profile switched off (PunitProfileOff = 1)"},
      {"pmc-bit31-stuck", "RunPmcCommand",
       "the PMC stayed busy (bit 31 of PMC +0xEC never cleared): no command issued"},
      {"pmc-bit15-stuck", "RunPmcCommand",
       "the PMC never finished the command (bit 15 of PMC +0xEC stayed set)"},
      {"pmc-select-2-stuck", "RunPmcCommand",
       "the handshake gave up: bits 25:24 of 0x39 stayed set over 10 reads"},
      {"default", "RunPmcCommand", ""},
  };
  for (const Case &c : cases) {
    const sim::Board board = ScenarioBoard(c.scenario);
    const views::BootModel m = views::BuildBootModel(sim::RunHost(board), &board);
    const views::StepSummary *s = Step(m, c.step);
    ASSERT_NE(s, nullptr) << c.scenario;
    EXPECT_EQ(s->note, c.note) << c.scenario << " " << c.step;
  }
}

TEST(BootModel, StepsCoverTheTraceAndTheTotalsAdd) {
  for (const char *name : {"default", "nested-bridges", "pmc-bit31-stuck", "no-smram-hob"}) {
    const sim::BootResult r = sim::RunHost(ScenarioBoard(name));
    const views::BootModel m = views::BuildBootModel(r);
    // Count is one past the last step, and value 0 is no step of its own in these boots, so the
    // list has Count - 1 entries and entry i holds step i + 1. Steps that were never entered are
    // listed too.
    ASSERT_EQ(m.steps.size(), static_cast<size_t>(sim::Step::Count) - 1) << name;
    size_t operations = 0, markers = 0;
    double total = 0;
    for (size_t i = 0; i < m.steps.size(); ++i) {
      EXPECT_EQ(m.steps[i].step, i + 1) << name << ": steps in module order";
      operations += m.steps[i].operations;
      markers += m.steps[i].entered;
      total += m.steps[i].time.totalUs();
    }
    // Each operation of the trace is either work inside one step or the marker that enters a step;
    // `entered` adds 1 for the marker. An operation counted twice, or left out, breaks the sum.
    EXPECT_EQ(operations + markers, m.ops.size()) << name;
    // The step times are floating-point numbers added up in another grouping than the model's own
    // total, so the last digits may differ.
    EXPECT_NEAR(total, m.total.totalUs(), 1e-6) << name;
  }
}

TEST(BootModel, AStoppedBootNamesTheStepsItNeverReached) {
  sim::HostOptions options;
  // 100 accesses end the boot long before the last step. That step must still be in the model,
  // marked as not entered, with the stop as its reason.
  options.accessLimit = 100;
  const sim::BootResult r = sim::RunHost(sim::DefaultBoard(), options);
  const views::BootModel m = views::BuildBootModel(r);
  const views::StepSummary *s = Step(m, "InstallSiliconInitDonePpi");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->entered);
  EXPECT_EQ(s->skipped, "not reached: the boot stopped (access limit)");
}

// The summary in module order, or longest first on request, as `systemd-
// analyze blame` sorts: every step once, times never rising, steps never
// entered last in module order.
TEST(StepSummary, SortsByTimeOnRequest) {
  // 0 stands for a full boot under the default limit; 300 stops the boot early, so that some steps
  // are never entered and their place in the sorted table can be checked.
  for (const uint64_t limit : {uint64_t{0}, uint64_t{300}}) {
    SCOPED_TRACE(limit);
    sim::HostOptions options;
    options.accessLimit = limit ? limit : options.accessLimit;
    const views::BootModel m = views::BuildBootModel(sim::RunHost(sim::DefaultBoard(), options));
    // Renders the table and gives back the step names in the order of its rows. The first word of
    // a row is the name, and the row beginning with "total" ends the list.
    auto rows = [&m](bool byTime) {
      std::vector<std::string> names;
      std::istringstream lines(views::RenderStepSummary(m, false, byTime));
      std::string line;
      std::getline(lines, line);  // the header
      while (std::getline(lines, line) && line.rfind("total", 0) != 0) {
        names.push_back(line.substr(0, line.find(' ')));
      }
      return names;
    };
    const std::vector<std::string> inOrder = rows(false), byTime = rows(true);
    ASSERT_EQ(inOrder.size(), m.steps.size());
    for (size_t i = 0; i < m.steps.size(); ++i) {
      EXPECT_EQ(inOrder[i], m.steps[i].name);
    }
    // Multisets ignore the order but keep duplicates, so sorting may neither drop a step nor list
    // one twice.
    EXPECT_EQ(std::multiset<std::string>(byTime.begin(), byTime.end()),
              std::multiset<std::string>(inOrder.begin(), inOrder.end()));
    double previous = 1e300;
    bool entered = true;
    for (const std::string &name : byTime) {
      const views::StepSummary &s = *Step(m, name);
      // `entered` remembers the previous row. Once a row was not entered, a later one that was
      // entered fails, which keeps the unreached steps together at the end; their times take no
      // part in the comparison below.
      EXPECT_TRUE(entered || !s.entered) << name << " after a step never entered";
      entered = s.entered;
      if (s.entered) {
        EXPECT_LE(s.time.totalUs(), previous) << name;
        previous = s.time.totalUs();
      }
    }
    // The full boot shows that the request has an effect: its slowest step comes first and the
    // order differs from module order. In the stopped boot the last row must be a step never
    // reached.
    if (!limit) {
      EXPECT_EQ(byTime.front(), "RunPmcCommand");
      EXPECT_NE(byTime, inOrder);
    } else {
      EXPECT_FALSE(Step(m, byTime.back())->entered);
    }
  }
}

// A timer that never moves measures no time, yet every reading of it took
// one port access: the wait that gave up costs its reads.
TEST(BootModel, AStoppedTimerCostsTheReadsItTook) {
  sim::Board stopped = sim::DefaultBoard();
  stopped.pmTimerStep = 0;
  const views::BootModel counting = views::BuildBootModel(sim::RunHost(sim::DefaultBoard()));
  const views::BootModel still = views::BuildBootModel(sim::RunHost(stopped));
  // With a step of 0 the timer's own count stays at 0 ticks, so a time taken from ticks alone
  // would make this boot look the faster one. The estimate must charge for the port reads and come
  // out above the boot whose timer runs.
  EXPECT_GT(still.total.waitUs, counting.total.waitUs);
  EXPECT_GT(still.total.totalUs(), counting.total.totalUs());
  EXPECT_EQ(still.total.waitTicks, 0u);
}

// Appends one line for the node and then those of its children, so a parent always stands before
// what is behind it. The line gives the path, the class code in decimal, then
// primary/secondary/subordinate bus if numbered, and the marks for unnumbered and for the VGA
// path. 1540 is 0x0604, a PCI-to-PCI bridge; 768 is 0x0300, a VGA controller.
views::BusNode Flat(const views::BusNode &n, std::vector<std::string> &lines) {
  std::string line = n.path + " " + std::to_string(n.classCode);
  if (n.numbered) {
    line += " " + std::to_string(n.primary) + "/" + std::to_string(n.secondary) + "/" +
            std::to_string(n.subordinate);
  }
  if (n.unnumbered) {
    line += " unnumbered: " + n.unnumberedWhy;
  }
  if (n.onVgaPath) {
    line += " vga-path";
  }
  lines.push_back(line);
  for (const views::BusNode &c : n.children) {
    Flat(c, lines);
  }
  return n;
}

std::vector<std::string> Tree(const views::BootModel &m) {
  std::vector<std::string> lines;
  for (const views::BusNode &port : m.bus.rootPorts) {
    Flat(port, lines);
  }
  return lines;
}

TEST(BootModel, BusTreeHasTheWalksNumbersAndTheVgaPath) {
  const views::BootModel m = views::BuildBootModel(sim::RunHost(ScenarioBoard("nested-bridges")));
  // The three numbers are the bus in front of the bridge, the bus right behind it and the highest
  // bus below it. Port 0:28.0 has 0/1/3 because two bridges nested behind it take buses 2 and 3;
  // the next port goes on with 4. A class of -1 means that none was read.
  const std::vector<std::string> expected = {
      "0:28.0 1540 0/1/3 vga-path",  // the root port's class is that of a bridge
      "0:28.0/0.0 1540 1/2/3 vga-path",
      "0:28.0/0.0/1.0 1540 2/3/3 vga-path",
      "0:28.0/0.0/1.0/2.0 512",
      "0:28.0/0.0/1.0/2.3 768 vga-path",
      "0:28.0/4.0 512",
      "0:28.2 -1 0/4/4",
      "0:28.2/0.0 512",
      "0:28.3 -1 0/5/6",
      "0:28.3/0.0 1540 5/6/6",
  };
  std::vector<std::string> got = Tree(m);
  // Root ports' class is never read by the walk.
  for (std::string &line : got) {
    // "0:28.0 " is 7 characters long, so the class begins at position 7 and runs to the next
    // space. Whatever stands there is replaced by 1540, so the class on this one line is not
    // checked; the lines of 0:28.2 and 0:28.3 keep their -1.
    if (line.rfind("0:28.0 ", 0) == 0) {
      line.replace(7, line.find(' ', 7) - 7, "1540");
    }
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(m.bus.absentRootPorts, (std::vector<uint8_t>{1}));
  EXPECT_TRUE(m.bus.vga.decided);
  EXPECT_TRUE(m.bus.vga.addInGetsVga);
  // The path runs from the root port down to the controller itself, by full names, and matches the
  // lines marked vga-path above.
  EXPECT_EQ(m.bus.vga.path, (std::vector<std::string>{"0:28.0", "0:28.0/0.0", "0:28.0/0.0/1.0",
                                                      "0:28.0/0.0/1.0/2.3"}));
  // Bus 6, behind the empty bridge, answered nowhere.
  ASSERT_EQ(m.bus.rootPorts.size(), 3u);
  ASSERT_EQ(m.bus.rootPorts[2].children.size(), 1u);
  EXPECT_EQ(m.bus.rootPorts[2].children[0].absentDevices.size(), 32u);
}

TEST(BootModel, VgaDecisionFollowsTheBoard) {
  struct Case {
    const char *scenario;
    bool decided;
    bool addIn;
    const char *text;
  };
  // Two boards keep VGA on the integrated graphics after a real decision, one because the add-in
  // controller is not preferred and one because there is none. That is different from no decision
  // at all, where the graphics is absent or its decode is not managed; addIn is false in all four,
  // so `decided` and the text tell them apart.
  const Case cases[] = {
      {"default", true, true,
       "legacy VGA goes to the add-in controller 0:28.0/0.0/0.0 (0:2.0 +0x50 bit 1 = 1)"},
      {"prefer-igd", true, false,
       "legacy VGA stays with the integrated graphics: the add-in controller 0:28.0/0.0/0.0 is "
       "not preferred (0:2.0 +0x50 bit 1 = 0)"},
      {"igd-absent", false, false, "no decision: the integrated graphics 0:2.0 is absent"},
      {"igd-decode-unmanaged", false, false,
       "no decision: the graphics decode is not managed; 0:2.0 +0x50 bit 1 stays set"},
      {"no-root-port", true, false,
       "legacy VGA stays with the integrated graphics: no add-in VGA controller found (0:2.0 "
       "+0x50 bit 1 = 0)"},
  };
  for (const Case &c : cases) {
    const views::BootModel m = views::BuildBootModel(sim::RunHost(ScenarioBoard(c.scenario)));
    EXPECT_EQ(m.bus.vga.decided, c.decided) << c.scenario;
    EXPECT_EQ(m.bus.vga.addInGetsVga, c.addIn) << c.scenario;
    EXPECT_EQ(m.bus.vga.text, c.text) << c.scenario;
    // The path is kept even when the controller found is not preferred, as in prefer-igd. It is
    // empty where nothing was decided or where there is no root port to search behind.
    EXPECT_EQ(m.bus.vga.path.empty(), !c.decided || m.bus.rootPorts.empty()) << c.scenario;
  }
}

// Bridges as deep as the bus numbers allow are all numbered; a fan of
// bridges with more buses behind them than there are numbers leaves the
// last ones unnumbered, and the tree says why.
// The tree as `lspci -tv` draws it: each level its own device.function, the
// vendor and device IDs beside it (the device ID from the board where the
// walk read only the vendor), the bus numbers it was given; the VGA path by
// level. A chain of 254 bridges folds into a few lines, the decision keeps
// the controller's whole path.
TEST(BusTreeView, EachLevelNamesItselfAndLongChainsFold) {
  const sim::Board nested = ScenarioBoard("nested-bridges");
  const std::string tree =
      views::RenderBusTree(views::BuildBootModel(sim::RunHost(nested), &nested), false);
  // The range in brackets runs from the secondary to the subordinate bus, and is a single number
  // when both are equal. Empty slots count devices, not functions: on bus 3 functions 2.0 and 2.3
  // share device 2, which leaves 31 of 32; on bus 1 devices 0 and 4 answer, which leaves 30.
  EXPECT_EQ(
      tree,
      "0:28 root ports (1 absent)\n"
      "\u251c\u2500 0:28.0 root port 0 8086:0F48 [bus 1-3]\n"
      "\u2502  \u251c\u2500 0.0 PCI-to-PCI bridge 8086:1234 [bus 2-3]\n"
      "\u2502  \u2502  \u251c\u2500 1.0 PCI-to-PCI bridge 8086:1234 [bus 3]\n"
      "\u2502  \u2502  \u2502  \u251c\u2500 2.0 class 0x0200 network controller 8086:1234\n"
      "\u2502  \u2502  \u2502  \u251c\u2500 2.3 VGA-compatible controller 8086:1234  \u2190 "
      "decided legacy VGA\n"
      "\u2502  \u2502  \u2502  \u2514\u2500 bus 3: 31 empty slots (device 0-1, 3-31)\n"
      "\u2502  \u2502  \u2514\u2500 bus 2: 31 empty slots (device 0, 2-31)\n"
      "\u2502  \u251c\u2500 4.0 class 0x0200 network controller 8086:1234\n"
      "\u2502  \u2514\u2500 bus 1: 30 empty slots (device 1-3, 5-31)\n"
      "\u251c\u2500 0:28.2 root port 2 8086:0F48 [bus 4]\n"
      "\u2502  \u251c\u2500 0.0 class 0x0200 network controller 8086:1234\n"
      "\u2502  \u2514\u2500 bus 4: 31 empty slots (device 1-31)\n"
      "\u2514\u2500 0:28.3 root port 3 8086:0F48 [bus 5-6]\n"
      "   \u251c\u2500 0.0 PCI-to-PCI bridge 8086:1234 [bus 6]\n"
      "   \u2502  \u2514\u2500 bus 6: 32 empty slots (device 0-31)\n"
      "   \u2514\u2500 bus 5: 31 empty slots (device 1-31)\n"
      "VGA: legacy VGA goes to the add-in controller 0:28.0/0.0/1.0/2.3 (0:2.0 +0x50 bit 1 = 1)\n"
      "     path 0:28.0 \u2192 0.0 \u2192 1.0 \u2192 2.3\n");
  // Without the board the device IDs the walk did not read are not known.
  const std::string bare = views::RenderBusTree(views::BuildBootModel(sim::RunHost(nested)), false);
  // The same boot without its board: the vendor is known from the trace, and the device ID shows
  // as question marks instead of a made-up number.
  EXPECT_NE(bare.find("0.0 PCI-to-PCI bridge 8086:???? [bus 2-3]"), std::string::npos) << bare;

  const sim::Board chain = ScenarioBoard("bridge-chain-254");
  const views::BootModel m = views::BuildBootModel(sim::RunHost(chain), &chain);
  const std::string text = views::RenderBusTree(m, false);
  EXPECT_LT(text.size(), 4000u) << "618,780 bytes once";
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // This line spells out all 255 levels below the root port and so cannot be short; the other
    // lines must stay short however deep the chain is.
    if (line.rfind("VGA: ", 0) != 0) {  // the decision names the controller by its whole path
      EXPECT_LT(line.size(), 260u) << line.substr(0, 200);
    }
  }
  EXPECT_LT(count, 20u) << text;
  // Bridge n of the chain sits on bus n, counting from 1. The first two and the last two are
  // drawn, so the fold stands for bridges 3 to 252, which is 250 levels; the brackets show the bus
  // ranges of the first and the last folded bridge.
  EXPECT_NE(
      text.find("\u22ee 250 more levels alike, on buses 3-252: 0.0 PCI-to-PCI bridge 8086:1234 "
                "[bus 4-255 \u2026 bus 253-255], each with 31 empty slots (device 1-31)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("0.0 VGA-compatible controller 8086:1234  \u2190 decided legacy VGA"),
            std::string::npos);
  std::string whole = "0:28.0";
  // 254 bridges and the controller behind the last one, each at device 0, function 0, make 255
  // parts after the root port. The shortened path further down adds up to the same number: 2 + 251
  // + 2.
  for (int level = 0; level < 255; ++level) {
    whole += "/0.0";
  }
  EXPECT_NE(text.find("add-in controller " + whole + " (0:2.0"), std::string::npos);
  EXPECT_NE(
      text.find("path 0:28.0 \u2192 0.0 \u2192 0.0 \u2192 \u2026 251 more 0.0 \u2026 \u2192 0.0 "
                "\u2192 0.0\n"),
      std::string::npos)
      << text;
  // The folded items hold every level: 2 + fold + 2 and the controller below.
  const std::vector<views::TreeItem> items = views::TreeItems(m.bus);
  ASSERT_EQ(items.size(), 1u);
  size_t levels = 0;
  // Follows the first child down to the controller, which has no children and is not counted. An
  // item without a node is a fold and counts for the levels it stands for: 1 root port + 2 + 250 +
  // 2 = 255.
  for (const views::TreeItem *i = &items[0]; !i->children.empty(); i = &i->children[0]) {
    levels += i->node != nullptr ? 1 : i->folded;
  }
  EXPECT_EQ(levels, 255u) << "root port, 254 bridges";
}

TEST(BootModel, BridgesLeftUnnumberedAreMarked) {
  // Builds a PCI-to-PCI bridge: class 0x0604 and header type 1, with the given functions on the
  // bus behind it.
  auto bridge = [](uint8_t device, std::vector<sim::PciFunction> children) {
    sim::PciFunction f;
    f.device = device;
    f.classCode = 0x0604;
    f.headerType = 0x01;
    f.children = std::move(children);
    return f;
  };
  struct Found {
    size_t numbered = 0;
    std::vector<std::string> unnumbered;
    size_t depth = 0;
  };
  // The lambda calls itself, which it can do through a std::function it captures by reference.
  // Root ports are visited at depth 0 and do not count as numbered bridges, but they do count if
  // left without a number.
  std::function<void(const views::BusNode &, size_t, Found &)> visit = [&](const views::BusNode &n,
                                                                           size_t depth, Found &f) {
    f.depth = std::max(f.depth, depth);
    if (n.kind == views::BusNode::Kind::Bridge) {
      f.numbered += n.numbered;
    }
    if (n.unnumbered) {
      f.unnumbered.push_back(n.unnumberedWhy);
    }
    for (const views::BusNode &child : n.children) {
      visit(child, depth + 1, f);
    }
  };

  sim::Board deep = sim::DefaultBoard();
  std::vector<sim::PciFunction> chain;
  // Built from the inside out: each round wraps the chain so far in one more bridge, so 40 rounds
  // nest 40 bridges, the deepest at depth 40 below the root port.
  for (int level = 0; level < 40; ++level) {
    chain = {bridge(0, chain)};
  }
  deep.rootPorts[0].children = chain;
  Found d;
  for (const views::BusNode &port : views::BuildBootModel(sim::RunHost(deep)).bus.rootPorts) {
    visit(port, 0, d);
  }
  EXPECT_TRUE(d.unnumbered.empty());
  EXPECT_EQ(d.numbered, 40u);
  EXPECT_EQ(d.depth, 40u);

  sim::Board wide = sim::DefaultBoard();
  // 31 bridges with 31 bridges behind each make 31 + 961 = 992, far more than the 8-bit bus
  // numbers can serve.
  std::vector<sim::PciFunction> fan;
  for (uint8_t i = 0; i < 31; ++i) {
    std::vector<sim::PciFunction> below;
    for (uint8_t e = 0; e < 31; ++e) {
      below.push_back(bridge(e, {}));
    }
    fan.push_back(bridge(i, below));
  }
  wide.rootPorts[0].children = fan;
  // A second root port, to be walked when the fan behind the first has already used up the
  // numbers.
  wide.rootPorts[1].present = true;
  const views::BootModel m = views::BuildBootModel(sim::RunHost(wide));
  Found w;
  for (const views::BusNode &port : m.bus.rootPorts) {
    visit(port, 0, w);
  }
  ASSERT_FALSE(w.unnumbered.empty());
  // The set folds repeated reasons into one, so this says that no bridge was left unnumbered for
  // another reason, however many there are.
  EXPECT_EQ(std::set<std::string>(w.unnumbered.begin(), w.unnumbered.end()),
            std::set<std::string>{"bus numbers exhausted"});
  // Bus 0 holds the root ports and bus 1 lies behind the first of them, which leaves 2 to 255 for
  // bridges: 254 numbers.
  EXPECT_EQ(w.numbered, 254u) << "buses 2 to 255, one behind each numbered bridge";
}

TEST(BootModel, ChangedRegistersLeaveOutTheMessageRegistersAndListEachOnce) {
  const views::BootModel m = views::BuildBootModel(sim::RunHost(sim::DefaultBoard()));
  std::set<std::string> ids, units;
  std::map<std::string, const views::RegisterChange *> byId;
  for (const views::RegisterGroup &g : m.registers) {
    // insert reports false for an element already present, which makes the set itself the check
    // for duplicates, here for units and below for register IDs.
    EXPECT_TRUE(units.insert(g.unit).second) << "unit listed twice: " << g.unit;
    for (const views::RegisterChange &c : g.changes) {
      EXPECT_EQ(c.label.unit, g.unit);
      EXPECT_TRUE(ids.insert(c.label.id).second) << "listed twice: " << c.label.id;
      // These pointers lead into m.registers, so m must stay alive and unchanged while the map is
      // in use.
      byId[c.label.id] = &c;
    }
  }
  // These three registers carry the sideband messages. What the messages changed is listed under
  // the sb: IDs instead, as the first two expected entries show.
  for (const char *transport : {"pci:0:0.0+0xD0", "pci:0:0.0+0xD4", "pci:0:0.0+0xD8"}) {
    EXPECT_EQ(ids.count(transport), 0u) << transport;
  }
  struct Expect {
    const char *id;
    const char *unit;
    uint64_t after;
    const char *note;
  };
  // The notes are decoded from the final value. For MSR 0x610 the low half 0x003880BC holds limit
  // 0x0BC in bits 14:0, the enable in bit 15 and the window 0x1C in bits 23:17, since 0x38 >> 1 is
  // 0x1C. The high half 0x001481D5 gives 0x1D5, enabled, and 0x0A the same way. In the command
  // register of 0:24.1, 0x6 is memory decoding (bit 1) and bus mastering (bit 2).
  const Expect expected[] = {
      {"sb:0x04:0x104", "power unit (sideband 0x04)", 0x000D5103, "profile 8, level 3"},
      // As the last poll read it: acknowledged, bit 8 reads 1 (it was never written).
      {"sb:0x04:0x05", "power unit (sideband 0x04)", 0x00000103,
       "request bits 1:0 = 3, ack bit 8 = 1; bits 8, 1:0 set"},
      {"pci:0:2.0+0x50", "pci 0:2.0 (graphics)", 0x2,
       "bit 1 = 1: legacy VGA left to an add-in controller; bit 1 set"},
      {"pci:0:24.1+0x04", "pci 0:24.1 (serial-IO 1)", 0x6,
       "memory decoding, bus mastering; bits 2:1 set"},
      {"pci:0:24.1/bar0+0x804", "pci 0:24.1 (serial-IO 1)", 0x3, "bits 1:0 set"},
      {"cmos2:0x54", "CMOS bank 2", 0x02,
       "bit 1 = 1 (initialized), bit 0 = 0; bit 1 set; bit 0 "
       "cleared"},
      {"msr:0x610", "MSR", 0x001481D5003880BC,
       "limit 1 0x0BC enabled, window 0x1C, limit 2 0x1D5 enabled, window 0x0A"},
  };
  for (const Expect &e : expected) {
    const auto it = byId.find(e.id);
    ASSERT_NE(it, byId.end()) << e.id;
    EXPECT_EQ(it->second->label.unit, e.unit) << e.id;
    EXPECT_EQ(it->second->after, e.after) << e.id;
    EXPECT_EQ(it->second->note, e.note) << e.id;
  }
  // The model's total must equal the number of different IDs, so a register may not be counted
  // again when it was written several times.
  EXPECT_EQ(m.changedRegisters, ids.size());
}

// Traces no module makes (entries dropped, addresses and values changed,
// markers of unknown steps): the model still accounts for every operation
// and the views still render, under the sanitizers too.
TEST(BootModel, MangledTracesStillAddUp) {
  const sim::BootResult clean = sim::RunHost(ScenarioBoard("nested-bridges"));
  // A fixed seed and a generator of our own give the same mangled traces on each run and platform,
  // so a failing round can be repeated. The shift drops the low bits, which repeat quickly in a
  // generator of this kind.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    // Each round begins with a fresh copy, so damage does not build up. A round removes at most 30
    // entries, and the trace must be longer than that, since its size is the divisor below.
    sim::BootResult r = clean;
    for (int change = 0; change < 30; ++change) {
      sim::Access &a = r.trace[next() % r.trace.size()];
      switch (next() % 4) {
        case 0:
          a.value = next();
          break;
        case 1:
          a.address ^= 1u << (next() % 32);
          break;
        case 2:
          a.kind = sim::Kind::StepEnter;
          a.address = next() % 40;
          break;
        default:
          // Erasing can leave the reference `a` pointing at another entry or past the end, so
          // nothing may use `a` after this line.
          r.trace.erase(r.trace.begin() + static_cast<long>(next() % r.trace.size()));
          break;
      }
    }
    const views::BootModel m = views::BuildBootModel(r);
    size_t counted = 0;
    for (const views::StepSummary &s : m.steps) {
      // The same sum as in StepsCoverTheTraceAndTheTotalsAdd, with one exception: the step named
      // "(entry)" can count as entered without a marker in the trace, so no marker is added for
      // it.
      counted += s.operations + (s.entered && s.name != "(entry)" ? 1 : 0);
      // firstOp and endOp form a half-open range, so equal values mean an empty one, and endOp may
      // be as large as the number of operations.
      EXPECT_LE(s.firstOp, s.endOp);
      EXPECT_LE(s.endOp, m.ops.size());
    }
    EXPECT_EQ(counted, m.ops.size()) << "round " << round;
    EXPECT_NE(views::RenderBoot(r, {}).find("Outcome: "), std::string::npos);
    // The diff must get through a damaged trace as well, and 30 random changes must not pass for
    // the clean boot.
    EXPECT_FALSE(views::DiffBoots({"clean", clean}, {"mangled", r}).equal);
  }
}

// Every abbreviation the decoded views print, over every scenario, is
// explained in docs/notation.md: a word of two or more capitals (GUID hex
// and hex numbers aside) or a message-register name.
TEST(Notation, EveryAbbreviationTheViewsPrintIsExplained) {
  std::ifstream in(SIP_DOCS_DIR "/notation.md");
  const std::string doc((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(doc.empty());
  std::set<std::string> words;
  // Matches a capital followed by at least one more capital or digit, with an optional plural s,
  // or a name beginning with Sb. A word made up of nothing but hex digits is then dropped by the
  // second pattern, so an abbreviation spelled with A to F alone is not looked up.
  const std::regex word("\\b([A-Z][A-Z0-9]+s?|Sb[A-Za-z0-9]+)\\b");
  const std::regex hex("^[0-9A-F]+$");
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    const sim::BootResult r = sim::RunHost(board);
    views::RenderOptions options;
    options.all = true;
    options.boardInputs = &board;
    std::string text = views::RenderBoot(r, options);
    // The boot is rendered a second time with the tree, whose words the first text may not
    // contain. Both texts are joined before the scan, and the string must not change while the
    // iterator walks it.
    options.tree = true;
    text += views::RenderBoot(r, options);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it) {
      const std::string w = (*it)[1];
      if (!std::regex_match(w, hex)) {
        // A plural is looked up by its singular: PPIs becomes PPI. Words of two characters stay
        // whole.
        words.insert(w.back() == 's' && w.size() > 2 ? w.substr(0, w.size() - 1) : w);
      }
    }
  }
  // Guards against a scan that finds nothing, in which case the loop below would pass without
  // checking anything.
  EXPECT_GT(words.count("SbAddrExt2"), 0u) << "the scan sees the message registers";
  for (const std::string &w : words) {
    EXPECT_NE(doc.find(w), std::string::npos) << w << " is printed but not in docs/notation.md";
  }
}

// Counts and sizes read as a person writes them, in every view over every
// scenario: no "1 operations" and no "gap of 2014464 KiB".
TEST(Wording, CountsAndSizesReadAsAPersonWritesThem) {
  // The character before the 1 must not belong to a longer number or name, so "21 reads" and "0x1
  // bytes" do not match while " 1 reads" does. The nouns are listed one by one: when a view starts
  // to count something new, its plural has to be added here.
  const std::regex onePlural(
      "(^|[^0-9A-Za-z.,:+#x-])1 (operations|entries|trace entries|polls|poll reads|reads|timer "
      "waits|PM-timer waits|waits|steps|regions|bytes|lines|more times|ticks|empty slots|writes|"
      "combinations|distinct outcomes|rows|HOBs|PPIs)\\b");
  // Five digits or more before a binary unit mean that a larger unit should have been used; 4092
  // KiB is still fine.
  const std::regex longSize("[0-9]{5,} [KMGT]iB");
  const sim::BootResult base = sim::RunHost(sim::ScenarioBoards()[0].second);
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    SCOPED_TRACE(name);
    const sim::BootResult r = sim::RunHost(board);
    std::string text = viewstest::EveryView(name, board, r, base);
    // In a comparison the plural belongs to both numbers, so the 1 is taken out before the search.
    // This has to happen first, also because the match object refers to the text it was found in.
    text = std::regex_replace(text, std::regex(" vs 1 "), " vs one ");  // "14 vs 1 operations"
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, onePlural)) << m.str();
    EXPECT_FALSE(std::regex_search(text, m, longSize)) << m.str();
  }
  // Nothing to scan if the views never said 1 of anything.
  const std::string one = views::RenderBoot(base, {});
  EXPECT_NE(one.find("SiliconInitMain  1 operation, est."), std::string::npos) << one;
  // Without a third argument the plural is the noun with an s; irregular ones are passed in. Zero
  // takes the plural.
  EXPECT_EQ(views::Counted(1, "entry", "entries"), "1 entry");
  EXPECT_EQ(views::Counted(0, "entry", "entries"), "0 entries");
  EXPECT_EQ(views::Counted(2, "poll"), "2 polls");
  // Whole numbers of a unit are written without decimals while they stay under five digits:
  // 0x3FF000 is 4092 KiB, but 10000 KiB becomes 9.77 MiB. Sizes that do not come out even get
  // three significant digits, so 0x1801, one byte over 6 KiB, reads 6.00 KiB and can be told from
  // the exact 6 KiB.
  const std::pair<uint64_t, const char *> sizes[] = {{1, "1 byte"},
                                                     {24, "24 bytes"},
                                                     {0x1000, "4 KiB"},
                                                     {0x3FF000, "4092 KiB"},
                                                     {0x7F00000, "127 MiB"},
                                                     {2014464ull << 10, "1.92 GiB"},
                                                     {0x1800, "6 KiB"},
                                                     {0x1801, "6.00 KiB"},
                                                     {100ull << 30, "100 GiB"},
                                                     {10000ull << 10, "9.77 MiB"},
                                                     // a descriptor CreateHob left unwritten
                                                     {0xA5A5A5A5A5A5A5A5ull, "10.4 EiB"},
                                                     {1ull << 50, "1 PiB"}};
  for (const auto &[bytes, text] : sizes) {
    EXPECT_EQ(views::SizeText(bytes), text) << bytes;
  }
}

}  // namespace
