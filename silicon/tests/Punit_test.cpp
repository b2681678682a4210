// Power-unit programming by revision and record, and the package power limit.
#include <gtest/gtest.h>

#include "tests/support/StepRun.h"

namespace {

using silicon_test::BoardAtOrdinal;
using silicon_test::Concat;
using silicon_test::Lines;
using silicon_test::MakeConfig;
using silicon_test::RevisionRead;
using silicon_test::RunStep;
using silicon_test::SetSideband;

// Each write is followed by a read of the same register before the next write. The tests compare
// whole vectors, so swapping two rows or dropping one read fails every case from ordinal 8 up.
const Lines RevisionRowsWritten = {
    "sb write 04:0x04 <- 0x00000000",  "sb read 04:0x04",
    "sb write 04:0x0A <- 0x00000106",  "sb read 04:0x0A",
    "sb write 04:0x155 <- 0x02300230", "sb read 04:0x155",
    "sb write 04:0x156 <- 0x02300230", "sb read 04:0x156",
};
// Expected at ordinals 8 and 15 only. At 16 and 32 the cases leave this line out, though the
// revision read before it remains.
const Lines FixedPowerLimit = {"msr write 0x610 <- 0x00148271000281D4"};
// This 16-bit read decides whether register 0x06 is touched: when it returns 0xFFFF, the trace
// ends here.
const Lines IgdVendorRead = {"pci read 0:2.0+0x00/16"};

struct RevisionCase {
  const char *name;
  uint32_t ordinal;
  uint16_t igdVendorId;
  // Zero sets bit 7 of register 0x06, and the nonzero values tried, 1 and 7, clear it, so this is
  // a flag rather than a bit value.
  uint8_t igdPunitBitOff;
  // Chosen so that bit 7 really changes: 0x0000FF0F has it clear and becomes 0x0000FF8F, while
  // 0x0000FFFF has it set and becomes 0x0000FF7F. The other bits must survive.
  uint32_t reg06Before;
  Lines expected;
};

class ApplyPunitRevisionSettings : public testing::TestWithParam<RevisionCase> {};

// The board is seeded before RunStep, so only what the step does inside the lambda is compared.
// The match is exact and ordered, which means an extra access fails the test as surely as a
// missing one.
TEST_P(ApplyPunitRevisionSettings, FollowsOrdinalAndGraphicsDevice) {
  const RevisionCase &c = GetParam();
  sim::Board board = BoardAtOrdinal(c.ordinal);
  board.igdVendorId = c.igdVendorId;
  SetSideband(board, 0x04, 0x06, c.reg06Before);
  sim::PlatformConfigFields fields;
  fields.IgdPunitBitOff = c.igdPunitBitOff;
  const sip::PlatformConfig config = MakeConfig(fields);
  const auto run = RunStep(board, [&] { sip::ApplyPunitRevisionSettings(&config); });
  EXPECT_EQ(run.ops, c.expected);
}

// Ordinals 7 and 8 pin the edge where the step begins to act, 15 and 16 the edge where the MSR
// write stops. From 8 up, the revision is read twice: once before the rows and once before the MSR
// choice. The closing lambda names each case from its row, and googletest requires those names to
// be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Bands, ApplyPunitRevisionSettings,
    testing::Values(
        RevisionCase{"Ordinal7DoesNothing", 7, 0x8086, 0, 0x0000FF0F, {RevisionRead}},
        RevisionCase{
            "Ordinal8SetsBit7", 8, 0x8086, 0, 0x0000FF0F,
            Concat({{RevisionRead},
                    RevisionRowsWritten,
                    {RevisionRead},
                    FixedPowerLimit,
                    IgdVendorRead,
                    {"sb read 04:0x06", "sb write 04:0x06 <- 0x0000FF8F", "sb read 04:0x06"}})},
        RevisionCase{
            "Ordinal8ClearsBit7WhenAskedTo", 8, 0x8086, 1, 0x0000FFFF,
            Concat({{RevisionRead},
                    RevisionRowsWritten,
                    {RevisionRead},
                    FixedPowerLimit,
                    IgdVendorRead,
                    {"sb read 04:0x06", "sb write 04:0x06 <- 0x0000FF7F", "sb read 04:0x06"}})},
        RevisionCase{"Ordinal15WithoutGraphicsStopsAfterVendorId", 15, 0xFFFF, 0, 0x0000FF0F,
                     Concat({{RevisionRead},
                             RevisionRowsWritten,
                             {RevisionRead},
                             FixedPowerLimit,
                             IgdVendorRead})},
        RevisionCase{
            "Ordinal16LeavesTheMsr", 16, 0x8086, 0, 0x0000FF0F,
            Concat({{RevisionRead},
                    RevisionRowsWritten,
                    {RevisionRead},
                    IgdVendorRead,
                    {"sb read 04:0x06", "sb write 04:0x06 <- 0x0000FF8F", "sb read 04:0x06"}})},
        RevisionCase{
            "UnrecognizedLeavesTheMsr", 32, 0x8086, 7, 0x0000FFFF,
            Concat({{RevisionRead},
                    RevisionRowsWritten,
                    {RevisionRead},
                    IgdVendorRead,
                    {"sb read 04:0x06", "sb write 04:0x06 <- 0x0000FF7F", "sb read 04:0x06"}})}),
    [](const testing::TestParamInfo<RevisionCase> &p) { return p.param.name; });

// The upper half is seeded with ones to prove a read-modify-write: 0xFFFF0000 must become
// 0xFFFF0001. Both lines carry the ext2 mark, so the same access made without it would not match.
TEST(SetPunit165Bit0, SetsBit0WithTheSecondExtensionCleared) {
  sim::Board board;
  SetSideband(board, 0x04, 0x165, 0xFFFF0000);
  const auto run = RunStep(board, [] { sip::SetPunit165Bit0(); });
  const Lines expected = {"sb read 04:0x165 ext2", "sb write 04:0x165 <- 0xFFFF0001 ext2"};
  EXPECT_EQ(run.ops, expected);
}

// Ten consecutive registers, 0x105 to 0x10E, written without read-backs. The last two are written
// even though their value is zero. Profile 8 expects the table right after the read-back of 0x104.
const Lines Profile8Table = {
    "sb write 04:0x105 <- 0x5E005E5E", "sb write 04:0x106 <- 0x21002220",
    "sb write 04:0x107 <- 0x60780119", "sb write 04:0x108 <- 0x60F10133",
    "sb write 04:0x109 <- 0x60F10133", "sb write 04:0x10A <- 0x002A2A2A",
    "sb write 04:0x10B <- 0x00202020", "sb write 04:0x10C <- 0x20242023",
    "sb write 04:0x10D <- 0x00000000", "sb write 04:0x10E <- 0x00000000",
};

struct ProfileCase {
  const char *name;
  uint32_t ordinal;
  uint8_t profile;
  // Any nonzero value tried here (1 and 0xFF) overrides the profile: one zero goes to 0x104 and
  // not even the revision is read.
  uint8_t profileOff;
  // Matters to profile 8 only. The value written is 0x000D5101 plus the low three bits: level 7
  // gives 0x000D5108, 0xFF is cut to 7 and gives the same, and 0x08 is cut to 0 and gives
  // 0x000D5101.
  uint8_t level;
  Lines expected;
};

class ApplyPunitProfile : public testing::TestWithParam<ProfileCase> {};

// No register is seeded, because 0x104 is written whole and not merged with its old content. The
// ordinal and the three configuration fields are the only inputs.
TEST_P(ApplyPunitProfile, WritesRegister104AndTheProfileTable) {
  const ProfileCase &c = GetParam();
  sim::PlatformConfigFields fields;
  fields.PunitProfile = c.profile;
  fields.PunitProfileOff = c.profileOff;
  fields.ProfileLevel = c.level;
  const sip::PlatformConfig config = MakeConfig(fields);
  const auto run = RunStep(BoardAtOrdinal(c.ordinal), [&] { sip::ApplyPunitProfile(&config); });
  EXPECT_EQ(run.ops, c.expected);
}

// Ordinals 2 and 3 pin the lower edge. Below 3 the first write to 0x104 is skipped, which leaves
// profiles 1 and 3 with nothing to write, but profile 8 still writes its level and its table. From
// 3 up, profile 8 writes 0x104 twice, first zero and then the level, so the order of the two lines
// matters.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ApplyPunitProfile,
    testing::Values(
        ProfileCase{"Profile1", 3, 1, 0, 0, {RevisionRead, "sb write 04:0x104 <- 0x000D8000"}},
        ProfileCase{"Profile3", 16, 3, 0, 0, {RevisionRead, "sb write 04:0x104 <- 0x00090000"}},
        ProfileCase{"Profile1BelowOrdinal3WritesNothing", 2, 1, 0, 0, {RevisionRead}},
        ProfileCase{"Profile3BelowOrdinal3WritesNothing", 2, 3, 0, 0, {RevisionRead}},
        ProfileCase{"OtherProfileWritesZero",
                    32,
                    2,
                    0,
                    0,
                    {RevisionRead, "sb write 04:0x104 <- 0x00000000"}},
        ProfileCase{
            "Profile9WritesZero", 8, 9, 0, 0, {RevisionRead, "sb write 04:0x104 <- 0x00000000"}},
        ProfileCase{"Profile8WritesZeroThenLevel", 3, 8, 0, 0,
                    Concat({{RevisionRead, "sb write 04:0x104 <- 0x00000000",
                             "sb write 04:0x104 <- 0x000D5101", "sb read 04:0x104"},
                            Profile8Table})},
        ProfileCase{"Profile8BelowOrdinal3WritesLevelOnly", 2, 8, 0, 7,
                    Concat({{RevisionRead, "sb write 04:0x104 <- 0x000D5108", "sb read 04:0x104"},
                            Profile8Table})},
        ProfileCase{"Profile8LevelUsesBits2To0", 16, 8, 0, 0xFF,
                    Concat({{RevisionRead, "sb write 04:0x104 <- 0x00000000",
                             "sb write 04:0x104 <- 0x000D5108", "sb read 04:0x104"},
                            Profile8Table})},
        ProfileCase{"Profile8LevelBit3Ignored", 16, 8, 0, 0x08,
                    Concat({{RevisionRead, "sb write 04:0x104 <- 0x00000000",
                             "sb write 04:0x104 <- 0x000D5101", "sb read 04:0x104"},
                            Profile8Table})},
        ProfileCase{
            "OffWithProfile8WritesZeroOnly", 16, 8, 1, 3, {"sb write 04:0x104 <- 0x00000000"}},
        ProfileCase{
            "OffWithProfile1WritesZeroOnly", 2, 1, 0xFF, 0, {"sb write 04:0x104 <- 0x00000000"}}),
    [](const testing::TestParamInfo<ProfileCase> &p) { return p.param.name; });

// The parameter is the configured low byte of register 0x07; everything else in the expected trace
// is fixed.
class ApplyPunitDefaults : public testing::TestWithParam<uint8_t> {};

TEST_P(ApplyPunitDefaults, SetsBitsWritesAndReadsBack) {
  sim::Board board;
  // One bit outside the step's own is seeded in each of the two registers. Bit 0 of 0xD5 and bit
  // 31 of 0x06 must come through, giving 0x4F000001 and 0x80000010.
  SetSideband(board, 0x04, 0xD5, 0x00000001);
  SetSideband(board, 0x04, 0x06, 0x80000000);
  sim::PlatformConfigFields fields;
  fields.PunitReg07Low = GetParam();
  const sip::PlatformConfig config = MakeConfig(fields);
  const auto run = RunStep(board, [&] { sip::ApplyPunitDefaults(&config); });
  // Registers 0xD5 and 0x06 are each modified first and read back only after both are done. Then
  // 0x08, 0x09 and 0x07 are written in that order and read back in the same order. The configured
  // byte is added to 0x000A0100, whose low byte is zero, so no carry can reach the upper bytes:
  // 0x5A gives 0x000A015A.
  const Lines expected = {
      "sb read 04:0xD5",
      "sb write 04:0xD5 <- 0x4F000001",
      "sb read 04:0x06",
      "sb write 04:0x06 <- 0x80000010",
      "sb read 04:0xD5",
      "sb read 04:0x06",
      "sb write 04:0x08 <- 0x00000108",
      "sb write 04:0x09 <- 0x00000110",
      "sb write 04:0x07 <- " + silicon_test::HexOfWidth(0x000A0100u + GetParam(), 4),
      "sb read 04:0x08",
      "sb read 04:0x09",
      "sb read 04:0x07",
  };
  EXPECT_EQ(run.ops, expected);
}

INSTANTIATE_TEST_SUITE_P(Reg07Low, ApplyPunitDefaults, testing::Values(0x00, 0x5A, 0xFF));

// The expected value is kept as text because it is joined directly to the trace line.
struct TablesCase {
  uint32_t ordinal;
  const char *valueD2;
};

class ApplyPunitTables : public testing::TestWithParam<TablesCase> {};

// Bit 8 of register 0x130 is seeded to show that setting bit 1 keeps the rest: 0x100 becomes
// 0x102. The revision is read only after that, just before the one write that depends on it.
TEST_P(ApplyPunitTables, ChoosesD2ByRevisionBand) {
  sim::Board board = BoardAtOrdinal(GetParam().ordinal);
  SetSideband(board, 0x04, 0x130, 0x00000100);
  const auto run = RunStep(board, [] { sip::ApplyPunitTables(); });
  // The std::string around the literal is needed, since two C strings cannot be joined with a plus
  // sign.
  const Lines expected = {
      "sb read 04:0x130",
      "sb write 04:0x130 <- 0x00000102",
      RevisionRead,
      std::string("sb write 04:0xD2 <- ") + GetParam().valueD2,
      "sb write 04:0x131 <- 0x00200010",
      "sb write 04:0x132 <- 0x00400030",
      "sb write 04:0x133 <- 0x00600050",
      "sb write 04:0x134 <- 0x00FF0070",
  };
  EXPECT_EQ(run.ops, expected);
}

// Ordinals 15 and 16 sit on either side of the band edge. The unrecognized ordinal 32 takes the
// same value as 16.
INSTANTIATE_TEST_SUITE_P(Bands, ApplyPunitTables,
                         testing::Values(TablesCase{15, "0x000E57E0"}, TablesCase{16, "0x000A66FF"},
                                         TablesCase{32, "0x000A66FF"}));

struct PowerLimitCase {
  const char *name;
  uint32_t ordinal;
  // The whole 64-bit content of MSR 0x610 before the step. It has no effect below ordinal 16,
  // where the MSR is not even read.
  uint64_t before;
  Lines expected;
};

class SetPackagePowerLimit : public testing::TestWithParam<PowerLimitCase> {};

// From ordinal 16 the step reads the MSR, keeps its low 12 bits and replaces all the others with
// fixed ones.
TEST_P(SetPackagePowerLimit, MergesFromOrdinal16) {
  sim::Board board = BoardAtOrdinal(GetParam().ordinal);
  board.msr610 = GetParam().before;
  const auto run = RunStep(board, [] { sip::SetPackagePowerLimit(); });
  EXPECT_EQ(run.ops, GetParam().expected);
}

// The low 12 bits are merged into 0x001481D500388000: 0x123 ends as 0x388123. If they are zero,
// 0x0BC is used instead. The last case holds 0x1000, which is nonzero as a whole but zero in its
// low 12 bits, so it must also take 0x0BC.
INSTANTIATE_TEST_SUITE_P(
    Bands, SetPackagePowerLimit,
    testing::Values(
        PowerLimitCase{"Ordinal7", 7, 0x123, {RevisionRead}},
        PowerLimitCase{"Ordinal15", 15, 0x123, {RevisionRead}},
        PowerLimitCase{"Ordinal16ZeroTakesBC",
                       16,
                       0,
                       {RevisionRead, "msr read 0x610", "msr write 0x610 <- 0x001481D5003880BC"}},
        PowerLimitCase{"Ordinal16KeepsLow12Bits",
                       16,
                       0xFFFFFFFFFFFFF123ull,
                       {RevisionRead, "msr read 0x610", "msr write 0x610 <- 0x001481D500388123"}},
        PowerLimitCase{"UnrecognizedUpperBitsDropped",
                       32,
                       0x8000000000000FFFull,
                       {RevisionRead, "msr read 0x610", "msr write 0x610 <- 0x001481D500388FFF"}},
        PowerLimitCase{"OnlyUpperBitsCountAsZero",
                       31,
                       0x0000000000001000ull,
                       {RevisionRead, "msr read 0x610", "msr write 0x610 <- 0x001481D5003880BC"}}),
    [](const testing::TestParamInfo<PowerLimitCase> &p) { return p.param.name; });

}  // namespace
