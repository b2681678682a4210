// The simulated SoC's devices: message-bus units behind the host bridge, the
// configuration window and legacy ports, bus routing through bridges, the
// PMC countdowns, the PM timer, and what nobody claims.
#include "sim/Platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/PlatformTestSupport.h"

namespace {

using simtest::Cfg;
using simtest::OpenWindow;
using simtest::SbRead;
using simtest::SbWrite;

constexpr uint8_t Read10 = 0x10, Write11 = 0x11, Read06 = 0x06, Write07 = 0x07;

std::string SbKey(uint8_t port, uint32_t reg) {
  char key[24];
  std::snprintf(key, sizeof key, "sb %02X:%08X", port, reg);
  return key;
}

struct Rig {
  explicit Rig(const sim::Board &b = sim::Board{}) : board(b), platform(board, trace) {}
  sim::Board board;
  sim::Trace trace;
  sim::Platform platform;
  const sim::Access &last() const { return trace.back(); }
};

// --- message bus ---------------------------------------------------------

TEST(Sideband, MessagesReachTheRegisterFileOfTheirPortAndFullRegister) {
  sim::Board board;
  board.sideband[sim::SidebandKey(0x04, 0x165)].value = 0x11111111;
  board.sideband[sim::SidebandKey(0x04, 0x65)].value = 0x22222222;
  Rig r(board);
  OpenWindow(r.platform);

  // The extension register supplies bits 31:8 of the register number.
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x165), 0x11111111u);
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x65), 0x22222222u);

  // Each port has its own file: the same number on another port is another register.
  SbWrite(r.platform, Write11, 0x02, 0x03, 0xA5A5A5A5);
  EXPECT_EQ(SbRead(r.platform, Read10, 0x02, 0x03), 0xA5A5A5A5u);
  EXPECT_EQ(SbRead(r.platform, Read10, 0x00, 0x03), 0u);
  EXPECT_EQ(SbRead(r.platform, Read10, 0x03, 0x03), 0u);

  const sim::RegisterSnapshot s = r.platform.snapshot();
  EXPECT_EQ(s.at("sb 02:00000003"), 0xA5A5A5A5u);
  EXPECT_EQ(s.at("sb 04:00000165"), 0x11111111u);
  EXPECT_EQ(s.at("sb 03:00000027"), 0xE0000001u);  // the window setting went over the bus too
  for (const sim::Access &a : r.trace) {
    EXPECT_EQ(a.flags, 0) << "entry at " << std::hex << a.address;
  }
}

TEST(Sideband, DataWrittenAfterTheControlWordIsNotSent) {
  Rig r;
  OpenWindow(r.platform);
  r.platform.mmioWrite(simtest::SbAddrExt, 4, 0x100);
  r.platform.mmioWrite(simtest::SbControl, 4, simtest::Control(Write07, 0x04, 0x148));
  r.platform.mmioWrite(simtest::SbData, 4, 0x12345678);  // too late: the message already went
  // The unit got what SbData held when the control word went out: the window setting.
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x148), 0xE0000001u);
}

struct OpcodeCase {
  const char *name;
  uint8_t opcode;
  uint8_t port;
  bool claimed;
};

class SidebandOpcodes : public testing::TestWithParam<OpcodeCase> {};

// A unit answers only its own opcodes; anything else is flagged on the
// SbControl write and changes nothing.
TEST_P(SidebandOpcodes, OnlyThePortsOwnOpcodesAreClaimed) {
  const OpcodeCase &c = GetParam();
  sim::Board board;
  board.sideband[sim::SidebandKey(c.port, 0x08)].value = 0x5A5A0000;
  Rig r(board);
  OpenWindow(r.platform);
  SbWrite(r.platform, c.opcode, c.port, 0x08, 0x0000BEEF);
  EXPECT_EQ(r.last().flags, c.claimed ? 0 : sim::FlagUnclaimed);
  const uint32_t expected = c.claimed ? 0x0000BEEFu : 0x5A5A0000u;
  EXPECT_EQ(r.platform.snapshot().at(SbKey(c.port, 0x08)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SidebandOpcodes,
    testing::Values(OpcodeCase{"punit_write", Write07, 0x04, true},
                    OpcodeCase{"punit_with_other_units_opcode", Write11, 0x04, false},
                    OpcodeCase{"port3_write", Write11, 0x03, true},
                    OpcodeCase{"port3_with_punit_opcode", Write07, 0x03, false},
                    OpcodeCase{"port1B_write", Write07, 0x1B, true},
                    OpcodeCase{"read_only_unit_14", Write11, 0x14, false},
                    OpcodeCase{"read_only_unit_1C", Write11, 0x1C, false},
                    OpcodeCase{"port_not_on_the_bus", Write11, 0x05, false}),
    [](const testing::TestParamInfo<OpcodeCase> &param) { return std::string(param.param.name); });

TEST(Sideband, ReadOfAPortNotOnTheBusIsFlaggedAndFloats) {
  Rig r;
  OpenWindow(r.platform);
  EXPECT_EQ(SbRead(r.platform, Read10, 0x33, 0x10), 0xFFFFFFFFu);
  EXPECT_EQ(r.trace[r.trace.size() - 2].flags, sim::FlagUnclaimed);  // the SbControl write
}

TEST(Sideband, ScriptedRegisterReadsItsScriptWhateverIsWritten) {
  sim::Board board;
  board.sideband[sim::SidebandKey(0x04, 0x39)].script = {0x03000000, 0x01000000, 0x00000000};
  Rig r(board);
  OpenWindow(r.platform);
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x39), 0x03000000u);
  SbWrite(r.platform, Write07, 0x04, 0x39, 0xFFFFFFFF);
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x39), 0x01000000u);
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x39), 0x00000000u);
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x39), 0x00000000u);  // the last entry repeats
  // The snapshot shows what a read returns, not what was written.
  EXPECT_EQ(r.platform.snapshot().at("sb 04:00000039"), 0x00000000u);
}

class PunitAcknowledge : public testing::TestWithParam<int64_t> {};

// Bit 8 of register 0x05 comes up from the N-th poll after bits 1:0 were
// written set; the read of a read-modify-write before that write is no poll.
TEST_P(PunitAcknowledge, BitEightAnswersFromTheNthPollAfterTheRequest) {
  const int64_t after = GetParam();
  sim::Board board;
  board.punitAckAfterPolls = after;
  board.sideband[sim::SidebandKey(0x04, 0x05)].value = 0x00000010;
  Rig r(board);
  OpenWindow(r.platform);
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x05), 0x10u);
  SbWrite(r.platform, Write07, 0x04, 0x05, 0x00000011);  // bit 1 only: no request
  EXPECT_EQ(SbRead(r.platform, Read06, 0x04, 0x05) & 0x100, 0u);
  SbWrite(r.platform, Write07, 0x04, 0x05, 0x00000013);
  for (int64_t poll = 1; poll <= 6; ++poll) {
    const uint32_t v = SbRead(r.platform, Read06, 0x04, 0x05);
    const bool acknowledged = after >= 0 && poll >= after;
    EXPECT_EQ(v, acknowledged ? 0x113u : 0x13u) << "poll " << poll;
  }
}

INSTANTIATE_TEST_SUITE_P(Polls, PunitAcknowledge, testing::Values(1, 3, 6, -1));

// --- configuration window and legacy ports ----------------------------------

TEST(ConfigWindow, ClosedUntilTheLegacyWindowWrite) {
  sim::Board board;
  board.revisionId = 0x9C;
  Rig r(board);
  EXPECT_EQ(r.platform.mmioRead(Cfg(0, 31, 0, 0x08), 1), 0xFFu);
  EXPECT_EQ(r.last().flags, sim::FlagWindowClosed);
  r.platform.mmioWrite(simtest::SbAddrExt, 4, 0);
  EXPECT_EQ(r.last().flags, sim::FlagWindowClosed);

  OpenWindow(r.platform);
  for (size_t i = r.trace.size() - 4; i < r.trace.size(); ++i) {
    EXPECT_EQ(r.trace[i].flags, 0);
  }
  EXPECT_EQ(r.platform.mmioRead(Cfg(0, 31, 0, 0x08), 1), 0x9Cu);
  EXPECT_EQ(r.last().flags, 0);
}

TEST(ConfigWindow, AWindowSettingWithoutTheEnableBitLeavesItClosed) {
  Rig r;
  r.platform.ioWrite(0xCF8, 4, 0x800000D4);
  r.platform.ioWrite(0xCFC, 4, 0xE0000000);
  r.platform.ioWrite(0xCF8, 4, 0x800000D0);
  r.platform.ioWrite(0xCFC, 4, 0x110327F0);
  r.platform.mmioRead(Cfg(0, 31, 0, 0x08), 1);
  EXPECT_EQ(r.last().flags, sim::FlagWindowClosed);
}

TEST(LegacyConfig, AddressPortKeepsItsValueAndDataPortsReachTheFunction) {
  sim::Board board;
  board.acpiBaseRegister = 0x1001;
  Rig r(board);
  r.platform.ioWrite(0xCF8, 4, 0x8000F840);
  EXPECT_EQ(r.platform.ioRead(0xCF8, 4), 0x8000F840u);
  EXPECT_EQ(r.platform.ioRead(0xCFC, 2), 0x1001u);
  EXPECT_EQ(r.platform.ioRead(0xCFD, 1), 0x10u);
  r.platform.ioWrite(0xCF8, 4, 0x8000F808);
  EXPECT_EQ(r.platform.ioRead(0xCFC, 1), 0x20u);  // revision ID, window still closed
  for (const sim::Access &a : r.trace) {
    EXPECT_EQ(a.flags, 0);
  }
  r.platform.ioWrite(0xCF8, 4, 0x0000F840);  // enable bit clear: no configuration cycle
  EXPECT_EQ(r.platform.ioRead(0xCFC, 2), 0xFFFFu);
  EXPECT_EQ(r.last().flags, sim::FlagUnclaimed);
}

TEST(ConfigSpace, AnyWidthAtAnyAlignedOffsetSeesTheSameBytes) {
  sim::Board board;
  board.rootPorts[1].present = true;
  board.revisionId = 0x21;
  Rig r(board);
  OpenWindow(r.platform);
  sim::Platform &p = r.platform;
  EXPECT_EQ(p.mmioRead(Cfg(0, 31, 0, 0x08), 4) & 0xFF, 0x21u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x0A), 2), 0x0604u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x0E), 1) & 0x7F, 0x01u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x00), 4), 0x0F488086u);
  p.mmioWrite(Cfg(0, 28, 1, 0x18), 4, 0x00010100);
  p.mmioWrite(Cfg(0, 28, 1, 0x1A), 1, 0xFF);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x18), 4), 0x00FF0100u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x19), 1), 0x01u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x1A), 2), 0x00FFu);
  // Identification registers do not change.
  p.mmioWrite(Cfg(0, 28, 1, 0x00), 2, 0);
  p.mmioWrite(Cfg(0, 28, 1, 0x08), 4, 0);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x00), 2), 0x8086u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 1, 0x0A), 2), 0x0604u);
  // Absent functions read all ones at every width; writes to them go nowhere, unflagged.
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 0, 0x00), 2), 0xFFFFu);
  p.mmioWrite(Cfg(0, 28, 0, 0x18), 4, 0);
  EXPECT_EQ(r.last().flags, 0);
  EXPECT_EQ(p.mmioRead(Cfg(0, 28, 0, 0x18), 4), 0xFFFFFFFFu);
  EXPECT_EQ(p.mmioRead(Cfg(0, 24, 0, 0x00), 4), 0xFFFFFFFFu);
  const sim::RegisterSnapshot s = p.snapshot();
  EXPECT_EQ(s.at("pci 00:1C.1+018"), 0x00FF0100u);
  EXPECT_EQ(s.count("pci 00:1C.0+018"), 0u);
}

TEST(ConfigSpace, BusZeroFunctionsCarryTheBoardsValues) {
  sim::Board board;
  board.igdVendorId = 0x8086;
  board.igdReg50 = 0x0012;
  board.dev3VendorId = 0xFFFF;
  board.dev11VendorId = 0x1234;
  board.hostBridge10C = 0x00040001;
  board.pmcBaseRegister = 0xFED03002;
  Rig r(board);
  OpenWindow(r.platform);
  sim::Platform &p = r.platform;
  EXPECT_EQ(p.mmioRead(Cfg(0, 2, 0, 0x50), 2), 0x0012u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 3, 0, 0x00), 2), 0xFFFFu);
  EXPECT_EQ(p.mmioRead(Cfg(0, 3, 0, 0x2C), 4), 0xFFFFFFFFu);
  EXPECT_EQ(p.mmioRead(Cfg(0, 11, 0, 0x00), 2), 0x1234u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 0, 0, 0x10C), 4), 0x00040001u);
  EXPECT_EQ(p.mmioRead(Cfg(0, 31, 0, 0x44), 4), 0xFED03002u);
  p.mmioWrite(Cfg(0, 11, 0, 0x2C), 4, 0x72708086);
  EXPECT_EQ(p.mmioRead(Cfg(0, 11, 0, 0x2E), 2), 0x7270u);
  EXPECT_EQ(p.snapshot().at("pci 00:0B.0+02C"), 0x72708086u);
}

// --- serial-IO controllers ------------------------------------------------

TEST(SerialIo, ControllerAnswersOnceEnabledAndItsRegisterOnceDecoded) {
  sim::Board board;
  board.pmcFunctionDisable = 0x04000000;  // controller 2 (0:24.2) disabled
  board.serialIo[3].present = false;
  Rig r(board);
  OpenWindow(r.platform);
  sim::Platform &p = r.platform;
  const uint32_t fd = 0xFED03000 + 0x34;

  EXPECT_EQ(p.mmioRead(Cfg(0, 24, 4, 0x00), 4), 0xFFFFFFFFu);  // absent
  EXPECT_EQ(p.mmioRead(Cfg(0, 24, 2, 0x00), 4), 0xFFFFFFFFu);  // disabled in the PMC
  EXPECT_EQ(p.mmioRead(fd, 4), 0x04000000u);
  p.mmioWrite(fd, 4, 0);
  EXPECT_EQ(p.mmioRead(Cfg(0, 24, 2, 0x00), 4), 0x0F408086u);

  const uint32_t reg = 0xFE920000 + 0x804;
  p.mmioRead(reg, 4);
  EXPECT_EQ(r.last().flags, sim::FlagUnclaimed);  // nothing decodes there yet
  p.mmioWrite(Cfg(0, 24, 2, 0x10), 4, 0xFE920000);
  p.mmioWrite(Cfg(0, 24, 2, 0x14), 4, 0xFE928000);
  p.mmioWrite(reg, 4, 3);
  EXPECT_EQ(r.last().flags, sim::FlagUnclaimed);  // BAR set, memory decoding still off
  p.mmioWrite(Cfg(0, 24, 2, 0x04), 4, 0x00000006);
  EXPECT_EQ(p.mmioRead(Cfg(0, 24, 2, 0x04), 4), 0x00000006u);
  p.mmioWrite(reg, 4, 3);
  EXPECT_EQ(r.last().flags, 0);
  EXPECT_EQ(p.mmioRead(reg, 4), 3u);
  EXPECT_EQ(p.snapshot().at("pci 00:18.2 bar0+804"), 3u);
  EXPECT_EQ(p.snapshot().at("pci 00:18.2+010"), 0xFE920000u);
}

// --- bus numbers ------------------------------------------------------------

// Root port 0 -> bridge at 00.0 -> VGA endpoint at 00.0 and a multi-function
// device at 05 with functions 0 and 3. Root port 2 -> one endpoint.
sim::Board Hierarchy() {
  sim::Board board;
  sim::PciFunction vga;
  vga.deviceId = 0x0AAA;
  vga.classCode = 0x0300;
  sim::PciFunction multi0;
  multi0.device = 5;
  multi0.deviceId = 0x0B00;
  multi0.headerType = 0x80;
  sim::PciFunction multi3 = multi0;
  multi3.function = 3;
  multi3.deviceId = 0x0B03;
  sim::PciFunction bridge;
  bridge.deviceId = 0x0BBB;
  bridge.classCode = 0x0604;
  bridge.children = {vga, multi0, multi3};
  board.rootPorts[0].present = true;
  board.rootPorts[0].children = {bridge};
  sim::PciFunction nic;
  nic.deviceId = 0x0CCC;
  nic.classCode = 0x0200;
  board.rootPorts[2].present = true;
  board.rootPorts[2].children = {nic};
  return board;
}

uint32_t Id(sim::Platform &p, uint32_t bus, uint32_t device, uint32_t function) {
  return p.mmioRead(Cfg(bus, device, function, 0x00), 4);
}

TEST(BusRouting, DevicesAnswerOnlyOnTheBusTheirBridgesAreNumberedFor) {
  Rig r(Hierarchy());
  OpenWindow(r.platform);
  sim::Platform &p = r.platform;
  EXPECT_EQ(Id(p, 1, 0, 0), 0xFFFFFFFFu) << "no bus is numbered yet";

  p.mmioWrite(Cfg(0, 28, 0, 0x18), 4, 0x00020100);  // root port 0: buses 1..2
  EXPECT_EQ(Id(p, 1, 0, 0), 0x0BBB8086u);
  EXPECT_EQ(Id(p, 2, 0, 0), 0xFFFFFFFFu) << "the bridge below is not numbered";
  p.mmioWrite(Cfg(1, 0, 0, 0x18), 1, 0x01);
  p.mmioWrite(Cfg(1, 0, 0, 0x19), 1, 0x02);
  p.mmioWrite(Cfg(1, 0, 0, 0x1A), 1, 0x02);
  EXPECT_EQ(Id(p, 2, 0, 0), 0x0AAA8086u);
  EXPECT_EQ(p.mmioRead(Cfg(2, 0, 0, 0x0A), 2), 0x0300u);
  EXPECT_EQ(Id(p, 2, 5, 0), 0x0B008086u);
  EXPECT_EQ(Id(p, 2, 5, 3), 0x0B038086u);
  EXPECT_EQ(Id(p, 2, 5, 2), 0xFFFFFFFFu) << "function not listed";
  EXPECT_EQ(Id(p, 1, 5, 0), 0xFFFFFFFFu) << "the device sits on bus 2, not 1";

  p.mmioWrite(Cfg(0, 28, 2, 0x18), 4, 0x00030300);  // root port 2: bus 3
  EXPECT_EQ(Id(p, 3, 0, 0), 0x0CCC8086u);
  EXPECT_EQ(Id(p, 4, 0, 0), 0xFFFFFFFFu);

  // Snapshot keys follow the topology, not the bus numbers of the moment.
  const sim::RegisterSnapshot s = p.snapshot();
  EXPECT_EQ(s.at("pci 00:1C.0/00.0+018"), 0x00020201u);
  EXPECT_EQ(s.at("pci 00:1C.0/00.0/05.3+000"), 0x0B038086u);
  EXPECT_EQ(s.at("pci 00:1C.2/00.0+000"), 0x0CCC8086u);

  // The walk pokes a freshly numbered bus with a write of 0 to offset 0.
  p.mmioWrite(Cfg(2, 0, 0, 0x00), 2, 0);
  EXPECT_EQ(r.last().flags, 0);
  EXPECT_EQ(Id(p, 2, 0, 0), 0x0AAA8086u);
}

struct WrongNumbering {
  const char *name;
  uint32_t rootPortWord;  // root port 0 offset 0x18
  uint8_t bridgeSecondary, bridgeSubordinate;
  uint32_t vgaBus;  // where a walk with this numbering would look for the VGA device
};

class BusRoutingWrong : public testing::TestWithParam<WrongNumbering> {};

// A walk that numbers the hierarchy wrongly sees nothing where it looks.
TEST_P(BusRoutingWrong, SeesNoDevice) {
  const WrongNumbering &c = GetParam();
  Rig r(Hierarchy());
  OpenWindow(r.platform);
  sim::Platform &p = r.platform;
  p.mmioWrite(Cfg(0, 28, 0, 0x18), 4, c.rootPortWord);
  const uint8_t rpSecondary = static_cast<uint8_t>(c.rootPortWord >> 8);
  p.mmioWrite(Cfg(rpSecondary, 0, 0, 0x19), 1, c.bridgeSecondary);
  p.mmioWrite(Cfg(rpSecondary, 0, 0, 0x1A), 1, c.bridgeSubordinate);
  EXPECT_EQ(Id(p, c.vgaBus, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(p.mmioRead(Cfg(c.vgaBus, 0, 0, 0x0A), 2), 0xFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusRoutingWrong,
    testing::Values(
        // Root port subordinate left at its secondary: bus 2 is never forwarded.
        WrongNumbering{"root_port_subordinate_too_low", 0x00010100, 2, 2, 2},
        // Bridge numbered 3, walk looks on 2.
        WrongNumbering{"bridge_numbered_elsewhere", 0x00030100, 3, 3, 2},
        // Bridge subordinate below its secondary: a range that holds nothing.
        WrongNumbering{"bridge_range_empty", 0x00030100, 3, 2, 3},
        // Bridge secondary equal to its own bus: it forwards nothing.
        WrongNumbering{"bridge_secondary_is_own_bus", 0x00030100, 1, 3, 2}),
    [](const testing::TestParamInfo<WrongNumbering> &param) {
      return std::string(param.param.name);
    });

TEST(BusRouting, ClearingTheRootPortHidesEverythingBelowIt) {
  Rig r(Hierarchy());
  OpenWindow(r.platform);
  sim::Platform &p = r.platform;
  p.mmioWrite(Cfg(0, 28, 0, 0x18), 4, 0x00020100);
  p.mmioWrite(Cfg(1, 0, 0, 0x18), 4, 0x00020201);  // the bridge's word, written whole
  EXPECT_EQ(Id(p, 2, 0, 0), 0x0AAA8086u);
  p.mmioWrite(Cfg(0, 28, 0, 0x18), 4, 0);
  EXPECT_EQ(Id(p, 1, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Id(p, 2, 0, 0), 0xFFFFFFFFu);
}

// --- PMC ----------------------------------------------------------------------

constexpr uint32_t PmcCommand = 0xFED03000 + 0xEC;

class PmcBusy : public testing::TestWithParam<int64_t> {};

TEST_P(PmcBusy, BitThirtyOneReadsSetForTheFirstReads) {
  sim::Board board;
  board.pmcBit31ClearsAfterReads = GetParam();
  board.pmcCommand = 0x00000100;
  Rig r(board);
  for (int64_t read = 0; read < 6; ++read) {
    const bool busy = GetParam() < 0 || read < GetParam();
    // A 16-bit read sees only the low half and is not counted.
    EXPECT_EQ(r.platform.mmioRead(PmcCommand, 2), 0x0100u);
    EXPECT_EQ(r.platform.mmioRead(PmcCommand, 4), busy ? 0x80000100u : 0x00000100u)
        << "read " << read;
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, PmcBusy, testing::Values(0, 1, 4, -1));

class PmcStart : public testing::TestWithParam<int64_t> {};

TEST_P(PmcStart, BitFifteenClearsAfterTheGivenReads) {
  sim::Board board;
  board.pmcBit15ClearsAfterReads = GetParam();
  Rig r(board);
  EXPECT_EQ(r.platform.mmioRead(PmcCommand, 4), 0u);
  r.platform.mmioWrite(PmcCommand, 2, 0x8010);
  for (int64_t read = 0; read < 6; ++read) {
    const bool running = GetParam() < 0 || read < GetParam();
    EXPECT_EQ(r.platform.mmioRead(PmcCommand, 4), running ? 0x8010u : 0x0010u) << "read " << read;
  }
  EXPECT_EQ(r.platform.snapshot().at("pmc +0EC"), GetParam() < 0 ? 0x8010u : 0x0010u);
}

INSTANTIATE_TEST_SUITE_P(Reads, PmcStart, testing::Values(0, 1, 3, -1));

TEST(Pmc, BlockFollowsTheBaseRegisterAndOtherOffsetsAreUnclaimed) {
  sim::Board board;
  board.pmcBaseRegister = 0xFED0A1FF;  // bits 8:0 are not part of the base
  board.pmcFunctionDisable = 0x12345678;
  Rig r(board);
  EXPECT_EQ(r.platform.mmioRead(0xFED0A034, 4), 0x12345678u);
  EXPECT_EQ(r.platform.mmioRead(0xFED0A036, 2), 0x1234u);
  r.platform.mmioRead(0xFED0A038, 4);
  EXPECT_EQ(r.last().flags, sim::FlagUnclaimed);
  r.platform.mmioRead(0xFED03034, 4);
  EXPECT_EQ(r.last().flags, sim::FlagUnclaimed);
}

// --- PM timer -------------------------------------------------------------------

TEST(PmTimer, CountsOnEveryReadOfEitherPortAndWrapsAt24Bits) {
  sim::Board board;
  board.pmTimerStart = 0xFFFFE0;
  board.pmTimerStep = 0x10;
  board.acpiBaseRegister = 0x1001;  // timer also at 0x1008
  Rig r(board);
  EXPECT_EQ(r.platform.ioRead(0x408, 4), 0xFFFFE0u);
  EXPECT_EQ(r.platform.ioRead(0x1008, 4), 0xFFFFF0u);
  EXPECT_EQ(r.platform.ioRead(0x408, 4), 0x000000u);
  EXPECT_EQ(r.platform.ioRead(0x1008, 4), 0x000010u);
  for (const sim::Access &a : r.trace) {
    EXPECT_EQ(a.flags, 0);
  }
  r.platform.ioRead(0x0408 + 0x10, 4);
  EXPECT_EQ(r.last().flags, sim::FlagUnclaimed);
}

TEST(PmTimer, HighByteAndFilterDoNotStopTheCount) {
  sim::Board board;
  board.pmTimerStart = 5;
  board.pmTimerStep = 1;
  board.pmTimerHighByte = 0xFF;
  Rig r(board);
  EXPECT_EQ(r.platform.ioRead(0x408, 4), 0xFF000005u);
  r.platform.readFilter = [](const sim::Access &, uint64_t) { return uint64_t{0x42}; };
  EXPECT_EQ(r.platform.ioRead(0x408, 4), 0x42u);
  EXPECT_EQ(r.trace.back().value, 0x42u);  // the trace holds what the module saw
  r.platform.readFilter = nullptr;
  EXPECT_EQ(r.platform.ioRead(0x408, 4), 0xFF000007u);
}

// --- CMOS, MSR, processor, unclaimed ----------------------------------------

TEST(Cmos, BankTwoThroughIndexAndDataPorts) {
  sim::Board board;
  board.cmosBank2[0x54] = 0x81;
  Rig r(board);
  r.platform.ioWrite(0x72, 1, 0x54);
  EXPECT_EQ(r.platform.ioRead(0x73, 1), 0x81u);
  r.platform.ioWrite(0x73, 1, 0x82);
  r.platform.ioWrite(0x72, 1, 0x55);
  EXPECT_EQ(r.platform.ioRead(0x73, 1), 0x00u);
  EXPECT_EQ(r.platform.snapshot().at("cmos2 54"), 0x82u);
}

struct UnclaimedCase {
  const char *name;
  void (*access)(sim::Platform &);
};

class Unclaimed : public testing::TestWithParam<UnclaimedCase> {};

// Nothing is silently absorbed: an access no device claims is flagged and a
// read of it returns all ones.
TEST_P(Unclaimed, IsFlagged) {
  Rig r;
  OpenWindow(r.platform);
  GetParam().access(r.platform);
  EXPECT_EQ(r.last().flags, sim::FlagUnclaimed);
  if (r.last().kind == sim::Kind::MmioRead || r.last().kind == sim::Kind::IoRead ||
      r.last().kind == sim::Kind::MsrRead) {
    const uint64_t ones =
        r.last().width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * r.last().width)) - 1;
    EXPECT_EQ(r.last().value, ones);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unclaimed,
    testing::Values(
        UnclaimedCase{"mmio_read", [](sim::Platform &p) { p.mmioRead(0xFED00000, 4); }},
        UnclaimedCase{"mmio_write_low_memory", [](sim::Platform &p) { p.mmioWrite(0x1000, 4, 1); }},
        UnclaimedCase{"gpio_page_neighbour", [](sim::Platform &p) { p.mmioRead(0xFED86000, 4); }},
        UnclaimedCase{"misaligned_window_read",
                      [](sim::Platform &p) { p.mmioRead(Cfg(0, 31, 0, 0x41), 2); }},
        UnclaimedCase{"io_port_80", [](sim::Platform &p) { p.ioWrite(0x80, 1, 0x12); }},
        UnclaimedCase{"cmos_bank1", [](sim::Platform &p) { p.ioRead(0x71, 1); }},
        UnclaimedCase{"timer_write", [](sim::Platform &p) { p.ioWrite(0x408, 4, 0); }},
        UnclaimedCase{"other_msr_read", [](sim::Platform &p) { p.msrRead(0x1A0); }},
        UnclaimedCase{"other_msr_write", [](sim::Platform &p) { p.msrWrite(0x611, 1); }}),
    [](const testing::TestParamInfo<UnclaimedCase> &param) {
      return std::string(param.param.name);
    });

TEST(Processor, MsrInterruptFlagIdtAndStepsAreRecorded) {
  sim::Board board;
  board.msr610 = 0x00148271000281D4;
  board.interruptsEnabled = true;
  Rig r(board);
  sim::Platform &p = r.platform;
  EXPECT_EQ(p.msrRead(0x610), 0x00148271000281D4u);
  p.msrWrite(0x610, 0x001481D5003880BC);
  p.interruptsOff();
  p.interruptsOff();
  p.interruptsOn();
  p.recordIdtRead(0x401000);
  p.recordStep(static_cast<uint32_t>(sim::Step::RouteLegacyVga));
  ASSERT_EQ(r.trace.size(), 7u);
  EXPECT_EQ(r.trace[2].kind, sim::Kind::InterruptsOff);
  EXPECT_EQ(r.trace[2].value, 1u);
  EXPECT_EQ(r.trace[3].value, 0u);
  EXPECT_EQ(r.trace[5].value, 0x401000u);
  EXPECT_EQ(r.trace[6].address, static_cast<uint32_t>(sim::Step::RouteLegacyVga));
  EXPECT_TRUE(p.interruptsEnabled());
  EXPECT_EQ(p.accessCount(), 2u);  // only the MSR accesses are hardware accesses
  const sim::RegisterSnapshot s = p.snapshot();
  EXPECT_EQ(s.at("msr 00000610"), 0x001481D5003880BCu);
  EXPECT_EQ(s.at("cpu IF"), 1u);
}

// A limit of N lets N accesses happen; the next is refused before any
// device sees it, and is not traced.
TEST(Limits, TheAccessAfterTheLimitIsRefused) {
  Rig r;
  r.platform.setAccessLimit(2);
  r.platform.ioWrite(0x72, 1, 0x54);
  r.platform.ioWrite(0x73, 1, 0x11);
  EXPECT_FALSE(r.platform.overrun());
  EXPECT_EQ(r.trace.size(), 2u);
  r.platform.ioWrite(0x73, 1, 0x22);
  EXPECT_TRUE(r.platform.overrun());
  EXPECT_EQ(r.platform.ioRead(0x73, 1), 0xFFu);
  EXPECT_EQ(r.platform.mmioRead(0xFED85428, 4), 0xFFFFFFFFu);
  EXPECT_EQ(r.platform.msrRead(0x610), ~uint64_t{0});
  r.platform.msrWrite(0x610, 1);
  EXPECT_EQ(r.platform.accessCount(), 2u);
  EXPECT_EQ(r.trace.size(), 2u);
  EXPECT_EQ(r.platform.snapshot().at("cmos2 54"), 0x11u);  // the refused write changed nothing
  EXPECT_EQ(r.platform.snapshot().at("msr 00000610"), 0u);
  EXPECT_EQ(sim::AccessLimitText(r.platform), "stopped after 2 hardware accesses (limit 2)");
}

TEST(ReadFilter, SeesTheEntryAndReplacesWhatIsRead) {
  sim::Board board;
  board.revisionId = 0x10;
  Rig r(board);
  OpenWindow(r.platform);
  std::vector<uint32_t> seen;
  r.platform.readFilter = [&seen](const sim::Access &a, uint64_t model) {
    seen.push_back(a.address);
    return a.address == Cfg(0, 31, 0, 0x08) ? model + 0x10 : model;
  };
  EXPECT_EQ(r.platform.mmioRead(Cfg(0, 31, 0, 0x08), 1), 0x20u);
  EXPECT_EQ(r.last().value, 0x20u);
  r.platform.mmioWrite(0xFED85000, 4, 1);  // writes are not filtered
  EXPECT_EQ(seen, std::vector<uint32_t>{Cfg(0, 31, 0, 0x08)});
}

TEST(Gpio, PadWordsKeepTheirValuesAndShowInTheSnapshot) {
  Rig r;
  r.platform.mmioWrite(0xFED85428, 4, 0x00C10300);
  EXPECT_EQ(r.platform.mmioRead(0xFED85428, 4), 0x00C10300u);
  EXPECT_EQ(r.last().flags, 0);
  const sim::RegisterSnapshot s = r.platform.snapshot();
  EXPECT_EQ(s.at("mmio FED85428"), 0x00C10300u);
  EXPECT_EQ(s.at("mmio FED85020"), 0u);  // untouched pad words are named too
}

// --- snapshots -------------------------------------------------------------

// The names a snapshot holds change with the register set: the platforms of
// one thread share name tables, so a table kept from another board or from
// before a register appeared would name values wrongly.
TEST(Snapshot, NamesFollowTheRegisterSetAcrossPlatformsOfOneThread) {
  Rig flat;
  Rig tree(Hierarchy());
  const sim::RegisterSnapshot first = flat.platform.snapshot();
  const sim::RegisterSnapshot branched = tree.platform.snapshot();
  EXPECT_EQ(first.count("pci 00:1C.0/00.0+000"), 0u);
  EXPECT_EQ(branched.at("pci 00:1C.0/00.0+000"), 0x0BBB8086u);
  EXPECT_EQ(branched.at("pci 00:1C.2/00.0+000"), 0x0CCC8086u);
  EXPECT_NE(first, branched);

  // A GPIO word outside the pad groups is named while it holds anything.
  flat.platform.mmioWrite(0xFED85800, 4, 0x5A);
  const sim::RegisterSnapshot written = flat.platform.snapshot();
  EXPECT_EQ(written.at("mmio FED85800"), 0x5Au);
  EXPECT_EQ(written.size(), first.size() + 1);
  flat.platform.mmioWrite(0xFED85800, 4, 0);
  EXPECT_EQ(flat.platform.snapshot(), first);

  // A sideband register the module touched is named from then on.
  OpenWindow(flat.platform);
  SbWrite(flat.platform, Write11, 0x02, 0x77, 0x1234);
  const sim::RegisterSnapshot touched = flat.platform.snapshot();
  EXPECT_EQ(touched.at(SbKey(0x02, 0x77)), 0x1234u);
  EXPECT_EQ(first.count(SbKey(0x02, 0x77)), 0u);
  EXPECT_EQ(tree.platform.snapshot(), branched);
}

struct PeekCase {
  const char *name;
  std::function<void(sim::Board &)> board;
  const char *key;
  std::function<void(sim::Platform &)> start;  // what the module does before it polls
  std::function<uint32_t(sim::Platform &)> read;
};

class SnapshotPeek : public testing::TestWithParam<PeekCase> {};

// Where a register reads back otherwise than it was written, a snapshot
// holds what the next read returns, and taking it is no read: nothing is
// traced, no script advances, no poll is counted (a platform that takes no
// snapshots reads the same values).
TEST_P(SnapshotPeek, HoldsWhatTheNextReadReturnsWithoutReading) {
  const PeekCase &c = GetParam();
  sim::Board board;
  c.board(board);
  Rig peeked(board), plain(board);
  for (Rig *r : {&peeked, &plain}) {
    OpenWindow(r->platform);
    c.start(r->platform);
  }
  for (int read = 0; read < 6; ++read) {
    const size_t entries = peeked.trace.size();
    const uint64_t shown = peeked.platform.snapshot().at(c.key);
    EXPECT_EQ(peeked.platform.snapshot().at(c.key), shown);
    EXPECT_EQ(peeked.trace.size(), entries);
    const uint32_t value = c.read(peeked.platform);
    EXPECT_EQ(shown, value) << "read " << read;
    EXPECT_EQ(c.read(plain.platform), value) << "read " << read;
  }
}

constexpr uint32_t PmcCommandRegister = 0xFED03000 + 0xEC;

INSTANTIATE_TEST_SUITE_P(
    Registers, SnapshotPeek,
    testing::Values(PeekCase{"ScriptedSidebandRead",
                             [](sim::Board &b) {
                               b.sideband[sim::SidebandKey(0x04, 0x39)].script = {
                                   0x03000000, 0x01000000, 0x00000000};
                             },
                             "sb 04:00000039",
                             [](sim::Platform &p) { SbWrite(p, Write07, 0x04, 0x39, 0xFFFFFFFF); },
                             [](sim::Platform &p) { return SbRead(p, Read06, 0x04, 0x39); }},
                    PeekCase{"PunitAcknowledge", [](sim::Board &b) { b.punitAckAfterPolls = 3; },
                             "sb 04:00000005",
                             [](sim::Platform &p) { SbWrite(p, Write07, 0x04, 0x05, 0x00000003); },
                             [](sim::Platform &p) { return SbRead(p, Read06, 0x04, 0x05); }},
                    PeekCase{"PmcBusyBit", [](sim::Board &b) { b.pmcBit31ClearsAfterReads = 2; },
                             "pmc +0EC", [](sim::Platform &) {},
                             [](sim::Platform &p) { return p.mmioRead(PmcCommandRegister, 4); }},
                    PeekCase{"PmcCommandBitFifteen",
                             [](sim::Board &b) { b.pmcBit15ClearsAfterReads = 2; }, "pmc +0EC",
                             [](sim::Platform &p) { p.mmioWrite(PmcCommandRegister, 2, 0x8010); },
                             [](sim::Platform &p) { return p.mmioRead(PmcCommandRegister, 4); }}),
    [](const testing::TestParamInfo<PeekCase> &p) { return std::string(p.param.name); });

TEST(Snapshot, ReadsLikeASortedMapOfItsNames) {
  Rig r(Hierarchy());
  r.platform.mmioWrite(0xFED85428, 4, 0x00C10300);
  const sim::RegisterSnapshot s = r.platform.snapshot();
  std::map<std::string, uint64_t> named;
  std::string previous;
  for (const auto &[name, value] : s) {
    EXPECT_LT(previous, name);
    previous = name;
    named.emplace(name, value);
    EXPECT_EQ(s.at(name), value);
    EXPECT_EQ(s.find(name)->first, name);
  }
  EXPECT_EQ(named.size(), s.size());
  EXPECT_EQ(sim::RegisterSnapshot(named), s);
  named["mmio FED85428"] = 0;
  EXPECT_NE(sim::RegisterSnapshot(named), s) << "equality compares every value";
  EXPECT_EQ(s.find("mmio FED85429"), s.end());
  EXPECT_THROW(s.at("mmio FED85429"), std::out_of_range);
}

}  // namespace
