// Board files: the mistakes people make are reported by file, line and key;
// what is written reads back to the same board, and the same boot.
#include <gtest/gtest.h>

#include <filesystem>

#include "BoardFile.h"
#include "Engine.h"
#include "Scenarios.h"

namespace {

using boardfile::BoardError;
using boardfile::ParseBoard;
using boardfile::WriteBoard;

std::string ErrorOf(const std::string &text) {
  try {
    ParseBoard(text, "bench.toml");
  } catch (const BoardError &e) {
    return e.what();
  }
  return "(no error)";
}

struct Mistake {
  const char *what;
  const char *text;
  const char *message;  // the error starts with this
};

const Mistake Mistakes[] = {
    {"typo'd key", "[soc]\nrevison_id = 0x20\n", "bench.toml:2:1: soc.revison_id: unknown key"},
    {"typo'd section", "name = \"x\"\n\n[sidebnad]\n", "bench.toml:3:"},
    {"string for a number", "[soc]\nrevision_id = \"0x20\"\n",
     "bench.toml:2:15: soc.revision_id: expected an integer, found a string \"0x20\""},
    {"byte out of range", "[soc]\nrevision_id = 0x100\n",
     "bench.toml:2:15: soc.revision_id: value 0x100 is out of range 0..0xFF"},
    {"negative register", "[pmc]\ncommand = -1\n",
     "bench.toml:2:11: pmc.command: value -1 is out of range 0..0xFFFFFFFF"},
    {"timer beyond 24 bits", "[timer]\nstart = 0x1000000\n",
     "bench.toml:2:9: timer.start: value 0x1000000 is out of range 0..0xFFFFFF"},
    {"bad sideband key", "[sideband]\n\"0x04-0x39\" = 1\n",
     "bench.toml:2:1: sideband.\"0x04-0x39\": sideband keys are \"PORT:REGISTER\""},
    {"sideband port too large", "[sideband]\n\"0x104:0x39\" = 1\n",
     "bench.toml:2:1: sideband.\"0x104:0x39\": sideband keys"},
    {"sideband value out of range", "[sideband]\n\"0x04:0x39\" = 0x100000000\n",
     "bench.toml:2:15: sideband.\"0x04:0x39\": value 0x100000000 is out of range"},
    {"unknown key in a sideband entry", "[sideband]\n\"0x04:0x39\" = { value = 1, scipt = [] }\n",
     "bench.toml:2:28: sideband.\"0x04:0x39\".scipt: unknown key"},
    {"config field typo", "[config]\nPunitProfle = 8\n",
     "bench.toml:2:1: config.PunitProfle: unknown key"},
    {"config absent with fields", "[config]\nabsent = true\nPunitProfile = 8\n",
     "bench.toml:2:10: config.absent: absent = true leaves no record"},
    {"boolean as a number", "[cpu]\ninterrupts = 1\n",
     "bench.toml:2:14: cpu.interrupts: expected true or false, found an integer"},
    {"section as a value", "soc = 3\n", "bench.toml:1:7: soc: expected a table, found an integer"},
    {"serial-IO without its function", "[[serial_io]]\npresent = false\n",
     "bench.toml:1:1: serial_io[0].function: missing"},
    {"serial-IO function 0", "[[serial_io]]\nfunction = 0\n",
     "bench.toml:2:12: serial_io[0].function: value 0x0 is out of range"},
    {"root port twice", "[[root_port]]\nfunction = 1\n[[root_port]]\nfunction = 1\n",
     "bench.toml:3:1: root_port[1].function: root port 1 is listed twice"},
    {"device key typo under a bridge",
     "[[root_port]]\n[[root_port.device]]\nclass = 0x0604\n[[root_port.device.device]]\nclas = 1\n",
     "bench.toml:5:1: root_port[0].device[0].device[0].clas: unknown key"},
    {"CMOS index out of range", "[cmos]\n\"0x154\" = 1\n",
     "bench.toml:2:1: cmos.\"0x154\": CMOS keys"},
    {"variable byte too large", "[variable]\nbytes = [0, 256]\n",
     "bench.toml:2:13: variable.bytes: value 0x100 is out of range 0..0xFF"},
    {"unknown base", "base = \"nope\"\n", "bench.toml:1:8: base: no board named \"nope\""},
    {"syntax error", "[soc\nrevision_id = 1\n", "bench.toml:1:"},
    {"non-ASCII byte", "name = \"ok\"\n\xC3\xA9 = 1\n", "bench.toml:2:1: syntax: non-ASCII byte"},
};

TEST(BoardFile, MistakesNameFileLineAndKey) {
  for (const Mistake &m : Mistakes) {
    const std::string error = ErrorOf(m.text);
    EXPECT_EQ(error.rfind(m.message, 0), 0u) << m.what << "\n  got: " << error;
  }
}

TEST(BoardFile, ReadsEveryKind) {
  const sim::Board b = ParseBoard(R"(
name = "every kind"
[soc]
revision_id = 0x9D
[sideband]
"0x14:0x08" = 0x10
"0x04:0x39" = { value = 0x03000000, script = [0x03000000, 0x01000000] }
[punit]
ack_after_polls = -1
[pmc]
bit31_clears_after_reads = 3
[[serial_io]]
function = 3
present = false
[[root_port]]
function = 2
[[root_port.device]]
slot = 1
class = 0x0604
[[root_port.device.device]]
class = 0x0300
[cpu]
msr_610 = "0xFFFFFFFFFFFFF123"
[cmos]
"0x54" = 0xFF
[config]
PunitProfile = 3
[[smram]]
count = 5
[[smram.region]]
start = 0x7B000000
size = 0x400000
state = 0xA
[variable]
absent = true
[faults]
fail_create_hob = [2]
round_hob_lengths = true
)",
                                  "every.toml");
  EXPECT_EQ(b.name, "every kind");
  EXPECT_EQ(b.revisionId, 0x9D);
  EXPECT_EQ(b.sideband.at(sim::SidebandKey(0x14, 0x08)).value, 0x10u);
  EXPECT_EQ(b.sideband.at(sim::SidebandKey(0x04, 0x39)).script,
            (std::vector<uint32_t>{0x03000000, 0x01000000}));
  EXPECT_EQ(b.punitAckAfterPolls, -1);
  EXPECT_EQ(b.pmcBit31ClearsAfterReads, 3);
  EXPECT_FALSE(b.serialIo[2].present);
  EXPECT_TRUE(b.serialIo[1].present);
  EXPECT_FALSE(b.rootPorts[0].present);
  ASSERT_TRUE(b.rootPorts[2].present);
  ASSERT_EQ(b.rootPorts[2].children.size(), 1u);
  EXPECT_EQ(b.rootPorts[2].children[0].device, 1);
  ASSERT_EQ(b.rootPorts[2].children[0].children.size(), 1u);
  EXPECT_EQ(b.rootPorts[2].children[0].children[0].classCode, 0x0300);
  EXPECT_EQ(b.msr610, 0xFFFFFFFFFFFFF123u);
  EXPECT_EQ(b.cmosBank2.at(0x54), 0xFF);
  ASSERT_TRUE(b.platformConfig.has_value());
  EXPECT_EQ(b.platformConfig->PunitProfile, 3);
  ASSERT_EQ(b.smram.size(), 1u);
  EXPECT_EQ(b.smram[0].count, 5u);
  EXPECT_EQ(b.smram[0].regions[0].cpuStart, 0x7B000000u);  // defaults to the start
  EXPECT_FALSE(b.productVariable.has_value());
  EXPECT_EQ(b.faults.failCreateHob, std::vector<unsigned>{2});
  EXPECT_TRUE(b.faults.roundHobLengths);
}

TEST(BoardFile, EmbeddedDefaultIsTheSimulatorsDefaultBoard) {
  EXPECT_EQ(WriteBoard(boardfile::DefaultBoard()), WriteBoard(sim::DefaultBoard()));
}

TEST(BoardFile, BaseBoardIsChangedOnlyWhereTheFileSays) {
  const sim::Board b = ParseBoard("base = \"default\"\n[soc]\nrevision_id = 0x10\n", "b.toml");
  sim::Board expected = sim::DefaultBoard();
  expected.revisionId = 0x10;
  EXPECT_EQ(WriteBoard(b), WriteBoard(expected));
}

// Every scenario written and read back gives the same board and the same boot.
TEST(BoardFile, WrittenScenariosReadBackToTheSameBoot) {
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    const std::string text = WriteBoard(board);
    const sim::Board back = ParseBoard(text, name + ".toml");
    EXPECT_EQ(WriteBoard(back), text) << name;
    const sim::BootResult a = sim::RunHost(board);
    const sim::BootResult b = sim::RunHost(back);
    EXPECT_EQ(sim::FirstDifference(a.trace, b.trace), -1) << name;
    EXPECT_TRUE(a.state == b.state) << name;
  }
}

// Names beyond ASCII come in as escapes and go out as escapes, so a written
// board is still an ASCII board file.
TEST(BoardFile, NonAsciiNamesRoundTripAsEscapes) {
  const sim::Board b = ParseBoard("name = \"caf\\u00E9 \\U0001F600\\u0007\"\n", "n.toml");
  EXPECT_EQ(b.name, "caf\xC3\xA9 \xF0\x9F\x98\x80\x07");
  const std::string text = WriteBoard(b);
  EXPECT_NE(text.find("name = \"caf\\u00E9 \\U0001F600\\u0007\""), std::string::npos) << text;
  EXPECT_EQ(ParseBoard(text, "n.toml").name, b.name);
}

TEST(BoardFile, ExampleBoardsLoad) {
  unsigned count = 0;
  for (const auto &entry : std::filesystem::directory_iterator(SIP_BOARDS_DIR)) {
    if (entry.path().extension() != ".toml") {
      continue;
    }
    ++count;
    EXPECT_NO_THROW(boardfile::LoadBoard(entry.path().string())) << entry.path();
  }
  EXPECT_GE(count, 5u);
  EXPECT_THROW(boardfile::LoadBoard(std::string(SIP_BOARDS_DIR) + "/missing.toml"), BoardError);
}

}  // namespace
