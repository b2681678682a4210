// Clock strap, revision variant, power-unit acknowledge and port 0x1B.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/StepRun.h"

namespace {

using silicon_test::BoardAtOrdinal;
using silicon_test::Lines;
using silicon_test::RevisionRead;
using silicon_test::RunStep;
using silicon_test::SetSideband;

const char *const StrapRead = "sb read 14:0x08";
// Read only for selector 4; with any other selector this line must not appear.
const char *const MatchRead = "sb read 14:0x54";

struct StrapCase {
  const char *name;
  // The selector is bits 4 to 2: 0x14 shifted right by two gives 5. In 0xFFFFFFE3 those three bits
  // are zero, so it acts as selector 0 despite all the other bits.
  uint32_t strap;
  // Compared with 0x26 after the bits above bit 5 are dropped: 0xFFFFFFE6 reduces to 0x26 and
  // matches, while 0x27 and 0x06 differ in bit 0 and bit 5 and do not.
  uint32_t match;
  uint32_t ordinal;
  Lines expected;
};

class ApplyClockStrapSetting : public testing::TestWithParam<StrapCase> {};

// Both strap registers are seeded in each case, even where only the first is read, so that a
// needless read shows up as an extra line. Register 0x142 is written whole, without a read before
// it.
TEST_P(ApplyClockStrapSetting, WritesRegister142BySelector) {
  const StrapCase &c = GetParam();
  sim::Board board = BoardAtOrdinal(c.ordinal);
  SetSideband(board, 0x14, 0x08, c.strap);
  SetSideband(board, 0x14, 0x54, c.match);
  const auto run = RunStep(board, [] { sip::ApplyClockStrapSetting(); });
  EXPECT_EQ(run.ops, c.expected);
}

// Selectors 0 and 1 share a value, 3 and 5 have their own, and 2, 6 and 7 write nothing. Selector
// 4 needs the match first and only then reads the revision, which picks 0x000062A0 at ordinal 15
// and 0x000812A0 from 16.
INSTANTIATE_TEST_SUITE_P(
    Selectors, ApplyClockStrapSetting,
    testing::Values(
        StrapCase{"Selector0", 0x00, 0x26, 16, {StrapRead, "sb write 04:0x142 <- 0x00003DA4"}},
        StrapCase{"Selector1", 0x04, 0x26, 16, {StrapRead, "sb write 04:0x142 <- 0x00003DA4"}},
        StrapCase{"OtherBitsIgnored",
                  0xFFFFFFE3,
                  0x26,
                  16,
                  {StrapRead, "sb write 04:0x142 <- 0x00003DA4"}},
        StrapCase{"Selector2", 0x08, 0x26, 16, {StrapRead}},
        StrapCase{"Selector3", 0x0C, 0x26, 16, {StrapRead, "sb write 04:0x142 <- 0x000066BC"}},
        StrapCase{"Selector5", 0x14, 0x26, 16, {StrapRead, "sb write 04:0x142 <- 0x00007B48"}},
        StrapCase{"Selector6", 0x18, 0x26, 16, {StrapRead}},
        StrapCase{"Selector7", 0x1C, 0x26, 16, {StrapRead}},
        StrapCase{"Selector4MatchOrdinal15",
                  0x10,
                  0x26,
                  15,
                  {StrapRead, MatchRead, RevisionRead, "sb write 04:0x142 <- 0x000062A0"}},
        StrapCase{"Selector4MatchOrdinal16",
                  0x10,
                  0x26,
                  16,
                  {StrapRead, MatchRead, RevisionRead, "sb write 04:0x142 <- 0x000812A0"}},
        StrapCase{"Selector4MatchUpperBitsIgnored",
                  0x10,
                  0xFFFFFFE6,
                  32,
                  {StrapRead, MatchRead, RevisionRead, "sb write 04:0x142 <- 0x000812A0"}},
        StrapCase{"Selector4NoMatch27", 0x10, 0x27, 16, {StrapRead, MatchRead}},
        StrapCase{"Selector4NoMatchBit5", 0x10, 0x06, 16, {StrapRead, MatchRead}}),
    [](const testing::TestParamInfo<StrapCase> &p) { return p.param.name; });

struct VariantCase {
  const char *name;
  // The raw revision byte is set here instead of an ordinal, because its two lowest bits are
  // tested as well.
  uint8_t revisionId;
  Lines expected;
};

class ApplyRevisionVariantBits : public testing::TestWithParam<VariantCase> {};

TEST_P(ApplyRevisionVariantBits, SetsBits1And2InTwoModifies) {
  sim::Board board;
  board.revisionId = GetParam().revisionId;
  SetSideband(board, 0x04, 0x166, 0x00000100);
  const auto run = RunStep(board, [] { sip::ApplyRevisionVariantBits(); });
  EXPECT_EQ(run.ops, GetParam().expected);
}

// Two separate read-modify-writes, not one with both bits: 0x100 becomes 0x102 and then 0x106.
// Merging them would end at the same value but fail the comparison.
const Lines VariantModifies = {
    "sb read 04:0x166",
    "sb write 04:0x166 <- 0x00000102",
    "sb read 04:0x166",
    "sb write 04:0x166 <- 0x00000106",
};

// Takes its argument by value, so it extends a copy and leaves the shared list unchanged.
Lines WithModifies(Lines head) {
  head.insert(head.end(), VariantModifies.begin(), VariantModifies.end());
  return head;
}

// The low two bits must be 01, or the step stops after one revision read: 0xAC, 0xAE and 0xAF fail
// there. A second read then checks the ordinal, and 23 is the last one that gets the writes; 24
// and the unrecognized 0x41 get none.
INSTANTIATE_TEST_SUITE_P(
    Variants, ApplyRevisionVariantBits,
    testing::Values(VariantCase{"Ordinal23", 0xAD, WithModifies({RevisionRead, RevisionRead})},
                    VariantCase{"Ordinal0", 0x01, WithModifies({RevisionRead, RevisionRead})},
                    VariantCase{"Ordinal24", 0x31, {RevisionRead, RevisionRead}},
                    VariantCase{"Unrecognized", 0x41, {RevisionRead, RevisionRead}},
                    VariantCase{"Bits00", 0xAC, {RevisionRead}},
                    VariantCase{"Bits10", 0xAE, {RevisionRead}},
                    VariantCase{"Bits11", 0xAF, {RevisionRead}}),
    [](const testing::TestParamInfo<VariantCase> &p) { return p.param.name; });

size_t CountOf(const Lines &lines, const std::string &line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The parameter is the number of the poll on which the acknowledge arrives. It is signed to match
// the board field, where -1 stands for never.
class WaitPunitAcknowledge : public testing::TestWithParam<int64_t> {};

TEST_P(WaitPunitAcknowledge, RequestsThenPollsUntilBit8) {
  const int64_t polls = GetParam();
  sim::Board board;
  SetSideband(board, 0x04, 0x05, 0x00000010);
  board.punitAckAfterPolls = polls;
  const auto run = RunStep(board, [] { sip::WaitPunitAcknowledge(); });
  // The request sets bits 0 and 1 and keeps the rest, turning 0x10 into 0x13. Its own read comes
  // before the write and is not a poll, so an acknowledge on poll 37 gives 39 operations.
  Lines expected = {"sb read 04:0x05", "sb write 04:0x05 <- 0x00000013"};
  expected.insert(expected.end(), static_cast<size_t>(polls), "sb read 04:0x05");
  EXPECT_EQ(run.ops, expected);
}

INSTANTIATE_TEST_SUITE_P(Polls, WaitPunitAcknowledge,
                         testing::Values(1, 2, 37, static_cast<int64_t>(sip::PunitAckPollLimit)));

// Nothing is seeded, so the request writes 0x00000003. The total is one read, one write and the
// full limit of polls, which makes the reads one more than the limit. The size is checked with
// ASSERT because the next line indexes into the list.
TEST(WaitPunitAcknowledgeBound, GivesUpAfterTheLimitOfPolls) {
  sim::Board board;
  board.punitAckAfterPolls = -1;
  const auto run = RunStep(board, [] { sip::WaitPunitAcknowledge(); });
  ASSERT_EQ(run.ops.size(), 2u + sip::PunitAckPollLimit);
  EXPECT_EQ(run.ops[1], "sb write 04:0x05 <- 0x00000003");
  EXPECT_EQ(CountOf(run.ops, "sb read 04:0x05"), 1u + sip::PunitAckPollLimit);
}

struct Port1BCase {
  uint32_t ordinal;
  uint32_t before;
  Lines expected;
};

class ApplyPort1BSetting : public testing::TestWithParam<Port1BCase> {};

// The step clears the low four bits of the old value and sets the bits of 0xAA00, keeping the
// others.
TEST_P(ApplyPort1BSetting, RewritesRegister04FromOrdinal8) {
  sim::Board board = BoardAtOrdinal(GetParam().ordinal);
  SetSideband(board, 0x1B, 0x04, GetParam().before);
  const auto run = RunStep(board, [] { sip::ApplyPort1BSetting(); });
  EXPECT_EQ(run.ops, GetParam().expected);
}

// In the last case 0x1234567F first becomes 0x12345670, and adding the bits of 0xAA00 turns 0x56
// into 0xFE, giving 0x1234FE70. Ordinal 7 stops after the revision read, before port 0x1B is
// touched.
INSTANTIATE_TEST_SUITE_P(
    Values, ApplyPort1BSetting,
    testing::Values(
        Port1BCase{7, 0, {RevisionRead}},
        Port1BCase{
            8, 0, {RevisionRead, "sb read 1B:0x04 ext2", "sb write 1B:0x04 <- 0x0000AA00 ext2"}},
        Port1BCase{15,
                   0x0000000F,
                   {RevisionRead, "sb read 1B:0x04 ext2", "sb write 1B:0x04 <- 0x0000AA00 ext2"}},
        Port1BCase{16,
                   0xFFFFFFFF,
                   {RevisionRead, "sb read 1B:0x04 ext2", "sb write 1B:0x04 <- 0xFFFFFFF0 ext2"}},
        Port1BCase{32,
                   0x1234567F,
                   {RevisionRead, "sb read 1B:0x04 ext2", "sb write 1B:0x04 <- 0x1234FE70 ext2"}}));

}  // namespace
