// GPIO pads, the configuration window and the sideband defaults.
#include <gtest/gtest.h>

#include "tests/support/StepRun.h"

namespace {

using silicon_test::Lines;
using silicon_test::RunStep;
using silicon_test::SetSideband;

// Runs three early steps against a simulated board and compares the recorded accesses with literal
// lists, so a changed value, order or extra access fails. The pad and window steps are checked as
// plain write sequences. The sideband defaults are read-modify-write steps, so they run from
// several starting values, and steps meant to ignore the revision are run at ordinals 2 and 32.
TEST(ConfigureGpioPads, WritesFourteenWordsInOrderAndReadsNothing) {
  sim::HostSession session(sim::Board{});
  sip::ConfigureGpioPads();
  // The first two writes carry 0x00C10300 and the other twelve 0x00910300; the whole list is
  // compared, so order counts and a read would show up as an extra line.
  const Lines expected = {
      "mmio write 0xFED85428/32 <- 0x00C10300", "mmio write 0xFED85408/32 <- 0x00C10300",
      "mmio write 0xFED85418/32 <- 0x00910300", "mmio write 0xFED85400/32 <- 0x00910300",
      "mmio write 0xFED85430/32 <- 0x00910300", "mmio write 0xFED85410/32 <- 0x00910300",
      "mmio write 0xFED85438/32 <- 0x00910300", "mmio write 0xFED85420/32 <- 0x00910300",
      "mmio write 0xFED85028/32 <- 0x00910300", "mmio write 0xFED85008/32 <- 0x00910300",
      "mmio write 0xFED85018/32 <- 0x00910300", "mmio write 0xFED85000/32 <- 0x00910300",
      "mmio write 0xFED85030/32 <- 0x00910300", "mmio write 0xFED85010/32 <- 0x00910300",
  };
  EXPECT_EQ(silicon_test::StepLines(session.trace(), 0, false), expected);
}

TEST(ConfigureGpioPads, IsTheSameWhateverTheRevision) {
  sim::HostSession early(silicon_test::BoardAtOrdinal(2));
  sip::ConfigureGpioPads();
  sim::HostSession late(silicon_test::BoardAtOrdinal(32));
  sip::ConfigureGpioPads();
  EXPECT_EQ(silicon_test::StepLines(early.trace(), 0, false),
            silicon_test::StepLines(late.trace(), 0, false));
}

TEST(EnableConfigWindow, MakesFourLegacyPortWritesAndNoRead) {
  sim::HostSession session(sim::Board{});
  sip::EnableConfigWindow();
  std::vector<sim::Access> accesses;
  for (const sim::Access &a : session.trace()) {
    // Step-entry records are markers in the trace, not hardware accesses, and would upset the
    // count of four.
    if (a.kind != sim::Kind::StepEnter) {
      accesses.push_back(a);
    }
  }
  // Must be an ASSERT: the loop below indexes four entries and would run past the end of a shorter
  // list.
  ASSERT_EQ(accesses.size(), 4u);
  // Each write to 0xCF8 selects a configuration register and the following write to 0xCFC carries
  // its data, so the pairs cannot be reordered. 0x800000D4 is the enable bit 31 with register 0xD4
  // of 0:0.0; the second pair goes to 0xD0.
  const uint32_t expected[][2] = {
      {0xCF8, 0x800000D4}, {0xCFC, 0xE0000001}, {0xCF8, 0x800000D0}, {0xCFC, 0x110327F0}};
  for (size_t i = 0; i < 4; ++i) {
    const sim::Access &a = accesses[i];
    EXPECT_EQ(a.kind, sim::Kind::IoWrite) << i;
    EXPECT_EQ(a.width, 4) << i;
    EXPECT_EQ(a.address, expected[i][0]) << i;
    EXPECT_EQ(a.value, expected[i][1]) << i;
  }
}

struct DefaultsCase {
  const char *name;
  uint32_t before;  // every one of the four registers reads this
  uint32_t port03reg0B;
  uint32_t port00reg21;
  uint32_t port02reg03;
  uint32_t port02reg04;
};

class ProgramSidebandDefaults : public testing::TestWithParam<DefaultsCase> {};

// Every read must be followed at once by the write of the same register, before the next register
// is touched.
TEST_P(ProgramSidebandDefaults, AlternatesReadAndWriteInTableOrder) {
  const DefaultsCase &c = GetParam();
  sim::Board board;
  SetSideband(board, 0x03, 0x0B, c.before);
  SetSideband(board, 0x00, 0x21, c.before);
  SetSideband(board, 0x02, 0x03, c.before);
  SetSideband(board, 0x02, 0x04, c.before);
  const auto run = RunStep(board, [] { sip::ProgramSidebandDefaults(); });
  const Lines expected = {
      "sb read 03:0x0B", "sb write 03:0x0B <- " + silicon_test::HexOfWidth(c.port03reg0B, 4),
      "sb read 00:0x21", "sb write 00:0x21 <- " + silicon_test::HexOfWidth(c.port00reg21, 4),
      "sb read 02:0x03", "sb write 02:0x03 <- " + silicon_test::HexOfWidth(c.port02reg03, 4),
      "sb read 02:0x04", "sb write 02:0x04 <- " + silicon_test::HexOfWidth(c.port02reg04, 4),
  };
  EXPECT_EQ(run.ops, expected);
}

// The three starting values separate set bits from cleared ones. Register 03:0x0B loses bit 29 and
// gains 0x1F2F2F2F, so 0xFFFFFFFF becomes 0xDFFFFFFF. The other three only gain bits: 0x20000000
// in 00:0x21 becomes 0xA0000100.
INSTANTIATE_TEST_SUITE_P(Values, ProgramSidebandDefaults,
                         testing::Values(DefaultsCase{"AllZero", 0x00000000, 0x1F2F2F2F, 0x80000100,
                                                      0x00110430, 0x00040010},
                                         DefaultsCase{"AllOnesLoseBit29", 0xFFFFFFFF, 0xDFFFFFFF,
                                                      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                                         DefaultsCase{"OnlyBit29", 0x20000000, 0x1F2F2F2F,
                                                      0xA0000100, 0x20110430, 0x20040010}),
                         [](const testing::TestParamInfo<DefaultsCase> &p) {
                           return p.param.name;
                         });

TEST(ProgramSidebandDefaults, IgnoresRevisionAndRecord) {
  const auto early =
      RunStep(silicon_test::BoardAtOrdinal(2), [] { sip::ProgramSidebandDefaults(); });
  const auto late =
      RunStep(silicon_test::BoardAtOrdinal(32), [] { sip::ProgramSidebandDefaults(); });
  EXPECT_EQ(early.ops, late.ops);
}

}  // namespace
