// Board files: the mistakes people make are reported by file, line and key;
// what is written reads back to the same board, and the same boot.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardFile.h"

namespace {

using boardfile::BoardError;
using boardfile::ParseBoard;
using boardfile::WriteBoard;

// Parses the text under the fixed name bench.toml, which is why the messages expected in this file
// begin with that name, and turns the outcome into one string: the message of the BoardError, or
// "(no error)" when the board was accepted. Other exception types are not caught here, so they
// fail the calling test instead of passing for a reported mistake.
std::string ErrorOf(const std::string &text) {
  try {
    ParseBoard(text, "bench.toml");
  } catch (const BoardError &e) {
    return e.what();
  }
  return "(no error)";
}

// One row of the table below. `what` is a label that a failing row prints and is not compared with
// anything; `message` may stop early, leaving the rest of the wording unpinned.
struct Mistake {
  const char *what;
  const char *text;
  const char *message;  // the error starts with this
};

// Positions are line:column, both counted from 1. A mistake in a key points at the key and a bad
// value at the value: in `revision_id = 0x100` the key fills columns 1 to 11, so the value stands
// at 15. An entry that lacks its function, or repeats one, is reported at its table header, hence
// 3:1 for the second [[root_port]]. Nested entries are named by their index from 0, as in
// root_port[0].device[0]. When a message changes its wording or its position, the matching rows
// must change with it.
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
    {"table header without a name", "name = \"x\"\n[\nrevision_id = 1\n",
     "bench.toml:2:2: syntax: a table header needs a name after '['"},
    {"table-array header without a name", "[[ = 1\n",
     "bench.toml:1:4: syntax: a table header needs a name after '['"},
    {"brace where an array needs a value", "[variable]\nbytes = [}\n",
     "bench.toml:2:10: syntax: '}' where an array needs a value or ']' (the '[' at 2:9)"},
    {"brace after a comma and a comment in an array", "a = [1, # one\n}\n",
     "bench.toml:2:1: syntax: '}' where an array needs a value or ']' (the '[' at 1:5)"},
    {"brace of an inline table in an array", "a = [{b = 1}, {c = [}]}]\n",
     "bench.toml:1:21: syntax: '}' where an array needs a value or ']' (the '[' at 1:20)"},
    {"date with a one-digit time", "a = 1979-05-27 0#\n",
     "bench.toml:1:5: syntax: '1979-05-27 0' is no value (a date's time of day is written "
     "HH:MM:SS)"},
    {"date-like value with a one-digit time in an array", "a = [0,4C=-----en 0]\n",
     "bench.toml:1:8: syntax: '4C=-----en 0' is no value"},
    {"date and a 'T' with no time", "[soc]\nrevision_id = 4445-02-02t:\n",
     "bench.toml:2:15: syntax: '4445-02-02t:' is no value"},
    {"a date, a 'T' and a time of day read as such", "[soc]\nrevision_id = 1979-05-27T07:32:00\n",
     "bench.toml:2:15: soc.revision_id: expected an integer, found a date or time"},
    {"date with underscores and a one-digit time", "a = {b=1979-0_5-27 1}\n",
     "bench.toml:1:8: syntax: '1979-0_5-27 1' is no value"},
    {"a date and a time of day read as such", "[soc]\nrevision_id = 1979-05-27 07:32:00\n",
     "bench.toml:2:15: soc.revision_id: expected an integer, found a date or time"},
    {"date with a one-digit time after a comment in an array", "a = [ # dates\n1979-05-27 0]\n",
     "bench.toml:2:1: syntax: '1979-05-27 0' is no value"},
    {"nested array first on a line is no header", "[variable]\nbytes = [\n[\n1]]\n",
     "bench.toml:3:1: variable.bytes"},
    {"non-ASCII key", "name = \"ok\"\n\xC3\xA9 = 1\n",
     "bench.toml:2:1: syntax: non-ASCII byte outside a string (keys are ASCII)"},
    {"non-ASCII byte in a string", "name = \"caf\xC3\xA9\"\n",
     "bench.toml:1:12: syntax: non-ASCII byte in a string (write characters beyond ASCII as "
     "\\uXXXX)"},
    {"non-ASCII after a # inside a string", "name = \"a # \xC3\xA9\"\n",
     "bench.toml:1:13: syntax: non-ASCII byte in a string"},
    {"non-ASCII after an escaped quote", "name = \"a \\\" # \xC3\xA9\"\n",
     "bench.toml:1:16: syntax: non-ASCII byte in a string"},
    {"non-ASCII in a literal string", "name = 'x \xC3\xA9'\n",
     "bench.toml:1:11: syntax: non-ASCII byte in a string"},
    {"non-ASCII after a backslash", "name = \"a\\\xC3\xA9\"\n",
     "bench.toml:1:11: syntax: non-ASCII byte in a string"},
    {"non-ASCII in a multi-line string", "name = \"\"\"\n# \xC3\xA9\"\"\"\n",
     "bench.toml:2:3: syntax: non-ASCII byte in a string"},
    {"CreateHob call 0", "[faults]\nfail_create_hob = [0]\n",
     "bench.toml:2:20: faults.fail_create_hob: call 0: CreateHob calls count from 1"},
    {"serial-IO function 8", "[[serial_io]]\nfunction = 8\n",
     "bench.toml:2:12: serial_io[0].function: value 0x8 is out of range 1..0x7"},
};

// Comments are only text: bytes beyond ASCII in them are accepted, wherever
// the comment stands, and the keys around them still read.
TEST(BoardFile, NonAsciiInCommentsIsAccepted) {
  // The harder texts put something before the comment that could mislead a scan for it: a # inside
  // quotes, or a multi-line string whose last character is itself a quote. In `"""a""""` the
  // string is `a"`; a scan that stopped at the first three closing quotes would take the fourth as
  // opening a new string and refuse the bytes after the # as string content.
  const char *const texts[] = {
      "# caf\xC3\xA9"
      " board\n[soc]\nrevision_id = 0x10\n",
      "[soc] # \xE2\x86\x92 the SoC\nrevision_id = 0x10\n",
      "[soc]\nrevision_id = 0x10 # \xFF not even UTF-8\n",
      "name = \"a # b\" # \xC3\xA9\n[soc]\nrevision_id = 0x10\n",
      "name = '''x\n''' # \xC3\xA9\n[soc]\nrevision_id = 0x10\n",
      "name = \"\"\"a\"\"\"\" # \xC3\xA9 after a string ending in a quote\n[soc]\nrevision_id = "
      "0x10\n",
      "name = '''a'''' # \xC3\xA9\n[soc]\nrevision_id = 0x10\n",
  };
  for (const char *text : texts) {
    EXPECT_EQ(ErrorOf(text), "(no error)") << text;
    // The second parse runs only after a clean first one, so an exception does not end the loop
    // before the remaining texts are tried. Reading back 0x10 shows that the comment did not
    // swallow the key beside or after it.
    if (ErrorOf(text) == "(no error)") {
      EXPECT_EQ(ParseBoard(text, "c.toml").revisionId, 0x10) << text;
    }
  }
}

// The TOML parser steps back over a number it has scanned, and keeps the
// last 128 characters it read: a value beginning with a digit or a sign is
// refused beyond 100 characters, a number of 100 still reads.
TEST(BoardFile, LongNumbersAreRefusedBeforeTheParserStepsBackOverThem) {
  // The value is 1 + 117 + 12 = 130 characters long, counting the space and the two digits after
  // the date, so it passes both the limit of 100 and the 128 characters the parser keeps. The
  // message quotes just the beginning of it.
  const std::string date = "[soc]\nrevision_id = 1" + std::string(117, '_') + "979-05-27 00\n";
  EXPECT_EQ(ErrorOf(date),
            "bench.toml:2:15: syntax: a value of more than 100 characters outside a string, "
            "beginning '1_______________'");
  // The limit holds inside an array and counts the sign: a minus and 101 zeros make 102
  // characters. The column is that of the sign, 8, and not that of the bracket before it.
  EXPECT_EQ(ErrorOf("[cpu]\nmsr = [-" + std::string(101, '0') + "]\n")
                .rfind("bench.toml:2:8: syntax: a value of more than 100 characters", 0),
            0u);
  // 0x, 97 zeros and the 1 make exactly 100 characters, the longest value still accepted. Its
  // numeric value is 1, so the range check for a byte has nothing to refuse either.
  const std::string hundred = "[soc]\nrevision_id = 0x" + std::string(97, '0') + "1\n";
  EXPECT_EQ(ErrorOf(hundred), "(no error)");
}

// A NUL byte is no end of a value for the TOML parser: it reads on over it.
TEST(BoardFile, ANulByteInADateLikeValueIsReadOnOver) {
  using namespace std::string_literals;
  EXPECT_EQ(ErrorOf("a = 4\0=-----en 0#\n"s)
                .rfind("bench.toml:1:5: syntax: '4\\u0000=-----en 0' is no value", 0),
            0u);
}

TEST(BoardFile, MistakesNameFileLineAndKey) {
  for (const Mistake &m : Mistakes) {
    const std::string error = ErrorOf(m.text);
    // rfind with position 0 can match nowhere but at the start, so this is a prefix test. EXPECT
    // lets the loop go on, and one run reports each row that fails.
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
  // The two forms of a sideband entry: a bare number gives the value alone, as for 0x14:0x08
  // above, while an inline table can add a script, whose order is kept.
  EXPECT_EQ(b.sideband.at(sim::SidebandKey(0x04, 0x39)).script,
            (std::vector<uint32_t>{0x03000000, 0x01000000}));
  EXPECT_EQ(b.punitAckAfterPolls, -1);
  EXPECT_EQ(b.pmcBit31ClearsAfterReads, 3);
  // Serial-IO functions count from 1 and the array from 0, so function 3 is element 2. Root ports
  // below are indexed by the function itself: function 2 is element 2. The neighbours are checked
  // too, to show that an entry changes no other one.
  EXPECT_FALSE(b.serialIo[2].present);
  EXPECT_TRUE(b.serialIo[1].present);
  EXPECT_FALSE(b.rootPorts[0].present);
  ASSERT_TRUE(b.rootPorts[2].present);
  ASSERT_EQ(b.rootPorts[2].children.size(), 1u);
  EXPECT_EQ(b.rootPorts[2].children[0].device, 1);
  ASSERT_EQ(b.rootPorts[2].children[0].children.size(), 1u);
  EXPECT_EQ(b.rootPorts[2].children[0].children[0].classCode, 0x0300);
  // The file gives this value as a quoted string because it lies above 0x7FFFFFFFFFFFFFFF, the
  // largest integer of TOML's signed 64-bit range.
  EXPECT_EQ(b.msr610, 0xFFFFFFFFFFFFF123u);
  EXPECT_EQ(b.cmosBank2.at(0x54), 0xFF);
  ASSERT_TRUE(b.platformConfig.has_value());
  EXPECT_EQ(b.platformConfig->PunitProfile, 3);
  ASSERT_EQ(b.smram.size(), 1u);
  // The count is stored as the file gives it, 5, although a single region is listed; it is not
  // corrected to the length of the list.
  EXPECT_EQ(b.smram[0].count, 5u);
  EXPECT_EQ(b.smram[0].regions[0].cpuStart, 0x7B000000u);  // defaults to the start
  EXPECT_FALSE(b.productVariable.has_value());
  EXPECT_EQ(b.faults.failCreateHob, std::vector<unsigned>{2});
  EXPECT_TRUE(b.faults.roundHobLengths);
}

TEST(BoardFile, EmbeddedDefaultIsTheSimulatorsDefaultBoard) {
  // Boards are compared through their written text. One comparison thus covers whatever WriteBoard
  // prints, and a mismatch shows as readable lines, but a field the writer does not print is not
  // compared.
  EXPECT_EQ(WriteBoard(boardfile::EmbeddedDefaultBoard()), WriteBoard(sim::DefaultBoard()));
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
    // Writing again must give the same text, yet that alone would miss a field the writer leaves
    // out, since it would be missing from both texts. Booting the original board and the one read
    // back catches such a loss wherever it alters the trace or the final state. FirstDifference
    // gives -1 when the traces agree.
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
  // Without a minimum count, a directory with no board files in it would let the loop pass without
  // loading anything.
  EXPECT_GE(count, 5u);
  EXPECT_THROW(boardfile::LoadBoard(std::string(SIP_BOARDS_DIR) + "/missing.toml"), BoardError);
}

// A scratch directory for files that name one another.
class BoardFiles : public ::testing::Test {
 protected:
  // The process ID and the test's name go into the path, so tests running at the same time in
  // separate processes do not share a directory. `sub` is made here because opening a file for
  // writing creates no directories.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sip-boardfile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "sub");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string &name, const std::string &text) const {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. The text is therefore on disk before the caller gets the path and loads it.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  static std::string LoadError(const std::string &path) {
    try {
      boardfile::LoadBoard(path);
    } catch (const BoardError &e) {
      return e.what();
    }
    return "(no error)";
  }
  std::filesystem::path dir_;
};

bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

// `base` may name another board file, relative to the file that names it,
// and that one may name another; the chain starts from the innermost.
TEST_F(BoardFiles, BaseNamesAnotherFileRelativeToItself) {
  // `../inner.toml` must be resolved from sub/, the directory of the file that names it. Taken
  // from the directory of outer.toml or from the working directory, it would not lead to the file
  // written below.
  Write("sub/middle.toml", "base = \"../inner.toml\"\n[soc]\nrevision_id = 0x10\n");
  Write("inner.toml", "base = \"strap-3\"\n[timer]\nstep = 4\n");
  const sim::Board b =
      boardfile::LoadBoard(Write("outer.toml", "base = \"sub/middle.toml\"\nname = \"outer\"\n"));
  sim::Board expected;
  for (auto &[name, scenario] : sim::ScenarioBoards()) {
    if (name == "strap-3") {
      expected = scenario;
    }
  }
  // Each of the three files sets a different field over strap-3: the name from outer, the revision
  // from middle, the timer step from inner. A layer that got lost on the way would show in the
  // comparison.
  expected.name = "outer";
  expected.revisionId = 0x10;
  expected.pmTimerStep = 4;
  EXPECT_EQ(WriteBoard(b), WriteBoard(expected));
}

TEST_F(BoardFiles, BaseCyclesAndMissingBasesAreErrors) {
  Write("a.toml", "base = \"sub/b.toml\"\n");
  Write("sub/b.toml", "base = \"../a.toml\"\n");
  // The error stands in the file that closes the loop, sub/b.toml, at its base value, and not in
  // a.toml, from which loading began.
  const std::string cycle = LoadError((dir_ / "a.toml").string());
  EXPECT_TRUE(Has(cycle, "sub/b.toml:1:8: base: \"../a.toml\" leads back to a file that names it"))
      << cycle;
  const std::string self = LoadError(Write("self.toml", "base = \"self.toml\"\n"));
  EXPECT_TRUE(Has(self, "self.toml:1:8: base: \"self.toml\" leads back")) << self;
  const std::string missing = LoadError(Write("m.toml", "\nbase = \"gone.toml\"\n"));
  EXPECT_TRUE(Has(missing, "m.toml:2:8: base: no board named \"gone.toml\"")) << missing;
  EXPECT_TRUE(Has(missing, "gone.toml does not exist")) << missing;
  // Only a regular file: a device could be endless or never answer.
  const std::string device = LoadError(Write("dev.toml", "base = \"/dev/zero\"\n"));
  EXPECT_TRUE(Has(device, "dev.toml:1:8: base: /dev/zero is not a regular file")) << device;
  // Loaded directly, not as a base, the device is read, and the 16 MiB limit is what ends a read
  // that would otherwise never finish.
  EXPECT_EQ(LoadError("/dev/zero"), "/dev/zero: larger than 16 MiB, more than any such file holds");
  // An error inside a base file points into that file.
  Write("bad.toml", "[soc]\nrevison_id = 1\n");
  const std::string inner = LoadError(Write("uses-bad.toml", "base = \"bad.toml\"\n"));
  EXPECT_TRUE(Has(inner, "bad.toml:2:1: soc.revison_id: unknown key")) << inner;
}

// A missing file, a directory and a file that cannot be read each say which.
TEST_F(BoardFiles, UnreadableFilesSayWhy) {
  const std::string missing = (dir_ / "missing.toml").string();
  EXPECT_EQ(LoadError(missing), missing + ": no such file");
  EXPECT_EQ(LoadError(dir_.string()), dir_.string() + ": is a directory, not a file");
  std::string unreadable = Write("locked.toml", "name = \"x\"\n");
  ::chmod(unreadable.c_str(), 0);
  // Root is not held back by permission bits, so mode 0 does not make the file unreadable there;
  // access() tells whether it did for this process.
  if (::access(unreadable.c_str(), R_OK) == 0) {
    unreadable = "/proc/self/mem";  // as root every file opens; this one fails its read
  }
  // The comparison stops after the colon because the system's reason that follows can differ
  // between a file that does not open and one that fails its read.
  EXPECT_EQ(LoadError(unreadable).rfind(unreadable + ": cannot be read: ", 0), 0u)
      << LoadError(unreadable);
}

// Where the module publishes the S3 block: PhysicalStart at the start of the
// S3SmramDescriptorHob's data; 0 when there is none.
uint64_t S3BlockStart(const sim::Board &board) {
  const std::vector<uint8_t> hobs = sim::RunHost(board).state.hobList;
  const auto &guid = sim::S3SmramDescriptorHobGuid;
  // Walks the HOB list: each header holds a 16-bit type and a 16-bit length, low byte first. In a
  // GUID HOB (type 4) the GUID stands at offset 8 and the data at 24, so 32 bytes reach to the end
  // of the 8-byte PhysicalStart. The loop condition keeps these reads inside the list.
  for (size_t at = 0; at + 32 <= hobs.size();) {
    const unsigned type = hobs[at] | hobs[at + 1] << 8;
    const unsigned length = hobs[at + 2] | hobs[at + 3] << 8;
    if (type == 0x0004 && std::equal(guid.begin(), guid.end(), hobs.begin() + at + 8)) {
      uint64_t start = 0;
      // i runs from 7 down to 0, the highest byte first, because the number is stored low byte
      // first: 00 00 10 7B 00 00 00 00 gives 0x7B100000.
      for (size_t i = 8; i-- > 0;) {
        start = start << 8 | hobs[at + 24 + i];
      }
      return start;
    }
    // 0xFFFF marks the end of the list. A length of 0 would leave `at` where it is and loop
    // forever.
    if (type == 0xFFFF || length == 0) {
      break;
    }
    at += length;
  }
  return 0;
}

// The example boards mean what they say: one named after a scenario is that
// scenario, and the SMRAM example's reservation is not the default board's.
TEST(ExampleBoards, MeanWhatTheySay) {
  for (const auto &[name, scenario] : sim::ScenarioBoards()) {
    const std::string path = std::string(SIP_BOARDS_DIR) + "/" + name + ".toml";
    // A scenario without a file of its name is passed over, so this loop does not notice an
    // example that has gone missing.
    if (name != "default" && std::filesystem::exists(path)) {
      EXPECT_EQ(WriteBoard(boardfile::LoadBoard(path)), WriteBoard(scenario)) << path;
    }
  }
  const sim::Board example = boardfile::LoadBoard(SIP_BOARDS_DIR "/smram-example.toml");
  EXPECT_EQ(example.smram.at(0).regions.size(), 3u);
  // The address is taken from the booted HOB list and not from the board, so it shows that the
  // example's reservation reached the module; the default board's block lies 1 MiB lower.
  EXPECT_EQ(S3BlockStart(example), 0x7B100000u);
  EXPECT_EQ(S3BlockStart(sim::DefaultBoard()), 0x7B000000u);
}

// `board --list` describes every scenario, and describes no other.
TEST(ExampleBoards, EveryScenarioHasADescription) {
  std::vector<std::string> names;
  for (const auto &[name, scenario] : sim::ScenarioBoards()) {
    names.push_back(name);
    const char *description = sim::ScenarioDescription(name);
    EXPECT_TRUE(description != nullptr && description[0] != '\0') << name;
  }
  // The vectors must agree in order as well as in content, so a description that is missing, left
  // over or out of the scenarios' order fails here.
  EXPECT_EQ(sim::DescribedScenarios(), names);
}

}  // namespace
