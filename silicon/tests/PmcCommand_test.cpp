// The PMC command paths: the gate, both paths with every selector, and each
// time-out. Each busy wait shows as one "delay" line.
#include <gtest/gtest.h>

#include "platform/Delay.h"
#include "tests/support/StepRun.h"

namespace {

using silicon_test::Append;
using silicon_test::BoardAtOrdinal;
using silicon_test::Concat;
using silicon_test::Lines;
using silicon_test::MakeConfig;
using silicon_test::RevisionRead;
using silicon_test::RunStep;
using silicon_test::SetSideband;

// Builds the expected access lists for the PMC command step from small pieces and compares them
// with what a simulated board records. RunPmc selects the path through two configuration bytes,
// and the board settings decide when the busy and done bits clear. The fixed path, the configured
// path and the power-unit handshake each have their own suite, with time-outs shown by what is
// missing after the last delay.
const char *const GateRead = "sb read 04:0x39";
const char *const PmcBaseRead = "pci read 0:31.0+0x44/32";
const char *const CommandRead32 = "mmio read 0xFED030EC/32";
const char *const SettleRead = "sb read 1C:0xFC";

// `checks` reads of the command register, a delay after each failed one.
Lines Waits(unsigned checks, bool lastSucceeds) {
  Lines lines;
  for (unsigned i = 0; i < checks; ++i) {
    lines.emplace_back(CommandRead32);
    if (i + 1 < checks || !lastSucceeds) {
      lines.emplace_back("delay");
    }
  }
  return lines;
}

// The register is read again at 16 bits before the write, so the value written is the low half
// with the issue bits added.
Lines IssueCommand(const char *written) {
  return {"mmio read 0xFED030EC/16", std::string("mmio write 0xFED030EC/16 <- ") + written};
}

// The command handshake on a command register reading 0, bit 15 clearing at
// the second check.
Lines CommandSucceeds() {
  Lines lines = Waits(1, true);
  Append(lines, IssueCommand("0x8010"));
  return Append(lines, Waits(2, true));
}

// Bit 31 never clears, so the wait uses up PollLimit checks and no command is written.
Lines CommandBusyNeverClears() {
  return Waits(sip::PollLimit, false);
}

// The command is written here, but bit 15 never clears and the second wait runs to its limit.
Lines CommandDoneNeverClears() {
  Lines lines = Waits(1, true);
  Append(lines, IssueCommand("0x8010"));
  return Append(lines, Waits(sip::PollLimit, false));
}

// Register 04:0x3A goes from 0 to 0x8F: bits 7 and 3 to 0 are set. The last read follows the
// write.
const Lines ClosingChange = {"sb read 04:0x3A", "sb read 04:0x3A", "sb write 04:0x3A <- 0x0000008F",
                             "sb read 04:0x3A"};

// A board on which the command succeeds: bit 31 is clear at the first check, bit 15 at the second.
// Tests override a count to delay a bit, or use -1 to keep it set forever.
sim::Board PmcBoard(uint32_t ordinal) {
  sim::Board board = BoardAtOrdinal(ordinal);
  board.pmcCommand = 0;
  board.pmcBit31ClearsAfterReads = 0;
  board.pmcBit15ClearsAfterReads = 1;
  return board;
}

Lines RunPmc(const sim::Board &board, uint8_t byConfig, uint8_t select) {
  sim::PlatformConfigFields fields;
  fields.PmcCommandByConfig = byConfig;
  fields.PmcCommandSelect = select;
  const sip::PlatformConfig config = MakeConfig(fields);
  return RunStep(board, [&] { sip::RunPmcCommand(&config); }).ops;
}

// Bit 26 of 04:0x39 stops both paths before the PMC base is even read.
TEST(RunPmcCommand, GateBit26EndsTheStepAfterOneRead) {
  sim::Board board = PmcBoard(16);
  SetSideband(board, 0x04, 0x39, 0x04000000);
  for (uint8_t byConfig : {0, 1}) {
    EXPECT_EQ(RunPmc(board, byConfig, 1), Lines{GateRead}) << int(byConfig);
  }
}

// The settle read and delay come before the command here, whereas the configured path has them
// after it.
Lines FixedPath(const Lines &command) {
  Lines lines = {GateRead, SettleRead, "delay", PmcBaseRead};
  return Append(lines, command);
}

class FixedPathSelection : public testing::TestWithParam<uint8_t> {};

// The selector is 1 throughout and must have no influence, since only a PmcCommandByConfig of
// exactly 1 leads to the configured path.
TEST_P(FixedPathSelection, EveryValueButOneTakesTheFixedPath) {
  EXPECT_EQ(RunPmc(PmcBoard(16), GetParam(), 1), FixedPath(CommandSucceeds()));
}

INSTANTIATE_TEST_SUITE_P(ByConfig, FixedPathSelection, testing::Values(0, 2, 3, 0xFF));

TEST(RunPmcCommandFixed, BusyBitStuckStillSettlesButWritesNoCommand) {
  sim::Board board = PmcBoard(16);
  board.pmcBit31ClearsAfterReads = -1;
  EXPECT_EQ(RunPmc(board, 0, 0), FixedPath(CommandBusyNeverClears()));
}

// A time-out changes nothing visible afterwards: the fixed path makes no further access in either
// case.
TEST(RunPmcCommandFixed, DoneBitStuckEndsLikeSuccess) {
  sim::Board board = PmcBoard(16);
  board.pmcBit15ClearsAfterReads = -1;
  EXPECT_EQ(RunPmc(board, 0, 0), FixedPath(CommandDoneNeverClears()));
}

TEST(RunPmcCommandFixed, BusyBitClearingLateIsWaitedFor) {
  sim::Board board = PmcBoard(16);
  // Three checks still see the bit set and the fourth passes, hence Waits(4, true).
  board.pmcBit31ClearsAfterReads = 3;
  Lines command = Waits(4, true);
  Append(command, IssueCommand("0x8010"));
  Append(command, Waits(2, true));
  EXPECT_EQ(RunPmc(board, 0, 0), FixedPath(command));
}

TEST(SendPmcCommand, WritesOnlyTheLow16BitsWithTheIssueBits) {
  sim::Board board = PmcBoard(16);
  // The upper half 0x1234 makes a 32-bit write visible. The low half 0x0001 gains bits 15 and 4
  // and becomes 0x8011.
  board.pmcCommand = 0x12340001;
  const auto run =
      RunStep(board, [] { EXPECT_EQ(sip::SendPmcCommand(0xFED030EC), sip::EFI_SUCCESS); });
  Lines expected = Waits(1, true);
  Append(expected, IssueCommand("0x8011"));
  Append(expected, Waits(2, true));
  EXPECT_EQ(run.ops, expected);
}

TEST(SendPmcCommand, ReportsEachTimeout) {
  sim::Board busy = PmcBoard(16);
  busy.pmcBit31ClearsAfterReads = -1;
  RunStep(busy, [] { EXPECT_EQ(sip::SendPmcCommand(0xFED030EC), sip::EFI_TIMEOUT); });
  sim::Board done = PmcBoard(16);
  done.pmcBit15ClearsAfterReads = -1;
  RunStep(done, [] { EXPECT_EQ(sip::SendPmcCommand(0xFED030EC), sip::EFI_TIMEOUT); });
}

Lines Configured(const Lines &body) {
  Lines lines = {GateRead, PmcBaseRead};
  return Append(lines, body);
}

// Bit 0 of 04:0x1D is set before the command is sent, so this write remains even when the command
// times out.
Lines CommandSelected(const Lines &command) {
  Lines lines = {"sb read 04:0x1D", "sb write 04:0x1D <- 0x00000001"};
  return Append(lines, command);
}

struct ConfiguredCase {
  const char *name;
  uint32_t ordinal;
  uint8_t select;
  int64_t bit31Reads;
  int64_t bit15Reads;
  Lines body;  // after the gate read and the PMC base read
};

class RunPmcCommandConfigured : public testing::TestWithParam<ConfiguredCase> {};

TEST_P(RunPmcCommandConfigured, FollowsTheSelector) {
  const ConfiguredCase &c = GetParam();
  sim::Board board = PmcBoard(c.ordinal);
  board.pmcBit31ClearsAfterReads = c.bit31Reads;
  board.pmcBit15ClearsAfterReads = c.bit15Reads;
  EXPECT_EQ(RunPmc(board, 1, c.select), Configured(c.body));
}

// Selectors 1 and 3 send the command; 0, 4 and 255 go straight to the revision read. The closing
// change needs ordinal 16 or higher, and 15 and 16 test that edge. A time-out returns before the
// settle read, so neither the revision read nor the closing change follows. Selector 2 is covered
// by PunitHandshake.
INSTANTIATE_TEST_SUITE_P(
    Selectors, RunPmcCommandConfigured,
    testing::Values(
        ConfiguredCase{"Select1Ordinal16", 16, 1, 0, 1,
                       Concat({CommandSelected(CommandSucceeds()),
                               {SettleRead, "delay", RevisionRead},
                               ClosingChange})},
        ConfiguredCase{"Select3Ordinal32", 32, 3, 0, 1,
                       Concat({CommandSelected(CommandSucceeds()),
                               {SettleRead, "delay", RevisionRead},
                               ClosingChange})},
        ConfiguredCase{
            "Select1Ordinal15HasNoClosingChange", 15, 1, 0, 1,
            Concat({CommandSelected(CommandSucceeds()), {SettleRead, "delay", RevisionRead}})},
        ConfiguredCase{"Select1BusyTimeoutReturnsAtOnce", 16, 1, -1, 1,
                       CommandSelected(CommandBusyNeverClears())},
        ConfiguredCase{"Select3DoneTimeoutReturnsAtOnce", 16, 3, 0, -1,
                       CommandSelected(CommandDoneNeverClears())},
        ConfiguredCase{"Select0Ordinal16", 16, 0, 0, 1, Concat({{RevisionRead}, ClosingChange})},
        ConfiguredCase{"Select4Ordinal16", 16, 4, 0, 1, Concat({{RevisionRead}, ClosingChange})},
        ConfiguredCase{"Select0Ordinal15", 15, 0, 0, 1, {RevisionRead}},
        ConfiguredCase{"Select255Ordinal32", 32, 0xFF, 0, 1,
                       Concat({{RevisionRead}, ClosingChange})}),
    [](const testing::TestParamInfo<ConfiguredCase> &p) { return p.param.name; });

struct HandshakeCase {
  const char *name;
  // Successive answers of 04:0x39, which serves as gate, control and status register in turn. The
  // last answer repeats when the script is used up, as the stuck case relies on.
  std::vector<uint32_t> reads39;  // gate, read of the modify, then the polls
  uint32_t ordinal;
  Lines body;
};

class PunitHandshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(PunitHandshake, PollsBits24And25) {
  const HandshakeCase &c = GetParam();
  sim::Board board = PmcBoard(c.ordinal);
  board.sideband[sim::SidebandKey(0x04, 0x39)].script = c.reads39;
  EXPECT_EQ(RunPmc(board, 1, 2), Configured(c.body));
}

// The modify clears bits 1 and 0, turning the scripted 0x00F000F3 into 0x00F000F0.
const Lines HandshakeStart = {"sb read 04:0x39", "sb write 04:0x39 <- 0x00F000F0"};

// Adds one read and one delay per unsuccessful poll; the read that ends the wait has no delay and
// is appended by the caller.
Lines Polls(unsigned busy) {
  Lines lines = HandshakeStart;
  for (unsigned i = 0; i < busy; ++i) {
    lines.emplace_back("sb read 04:0x39");
    lines.emplace_back("delay");
  }
  return lines;
}

// Polling continues only while bits 24 and 25 are both set, so 0x02000000 and 0x01000000 each end
// it. The tenth poll may still succeed after nine delays; ten failures end the step with no
// revision read or closing change.
INSTANTIATE_TEST_SUITE_P(
    Polls, PunitHandshake,
    testing::Values(
        HandshakeCase{"Bit24ClearAtOnce",
                      {0, 0x00F000F3, 0x02000000},
                      16,
                      Concat({Polls(0), {"sb read 04:0x39", RevisionRead}, ClosingChange})},
        HandshakeCase{"Bit25ClearAtOnce",
                      {0, 0x00F000F3, 0x01000000},
                      16,
                      Concat({Polls(0), {"sb read 04:0x39", RevisionRead}, ClosingChange})},
        HandshakeCase{"ClearsAtTheThirdPoll",
                      {0, 0x00F000F3, 0x03000000, 0x03000000, 0x00000000},
                      16,
                      Concat({Polls(2), {"sb read 04:0x39", RevisionRead}, ClosingChange})},
        HandshakeCase{"ClearsAtTheTenthPollOrdinal15",
                      {0, 0x00F000F3, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
                       0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x01000000},
                      15,
                      Concat({Polls(9), {"sb read 04:0x39", RevisionRead}})},
        HandshakeCase{
            "StuckGivesUpAfterTenReadsAndTenDelays", {0, 0x00F000F3, 0x03000000}, 16, Polls(10)}),
    [](const testing::TestParamInfo<HandshakeCase> &p) { return p.param.name; });

// Starting from all ones shows the cleared bit that a start from 0 cannot: only bit 4 drops,
// giving 0xFFFFFFEF. Selector 0 reaches the change without a command.
TEST(ClosingChange, ClearsBit4AndSetsBits7And3To0) {
  sim::Board board = PmcBoard(16);
  SetSideband(board, 0x04, 0x3A, 0xFFFFFFFF);
  const Lines expected = Configured({RevisionRead, "sb read 04:0x3A", "sb read 04:0x3A",
                                     "sb write 04:0x3A <- 0xFFFFFFEF", "sb read 04:0x3A"});
  EXPECT_EQ(RunPmc(board, 1, 0), expected);
}

}  // namespace
