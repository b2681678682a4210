// Register order and control words of the sideband operations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Sideband.h"
#include "sim/Board.h"
#include "sim/HostEngine.h"
#include "tests/support/RawAccess.h"

namespace {

using Lines = std::vector<std::string>;

// The window must be open before sideband messages reach the units.
void OpenWindow() {
  // This write goes through ports 0xCF8 and 0xCFC, so it does not depend on the memory window at
  // 0xE0000000 that the other operations use.
  sip::SidebandWriteLegacy(sip::SidebandPortWindow, 0x27, 0xE0000001);
}

// The operation is stored as a callable because it has to run inside the test body, after the
// session exists and the window is open.
struct SidebandCase {
  const char *name;
  std::function<void()> run;
  Lines accesses;
};

class SidebandOrder : public testing::TestWithParam<SidebandCase> {};

TEST_P(SidebandOrder, IssuesExactlyTheseAccesses) {
  sim::HostSession session(sim::Board{});
  OpenWindow();
  // Marking the trace position here leaves the four port writes of OpenWindow out of the
  // comparison. The whole list is compared, so an extra, missing or reordered access fails the
  // case.
  const size_t from = session.trace().size();
  GetParam().run();
  EXPECT_EQ(sip_test::RawAccesses(session.trace(), from), GetParam().accesses);
}

// A control word holds opcode, port, low register byte and 0xF0. Register 0x165 on port 0x04 is
// split into 0x100 for 0xD8 and 0x65 in the word 060465F0; 0xFF and 0x100 test the edge of that
// split. Reads expect opcode 06, or 10 for ports 0x14 and 0x1C; writes expect 07, or 11 for port
// 0x02 and the window port. The control word follows the extension and data writes, and a read
// fetches 0xD4 after it. Modify is a full read followed by a full write, hence two clears of 0xDC.
INSTANTIATE_TEST_SUITE_P(
    Operations, SidebandOrder,
    testing::Values(
        SidebandCase{"ReadPunitHighRegister",
                     [] { sip::SidebandRead(sip::SidebandPortPunit, 0x165); },
                     {"w32 E00000D8 00000100", "w32 E00000D0 060465F0", "r32 E00000D4"}},
        SidebandCase{"ReadLastLowRegister",
                     [] { sip::SidebandRead(sip::SidebandPortPunit, 0xFF); },
                     {"w32 E00000D8 00000000", "w32 E00000D0 0604FFF0", "r32 E00000D4"}},
        SidebandCase{"ReadFirstHighRegister",
                     [] { sip::SidebandRead(sip::SidebandPortPunit, 0x100); },
                     {"w32 E00000D8 00000100", "w32 E00000D0 060400F0", "r32 E00000D4"}},
        SidebandCase{"ReadOnlyPort14UsesOpcode10",
                     [] { sip::SidebandRead(sip::SidebandPortStrap, 0x08); },
                     {"w32 E00000D8 00000000", "w32 E00000D0 101408F0", "r32 E00000D4"}},
        SidebandCase{"ReadOnlyPort1CUsesOpcode10",
                     [] { sip::SidebandRead(sip::SidebandPort1C, 0xFC); },
                     {"w32 E00000D8 00000000", "w32 E00000D0 101CFCF0", "r32 E00000D4"}},
        SidebandCase{"WriteWithExt2ClearsItFirst",
                     [] { sip::SidebandWrite(sip::SidebandPortPunit, 0x148, 0xCAFE0001, true); },
                     {"w32 E00000DC 00000000", "w32 E00000D8 00000100", "w32 E00000D4 CAFE0001",
                      "w32 E00000D0 070448F0"}},
        SidebandCase{"WriteOfPort02",
                     [] { sip::SidebandWrite(sip::SidebandPort02, 0x03, 0x12345678); },
                     {"w32 E00000D8 00000000", "w32 E00000D4 12345678", "w32 E00000D0 110203F0"}},
        SidebandCase{
            "ModifyWithExt2ClearsItTwice",
            [] { sip::SidebandModify(sip::SidebandPort1B, 0x04, 0x0000000F, 0x0000AA00, true); },
            {"w32 E00000DC 00000000", "w32 E00000D8 00000000", "w32 E00000D0 061B04F0",
             "r32 E00000D4", "w32 E00000DC 00000000", "w32 E00000D8 00000000",
             "w32 E00000D4 0000AA00", "w32 E00000D0 071B04F0"}},
        SidebandCase{"LegacyWriteUsesOnlyTheConfigurationPorts",
                     [] { sip::SidebandWriteLegacy(sip::SidebandPortWindow, 0x27, 0xE0000001); },
                     {"out32 0CF8 800000D4", "out32 0CFC E0000001", "out32 0CF8 800000D0",
                      "out32 0CFC 110327F0"}}),
    [](const testing::TestParamInfo<SidebandCase> &p) { return p.param.name; });

// The expected result is (before & ~clearMask) | setMask.
struct ModifyCase {
  uint32_t before;
  uint32_t clearMask;
  uint32_t setMask;
  uint32_t after;
};

class SidebandModifyValue : public testing::TestWithParam<ModifyCase> {};

// The clear comes before the set, so a bit in both masks ends up set.
TEST_P(SidebandModifyValue, WritesClearedThenSetValue) {
  const ModifyCase &c = GetParam();
  sim::Board board;
  // The unit's register is seeded before the session is built from the board. The key pairs port
  // 0x1B with register 0x04, the same target that SidebandModify is given below.
  board.sideband[sim::SidebandKey(0x1B, 0x04)].value = c.before;
  sim::HostSession session(board);
  OpenWindow();
  const size_t from = session.trace().size();
  sip::SidebandModify(sip::SidebandPort1B, 0x04, c.clearMask, c.setMask, true);
  const Lines accesses = sip_test::RawAccesses(session.trace(), from);
  // With clearExt2 set, the read and the write take four accesses each. The assertion also guards
  // the index used below: entry 6 is the write's data word, after its 0xDC and 0xD8 writes and
  // before the control word.
  ASSERT_EQ(accesses.size(), 8u);
  char expected[32];
  // The text must match the trace format exactly, so the value is padded to eight uppercase hex
  // digits. It takes 21 characters and a terminator, which fits the buffer.
  std::snprintf(expected, sizeof expected, "w32 E00000D4 %08X", c.after);
  EXPECT_EQ(accesses[6], expected);
  // Reading back shows that the value reached the unit and not just the data register. The access
  // list was taken earlier, so this read does not disturb its count of eight.
  EXPECT_EQ(sip::SidebandRead(sip::SidebandPort1B, 0x04), c.after);
}

// For 0x1234567F, clearing 0x0F gives 0x12345670 and setting 0xAA00 gives 0x1234FE70, with the
// bits outside both masks kept. In the last row bit 7 is only cleared while bit 0 is in both
// masks, so 0xFF becomes 0x7E and then 0x7F.
INSTANTIATE_TEST_SUITE_P(Values, SidebandModifyValue,
                         testing::Values(ModifyCase{0xFFFFFFFF, 0x0F, 0xAA00, 0xFFFFFFF0},
                                         ModifyCase{0x00000000, 0x0F, 0xAA00, 0x0000AA00},
                                         ModifyCase{0x1234567F, 0x0F, 0xAA00, 0x1234FE70},
                                         ModifyCase{0x000000FF, 0x81, 0x01, 0x0000007F}));

// Register 0x165 needs the extension word, so this covers the returned data for a register above
// 0xFF. The second read must give the written value, which shows that the write replaces the
// seeded word whole and that the read fetches it again.
TEST(Sideband, ReadReturnsTheUnitsValue) {
  sim::Board board;
  board.sideband[sim::SidebandKey(0x04, 0x165)].value = 0x89ABCDEF;
  sim::HostSession session(board);
  OpenWindow();
  EXPECT_EQ(sip::SidebandRead(sip::SidebandPortPunit, 0x165), 0x89ABCDEFu);
  sip::SidebandWrite(sip::SidebandPortPunit, 0x165, 0x00000001);
  EXPECT_EQ(sip::SidebandRead(sip::SidebandPortPunit, 0x165), 0x00000001u);
}

}  // namespace
