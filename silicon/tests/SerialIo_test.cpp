// Serial-IO controllers 0:24.1 to 0:24.7 under power-unit profile 8.
#include <gtest/gtest.h>

#include "tests/support/StepRun.h"

namespace {

using silicon_test::Append;
using silicon_test::Format;
using silicon_test::Lines;
using silicon_test::MakeConfig;
using silicon_test::RunStep;

// Expected again for every controller row, so the base is fetched each time and not kept between
// rows.
const char *const PmcBaseRead = "pci read 0:31.0+0x44/32";
// Appears once for a row whose disable bit is clear. When the bit is set, a second read follows as
// part of the read-modify-write that clears it.
const char *const DisableRead = "mmio read 0xFED03034/32";

// Each function gets its own 64 KiB step: function 1 is at 0xFE910000 and function 7 at
// 0xFE970000.
uint32_t Bar0(unsigned function) {
  return 0xFE900000u + function * 0x10000u;
}

Lines Probe(unsigned function) {
  return {Format("pci read 0:24.%u+0x00/32", function)};
}

// Expected only after the ID word has shown a controller to be there.
Lines CommandCheck(unsigned function) {
  return {Format("pci read 0:24.%u+0x04/8", function)};
}

// Order matters. Both BARs are set before command value 6 turns on memory decoding and bus
// mastering, and the register at offset 0x804 can be reached only once the BAR decodes. For
// function 1 the addresses are 0xFE910000, 0xFE918000 and 0xFE910804.
Lines Enable(unsigned function) {
  return {
      Format("pci write 0:24.%u+0x10/32 <- 0x%08X", function, Bar0(function)),
      Format("pci write 0:24.%u+0x14/32 <- 0x%08X", function, Bar0(function) + 0x8000u),
      Format("pci write 0:24.%u+0x04/32 <- 0x00000006", function),
      Format("mmio write 0x%08X/32 <- 0x00000003", Bar0(function) + 0x804u),
  };
}

Lines RunControllers(const sim::Board &board, uint8_t profile, uint8_t profileOff = 0) {
  sim::PlatformConfigFields fields;
  fields.PunitProfile = profile;
  fields.PunitProfileOff = profileOff;
  const sip::PlatformConfig config = MakeConfig(fields);
  return RunStep(board, [&] { sip::EnableSerialIoControllers(&config); }).ops;
}

class OtherProfiles : public testing::TestWithParam<uint8_t> {};

// Values 9 and 0x88 share bits with 8, so they show that the whole profile byte is compared and
// not a part of it.
TEST_P(OtherProfiles, TouchNothingNotEvenThePmc) {
  EXPECT_TRUE(RunControllers(sim::Board{}, GetParam()).empty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, OtherProfiles, testing::Values(0, 1, 3, 9, 0x88));

Lines AllEnabledNoDisableBits() {
  Lines expected;
  for (unsigned f = 1; f <= 7; ++f) {
    Append(expected, {PmcBaseRead, DisableRead});
    Append(expected, Probe(f));
    Append(expected, CommandCheck(f));
    Append(expected, Enable(f));
  }
  return expected;
}

TEST(EnableSerialIoControllers, EnablesAllSevenInRowOrder) {
  EXPECT_EQ(RunControllers(sim::Board{}, 8), AllEnabledNoDisableBits());
}

// Unlike ApplyPunitProfile, which falls back to a single zero write when PunitProfileOff is set,
// this step looks at the profile alone.
TEST(EnableSerialIoControllers, ProfileOffDoesNotStopThem) {
  EXPECT_EQ(RunControllers(sim::Board{}, 8, 1), AllEnabledNoDisableBits());
}

// Function f owns bit 24 + f, so the seed 0xFE000000 holds exactly the bits 25 to 31. The first
// row writes 0xFC000000, and each later row starts from what the one before it left.
TEST(EnableSerialIoControllers, EachRowClearsItsOwnDisableBit) {
  sim::Board board;
  board.pmcFunctionDisable = 0xFE000000;
  Lines expected;
  uint32_t disable = 0xFE000000;
  for (unsigned f = 1; f <= 7; ++f) {
    disable &= ~(1u << (24 + f));
    Append(expected, {PmcBaseRead, DisableRead, DisableRead,
                      Format("mmio write 0xFED03034/32 <- 0x%08X", disable)});
    Append(expected, Probe(f));
    Append(expected, CommandCheck(f));
    Append(expected, Enable(f));
  }
  EXPECT_EQ(RunControllers(board, 8), expected);
  // Checks the test's own arithmetic: the seven rows together must use up the whole seed.
  EXPECT_EQ(disable, 0u);
}

// Bits 0 to 24 belong to none of the seven rows and must stay set. Only function 3 finds its bit,
// 27, and writes 0x01FFFFFF back; the other rows stop at one read.
TEST(EnableSerialIoControllers, LeavesOtherDisableBitsAlone) {
  sim::Board board;
  board.pmcFunctionDisable = 0x01FFFFFF | (1u << 27);  // only row 2's bit among ours
  const Lines ops = RunControllers(board, 8);
  Lines expected;
  for (unsigned f = 1; f <= 7; ++f) {
    Append(expected, {PmcBaseRead, DisableRead});
    if (f == 3) {
      Append(expected, {DisableRead, "mmio write 0xFED03034/32 <- 0x01FFFFFF"});
    }
    Append(expected, Probe(f));
    Append(expected, CommandCheck(f));
    Append(expected, Enable(f));
  }
  EXPECT_EQ(ops, expected);
}

// The two flags describe how far the row gets. Enabling implies probing, so no case sets enabled
// without probed.
struct ControllerCase {
  const char *name;
  sim::SerialIoController controller;
  bool probed;   // the command register is read
  bool enabled;  // BARs, command and the BAR register are written
};

class OneController : public testing::TestWithParam<ControllerCase> {};

// The case's controller sits in row 3 (0:24.4); the rows around it still run.
TEST_P(OneController, DecidesFromIdWordAndCommand) {
  const ControllerCase &c = GetParam();
  sim::Board board;
  // Bit 28 belongs to function 4. It is cleared before the ID is read, so the write is expected
  // even when the controller turns out to be absent.
  board.pmcFunctionDisable = 1u << 28;
  board.serialIo[3] = c.controller;
  Lines expected;
  for (unsigned f = 1; f <= 7; ++f) {
    Append(expected, {PmcBaseRead, DisableRead});
    if (f == 4) {
      Append(expected, {DisableRead, "mmio write 0xFED03034/32 <- 0x00000000"});
    }
    Append(expected, Probe(f));
    if (f != 4 || c.probed) {
      Append(expected, CommandCheck(f));
    }
    if (f != 4 || c.enabled) {
      Append(expected, Enable(f));
    }
  }
  EXPECT_EQ(RunControllers(board, 8), expected);
}

// Only an ID word of all ones counts as absent; 0x0000FFFF is still taken as present. After that,
// command bit 1 decides: 0x02 and 0x06 have it set and the controller is left as it is, while 0x04
// and 0xFD have it clear and are programmed.
INSTANTIATE_TEST_SUITE_P(
    Controllers, OneController,
    testing::Values(
        ControllerCase{"Absent", {false, 0x0F408086, 0x00}, false, false},
        ControllerCase{"AllOnesIdWord", {true, 0xFFFFFFFF, 0x00}, false, false},
        ControllerCase{"VendorAllOnesOnlyIsPresent", {true, 0x0000FFFF, 0x00}, true, true},
        ControllerCase{"AlreadyDecoding", {true, 0x0F408086, 0x02}, true, false},
        ControllerCase{"AlreadyDecodingAndMastering", {true, 0x0F408086, 0x06}, true, false},
        ControllerCase{"MasteringOnly", {true, 0x0F408086, 0x04}, true, true},
        ControllerCase{"OtherCommandBits", {true, 0x0F408086, 0xFD}, true, true}),
    [](const testing::TestParamInfo<ControllerCase> &p) { return p.param.name; });

// The argument is a row counted from 0, not a function number. Rows 0 to 6 cover functions 1 to 7,
// so 7 is the first one past the end and must not even reach the PMC read.
TEST(EnableSerialIoController, RowOutsideTheTableDoesNothing) {
  const auto run = RunStep(sim::Board{}, [] { sip::EnableSerialIoController(7); });
  EXPECT_TRUE(run.ops.empty());
}

}  // namespace
