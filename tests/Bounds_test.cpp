// The worst hardware the simulator can build stays within the bounds derived
// from the module's loops (tests/support/WorstCase.h): a power unit that never
// acknowledges, a PMC that answers each wait at the last moment or never, a
// timer that advances one tick per read, and the widest and the deepest bus
// hierarchies the bus numbers allow. The figures go to docs/reliability.md;
// run `build/tests/boot_tests --gtest_filter='Bounds*'` to see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "silicon/Steps.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tests/support/WorstCase.h"
#include "tests/support/WriteSet.h"
#if defined(SIP_HAVE_IMAGE_ENGINE)
#include "emu/ImageEngine.h"
#endif

namespace {

constexpr uint16_t ClassBridge = 0x0604;
constexpr uint16_t ClassVga = 0x0300;
constexpr uint16_t ClassNetwork = 0x0200;
constexpr uint32_t TimerMask = 0xFFFFFF;

// A device with eight functions, one of them a VGA controller.
void AddMultiFunction(std::vector<sim::PciFunction> &bus, uint8_t device) {
  for (uint8_t f = 0; f < 8; ++f) {
    sim::PciFunction fn;
    fn.device = device;
    fn.function = f;
    fn.headerType = f == 0 ? 0x80 : 0x00;
    fn.classCode = f == 3 ? ClassVga : ClassNetwork;
    bus.push_back(fn);
  }
}

// A full bus: up to `bridges` bridges (each opening a bus built the same
// way, one level deeper), every other device slot an eight-function device.
std::vector<sim::PciFunction> FullBus(unsigned depth, unsigned &bridgesLeft) {
  std::vector<sim::PciFunction> bus;
  for (uint8_t d = 0; d < 32; ++d) {
    if (depth < 4 && d < 8 && bridgesLeft > 0) {
      --bridgesLeft;
      sim::PciFunction bridge;
      bridge.device = d;
      bridge.classCode = ClassBridge;
      bridge.headerType = 0x01;
      bridge.children = FullBus(depth + 1, bridgesLeft);
      bus.push_back(bridge);
    } else {
      AddMultiFunction(bus, d);
    }
  }
  return bus;
}

// A chain of `levels` bridges, one below the other, each bus also holding an endpoint.
std::vector<sim::PciFunction> Chain(unsigned levels) {
  std::vector<sim::PciFunction> bus;
  sim::PciFunction endpoint;
  endpoint.device = 1;
  endpoint.classCode = levels == 0 ? ClassVga : ClassNetwork;
  bus.push_back(endpoint);
  if (levels > 0) {
    sim::PciFunction bridge;
    bridge.device = 0;
    bridge.classCode = ClassBridge;
    bridge.headerType = 0x01;
    bridge.children = Chain(levels - 1);
    bus.push_back(bridge);
  }
  return bus;
}

// Everything that makes a boot long, apart from the bus hierarchy.
sim::Board SlowHardware() {
  sim::Board b = sim::DefaultBoard();
  b.name = "worst";
  b.punitAckAfterPolls = -1;                 // the acknowledge poll runs to its limit
  b.pmcBit31ClearsAfterReads = 99;           // the first wait succeeds at its last check
  b.pmcBit15ClearsAfterReads = -1;           // the second never does
  b.platformConfig->PmcCommandByConfig = 0;  // the fixed path also waits 10 µs first
  b.pmTimerStep = 1;                         // one tick per read: the most timer reads
  for (sim::RootPort &port : b.rootPorts) {
    port.present = true;
  }
  return b;
}

sim::Board WidestBoard() {
  sim::Board b = SlowHardware();
  unsigned bridges = 254;  // with the root port's bus, every bus number up to 0xFF
  b.rootPorts[0].children = FullBus(0, bridges);
  for (int p = 1; p < 4; ++p) {
    unsigned none = 0;
    b.rootPorts[p].children = FullBus(4, none);
  }
  return b;
}

// Root port 0 opens bus 1; 254 bridges below it open every further bus up to
// 0xFF, and two more bridges below those find no bus number left.
constexpr unsigned DeepestChain = 256;
constexpr unsigned NumberedChain = 254;

sim::Board DeepestBoard() {
  sim::Board b = SlowHardware();
  b.rootPorts[0].children = Chain(DeepestChain);
  return b;
}

// Each worst board is booted once and its result shared by the tests.
const sim::BootResult &Boot(const char *name, sim::Board (*make)()) {
  static std::map<std::string, sim::BootResult> results;
  auto found = results.find(name);
  if (found == results.end()) {
    sim::HostOptions options;
    options.accessLimit = worst::BootAccesses;
    found = results.emplace(name, sim::RunHost(make(), options)).first;
  }
  return found->second;
}

struct Measured {
  uint64_t accesses = 0;
  uint64_t timerTicks = 0;
  std::map<std::string, uint64_t> perStep;
};

bool IsTimerRead(const sim::Access &e) {
  return e.kind == sim::Kind::IoRead && e.width == 4 && e.address != 0xCF8;
}

// Hardware accesses (per step, by the step markers) and the timer ticks
// spent in waits: each run of back-to-back timer reads is one wait.
Measured Measure(const sim::Trace &trace) {
  Measured m;
  std::string step = "ConfigureGpioPads";
  const sim::Access *previous = nullptr;
  for (const sim::Access &e : trace) {
    if (e.kind == sim::Kind::StepEnter) {
      step = sim::StepName(e.address);
      continue;
    }
    if (e.kind == sim::Kind::PeiCall) {
      continue;
    }
    ++m.accesses;
    ++m.perStep[step];
    if (IsTimerRead(e) && previous != nullptr && IsTimerRead(*previous)) {
      m.timerTicks += (e.value - previous->value) & TimerMask;
    }
    previous = &e;
  }
  return m;
}

void Report(const char *board, const Measured &m) {
  std::printf(
      "%s: %llu hardware accesses (bound %llu), %llu timer ticks in waits (bound %llu, "
      "%.2f ms)\n",
      board, static_cast<unsigned long long>(m.accesses),
      static_cast<unsigned long long>(worst::BootAccesses),
      static_cast<unsigned long long>(m.timerTicks),
      static_cast<unsigned long long>(worst::BootTimerTicks),
      static_cast<double>(m.timerTicks) / 3579.545);
  for (const worst::StepCost &s : worst::Steps) {
    const auto found = m.perStep.find(s.step);
    std::printf("  %-28s %8llu of %8llu\n", s.step,
                static_cast<unsigned long long>(found == m.perStep.end() ? 0 : found->second),
                static_cast<unsigned long long>(s.accesses));
  }
}

class Bounds : public ::testing::TestWithParam<std::pair<const char *, sim::Board (*)()>> {};

TEST_P(Bounds, WorstHardwareStaysWithinTheDerivedBounds) {
  const sim::BootResult &result = Boot(GetParam().first, GetParam().second);
  ASSERT_EQ(result.outcome, sim::Outcome::Returned) << result.error;
  EXPECT_EQ(result.state.status, 0u);
  EXPECT_EQ(writeset::FirstStrayWrite(result.trace), "");

  const Measured m = Measure(result.trace);
  Report(GetParam().first, m);
  EXPECT_LE(m.accesses, worst::BootAccesses);
  EXPECT_LE(m.timerTicks, worst::BootTimerTicks);
  // Each step within its own bound, and no access outside the steps counted.
  for (const auto &entry : m.perStep) {
    const std::string &step = entry.first;
    const auto *row = std::find_if(std::begin(worst::Steps), std::end(worst::Steps),
                                   [&](const worst::StepCost &s) { return step == s.step; });
    ASSERT_NE(row, std::end(worst::Steps)) << step << " has no bound";
    EXPECT_LE(entry.second, row->accesses) << step;
  }
  // The slow hardware really is slow: the acknowledge poll and both PMC waits
  // ran to their limits (199 delays of 359 ticks and the 10 µs settle).
  EXPECT_GE(m.perStep.at("WaitPunitAcknowledge"), 3 * uint64_t{sip::PunitAckPollLimit});
  EXPECT_EQ(m.timerTicks, (2 * sip::PollLimit - 1) * worst::WaitTicks(100) + worst::WaitTicks(10));
}

// A timer that has stopped (its port reads the same value for ever) still
// ends the boot: every wait gives up after its budget of readings.
TEST(BoundsTimer, StoppedTimerStillEndsTheBootWithinItsBound) {
  sim::Board b = SlowHardware();
  b.pmTimerStep = 0;
  sim::HostOptions options;
  options.accessLimit = worst::BootAccessesStoppedTimer;
  const sim::BootResult result = sim::RunHost(b, options);
  ASSERT_EQ(result.outcome, sim::Outcome::Returned) << result.error;
  EXPECT_EQ(result.state.status, 0u);
  const Measured m = Measure(result.trace);
  std::printf("stopped timer: %llu hardware accesses (bound %llu)\n",
              static_cast<unsigned long long>(m.accesses),
              static_cast<unsigned long long>(worst::BootAccessesStoppedTimer));
  EXPECT_LE(m.accesses, worst::BootAccessesStoppedTimer);
  EXPECT_LE(m.perStep.at("RunPmcCommand"), worst::RunPmcCommand(worst::Timer::Stopped));
  // Both PMC waits ran all their delays, each to its whole budget.
  EXPECT_GT(m.perStep.at("RunPmcCommand"),
            (2 * sip::PollLimit - 1) * worst::DelayReads(100, worst::Timer::Stopped));
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, Bounds,
                         ::testing::Values(std::make_pair("widest", &WidestBoard),
                                           std::make_pair("deepest", &DeepestBoard)),
                         [](const auto &param) { return std::string(param.param.first); });

// The widest hierarchy uses every bus number: the walk numbers 255 buses and
// searches and clears all of them.
TEST(BoundsWalk, WidestHierarchyUsesEveryBusNumberOnce) {
  const sim::BootResult &result = Boot("widest", &WidestBoard);
  ASSERT_EQ(result.outcome, sim::Outcome::Returned) << result.error;
  std::map<uint64_t, int> secondaries;
  for (const sim::Access &e : result.trace) {
    if (e.kind == sim::Kind::MmioWrite && e.width == 1 && (e.address & 0xFFF) == 0x19) {
      ++secondaries[e.value];
    }
  }
  EXPECT_EQ(secondaries.size(), 254u);  // bus 1 comes from the root port's word
  EXPECT_EQ(secondaries.begin()->first, 2u);
  EXPECT_EQ(secondaries.rbegin()->first, 0xFFu);
}

// The deepest: every bridge the bus numbers allow is numbered, one below the
// other, and the bridges below bus 0xFF are left alone.
TEST(BoundsWalk, DeepestHierarchyIsNumberedUntilTheBusNumbersRunOut) {
  const sim::BootResult &result = Boot("deepest", &DeepestBoard);
  ASSERT_EQ(result.outcome, sim::Outcome::Returned) << result.error;
  std::vector<uint64_t> secondaries;
  for (const sim::Access &e : result.trace) {
    if (e.kind == sim::Kind::MmioWrite && e.width == 1 && (e.address & 0xFFF) == 0x19) {
      secondaries.push_back(e.value);
    }
  }
  ASSERT_EQ(secondaries.size(), NumberedChain);
  for (size_t i = 0; i < secondaries.size(); ++i) {
    EXPECT_EQ(secondaries[i], i + 2);  // bus 1 comes from the root port's word
  }
}

#if defined(SIP_HAVE_IMAGE_ENGINE)
// The image's stack on the deepest and the widest hierarchy, measured by the
// image engine. The bus walk keeps one byte per bus number, whatever the
// depth; the budget is 640 bytes.
TEST(BoundsImage, PeakStackOnTheWorstHierarchies) {
  for (const auto &[name, make] :
       {std::make_pair("deepest", &DeepestBoard), std::make_pair("widest", &WidestBoard)}) {
    emu::ImageOptions options;
    options.accessLimit = worst::BootAccesses;
    const sim::BootResult result = emu::RunImage(make(), options);
    ASSERT_EQ(result.outcome, sim::Outcome::Returned) << result.error;
    std::printf("image, %s: peak stack %u bytes, %llu instructions\n", name, result.peakStack,
                static_cast<unsigned long long>(result.instructions));
    // The image makes exactly the host's accesses.
    EXPECT_EQ(sim::FirstDifference(result.trace, Boot(name, make).trace), -1);
    EXPECT_GT(result.peakStack, 0u);
    EXPECT_LE(result.peakStack, 640u);
  }
}
#endif

// 375823 -> "375,823", as docs/reliability.md writes its figures.
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    text += (i > 0 && (digits.size() - i) % 3 == 0 ? "," : "") + std::string(1, digits[i]);
  }
  return text;
}

// The cells of a table row "| a | b | c |".
std::vector<std::string> Cells(const std::string &line) {
  std::vector<std::string> cells;
  std::istringstream in(line.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
  }
  return cells;
}

std::vector<std::string> Split(const std::string &text, const std::string &by) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(by, from)) != std::string::npos; from = at + by.size()) {
    parts.push_back(text.substr(from, at - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

// docs/reliability.md gives the bounds of tests/support/WorstCase.h: the
// boot's, and a row for every step that makes hardware accesses, so a new
// step or a changed bound fails here with the row to write.
TEST(BoundsDocument, GivesEveryStepsBound) {
  std::ifstream in(SIP_DOCS_DIR "/reliability.md");
  ASSERT_TRUE(in) << SIP_DOCS_DIR "/reliability.md";
  std::map<std::string, std::string> bounds;  // first cell -> second
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0) {
      continue;
    }
    const std::vector<std::string> cells = Cells(line);
    if (cells.size() < 2) {
      continue;
    }
    bounds[cells[0]] = cells[1];
    // "ReserveS3Smram, PublishS3SmramDescriptor | 2 + 2": a bound for each.
    const std::vector<std::string> names = Split(cells[0], ", ");
    const std::vector<std::string> figures = Split(cells[1], " + ");
    for (size_t i = 0; names.size() > 1 && figures.size() == names.size() && i < names.size();
         ++i) {
      bounds[names[i]] = figures[i];
    }
  }
  const std::pair<const char *, uint64_t> boot[] = {
      {"hardware accesses", worst::BootAccesses},
      {"PM-timer ticks spent waiting", worst::BootTimerTicks},
      {"hardware accesses, timer stopped", worst::BootAccessesStoppedTimer}};
  for (const auto &[row, bound] : boot) {
    const std::string want = "**" + Grouped(bound) + "**";
    EXPECT_EQ(bounds[row].substr(0, want.size()), want)
        << "docs/reliability.md: the row \"" << row << "\" should give the bound " << want;
  }
  for (const worst::StepCost &s : worst::Steps) {
    if (s.accesses == 0) {
      continue;
    }
    const auto found = bounds.find(s.step);
    EXPECT_TRUE(found != bounds.end() && found->second == Grouped(s.accesses))
        << "docs/reliability.md: the per-step table should have the row | " << s.step << " | "
        << Grouped(s.accesses) << " | (measured: boot_tests --gtest_filter='Bounds*' prints it) |";
  }
}

}  // namespace
