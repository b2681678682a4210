// Timer delays, the ACPI base read and bounded bit polling.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Delay.h"
#include "platform/HwAccess.h"
#include "platform/Sideband.h"
#include "sim/Board.h"
#include "sim/HostEngine.h"
#include "tests/support/RawAccess.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t TimerMask = 0xFFFFFF;

// Timer readings of `port` in trace order, upper 8 bits dropped.
std::vector<uint32_t> TimerReadings(const sim::Trace &trace, uint32_t port) {
  std::vector<uint32_t> readings;
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::IoRead && a.address == port) {
      readings.push_back(static_cast<uint32_t>(a.value) & TimerMask);
    }
  }
  return readings;
}

// Ticks from the first reading to the last, every step taken modulo 2^24.
uint64_t ElapsedTicks(const std::vector<uint32_t> &readings) {
  uint64_t ticks = 0;
  for (size_t i = 1; i < readings.size(); ++i) {
    ticks += (readings[i] - readings[i - 1]) & TimerMask;
  }
  return ticks;
}

// Answers the reads of one port or register from a script, in order; the
// last value repeats. Every other read gets the model's value.
void ScriptReads(sim::Platform &platform, sim::Kind kind, uint32_t address,
                 std::vector<uint32_t> script) {
  auto next = std::make_shared<size_t>(0);
  platform.readFilter = [kind, address, script, next](const sim::Access &a,
                                                      uint64_t model) -> uint64_t {
    if (a.kind != kind || a.address != address) {
      return model;
    }
    const size_t i = *next < script.size() ? *next : script.size() - 1;
    ++*next;
    return script[i];
  };
}

struct TickCase {
  uint32_t microseconds;
  uint32_t start;
  uint32_t ticks;
};

class DelayTicks : public testing::TestWithParam<TickCase> {};

// With a timer that advances one tick per read, the wait ends exactly at
// start + ticks, wrap or no wrap.
TEST_P(DelayTicks, WaitsForTheTicksOfTheRequest) {
  sim::Board board;
  board.pmTimerStart = GetParam().start;
  board.pmTimerStep = 1;
  sim::HostSession session(board);
  sip::MicroDelay(GetParam().microseconds);
  const std::vector<uint32_t> readings = TimerReadings(session.trace(), sip::PmTimerPort);
  ASSERT_GE(readings.size(), 2u);
  EXPECT_EQ(ElapsedTicks(readings), GetParam().ticks);
  EXPECT_EQ(readings.back(), (GetParam().start + GetParam().ticks) & TimerMask);
  EXPECT_EQ(readings.size(), GetParam().ticks + 1);
}

INSTANTIATE_TEST_SUITE_P(Requests, DelayTicks,
                         testing::Values(TickCase{10, 0x1000, 36}, TickCase{20, 0x1000, 72},
                                         TickCase{100, 0x1000, 359}, TickCase{0, 0x1000, 1},
                                         TickCase{10, 0xFFFFF0, 36}, TickCase{100, 0xFFFFFF, 359}));

struct ScriptCase {
  const char *name;
  std::vector<uint32_t> readings;
  size_t readsMade;
};

class DelayScript : public testing::TestWithParam<ScriptCase> {};

// MicroDelay(10) waits for start + 36 ticks; the script shows when it stops.
TEST_P(DelayScript, StopsAtTheExpectedReading) {
  sim::HostSession session(sim::Board{});
  ScriptReads(session.platform(), sim::Kind::IoRead, sip::PmTimerPort, GetParam().readings);
  sip::MicroDelay(10);
  EXPECT_EQ(TimerReadings(session.trace(), sip::PmTimerPort).size(), GetParam().readsMade);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, DelayScript,
    testing::Values(
        // An equal reading is not a rollover.
        ScriptCase{"EqualReadingIsNoWrap", {0x100, 0x100, 0x110, 0x124, 0x200}, 4},
        // End 0x1000014: one wrap, then a reading of at least 0x14.
        ScriptCase{"WrapThenTarget", {0xFFFFF0, 0xFFFFF8, 0xFFFFF8, 0x04, 0x10, 0x14, 0x30}, 6},
        // After the last expected wrap a further drop ends the wait at once.
        ScriptCase{"FurtherWrapEndsEarly", {0xFFFFF0, 0x02, 0x08, 0x01, 0x50}, 4},
        ScriptCase{"DropWithoutWrapEndsEarly", {0x10, 0x08, 0x100}, 2},
        // Bits 31:24 of the port are not part of the timer.
        ScriptCase{"UpperBitsIgnored", {0xFF000100, 0xAB000124, 0x200}, 2}),
    [](const testing::TestParamInfo<ScriptCase> &p) { return p.param.name; });

// A timer that has stopped must not hold the boot: the wait gives up after
// sixteen readings per tick of the request, whether the counter is stuck
// before the target or before an expected wrap.
TEST(DelayStuckTimer, GivesUpAfterABoundedNumberOfReadings) {
  for (const uint32_t stuck : {0x000100u, 0xFFFFFFu}) {
    sim::HostSession session(sim::Board{});
    ScriptReads(session.platform(), sim::Kind::IoRead, sip::PmTimerPort, {stuck});
    sip::MicroDelay(10);  // 35 ticks
    EXPECT_EQ(TimerReadings(session.trace(), sip::PmTimerPort).size(), (35u + 2u) * 16u)
        << std::hex << stuck;
  }
}

// A request above the single-wait bound is waited in pieces, so it still
// lasts at least as long as asked instead of wrapping its tick count.
TEST(DelayLong, RequestAboveTheBoundWaitsAtLeastThatLong) {
  sim::Board board;
  board.pmTimerStep = 0x40000;
  sim::HostSession session(board);
  const uint32_t extra = 1000;
  sip::MicroDelay(sip::MaxDelayMicroseconds + extra);
  const uint64_t needed =
      (uint64_t{sip::MaxDelayMicroseconds} * 358) / 100 + 1 + (uint64_t{extra} * 358) / 100 + 1;
  const uint64_t elapsed = ElapsedTicks(TimerReadings(session.trace(), sip::PmTimerPort));
  EXPECT_GE(elapsed, needed);
  EXPECT_LE(elapsed, needed + 4 * board.pmTimerStep);
}

TEST(DelayLong, LongestSingleRequestKeepsItsTicks) {
  sim::Board board;
  board.pmTimerStep = 0x40000;
  sim::HostSession session(board);
  sip::MicroDelay(sip::MaxDelayMicroseconds);
  const uint64_t needed = (uint64_t{sip::MaxDelayMicroseconds} * 358) / 100 + 1;
  const uint64_t elapsed = ElapsedTicks(TimerReadings(session.trace(), sip::PmTimerPort));
  EXPECT_GE(elapsed, needed);
  EXPECT_LE(elapsed, needed + 2 * board.pmTimerStep);
}

struct AcpiBaseCase {
  uint16_t acpiBase;
  uint32_t timerPort;
};

class DelayAcpiBase : public testing::TestWithParam<AcpiBaseCase> {};

TEST_P(DelayAcpiBase, WaitsOnTheTimerBelowTheAcpiBase) {
  sim::Board board;
  board.acpiBaseRegister = GetParam().acpiBase;
  board.pmTimerStep = 1;
  sim::HostSession session(board);
  sip::MicroDelayAcpiBase(10);
  EXPECT_EQ(TimerReadings(session.trace(), GetParam().timerPort).size(), 37u);
  if (GetParam().timerPort != sip::PmTimerPort) {
    EXPECT_TRUE(TimerReadings(session.trace(), sip::PmTimerPort).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, DelayAcpiBase,
                         testing::Values(AcpiBaseCase{0x0401, 0x408}, AcpiBaseCase{0xFFFF, 0xFF88},
                                         AcpiBaseCase{0x1000, 0x1008}));

class ReadAcpiBase : public testing::TestWithParam<bool> {};

// Interrupts go off before 0xCF8 is saved and return to their earlier state
// only after it is restored.
TEST_P(ReadAcpiBase, BorrowsAndRestoresTheConfigurationAddress) {
  const bool enabled = GetParam();
  sim::Board board;
  board.interruptsEnabled = enabled;
  board.acpiBaseRegister = 0x0481;
  sim::HostSession session(board);
  sip::IoWrite32(0xCF8, 0x80001234);
  const size_t from = session.trace().size();
  EXPECT_EQ(sip::ReadAcpiBase(), 0x0481);
  const Lines expected = {enabled ? "cli 1" : "cli 0", "in32 0CF8",
                          "out32 0CF8 8000F840",       "in16 0CFC",
                          "out32 0CF8 80001234",       enabled ? "sti" : "cli 0"};
  EXPECT_EQ(sip_test::RawAccesses(session.trace(), from), expected);
  EXPECT_EQ(session.platform().interruptsEnabled(), enabled);
}

INSTANTIATE_TEST_SUITE_P(InterruptFlag, ReadAcpiBase, testing::Bool());

constexpr uint32_t PolledRegister = 0xFED030EC;

// `setReads` reads with bit 31 set, then the bit clears.
std::vector<uint32_t> SetThenClear(size_t setReads) {
  std::vector<uint32_t> values(setReads, 0x80000000);
  values.push_back(0);
  return values;
}

struct PollCase {
  const char *name;
  uint32_t mask;
  std::vector<uint32_t> values;
  sip::EFI_STATUS status;
  size_t reads;
};

class WaitBitsClear : public testing::TestWithParam<PollCase> {};

// Each failed check is followed by one 100 µs delay (one ACPI base read);
// no read follows the last delay.
TEST_P(WaitBitsClear, ChecksAndDelaysAsOften) {
  const PollCase &c = GetParam();
  sim::HostSession session(sim::Board{});
  sip::SidebandWriteLegacy(sip::SidebandPortWindow, 0x27, 0xE0000001);
  ScriptReads(session.platform(), sim::Kind::MmioRead, PolledRegister, c.values);
  const size_t from = session.trace().size();
  EXPECT_EQ(sip::WaitBitsClear(PolledRegister, c.mask), c.status);

  size_t reads = 0;
  size_t delays = 0;
  size_t lastRead = 0;
  size_t lastDelay = 0;
  for (size_t i = from; i < session.trace().size(); ++i) {
    const sim::Access &a = session.trace()[i];
    if (a.kind == sim::Kind::MmioRead && a.address == PolledRegister) {
      ++reads;
      lastRead = i;
    }
    if (a.kind == sim::Kind::InterruptsOff && a.value == 1) {
      ++delays;
      lastDelay = i;
    }
  }
  EXPECT_EQ(reads, c.reads);
  const size_t expectedDelays = c.status == sip::EFI_SUCCESS ? c.reads - 1 : c.reads;
  EXPECT_EQ(delays, expectedDelays);
  if (c.status != sip::EFI_SUCCESS) {
    EXPECT_GT(lastDelay, lastRead);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Polls, WaitBitsClear,
    testing::Values(
        PollCase{"AlreadyClear", 0x80000000, {0x7FFFFFFF}, sip::EFI_SUCCESS, 1},
        PollCase{"MaskZero", 0, {0xFFFFFFFF}, sip::EFI_SUCCESS, 1},
        PollCase{"ClearsOnThirdCheck", 0x8000, {0x8000, 0xFFFF, 0x7FFF}, sip::EFI_SUCCESS, 3},
        PollCase{"ClearsOnLastCheck", 0x80000000, SetThenClear(99), sip::EFI_SUCCESS, 100},
        PollCase{"NeverClears", 0x80000000, {0xFFFFFFFF}, sip::EFI_TIMEOUT, 100}),
    [](const testing::TestParamInfo<PollCase> &p) { return p.param.name; });

}  // namespace
