// The built siliconinit run as a user runs it: output and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace {

// What one command left behind. Shell fills in the three fields together, and they are plain
// copies, so an Outcome stays valid after the capture files are overwritten by the next command.
// The code stays -1 when the command did not exit normally, a value that equals none of the exit
// codes the tests expect.
struct Outcome {
  int code = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// Reads the whole file through stream-buffer iterators, so no whitespace is skipped and NUL bytes
// survive, which the tests on binary images need. A file that cannot be opened gives an empty
// string, not an error, so a test comparing two files must also check that one of them is not
// empty.
std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture that gives each test a scratch directory of its own. Boards, saved boots, pages and the
// two capture files live there, so a test names its files freely and needs no cleanup code. The
// helpers are const: running a command changes files on disk, not the fixture.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps apart test programs that run at the same time, and the test name keeps
    // apart the tests within one program. With process ID 4242, RawPrintsOneEntryALine works in
    // "siliconinit-cli-4242-RawPrintsOneEntryALine". These paths are put unquoted into shell
    // lines, so the temporary directory's own path must hold no spaces.
    dir_ = std::filesystem::temp_directory_path() /
           ("siliconinit-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Joins names and creates nothing. A name with a folder in it, such as "full/a.toml", needs that
  // folder made first. An empty name gives the scratch directory itself with a trailing slash,
  // which one test uses as a path that is a directory.
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  // Writes over what the name held before and returns the path, so a call can stand inside the
  // command line being built.
  std::string Write(const std::string &name, const std::string &text) const {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before any command that gets the path starts.
    std::ofstream(Path(name)) << text;
    return Path(name);
  }

  // `environment` goes before the command ("NO_COLOR=1"); stdout goes to
  // `stdoutTo` when given, else it is captured.
  Outcome Siliconinit(const std::string &args, const std::string &environment = "",
                      const std::string &stdoutTo = "") const {
    // The arguments are joined in without quoting, so the shell splits and expands them. Tests
    // rely on this: "/part-*.json" becomes the list of parts, and a pair of single quotes passes
    // an empty argument. An argument with spaces must bring its own quotes.
    return Shell(environment + " " + SIP_SILICONINIT + " " + args, stdoutTo);
  }

  // Runs one line through the shell, waits for it, and reads both streams back from files in the
  // scratch directory. The redirections are added at the end of the line, so in a pipeline or an
  // "a && b" list they belong to the last command alone.
  Outcome Shell(const std::string &line, const std::string &stdoutTo = "") const {
    const std::string out = Path("stdout"), err = Path("stderr");
    // When stdout goes elsewhere, nothing rewrites the capture file. Without this removal r.out
    // would then hold the output of the previous command instead of being empty.
    std::remove(out.c_str());
    const std::string command = line + " >" + (stdoutTo.empty() ? out : stdoutTo) + " 2>" + err;
    const int status = std::system(command.c_str());
    Outcome r;
    // The value from system() is a wait status, not an exit code, so it has to be unpacked: an
    // exit with 2 arrives as 2 << 8 on Linux.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  std::filesystem::path dir_;
};

// Plain substring search, with no patterns, so brackets and dots in the expected text mean
// themselves. An empty piece is found in any text, so an expected piece must not be empty.
bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

// The files in `dir`, by name.
std::set<std::string> Files(const std::string &dir) {
  // Does not descend: a subfolder counts as one name. Because the result is a set, comparing it
  // before and after a command shows at once whether a temporary file was left beside the output,
  // whatever order the directory lists its entries in.
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(Cli, BootPrintsStepsTimesAndFinalState) {
  const Outcome r = Siliconinit("boot");
  EXPECT_EQ(r.code, 0) << r.err;
  // Two box-drawing dashes and a space open a step's heading in the decoded view. Other tests use
  // the same prefix to tell a step that is shown from a mere mention of its name.
  EXPECT_TRUE(Has(r.out, "\u2500\u2500 SetPackagePowerLimit")) << r.out;
  EXPECT_TRUE(Has(r.out, "msr:0x610 package power limit \u2190 0x001481D5003880BC"));
  EXPECT_TRUE(Has(r.out, "estimated silicon time"));
  EXPECT_TRUE(Has(r.out, "Final state"));
  // An escape character and a bracket begin a terminal colour sequence. Stdout is a regular file
  // here, so with no colour option given none may appear.
  EXPECT_FALSE(Has(r.out, "\033[")) << "colour on a pipe";
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(Cli, RawPrintsOneEntryALine) {
  const Outcome r = Siliconinit("boot --raw");
  EXPECT_EQ(r.code, 0) << r.err;
  // Searching backwards from position 0 can match only at the very start, so rfind(text, 0) == 0
  // is a prefix test. It also checks that the raw view has no header before entry 0. The same
  // idiom is used throughout these tests.
  EXPECT_EQ(
      r.out.rfind("0  StepEnter ConfigureGpioPads\n1  MmioWrite/4 0xFED85428 0x00C10300\n", 0), 0u)
      << r.out.substr(0, 200);
}

TEST_F(Cli, SavedJsonDiffsEqualToAFreshRun) {
  const std::string json = Path("boot.json");
  const Outcome boot = Siliconinit("boot --format json -o " + json);
  // An assertion that stops the test, because the commands below read the file this one saves and
  // would otherwise fail for a reason that hides the real one.
  ASSERT_EQ(boot.code, 0) << boot.err;
  // The boot above named no board and the second side here is "default", so equality also checks
  // that a boot without a board argument boots that scenario.
  const Outcome same = Siliconinit("diff " + json + " default");
  EXPECT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_TRUE(Has(same.out, "Equal: the traces"));
  const Outcome other = Siliconinit("diff " + json + " " SIP_BOARDS_DIR "/early-revision.toml");
  EXPECT_EQ(other.code, 1) << other.out << other.err;
  EXPECT_TRUE(Has(other.out, "The traces differ first at entry"));
}

// One saved boot and an engine: the board is booted afresh on that engine and
// compared with the file, never the file with itself.
TEST_F(Cli, OneSavedBootIsComparedWithAFreshBoot) {
  const std::string json = Path("boot.json");
  ASSERT_EQ(Siliconinit("boot --format json -o " + json).code, 0);
  std::string text = Slurp(json);
  const std::string tampered = Path("tampered.json");
  // The saved trace writes values without leading zeros, so the pad value that the raw view prints
  // as 0x00C10300 is looked for as 0xC10300. With its two quotes it is 10 characters long, the
  // length replaced below, so one digit changes and the file stays well-formed.
  const size_t at = text.find("\"0xC10300\"");
  ASSERT_NE(at, std::string::npos) << "the first GPIO pad value in the saved trace";
  std::ofstream(tampered) << text.replace(at, 10, "\"0xC10301\"");
#ifdef SIP_HAVE_IMAGE_ENGINE
  // Where the image engine is built in, the afresh boot runs on another engine than the one that
  // saved the file, so the comparison also covers agreement between engines. Otherwise it repeats
  // the host engine.
  const char *engine = "image";
#else
  const char *engine = "host";
#endif
  const Outcome same = Siliconinit("diff " + json + " --engine-b " + engine);
  EXPECT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_TRUE(Has(same.out, "booted afresh")) << same.out;
  // The same command with one value changed by hand must now report a difference. Had the file
  // been compared with itself, this would still exit 0.
  const Outcome differs = Siliconinit("diff " + tampered + " --engine-b " + engine);
  EXPECT_EQ(differs.code, 1) << differs.out << differs.err;
  // Side a is the saved boot, b its board booted afresh: an engine for a is
  // one for the saved side, an error as the docs say.
  const Outcome sideA = Siliconinit("diff " + json + " --engine-a " + engine);
  EXPECT_EQ(sideA.code, 2) << sideA.out;
  EXPECT_TRUE(Has(sideA.err, "--engine-a applies to a board")) << sideA.err;
  // The saved boot carries its board: a board that is no scenario boots
  // again as it was, and two saved boots compare their inputs.
  const std::string board =
      Write("rev10.toml", "base = \"default\"\nname = \"default\"\n[soc]\nrevision_id = 0x10\n");
  const std::string rev10 = Path("rev10.json");
  ASSERT_EQ(Siliconinit("boot " + board + " --format json -o " + rev10).code, 0);
  const Outcome again = Siliconinit("diff " + rev10 + " --engine-b host");
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  const Outcome inputs = Siliconinit("diff " + json + " " + rev10);
  EXPECT_EQ(inputs.code, 1);
  EXPECT_TRUE(Has(inputs.out, "  soc.revision_id: 0x20 vs 0x10\n")) << inputs.out;
  std::string bare = Slurp(json);
  const size_t from = bare.find("\"board_file\"");
  ASSERT_NE(from, std::string::npos);
  // The quoted key "board_file" is 12 characters. Renaming it rather than cutting it out keeps the
  // JSON valid, so the refusal below is about the absent board and not about a syntax error.
  bare.replace(from, 12, "\"unrelated\"");  // as a boot saved before boards were kept
  const std::string old = Path("old.json");
  std::ofstream(old) << bare;
  const Outcome noBoard = Siliconinit("diff " + old + " --engine-b host");
  EXPECT_EQ(noBoard.code, 2);
  EXPECT_TRUE(Has(noBoard.err, "carries no board file")) << noBoard.err;
  // Three ways to ask for something that cannot be done: one saved boot with no engine for the
  // other side, an engine for the saved side as well, and an engine when both sides are saved and
  // nothing is left to boot.
  EXPECT_EQ(Siliconinit("diff " + json).code, 2) << "no engine to boot it on";
  EXPECT_EQ(Siliconinit("diff " + json + " --engine-a host --engine-b image").code, 2);
  EXPECT_EQ(Siliconinit("diff " + json + " " + json + " --engine-b host").code, 2);
}

// diff exits as diff(1) and git diff --exit-code do: 0 equal, 1 different,
// 2 bad input; --stat keeps the code and prints the summary alone.
TEST_F(Cli, DiffExitCodesAndStat) {
  EXPECT_EQ(Siliconinit("diff default default").code, 0);
  const Outcome full = Siliconinit("diff default early-revision");
  EXPECT_EQ(full.code, 1);
  EXPECT_TRUE(Has(full.out, "\u2260 ApplyPunitRevisionSettings")) << full.out;
  const Outcome stat = Siliconinit("diff default early-revision --stat");
  EXPECT_EQ(stat.code, 1);
  // The mark is searched for with its trailing space, as it stands before a step name. With --stat
  // the step list must be gone while the exit code stays 1, so a script can use either form.
  EXPECT_FALSE(Has(stat.out, "\u2260 ")) << stat.out;
  EXPECT_TRUE(Has(stat.out, "steps, ")) << stat.out;
  EXPECT_EQ(Siliconinit("diff " + Write("bad.json", "{") + " default").code, 2);
  EXPECT_EQ(Siliconinit("diff default no-such-board-or-scenario").code, 2);
}

// Boards that differ are always said to, and exit 1 as git does when
// anything compared differs: whether the module was handed other data (the
// variable's bytes, the configuration record, the file handle) or the
// boots came out the same ("same boot, different boards").
TEST_F(Cli, DiffListsEveryBoardInputThatDiffersAndWhatTheModuleWasHanded) {
  // One change to a board and what diff must say about it. The first of the pieces has to be the
  // line of the form "  key: old vs new", because the loop below cuts the key out of it for the
  // compare page.
  struct Case {
    const char *base;
    const char *board;  // what the second board changes from `base`
    std::vector<std::string> pieces;
  };
  // The rows cover different ways an input can matter: changed variable bytes that alter a step, a
  // file handle, a configuration field, and a fault entry that leaves the traces and final states
  // equal. The last row still expects exit 1, since the boards differ.
  const Case cases[] = {
      {"default",
       "[variable]\nbytes = [0x00, 0x1A]\n",
       {"  variable.bytes: [0x00, 0x19] vs [0x00, 0x1A]\n", "size 2, data 00 1A \u00b7 ok\n",
        "\u2260 ProgramSubsystemIds"}},
      {"default",
       "file_handle = 0x5\n",
       {"  file_handle: 0x0 vs 0x5\n",
        "  the entry point's FileHandle: 0x00000000 vs 0x00000005\n"}},
      {"early-revision",
       "[config]\nIgdPunitBitOff = 1\n",
       {"  config.IgdPunitBitOff: 0x00 vs 0x01\n",
        "      differs: the configuration record it found: IgdPunitBitOff (offset 0x2E) 0x00 "
        "vs 0x01\n"}},
      {"default",
       "[faults]\nfail_create_hob = [9]\n",
       {"  faults.fail_create_hob: [] vs [9]\n",
        "Equal boots of different boards: the traces (622 entries) and the final states are the "
        "same, but the boards differ in 1 input"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    // The base and name lines must come before the row's text. In TOML a key after a table header
    // belongs to that table, so a name placed after "[variable]" would be read as variable.name.
    // The top-level file_handle row depends on this order too.
    const std::string board =
        Write("b.toml", "base = \"" + std::string(c.base) + "\"\nname = \"b\"\n" + c.board);
    const Outcome r = Siliconinit("diff " + std::string(c.base) + " " + board);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const std::string &piece : c.pieces) {
      EXPECT_TRUE(Has(r.out, piece)) << piece << "\n" << r.out;
    }
    const Outcome stat = Siliconinit("diff " + std::string(c.base) + " " + board + " --stat");
    EXPECT_EQ(stat.code, 1) << stat.out;
    // Two wordings are accepted because the summary depends on the row: differing boots count the
    // board inputs, while equal boots of different boards say that the boards differ in 1 input.
    EXPECT_TRUE(Has(stat.out, "1 board input") || Has(stat.out, "differ in 1 input")) << stat.out;
    // The compare page lists the same input.
    const std::string page = Path("compare.html");
    ASSERT_EQ(Siliconinit("report " + std::string(c.base) + " " + board + " -o " + page).code, 0);
    // Takes the text between the two leading spaces and the first colon. For "  variable.bytes:
    // [0x00, 0x19] vs ..." the colon is at index 16, so 14 characters from index 2 give
    // "variable.bytes", the key the page carries in its data-what attribute.
    const std::string key = c.pieces[0].substr(2, c.pieces[0].find(':') - 2);
    EXPECT_TRUE(Has(Slurp(page), "data-what=\"board: " + key + "\"")) << key;
  }
  // The counterpart of the rows above: a board compared with itself must not be reported as
  // different.
  EXPECT_EQ(Siliconinit("diff default default").code, 0);
  const Outcome help = Siliconinit("diff --help");
  EXPECT_TRUE(Has(help.out, "1 anything compared differs")) << help.out;
  EXPECT_TRUE(Has(help.out, "different boards")) << help.out;
}

#ifdef SIP_HAVE_IMAGE_ENGINE
// The set of steps that differ, as `diff` marks them (≠) and as the compare
// page marks them, and every ≠ whose two lines read the same says what
// differs.
std::set<std::string> DiffSteps(const std::string &out) {
  // Reads diff's text line by line, gathers the names of the marked steps and, on the way, checks
  // the rule on equal-looking lines. Those checks record a failure without stopping, so the caller
  // still gets the set to compare with the page's.
  std::set<std::string> steps;
  std::istringstream lines(out);
  std::string line, previous;
  bool pending = false;  // two lines that read the same, waiting for what differs
  while (std::getline(lines, line)) {
    if (line.rfind("  \u2260 ", 0) == 0) {
      // The not-equal sign takes three bytes in UTF-8, so two spaces, the sign and a space make
      // six, and the name starts at byte 6. It ends at the next double space. If there is none,
      // the length is so large that substr takes the rest of the line.
      steps.insert(line.substr(6, line.find("  ", 6) - 6));
    }
    // Tested before the current line can set the flag again, so it applies to the line right after
    // an "a" and "b" pair. At this point previous still holds the "b" line, which is what the
    // message prints.
    if (pending) {
      EXPECT_EQ(line.rfind("      differs: ", 0), 0u) << "nothing says what differs:\n" << previous;
      pending = false;
    }
    if (line.rfind("      b ", 0) == 0 && previous.rfind("      a ", 0) == 0 && line.size() > 16 &&
        previous.size() > 16) {
      // The comparison starts at byte 16, past the "      a " or "      b " label and the 8 bytes
      // after it, so two lines that differ only there count as reading the same. The size checks
      // above make sure that both have text beyond that column.
      pending = line.substr(16) == previous.substr(16);
    }
    previous = line;
  }
  return steps;
}

std::set<std::string> PageSteps(const std::string &html) {
  std::set<std::string> steps;
  // The group in parentheses captures the step name. The pattern fixes the order of the
  // attributes, class before data-step, so a change in how the page writes its rows must be
  // followed here.
  const std::regex row("<g class=\"row differs\" data-step=\"([^\"]+)\"");
  // A default-constructed iterator marks the end. The iterators point into html, which must live
  // through the loop; a temporary passed by the caller does, as it lasts for the whole calling
  // expression.
  for (std::sregex_iterator it(html.begin(), html.end(), row), end; it != end; ++it) {
    steps.insert((*it)[1].str());
  }
  return steps;
}

// diff and the compare page render one comparison: on an image-engine save
// and a real-core save of one board (equal by the rule that addresses a
// foundation hands out count as given or not), and on boards that differ,
// they find the same steps.
TEST_F(Cli, DiffAndTheComparePageAreOneComparison) {
  const std::string image = Path("image.json"), core = Path("core.json");
  ASSERT_EQ(Siliconinit("boot --engine image --format json -o " + image).code, 0);
  ASSERT_EQ(Siliconinit("boot --engine image --foundation pei-core --format json -o " + core).code,
            0);
  const Outcome same = Siliconinit("diff " + image + " " + core);
  EXPECT_EQ(same.code, 0) << same.out;
  EXPECT_TRUE(Has(same.out, "Equal: the traces (622 entries)")) << same.out;
  const std::string variable =
      Write("variable.toml", "base = \"default\"\n[variable]\nbytes = [0x00, 0x1A]\n");
  const std::string igd =
      Write("igd.toml", "base = \"early-revision\"\n[config]\nIgdPunitBitOff = 1\n");
  // The first pair is the one expected to be equal. The others put a scenario, a written board
  // file, a saved boot and a file from the boards folder on the two sides, so both commands take
  // the kinds of input they accept.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {image, core},
      {"default", "early-revision"},
      {"default", variable},
      {"early-revision", igd},
      {core, SIP_BOARDS_DIR "/early-revision.toml"}};
  const std::string page = Path("compare.html");
  for (const auto &[a, b] : pairs) {
    SCOPED_TRACE(a + " vs " + b);
    const Outcome diff = Siliconinit("diff " + a + " " + b);
    ASSERT_EQ(Siliconinit("report " + a + " " + b + " -o " + page).code, 0);
    const std::set<std::string> steps = DiffSteps(diff.out);
    EXPECT_EQ(steps, PageSteps(Slurp(page))) << diff.out;
    // Only the first pair has the image-engine save on side a, so this test picks the equal pair
    // out of the list. Another pair starting with that file would need a different condition.
    EXPECT_EQ(diff.code, a == image ? 0 : 1);
    // The count on the page must be the size of the set read from diff: three marked steps need "3
    // of 23 steps differ". With no step marked, the page may say instead that the boots are the
    // same.
    EXPECT_TRUE(Has(Slurp(page), std::to_string(steps.size()) + " of 23 steps differ") ||
                (steps.empty() && Has(Slurp(page), "the boots are the same")));
  }
}
#endif

// A boot stopped in the middle of a sideband message names the message
// registers it wrote, and says the limit once.
TEST_F(Cli, AStoppedBootDecodesItsLastMessageRegisters) {
  const Outcome r = Siliconinit("boot --access-limit 101");
  // Reaching the access limit is a finding about the boot, so the exit code is 1 and not the 2 of
  // bad input, and the part of the trace made so far is still printed.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.out, "pci:0:0.0+0xD8/32 (host bridge) SbAddrExt \u2190 0x00000100")) << r.out;
  EXPECT_TRUE(Has(r.out, "pci:0:0.0+0xD4/32 (host bridge) SbData \u2190 0x21002220")) << r.out;
  EXPECT_FALSE(Has(r.out, "+0x00/32 (host bridge) ID word")) << r.out;
  EXPECT_TRUE(Has(r.out, "access limit: stopped after 101 hardware accesses (limit 101);"));
  // Both streams are searched together for a doubled closing bracket, which would appear if one
  // bracketed text about the limit were nested inside another.
  EXPECT_FALSE(Has(r.out + r.err, "))")) << r.err;
}

// A wait that gave up is named on the outcome line (and the repeat of it at
// the end) and does not flag the boot; --strict makes it exit 1 and says why.
TEST_F(Cli, AWaitThatGaveUpIsNamedAndStrictMakesItAFinding) {
  const Outcome plain = Siliconinit("boot pmc-bit31-stuck");
  EXPECT_EQ(plain.code, 0) << plain.err;
  const std::string named =
      "Outcome: returned, 1 bounded wait gave up (RunPmcCommand: pmc:0xEC "
      "bit 31 (PMC busy) still set after 100 checks, ";
  size_t lines = 0;
  // Counts the places where the whole text occurs, moving on one character after each hit. Two are
  // expected, the outcome line and its repeat at the end, so a missing repeat and a third copy
  // both fail.
  for (size_t at = plain.out.find(named); at != std::string::npos;
       at = plain.out.find(named, at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << plain.out;
  // With JSON asked for, the reason has to arrive on stderr, which keeps stdout free for the saved
  // boot.
  const Outcome strict = Siliconinit("boot pmc-bit31-stuck --strict --format json");
  EXPECT_EQ(strict.code, 1);
  EXPECT_TRUE(Has(strict.err, "siliconinit: --strict: 1 bounded wait gave up (RunPmcCommand: "))
      << strict.err;
  // A boot in which no wait gave up must pass under --strict; the option alone is no reason to
  // fail.
  const Outcome fine = Siliconinit("boot --strict");
  EXPECT_EQ(fine.code, 0) << fine.err;
  EXPECT_FALSE(Has(fine.out, "gave up")) << fine.out;
  // The report page and diff name it on their outcome lines too.
  const std::string wait = "returned, 1 bounded wait gave up (RunPmcCommand: pmc:0xEC bit 31";
  EXPECT_TRUE(Has(Siliconinit("report pmc-bit31-stuck").out, wait));
  const Outcome diff = Siliconinit("diff default pmc-bit31-stuck --stat");
  EXPECT_TRUE(Has(diff.out, "b: pmc-bit31-stuck")) << diff.out;
  EXPECT_TRUE(Has(diff.out, "\n   " + wait)) << diff.out;
}

// A power unit that never answers: 20,000 polls fold into one line, --all
// and --raw keep them.
TEST_F(Cli, RunsFoldUnlessAllOrRaw) {
  const std::string board =
      Write("noack.toml", "base = \"default\"\n[punit]\nack_after_polls = -1\n");
  const Outcome folded = Siliconinit("boot " + board);
  EXPECT_EQ(folded.code, 0) << folded.err;
  EXPECT_TRUE(Has(folded.out, "not yet acknowledged (bit 8 = 0)  (\u00d720000)")) << folded.out;
  EXPECT_TRUE(Has(folded.out, "vendor ID \u2192 0xFFFF \u2014 absent  (\u00d731)"));
  EXPECT_TRUE(
      Has(folded.out, "io:0x408/32 PM timer \u2192 0x00000000 \u2026 0x00000170  (\u00d724)"));
  EXPECT_TRUE(Has(folded.out, "never acknowledged: gave up after 20000 polls"));
  // The bounds are wide apart so that small changes of wording or layout do not break the test.
  // Folding leaves under 1,000 lines, --all prints more than one line for each of the 20,000
  // polls, and the raw view is longer still because it gives each trace entry a line of its own.
  const size_t foldedLines = std::count(folded.out.begin(), folded.out.end(), '\n');
  const Outcome all = Siliconinit("boot --all " + board);
  const size_t allLines = std::count(all.out.begin(), all.out.end(), '\n');
  EXPECT_GT(allLines, 20000u);
  EXPECT_LT(foldedLines, 1000u);
  const Outcome raw = Siliconinit("boot --raw " + board);
  EXPECT_GT(static_cast<size_t>(std::count(raw.out.begin(), raw.out.end(), '\n')), 60000u);
}

TEST_F(Cli, FiltersNarrowTheView) {
  // Repeating --step adds to the selection rather than replacing it: both named steps appear, and
  // a step that was not named does not.
  const Outcome step = Siliconinit("boot --step SetCmosInitFlag --step RunPmcCommand");
  EXPECT_EQ(step.code, 0) << step.err;
  EXPECT_TRUE(Has(step.out, "\u2500\u2500 SetCmosInitFlag"));
  EXPECT_TRUE(Has(step.out, "\u2500\u2500 RunPmcCommand"));
  EXPECT_FALSE(Has(step.out, "\u2500\u2500 RouteLegacyVga"));
  const Outcome reg = Siliconinit("boot --register sb:0x04:0x104");
  EXPECT_TRUE(Has(reg.out, "sb:0x04:0x104 (power unit) profile \u2190 0x000D5103"));
  EXPECT_FALSE(Has(reg.out, "sb:0x04:0x105")) << "not in the trace";
  EXPECT_FALSE(Has(reg.out, "\u2500\u2500 RouteLegacyVga")) << "a step without the register";
  const Outcome pci = Siliconinit("boot --changed --register pci:0:2.0+0x50 --register msr:0x610");
  EXPECT_TRUE(
      Has(pci.out, "pci:0:2.0+0x50 legacy VGA decode (bit 1)  0x00000000 \u2192 0x00000002"))
      << pci.out;
  EXPECT_TRUE(Has(pci.out, "msr:0x610 package power limit"));
  EXPECT_FALSE(Has(pci.out, "sb:0x04")) << pci.out;
  EXPECT_FALSE(Has(pci.out, "\u2500\u2500 ")) << "the changes alone";
  // Every notation the views print is a filter: the PMC by offset from the
  // base the module read, CMOS bank 2 by index, a port.
  const Outcome pmc = Siliconinit("boot --register pmc:0xEC --register cmos2:0x54");
  EXPECT_TRUE(Has(pmc.out, "pmc:0xEC/16 PMC command \u2190 0x8010")) << pmc.out;
  EXPECT_TRUE(Has(pmc.out, "io:0x73/8 CMOS data \u2190 0x02")) << pmc.out;
  // CMOS bank 2 is reached by writing an index to port 0x72 and then using port 0x73. The filter
  // keeps the data access that belongs to index 0x54 and leaves out the write that selects it.
  EXPECT_FALSE(Has(pmc.out, "io:0x72/8 CMOS index")) << "the index write selects the register";
  EXPECT_FALSE(Has(pmc.out, "io:0x408")) << pmc.out;
  const Outcome tree = Siliconinit("boot --tree");
  EXPECT_TRUE(Has(tree.out, "\u2514\u2500 0:28.0 root port 0 8086:0F48 [bus 1-2]")) << tree.out;
  EXPECT_TRUE(Has(tree.out, "\u2502  \u251c\u2500 0.0 VGA-compatible controller 8086:1234"));
  EXPECT_TRUE(Has(tree.out, "VGA: legacy VGA goes to the add-in controller 0:28.0/0.0/0.0"));
  // The name is misspelled on purpose, with one m missing. A filter that matches no known step
  // must be refused, since an empty view could be taken for a step that did nothing.
  const Outcome badStep = Siliconinit("boot --step RunPmcComand");
  EXPECT_EQ(badStep.code, 2);
  EXPECT_TRUE(Has(badStep.err, "--step RunPmcComand: no such step")) << badStep.err;
  const Outcome badReg = Siliconinit("boot --register sb:0x04:zz");
  EXPECT_EQ(badReg.code, 2);
  EXPECT_TRUE(Has(badReg.err, "--register sb:0x04:zz: the sideband register is a number"))
      << badReg.err;
}

// On a terminal (script(1) gives one) the output goes through $PAGER, as git
// does; --no-pager and a pipe print directly, and so does a terminal that
// cannot run a pager (TERM dumb or unset), where less would stop and ask.
TEST_F(Cli, OnATerminalOutputGoesThroughThePager) {
  // script(1) supplies the terminal, so a system that lacks it skips the test rather than failing
  // it.
  if (std::system("command -v script >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "script(1) is not installed";
  }
  const std::string out = Path("tty");
  // Runs a command on a terminal and returns what appeared there. The pager is a sed that puts
  // "paged:" before each line, which makes its use visible in the output. The term text goes
  // straight after env, so it may be an assignment or "-u TERM" to unset the variable.
  auto onTerminal = [&](const std::string &args, const std::string &term = "TERM=xterm") {
    // The inner command sits in double quotes with the pager in single quotes inside them, so args
    // must contain no double quote. With -e, script exits with the command's own code, and the
    // check below therefore holds only for commands expected to succeed.
    const std::string command = "script -qec \"env " + term + " PAGER='sed s/^/paged:/' " +
                                std::string(SIP_SILICONINIT) + " " + args + "\" /dev/null > " +
                                out + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return Slurp(out);
  };
  EXPECT_TRUE(Has(onTerminal("boot --step SetCmosInitFlag"), "paged:"));
  EXPECT_FALSE(Has(onTerminal("boot --no-pager --step SetCmosInitFlag"), "paged:"));
  EXPECT_TRUE(Has(onTerminal("diff default default"), "paged:"));
  const std::string sweep = onTerminal("sweep strap-3 --set revision_id=0x00,0x10");
  EXPECT_TRUE(Has(sweep, "paged:siliconinit sweep \u00b7 strap-3 \u00b7 host engine")) << sweep;
  EXPECT_FALSE(Has(onTerminal("sweep --set strap=0..1 --no-pager"), "paged:"));
  for (const char *term : {"TERM=dumb", "-u TERM"}) {
    const std::string dumb = onTerminal("boot --step SetCmosInitFlag", term);
    EXPECT_FALSE(Has(dumb, "paged:")) << term;
    // The text must still be there without the pager; otherwise a command that printed nothing
    // would pass the check above.
    EXPECT_TRUE(Has(dumb, "SetCmosInitFlag")) << term << ": " << dumb;
  }
  EXPECT_FALSE(Has(Siliconinit("boot --step SetCmosInitFlag").out, "paged:"));
}

TEST_F(Cli, BadBoardIsUsageErrorNamingFileLineAndKey) {
  // The misspelled key stands first on the third line, hence the ":3:1:" in the expected message.
  // The line before it is a valid setting, which shows that the position is that of the bad key
  // and not of its table.
  const std::string board = Write("typo.toml", "[soc]\nrevision_id = 0x20\npmc_bsae = 1\n");
  const Outcome r = Siliconinit("boot " + board);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Has(r.err, board + ":3:1: soc.pmc_bsae: unknown key")) << r.err;
  EXPECT_TRUE(r.out.empty()) << "nothing runs on an invalid board";
  EXPECT_EQ(Siliconinit("boot " + Path("missing.toml")).code, 2);
  EXPECT_EQ(Siliconinit("boot " + Path("")).code, 2) << "a directory is no board";
  EXPECT_EQ(Siliconinit("boot --engine quantum").code, 2);
  EXPECT_EQ(Siliconinit("frobnicate").code, 2);
  EXPECT_EQ(Siliconinit("diff").code, 2);
}

TEST_F(Cli, HangIsAFlag) {
  // A PM timer that never advances: each delay takes its whole bound of
  // readings, more than this access limit allows.
  const std::string board = Write("hang.toml", "base = \"default\"\n[timer]\nstep = 0\n");
  // The same board is booted twice, and only the allowed number of accesses decides between a boot
  // that did not return and one whose waits gave up. The result depends on that count, not on how
  // fast the machine runs the test.
  const Outcome r = Siliconinit("boot --access-limit 5000 " + board);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "did not return")) << r.err;
  // Within the default limit the waits give up and the boot goes on, as
  // docs/board-format.md says of timer.step = 0.
  const Outcome bounded = Siliconinit("boot " + board);
  EXPECT_EQ(bounded.code, 0) << bounded.err;
  EXPECT_FALSE(Has(bounded.err, "did not return")) << bounded.err;
}

TEST_F(Cli, SweepCsvAndBadSetting) {
  const Outcome r =
      Siliconinit("sweep --set strap=0..7 " SIP_BOARDS_DIR "/default.toml --format csv");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("strap,sb:0x04:0x142 clock-strap value\n", 0), 0u) << r.out;
  // Eight strap values make eight rows, and the header line makes nine.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);
  EXPECT_TRUE(r.err.empty()) << "no progress bar when stderr is not a terminal";
  // A list of values picks out just those values, and each combination is saved as a board named
  // after its setting, such as strap-5.toml. Booting that file below must give the strap's own
  // register value.
  const Outcome saved = Siliconinit("sweep --set strap=3,5 --save-boards " + Path("boards"));
  EXPECT_EQ(saved.code, 0) << saved.err;
  const Outcome strap5 = Siliconinit("boot " + Path("boards/strap-5.toml"));
  EXPECT_EQ(strap5.code, 0) << strap5.err;
  EXPECT_TRUE(Has(strap5.out, "sb:0x04:0x142 (power unit) clock-strap value \u2190 0x00007B48"));
  // The folder now holds the boards of the first run, so a second run into it is refused rather
  // than mixing two sets of files.
  const Outcome again = Siliconinit("sweep --set strap=3,5 --save-boards " + Path("boards"));
  EXPECT_EQ(again.code, 2);
  EXPECT_TRUE(Has(again.err, "holds files already")) << again.err;
  EXPECT_EQ(Siliconinit("sweep --set strap=0..3 --set strap=4..7").code, 2);
  const Outcome bad = Siliconinit("sweep --set config.PmcComandSelect=0,1");
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(Has(bad.err, "config.PmcComandSelect: unknown key")) << bad.err;
  const Outcome filter = Siliconinit("sweep --set strap=0..7 --register sb:0x04:");
  EXPECT_EQ(filter.code, 2);
  EXPECT_TRUE(Has(filter.err, "--register sb:0x04:")) << filter.err;
}

// Shards run side by side as a batch system runs them (xargs -P here), each
// its K of N on the command line, merge to the unsharded sweep byte for
// byte: the full product, and a covering array of ten settings.
TEST_F(Cli, ShardsRunInParallelMergeToTheUnshardedSweep) {
  // 64 revisions times 8 straps make 512 combinations, few enough to boot in full.
  const std::string product = "--set revision_id=0x00..0x3F --set strap=0..7";
  // The strap and the nine fields added below are ten settings of eight values. Their full product
  // would be 8 to the power of 10, over a thousand million boots, so this sweep asks for a
  // covering array of pairs instead.
  std::string ten = "--strength 2 --set strap=0..7";
  for (const char *field : {"PreferAddInVga", "ManageIgdVgaDecode", "IgdPunitBitOff",
                            "ProfileLevel", "PmcCommandByConfig", "PmcCommandSelect",
                            "PunitProfile", "PunitProfileOff", "PunitReg07Low"}) {
    ten += std::string(" --set config.") + field + "=0..7";
  }
  for (const std::string &sweep : {product, ten}) {
    const Outcome text = Siliconinit("sweep " + sweep);
    const Outcome csv = Siliconinit("sweep " + sweep + " --format csv");
    ASSERT_EQ(text.code, 0) << text.err;
    ASSERT_EQ(csv.code, 0) << csv.err;
    // One shard is the plain case. Neither 3 nor 7 divides the 512 combinations of the full
    // product, so those runs check that parts of unequal size still join without a gap or a
    // repeat.
    for (int n : {1, 3, 7}) {
      // The second sweep uses the same folders and part names again, so its parts replace those of
      // the first sweep.
      const std::string dir = Path("parts-" + std::to_string(n));
      std::filesystem::create_directories(dir);
      const std::string n_ = std::to_string(n);
      const Outcome run =
          Shell("seq 1 " + n_ + " | xargs -P " + n_ + " -I K " + SIP_SILICONINIT + " sweep " +
                sweep + " --threads 1 --shard K/" + n_ + " -o " + dir + "/part-K.json");
      // xargs exits with a nonzero code if any of its commands failed, so this one check covers
      // the whole set of shards.
      ASSERT_EQ(run.code, 0) << run.err;
      ASSERT_EQ(Files(dir).size(), static_cast<size_t>(n));
      const Outcome mergedText = Siliconinit("sweep merge " + dir + "/part-*.json");
      EXPECT_EQ(mergedText.code, 0) << mergedText.err;
      EXPECT_EQ(mergedText.out, text.out) << n << " shards";
      const Outcome mergedCsv = Siliconinit("sweep merge --format csv " + dir + "/part-*.json");
      EXPECT_EQ(mergedCsv.out, csv.out) << n << " shards";
    }
  }
}

// A covering array and a sample say what they booted; bad plans, shards and
// merges exit 2 with the reason.
TEST_F(Cli, CoveringArraysSamplesAndShardsRefuseBadInput) {
  const Outcome pairs = Siliconinit(
      "sweep --strength 2 --set strap=0..7 --set revision_id=0x0C..0x13 "
      "--set config.PunitProfile=0,1,3,8");
  EXPECT_EQ(pairs.code, 0) << pairs.err;
  // The three settings have 8, 8 and 4 values, so the full product is 256. The pairs of values
  // number 8x8 + 8x4 + 8x4 = 128. The two larger settings alone need 8x8 = 64 boots, so the array
  // of 64 is as small as it can be.
  EXPECT_TRUE(Has(pairs.out,
                  "2-way covering array: 64 of the full product's 256 combinations "
                  "booted; every pair of values of any 2 settings (128 of them)"))
      << pairs.out;
  const Outcome sample = Siliconinit(
      "sweep --sample 10 --seed 4 --set strap=0..7 --set "
      "revision_id=0x0C..0x13");
  EXPECT_TRUE(Has(sample.out,
                  "random sample (seed 4): 10 of the full product's 64 combinations "
                  "booted"))
      << sample.out;
  EXPECT_TRUE(Has(sample.out, "10 combinations booted, ")) << sample.out;
  // Starts with a space so that it can be added to any command. Its two settings have 8 values
  // each, 64 combinations, which is why a sample of 65 is refused below.
  const std::string two = " --set strap=0..7 --set revision_id=0x0C..0x13";
  ASSERT_EQ(Siliconinit("sweep" + two + " --shard 1/2 -o " + Path("a.json")).code, 0);
  ASSERT_EQ(Siliconinit("sweep" + two + " --shard 2/2 -o " + Path("b.json")).code, 0);
  // Saved as shard 2 of 2 so that its number fits beside a.json's shard 1 of 2. The merge of the
  // two can then be refused only because the settings differ.
  ASSERT_EQ(Siliconinit("sweep --set strap=0..3 --shard 2/2 -o " + Path("other.json")).code, 0);
  const struct {
    std::string args;
    std::string why;
  } bad[] = {
      {"sweep --strength 1" + two, "--strength 1: a covering array's strength is 2 to 4"},
      {"sweep --strength 3" + two, "--strength 3: more than the 2 settings swept"},
      {"sweep --sample 65" + two, "--sample 65: more than the full product's 64 combinations"},
      {"sweep --sample 5 --strength 2" + two, "--strength and --sample"},
      {"sweep --seed 3" + two, "--seed: the seed of a sample"},
      {"sweep --shard 0/3" + two, "--shard 0/3: shards are numbered 1 to 3"},
      {"sweep --shard 4/3" + two, "--shard 4/3: shards are numbered 1 to 3"},
      {"sweep --shard 2" + two, "--shard 2: expected K/N"},
      {"sweep --shard 1/2 --format csv" + two, "--shard writes the part as JSON"},
      {"sweep merge " + Path("a.json"), "shard 2/2 missing"},
      {"sweep merge " + Path("a.json") + " " + Path("a.json"), "shard 1/2 is given twice"},
      {"sweep merge " + Path("a.json") + " " + Path("other.json"),
       "other.json: another sweep: settings"},
      {"sweep merge " + Path("a.json") + " " + Path("none.json"), "none.json: no such file"},
      {"sweep merge " + Path("a.json") + " " + Path("b.json") + " -o " + Path("a.json"), "a.json"},
  };
  for (const auto &c : bad) {
    const Outcome r = Siliconinit(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_TRUE(Has(r.err, c.why)) << c.args << "\n" << r.err;
  }
  // The parts are given in reverse order, and the merge still works. It also shows that the
  // refused command just before, whose output path was a.json, left that part readable.
  EXPECT_EQ(Siliconinit("sweep merge " + Path("b.json") + " " + Path("a.json")).code, 0);
}

// A failed command leaves what its output path held byte for byte as it
// was: every argument is checked before the output is opened, and the output
// is written into a temporary file renamed over the path only when whole.
TEST_F(Cli, AFailedCommandLeavesItsOutputFileAsItWas) {
  const std::string keep = Path("keep.txt");
  const std::string held = "an earlier result\n";
  std::filesystem::create_directories(Path("full"));
  // A folder that already holds a file makes the --save-boards case fail for that reason, at a
  // point where its settings are valid.
  Write("full/a.toml", "base = \"default\"\n");  // --save-boards refuses a folder with files
  const std::string cases[] = {
      "sweep --set bogus=1",
      "sweep --set strap=0..3 --set strap=4..7",
      "sweep --set revision_id=0x100",
      "sweep --set strap=5..1",
      "sweep --set strap=0..7 --columns no-such-output",
      "sweep --set strap=0..7 --register pci:0:5.0",
      "sweep --set strap=0..7 --register sb:0x04:",
      "sweep --set strap=0..1 --save-boards " + Path("full"),
      "sweep --set strap=0..1 --format csv --columns no-such-output",
      "boot --step NoSuchStep",
      "boot --access-limit 0",
      "boot no-such-board",
      "board no-such-scenario",
      "report " + Write("bad.toml", "[soc]\nrevison_id = 1\n"),
  };
  for (const std::string &args : cases) {
    // The file is written anew for each case, so a command that did spoil it fails its own check
    // and not those of the commands after it.
    std::ofstream(keep) << held;
    const Outcome r = Siliconinit(args + " -o " + keep);
    EXPECT_EQ(r.code, 2) << args << ": " << r.err;
    EXPECT_EQ(Slurp(keep), held) << args;
  }
  // A write that fails halfway (the file-size limit, its signal ignored as a
  // full disk fails a write) leaves the file and no temporary one beside it.
  std::filesystem::create_directories(Path("out"));
  const std::string table = Path("out/table.csv");
  std::ofstream(table) << held;
  // The list command has to stay last. It may succeed and replace the table, and the commands
  // before it expect to find the earlier content there.
  for (const char *args : {"sweep --set revision_id=0..0xFF --set strap=0..7 --format csv",
                           "boot --all", "board --list"}) {
    // An ignored signal stays ignored in the program the shell starts, so going over the one-block
    // limit makes the write fail with an error instead of killing the process. The stderr
    // redirection stands outside the quotes and belongs to the outer shell.
    const std::string limited = "sh -c \"trap '' XFSZ; ulimit -f 1; " SIP_SILICONINIT " " +
                                std::string(args) + " -o " + table + "\" 2>" + Path("stderr");
    const int status = std::system(limited.c_str());
    if (std::string(args) != "board --list") {  // a list that fits in the limit is written
      EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << args;
      EXPECT_TRUE(Has(Slurp(Path("stderr")), "table.csv: cannot be written (File too large)"))
          << args << ": " << Slurp(Path("stderr"));
      EXPECT_EQ(Slurp(table), held) << args;
    }
    // Checked for the list as well: whether the output was replaced or refused, the folder must
    // hold the one file and no temporary beside it.
    EXPECT_EQ(Files(Path("out")), std::set<std::string>{"table.csv"}) << args;
  }
}

// No command writes over one of its inputs: the board file, a file its
// base = chain read, a saved boot, the firmware file.
TEST_F(Cli, NoCommandWritesOverItsInput) {
  ASSERT_EQ(Siliconinit("board early-revision -o " + Path("t.toml")).code, 0);
  const std::string board = Slurp(Path("t.toml"));
  // This board takes its values from t.toml through its base line, so t.toml is an input of a
  // command that names only u.toml.
  Write("u.toml", "base = \"t.toml\"\n");
  // A second name for the same file. An output path that differs from the input as text must still
  // be recognised as the same file.
  std::filesystem::create_symlink(Path("t.toml"), Path("link.toml"));
  const std::string t = Path("t.toml"), u = Path("u.toml");
  std::vector<std::string> cases = {
      "boot " + t + " -o " + t,
      "boot " + t + " --format json -o " + Path("link.toml"),
      "boot " + u + " -o " + t,
      "sweep " + t + " --set strap=0..1 -o " + t,
      "sweep " + u + " --set strap=0..1 --format csv -o " + t,
      "report " + u + " -o " + t,
      "report default " + u + " -o " + t,
  };
#ifdef SIP_HAVE_IMAGE_ENGINE
  // The board file is passed as the firmware here. The expected message is the one about inputs,
  // so the output path has to be checked before the file's content is judged as firmware.
  cases.push_back("boot --engine image --foundation pei-core --firmware " + t + " -o " + t);
  cases.push_back("report --engine image --foundation pei-core --firmware " + t + " -o " + t);
#endif
  for (const std::string &args : cases) {
    const Outcome r = Siliconinit(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_TRUE(Has(r.err, "is an input of this command")) << args << ": " << r.err;
    // Nothing may be printed either: the refusal comes before any boot or sweep has produced
    // output.
    EXPECT_TRUE(r.out.empty()) << args;
    EXPECT_EQ(Slurp(t), board) << args;
  }
}

TEST_F(Cli, SweepNarrowsAndTransposes) {
  const Outcome r = Siliconinit(
      "sweep --set strap=0..7 --set config.PmcCommandSelect=0..3 --register sb:0x04:0x142 "
      "--transpose");
  EXPECT_EQ(r.code, 0) << r.err;
  // Transposed, the settings and registers label the rows and the combinations run across. The
  // four values of this setting appear together as the range 0..3, while the count below still
  // gives the full 8x4 = 32 combinations.
  EXPECT_TRUE(Has(r.out, "config.PmcCommandSelect         | 0..3")) << r.out;
  EXPECT_TRUE(Has(r.out, "sb:0x04:0x142 clock-strap value | 0x00003DA4")) << r.out;
  EXPECT_TRUE(Has(r.out, "32 combinations")) << r.out;
}

// On a terminal the progress line goes to stderr and is cleared at the end;
// the table goes where -o says.
TEST_F(Cli, SweepProgressClearsItselfOnATerminal) {
  const std::string table = Path("table.txt");
  // The command is wrapped in single quotes for script(1), so it must contain none itself. The
  // terminal carries the program's stdout and stderr together, and script copies both to its own
  // stdout, which is why the progress line is looked for in r.out.
  const Outcome r = Shell("script -qec '" + std::string(SIP_SILICONINIT) +
                          " sweep --set strap=0..7 -o " + table + "' /dev/null");
  EXPECT_EQ(r.code, 0) << r.err;
  // Must stop the test when it fails, because size() - 4 on a shorter string would wrap round to a
  // huge position and substr would throw.
  ASSERT_GE(r.out.size(), 4u) << r.out;
  // The last four bytes are a carriage return and the three-byte sequence that erases to the end
  // of the line, so nothing of the progress line stays on the screen.
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "\r\033[K") << r.out;
  EXPECT_TRUE(Has(Slurp(table), "8 combinations")) << Slurp(table);
}

TEST_F(Cli, BoardWritesScenariosThatBootAgain) {
  const Outcome list = Siliconinit("board --list");
  ASSERT_EQ(list.code, 0);
  // The space after the name makes the match end there, so a longer name that merely begins the
  // same way would not satisfy it.
  EXPECT_TRUE(Has(list.out, "strap-4-early "));
  const std::string saved = Path("strap.toml");
  ASSERT_EQ(Siliconinit("board strap-4-early -o " + saved).code, 0);
  const Outcome boot = Siliconinit("boot " + saved);
  EXPECT_EQ(boot.code, 0) << boot.err;
  EXPECT_TRUE(Has(boot.out, "sb:0x04:0x142 (power unit) clock-strap value \u2190 0x000062A0"))
      << boot.out;
  EXPECT_EQ(Siliconinit("board no-such-scenario").code, 2);
}

#ifdef SIP_HAVE_IMAGE_ENGINE
TEST_F(Cli, ImageEngineAgreesAndInspectReportsTheImage) {
  // One board with two engines: each side boots the same file, so exit 0 means that the two
  // engines made the same trace and final state for it.
  const Outcome same = Siliconinit(
      "diff " SIP_BOARDS_DIR "/addin-vga-behind-bridge.toml --engine-a host --engine-b image");
  EXPECT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_TRUE(Has(same.out, "Equal: the traces"));
  const Outcome inspect = Siliconinit("inspect --functions 3");
  EXPECT_EQ(inspect.code, 0) << inspect.err;
  EXPECT_TRUE(Has(inspect.out, "writable bytes 4,")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "Default board: ")) << inspect.out;
  // The check before this finds the line even if its count is zero. This one makes sure that the
  // module really executed while being inspected.
  EXPECT_FALSE(Has(inspect.out, "Default board: 0 instructions")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "Deepest stack: ")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "SiliconInitPei.debug: matches the image (")) << inspect.out;
}

// In flash the module's one store is dropped, and said so; the subsystem IDs
// are still written. The host engine maps no image, so --flash is refused.
TEST_F(Cli, FlashDropsTheStoreAndNeedsTheImageEngine) {
  const Outcome flash = Siliconinit("boot --engine image --flash");
  EXPECT_EQ(flash.code, 0) << flash.err;
  EXPECT_TRUE(Has(flash.out, "Flash: 1 write into the image dropped\n  0x")) << flash.out;
  EXPECT_TRUE(Has(flash.out, "(.data+0x0) 4 bytes <- 0x")) << flash.out;
  EXPECT_TRUE(Has(flash.out, "+0x2C/32 subsystem IDs \u2190 0x")) << flash.out;
  // Without --flash the same engine must not print the section, so its presence above comes from
  // the option.
  EXPECT_FALSE(Has(Siliconinit("boot --engine image").out, "Flash:"));
  const Outcome host = Siliconinit("boot --flash");
  EXPECT_EQ(host.code, 2);
  EXPECT_TRUE(Has(host.err, "--flash needs --engine image")) << host.err;
}
#endif

TEST_F(Cli, HelpForEverySubcommand) {
  for (const char *sub : {"boot", "diff", "sweep", "board", "inspect", "report"}) {
    const Outcome r = Siliconinit(std::string(sub) + " --help");
    EXPECT_EQ(r.code, 0) << sub;
    EXPECT_TRUE(Has(r.out, "Usage")) << sub << r.out;
  }
}

// An injected fault is the board's input, not a finding: it is marked where
// it answered, and a boot that copes with it exits 0.
TEST_F(Cli, InjectedFaultIsMarkedButNotAFinding) {
  // The boot reaches this fault and marks it. In the diff test above, the entry 9 in the same list
  // leaves the trace equal to the default one.
  const std::string board =
      Write("fault.toml", "base = \"default\"\n[faults]\nfail_create_hob = [1]\n");
  const Outcome r = Siliconinit("boot " + board);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "!! injected fault")) << r.out;
}

// Two boots of one board save the same bytes, on either engine.
TEST_F(Cli, SavedBootsAreTheSameByteForByte) {
  std::vector<std::string> engines = {"host"};
#ifdef SIP_HAVE_IMAGE_ENGINE
  engines.push_back("image");
#endif
  for (const std::string &engine : engines) {
    const std::string a = Path(engine + "-a.json"), b = Path(engine + "-b.json");
    ASSERT_EQ(Siliconinit("boot --engine " + engine + " --format json -o " + a).code, 0);
    ASSERT_EQ(Siliconinit("boot --engine " + engine + " --format json -o " + b).code, 0);
    // Two files that were not written would both read as empty and compare equal, so one of them
    // is checked for content first.
    EXPECT_FALSE(Slurp(a).empty()) << engine;
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // saved boots. The page and trace comparisons further down are written the same way.
    EXPECT_TRUE(Slurp(a) == Slurp(b)) << engine << ": two boots saved different bytes";
  }
}

// Output that cannot be written is an error, whether to a file or to stdout.
TEST_F(Cli, WriteErrorsAreReported) {
  struct Case {
    const char *args;
    const char *stdoutTo;
    const char *message;
  };
  // Linux's /dev/full accepts being opened and fails each write as a full disk does. Buffered
  // output may meet that error only when it is flushed at the end, so a command has to check its
  // final flush as well. The middle column sends stdout there; left empty, stdout is captured as
  // usual.
  const Case cases[] = {
      {"boot -o /dev/full", "", "siliconinit: /dev/full: cannot be written"},
      {"boot --format json -o /dev/full", "", "siliconinit: /dev/full: cannot be written"},
      {"sweep --set strap=0..1 -o /dev/full", "", "siliconinit: /dev/full: cannot be written"},
      {"sweep --set strap=0..1 --format csv -o /dev/full", "",
       "siliconinit: /dev/full: cannot be written"},
      {"sweep --set strap=0..1", "/dev/full", "siliconinit: stdout: cannot be written"},
      {"boot", "/dev/full", "siliconinit: stdout: cannot be written"},
      {"board --list", "/dev/full", "siliconinit: stdout: cannot be written"},
      {"diff default early-revision", "/dev/full", "siliconinit: stdout: cannot be written"},
  };
  for (const Case &c : cases) {
    const Outcome r = Siliconinit(c.args, "", c.stdoutTo);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_TRUE(Has(r.err, c.message)) << c.args << ": " << r.err;
  }
}

TEST_F(Cli, AccessLimitIsACountFromOne) {
  // The entries fail in different ways: negative, zero in two notations, too large in decimal and
  // in hex (2 to the power of 64, one more than 64 bits hold), an exponent, an empty argument, a
  // prefix without digits, a leading space and a plus sign. The single quotes are taken away by
  // the shell.
  for (const char *bad : {"-5", "0", "0x0", "99999999999999999999999", "0x10000000000000000", "1e3",
                          "''", "0x", "' 5'", "+5"}) {
    for (const char *command : {"boot", "diff default early-revision"}) {
      const Outcome r = Siliconinit(std::string(command) + " --access-limit " + bad);
      EXPECT_EQ(r.code, 2) << command << " " << bad;
      EXPECT_TRUE(Has(r.err, "expected a count of hardware accesses from 1")) << bad << r.err;
      EXPECT_TRUE(r.out.empty()) << bad;
    }
  }
  // Decimal (a leading zero is no octal) or 0x hex.
  for (const char *sixteen : {"0x10", "016", "16"}) {
    const Outcome r = Siliconinit(std::string("boot --access-limit ") + sixteen);
    EXPECT_EQ(r.code, 1) << sixteen;
    EXPECT_TRUE(Has(r.err, "(limit 16)")) << sixteen << ": " << r.err;
  }
}

TEST_F(Cli, VersionHelpAndUnknownCommands) {
  const Outcome version = Siliconinit("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("siliconinit ", 0), 0u) << version.out;
  const Outcome help = Siliconinit("help");
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Has(help.out, "Usage: siliconinit [OPTIONS] SUBCOMMAND")) << help.out;
  for (const char *command : {"boot", "diff", "sweep", "board", "inspect", "help"}) {
    const Outcome one = Siliconinit(std::string("help ") + command);
    EXPECT_EQ(one.code, 0) << command;
    EXPECT_TRUE(Has(one.out, std::string("Usage: siliconinit ") + command)) << one.out;
  }
  // In the second line "never" is the value of the --color option, so the parser must step over it
  // and name bogus as the unknown command. The third asks for help on a command that does not
  // exist.
  for (const char *args : {"bogus", "--color never bogus", "help bogus"}) {
    const Outcome r = Siliconinit(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_TRUE(Has(r.err, "unknown command 'bogus'")) << args << ": " << r.err;
  }
}

TEST_F(Cli, ColourFollowsTheFlagOverTheEnvironment) {
  const std::string escape = "\033[";
  // NO_COLOR in the environment and an output that is no terminal both speak against colour, and
  // the explicit flag wins over both.
  EXPECT_TRUE(Has(Siliconinit("boot --color=always", "NO_COLOR=1").out, escape));
  EXPECT_TRUE(Has(Siliconinit("--color always boot").out, escape));
  EXPECT_FALSE(Has(Siliconinit("boot --color=never").out, escape));
  EXPECT_FALSE(Has(Siliconinit("boot --color=auto").out, escape)) << "a pipe is no terminal";
  EXPECT_TRUE(Has(Siliconinit("diff default early-revision --color=always").out, escape));
  EXPECT_EQ(Siliconinit("boot --color=sometimes").code, 2);
}

// `boot NAME` boots a scenario as `board NAME` writes it.
TEST_F(Cli, BootTakesAScenarioName) {
  const std::string file = Path("early.toml");
  ASSERT_EQ(Siliconinit("board early-revision -o " + file).code, 0);
  // The raw view starts directly at entry 0, without a header naming the board, so the boot by
  // name and the boot by file can be compared byte for byte.
  const Outcome byName = Siliconinit("boot early-revision --raw");
  const Outcome byFile = Siliconinit("boot " + file + " --raw");
  EXPECT_EQ(byName.code, 0) << byName.err;
  // If both boots failed, their outputs would be empty and equal, so the first is checked for
  // content.
  EXPECT_FALSE(byName.out.empty());
  EXPECT_TRUE(byName.out == byFile.out);
  const Outcome none = Siliconinit("boot no-such-scenario");
  EXPECT_EQ(none.code, 2);
  EXPECT_TRUE(Has(none.err, "no-such-scenario: no such file, nor a scenario")) << none.err;
}

TEST_F(Cli, BoardListDescribesEachScenario) {
  const Outcome r = Siliconinit("board --list");
  ASSERT_EQ(r.code, 0);
  std::istringstream lines(r.out);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // A listing line is a name, at least two spaces and a description. The search below starts at
    // the gap and looks for anything but a space, so a name followed by padding alone fails.
    const size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    EXPECT_NE(line.find_first_not_of(' ', gap), std::string::npos) << "no description: " << line;
  }
  EXPECT_GT(count, 1u);
  EXPECT_TRUE(Has(r.out, "pmc-skipped ")) << r.out;
}

TEST_F(Cli, EmptyBoardFileSaysItUsesTheBuiltInValues) {
  const std::string empty = Write("empty.toml", "# nothing here\n");
  const Outcome r = Siliconinit("boot " + empty);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.err, empty + ": sets nothing, so the board has the bench's built-in values"))
      << r.err;
  EXPECT_FALSE(Has(r.out, "sets nothing")) << "the note goes to stderr";
}

TEST_F(Cli, SavedBootErrorsNameTheFile) {
  // The stray word stands on the third line after two spaces, which gives the position 3:3 in the
  // expected message.
  const std::string bad = Write("bad.json", "{\n  \"format\": \"siliconinit-boot\",\n  oops\n}\n");
  const Outcome r = Siliconinit("diff " + bad + " default");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Has(r.err, "siliconinit: " + bad + ":3:3: not JSON")) << r.err;
  const Outcome missing = Siliconinit("diff " + Path("gone.json") + " default");
  EXPECT_EQ(missing.code, 2);
  EXPECT_TRUE(Has(missing.err, Path("gone.json") + ": no such file")) << missing.err;
}

// scripts/boot.sh builds in the tree but runs where it was called, so that
// relative board and output paths are the caller's. Run here over a copy of
// the script whose build steps do nothing.
TEST_F(Cli, BootScriptKeepsTheCallersDirectory) {
  namespace fs = std::filesystem;
  const fs::path root = dir_ / "tree", work = dir_ / "work", bin = dir_ / "bin";
  fs::create_directories(root / "scripts");
  fs::create_directories(root / "build" / "tools");
  fs::create_directories(work);
  fs::create_directories(bin);
  fs::copy_file(fs::path(SIP_BOARDS_DIR) / ".." / "scripts" / "boot.sh",
                root / "scripts" / "boot.sh");
  Write("tree/scripts/deps.sh", "exit 0\n");
  Write("bin/cmake", "#!/bin/sh\nexit 0\n");
  // A file written through a stream is not executable, and the search through PATH needs one that
  // is.
  fs::permissions(bin / "cmake", fs::perms::owner_all);
  // The script finds the real program at the place its own build would have put it, so the boot
  // itself is genuine.
  fs::create_symlink(SIP_SILICONINIT, root / "build" / "tools" / "siliconinit");
  Write("work/mine.toml", "base = \"default\"\nname = \"mine\"\n");
  const Outcome r =
      Shell("cd " + work.string() + " && PATH=" + bin.string() +
            ":$PATH bash ../tree/scripts/boot.sh mine.toml --format json -o out.json");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(Slurp((work / "out.json").string()), "\"board\": \"mine\"")) << r.err;
}

#ifdef SIP_HAVE_IMAGE_ENGINE
// The decoded trace, up to the final state, with the addresses of HOBs (which
// each foundation places where it likes) left out.
std::string DecodedTrace(const std::string &out) {
  // The steps with their operations, after the header (with the instruction
  // count) and the summary, before the final state.
  const size_t steps = out.find("\n\u2500\u2500 ");
  // Text without a step heading gives an empty result. Two of those would compare equal, so the
  // caller also checks the length.
  if (steps == std::string::npos) {
    return "";
  }
  // If "Final state" is missing, the subtraction gives a very large length and substr takes
  // everything to the end.
  const std::string trace = out.substr(steps, out.find("Final state") - steps);
  std::string kept;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("HOB at 0x");
    // The line is cut at the address, so whatever follows it on that line is left out of the
    // comparison as well. The newline is put back because getline removes it.
    kept += (at == std::string::npos ? line : line.substr(0, at)) + "\n";
  }
  return kept;
}

// In RAM and from flash, the real core's boot decodes as the image engine's
// on the simulated foundation, then reads the final state from the core.
TEST_F(Cli, TheRealPeiCoreGivesTheSameDecodedTrace) {
  for (const std::string mode : {"", " --flash"}) {
    SCOPED_TRACE(mode);
    const Outcome image = Siliconinit("boot --engine image" + mode);
    const Outcome core = Siliconinit("boot --engine image --foundation pei-core -v" + mode);
    ASSERT_EQ(core.code, 0) << core.err;
    const std::string a = DecodedTrace(image.out), b = DecodedTrace(core.out);
    EXPECT_GT(a.size(), 1000u);
    // This form of mismatch takes both ends, so traces of different length are handled. They are
    // equal only if both iterators reach their ends; otherwise x and y stand at the first
    // difference, or at the end of the shorter trace.
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    EXPECT_TRUE(x == a.end() && y == b.end()) << "first difference at byte " << (x - a.begin())
                                              << ": " << std::string(x, a.end()).substr(0, 120)
                                              << " / " << std::string(y, b.end()).substr(0, 120);
    EXPECT_TRUE(Has(core.out,
                    "Debug output on port 0x402 (the PEI core and the board producer):\n"
                    "BoardProducer: "))
        << core.out;
    EXPECT_TRUE(Has(core.out, "SiliconInitDonePpi")) << core.out;
    EXPECT_TRUE(Has(core.out, "S3SmramDescriptorHob")) << core.out;
    EXPECT_TRUE(Has(core.out, "image engine under the real PEI core")) << core.out;
    EXPECT_FALSE(Has(image.out, "real PEI core")) << image.out;
    // An equality of two truth values: the line about the dropped write must be there with --flash
    // and must be absent without it.
    EXPECT_EQ(Has(core.out, "Flash: 1 write into the boot volume dropped"), !mode.empty())
        << core.out;
  }
}

TEST_F(Cli, RealCoreOptionsAndFirmwareFilesAreCheckedBeforeABoot) {
  struct Case {
    const char *args;
    int code;
    const char *message;
  };
  const std::string absent = Path("absent.fd");
  const std::string notFirmware = Write("text.fd", "no volume here\n");
  // The file x.fd is not created by this test. The refusal is about the combination of options, so
  // it has to come before any attempt to open the file.
  const Case cases[] = {
      {"boot --foundation pei-core", 2, "belong to the image engine"},
      {"boot --engine host --foundation simulated", 2, "belong to the image engine"},
      {"boot --engine image --firmware x.fd", 2, "--firmware needs --foundation pei-core"},
      {"boot --engine image --foundation core", 2, "--foundation"},
      {"boot marker-hob-fails --engine image --foundation pei-core", 2,
       "the real PEI core cannot be given faults.fail_create_hob"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Siliconinit(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }
  const Outcome missing =
      Siliconinit("boot --engine image --foundation pei-core --firmware " + absent);
  EXPECT_EQ(missing.code, 2);
  EXPECT_TRUE(Has(missing.err, absent + ": cannot be read")) << missing.err;
  const Outcome noCore =
      Siliconinit("boot --engine image --foundation pei-core --firmware " + notFirmware);
  EXPECT_EQ(noCore.code, 2);
  EXPECT_TRUE(Has(noCore.err, notFirmware + ": no PEI core in it")) << noCore.err;
}

// diff and report boot their boards as boot does: under the real PEI core,
// from flash, so a saved real-core boot is checked against one made afresh;
// with nothing booted on the image engine, those options are refused.
TEST_F(Cli, DiffAndReportBootUnderTheRealCoreAndFromFlash) {
  const std::string core = Path("core.json");
  ASSERT_EQ(Siliconinit("boot --engine image --foundation pei-core --format json -o " + core).code,
            0);
  const Outcome again = Siliconinit("diff " + core + " --engine-b image --foundation pei-core");
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_TRUE(Has(again.out, "b: default booted afresh (image pei-core)\n")) << again.out;
  const Outcome flash = Siliconinit("diff default --engine-b image --flash --foundation pei-core");
  EXPECT_EQ(flash.code, 1) << flash.out << flash.err;
  EXPECT_TRUE(Has(flash.out, "b: default board (image pei-core, flash)\n")) << flash.out;
  // A boot from flash makes one read more than the RAM boot on the other side, so these two are
  // expected to differ, with exit 1 above, and this line names the cause.
  EXPECT_TRUE(Has(flash.out, "  sidt ")) << "the one read more from flash: " << flash.out;
  const std::string page = Path("compare.html");
  const Outcome report =
      Siliconinit("report " + core + " default --engine image --foundation pei-core -o " + page);
  EXPECT_EQ(report.code, 0) << report.err;
  EXPECT_TRUE(Has(Slurp(page), "B: default board (image pei-core engine)")) << Slurp(page);
  struct Case {
    std::string args;
    const char *message;
  };
  // In each row either an option lacks the one it depends on or no side is booted on the image
  // engine. A lone saved boot given to report is of the second kind, since it is shown as it was
  // saved.
  const Case refused[] = {
      {"diff default early-revision --foundation pei-core", "belong to the image engine"},
      {"diff default early-revision --flash", "--flash needs"},
      {"diff " + core + " --engine-b host --foundation pei-core", "belong to the image engine"},
      {"diff default --engine-b image --firmware x.fd", "--firmware needs --foundation pei-core"},
      {"report --flash -o " + page, "--flash needs"},
      {"report " + core + " --engine image --foundation pei-core -o " + page,
       "belong to the image engine"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.args);
    const Outcome r = Siliconinit(c.args);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }
}
#endif

// Every engine and foundation honours the module's dependency: without the
// configuration PPI the module is not dispatched (exit 1); the PPI with no
// record meets it, and the module runs (exit 0).
TEST_F(Cli, WithoutTheConfigurationPpiNoFoundationDispatchesTheModule) {
  ASSERT_EQ(Siliconinit("board platform-config-absent -o " + Path("absent.toml")).code, 0);
  // The empty entry adds no option, so it stands for the default engine. The leading space in the
  // others lets them be appended to the command as they are.
  std::vector<std::string> engines = {""};
#ifdef SIP_HAVE_IMAGE_ENGINE
  engines.push_back(" --engine image");
  engines.push_back(" --engine image --foundation pei-core");
#endif
  for (const std::string &engine : engines) {
    SCOPED_TRACE(engine);
    const Outcome r = Siliconinit("boot " + Path("absent.toml") + engine);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "not dispatched")) << r.err;
    EXPECT_TRUE(Has(r.out, "Outcome: not dispatched")) << r.out;
    // Not being dispatched means that the module ran no code at all, so the trace has to be empty,
    // not just short.
    EXPECT_TRUE(Has(r.out, "0 trace entries")) << r.out;
    const Outcome noRecord = Siliconinit("boot platform-config-no-record" + engine);
    EXPECT_EQ(noRecord.code, 0) << noRecord.err;
    EXPECT_TRUE(Has(noRecord.out, "Outcome: returned")) << noRecord.out;
  }
}

TEST_F(Cli, ReportWritesOnePageOfABootOrTwo) {
  const std::string json = Path("boot.json");
  ASSERT_EQ(Siliconinit("boot --format json -o " + json).code, 0);
  // The page exists before the first command, so each successful report below also has to replace
  // an older file.
  const std::string page = Write("page.html", "an older page");
  struct Case {
    std::string inputs;
    bool compare;
  };
  std::vector<Case> cases = {{"", false},
                             {"default", false},
                             {json, false},
                             {"default " + json, true},
                             {SIP_BOARDS_DIR "/early-revision.toml default", true}};
#ifdef SIP_HAVE_IMAGE_ENGINE
  cases.push_back({"--engine image", false});
#endif
  for (const Case &c : cases) {
    const Outcome r = Siliconinit("report " + c.inputs + " -o " + page);
    EXPECT_EQ(r.code, 0) << c.inputs << ": " << r.err;
    const std::string html = Slurp(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << c.inputs;
    EXPECT_TRUE(Has(html, "</html>")) << c.inputs;
    EXPECT_EQ(Has(html, "Boot comparison"), c.compare) << c.inputs;
    // The page must name the image engine exactly when the inputs mention "image". The saved
    // boot's path is part of that text, so the scratch path must not contain the word itself.
    EXPECT_EQ(Has(html, "image engine"), Has(c.inputs, "image")) << c.inputs;
  }
  // Without -o the page goes to stdout.
  const Outcome out = Siliconinit("report");
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out.rfind("<!DOCTYPE html>", 0), 0u);
  // A link to a page keeps pointing at it; the page it names is replaced.
  const std::string real = Write("real.html", "an older page");
  std::filesystem::create_symlink(real, Path("link.html"));
  EXPECT_EQ(Siliconinit("report -o " + Path("link.html")).code, 0);
  // The output is renamed into place, and a rename onto the link itself would turn the link into
  // an ordinary file. The link has to be followed first, so that the file it names is the one
  // replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.html")));
  EXPECT_EQ(Slurp(real).rfind("<!DOCTYPE html>", 0), 0u);
}

// Bad input and unwritable outputs: exit 2, a message naming the cause, no
// half-written or temporary file, and an existing page left as it was.
TEST_F(Cli, ReportRefusesBadInputAndLeavesNoHalfWrittenFile) {
  const std::string out = Path("out");
  std::filesystem::create_directory(out);
  const std::string bad = Write("bad.toml", "[soc]\nrevison_id = 1\n");
  const std::string junk = Write("junk.json", "{\"board\": 1}");
  const std::string text = Write("text.json", "not json at all");
  struct Case {
    std::string args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"report " + bad + " -o " + out + "/page.html", "revison_id"},
      {"report " + Path("missing.toml") + " -o " + out + "/page.html", "missing.toml"},
      {"report " + junk + " -o " + out + "/page.html", "not a saved boot"},
      {"report " + text + " -o " + out + "/page.html", "not a saved boot"},
      {"report default " + junk + " -o " + out + "/page.html", "not a saved boot"},
      {"report default default default -o " + out + "/page.html", "takes at most 2 inputs, not 3"},
      {"report -o " + out + "/no-such-dir/page.html", "no-such-dir/page.html: cannot be written"},
      {"report -o " + out, "is a directory"},
      {"report -o /dev/full", "/dev/full: cannot be written"},
      {"report " + out + "/page.html.json -o " + out + "/page.html.json", "is an input"},
  };
  if (::geteuid() != 0) {  // permissions do not stop root
    const std::string locked = out + "/locked";
    std::filesystem::create_directory(locked);
    // Readable and searchable but not writable, so no temporary file can be created beside the
    // page.
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    cases.push_back({"report -o " + locked + "/page.html", "cannot be written"});
  }
  const std::string before = "the page of an earlier boot";
  std::ofstream(out + "/page.html") << before;
  std::ofstream(out + "/page.html.json") << before;
  // Taken after the pages and the locked folder exist. From here on each refusal must leave
  // exactly this set of names, so a forgotten temporary file shows up as one name too many.
  const std::set<std::string> files = Files(out);
  for (const Case &c : cases) {
    const Outcome r = Siliconinit(c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << c.args << ": " << r.err;
    EXPECT_EQ(Files(out), files) << c.args;
    EXPECT_EQ(Slurp(out + "/page.html"), before) << c.args;
    EXPECT_EQ(Slurp(out + "/page.html.json"), before) << c.args;
  }
  // A write that fails halfway (the file-size limit; its signal ignored, as
  // a full disk fails a write) removes the temporary file it began.
  const std::string limited = "sh -c \"trap '' XFSZ; ulimit -f 8; " SIP_SILICONINIT " report -o " +
                              out + "/page.html\" 2>" + Path("stderr");
  const int status = std::system(limited.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
  EXPECT_TRUE(Has(Slurp(Path("stderr")), "page.html: cannot be written (File too large)"))
      << Slurp(Path("stderr"));
  EXPECT_EQ(Files(out), files);
  EXPECT_EQ(Slurp(out + "/page.html"), before);
  // Gives the owner full rights back before TearDown removes the tree. The folder is absent when
  // the test runs as root, hence the check.
  if (std::filesystem::exists(out + "/locked")) {
    std::filesystem::permissions(out + "/locked", std::filesystem::perms::owner_all);
  }
}

// Every command's options where they meet, two at a time: each pair either
// works as a user expects or is refused, exit 2, with a message naming both.
TEST_F(Cli, OptionsThatDoNotGoTogetherAreRefusedNamingBoth) {
  const std::string saved = Path("saved.json");
  ASSERT_EQ(Siliconinit("boot --format json -o " + saved).code, 0);
  struct Case {
    std::string args;
    std::vector<std::string> named;
  };
  // Files such as x.efi do not exist, and the message must be about the two options and not about
  // the file. Combinations are thus judged from the command line before any input is opened for
  // them.
  std::vector<Case> refused = {
      {"boot --all --raw", {"--raw", "--all"}},
      {"boot --raw --tree", {"--raw", "--tree"}},
      {"boot --raw --changed", {"--raw", "--changed"}},
      {"boot --all --tree", {"--all", "--tree"}},
      {"boot --all --changed", {"--all", "--changed"}},
      {"boot --tree --changed", {"--tree", "--changed"}},
      {"boot --tree --step RunPmcCommand", {"--tree", "--step"}},
      {"boot --tree --register msr:0x610", {"--tree", "--register"}},
      {"boot --changed --step RunPmcCommand", {"--changed", "--step"}},
      {"boot --sort time --raw", {"--sort", "--raw"}},
      {"boot --sort time --tree", {"--sort", "--tree"}},
      {"boot --sort time --changed", {"--sort", "--changed"}},
      {"boot -v", {"-v", "--foundation pei-core"}},
      {"boot --image x.efi", {"--image", "--engine host"}},
      {"boot --flash", {"--flash", "--engine image"}},
      {"boot --foundation pei-core", {"--foundation", "--engine image"}},
      {"sweep --set strap=0..1 --transpose --format csv", {"--transpose", "--format csv"}},
      {"sweep merge " + saved + " --transpose --format csv", {"--transpose", "--format csv"}},
      {"board --list default", {"--list", "default"}},
      {"diff " + saved + " --engine-a host", {"--engine-a", saved}},
      {"diff " + saved + " " + saved + " --access-limit 5", {"--access-limit", saved}},
      {"report " + saved + " --engine image", {"--engine", saved}},
      {"report " + saved + " --access-limit 5", {"--access-limit", saved}},
  };
  for (const char *view : {"--raw", "--all", "--tree", "--changed", "--step RunPmcCommand",
                           "--register msr:0x610", "--sort time"}) {
    // Keeps the option without its value: "--step RunPmcCommand" gives "--step". For "--raw" there
    // is no space, find returns npos, and substr then keeps the whole text.
    const std::string option = std::string(view).substr(0, std::string(view).find(' '));
    refused.push_back({std::string("boot --format json ") + view, {"--format json", option}});
  }
  for (const char *run : {"--engine image", "--access-limit 5", "--flash", "--foundation pei-core",
                          "--image x.efi", "-v"}) {
    const std::string option = std::string(run).substr(0, std::string(run).find(' '));
    refused.push_back({"boot " + saved + " " + run, {saved + " is a saved boot", option}});
  }
  for (const Case &c : refused) {
    SCOPED_TRACE(c.args);
    const Outcome r = Siliconinit(c.args);
    EXPECT_EQ(r.code, 2) << r.out.substr(0, 200);
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
    EXPECT_EQ(r.err.rfind("siliconinit: ", 0), 0u) << r.err;
    for (const std::string &name : c.named) {
      EXPECT_TRUE(Has(r.err, name)) << name << " in: " << r.err;
    }
  }
  // Those that work: the raw trace of a step or a register, the changes of a
  // register, a step unfolded, the summary by time, a paged view to a file.
  const Outcome rawStep = Siliconinit("boot --raw --step SetCmosInitFlag");
  EXPECT_EQ(rawStep.code, 0) << rawStep.err;
  // A filtered raw view keeps the numbers the entries have in the full trace, 616 to 619 here, so
  // a line can be found again in the unfiltered output.
  EXPECT_EQ(rawStep.out,
            "616  StepEnter SetCmosInitFlag\n617  IoWrite/1 0x72 0x54\n618  IoRead/1 0x73 0x01\n"
            "619  IoWrite/1 0x73 0x02\n");
  const Outcome rawRegister = Siliconinit("boot --raw --register msr:0x610");
  EXPECT_EQ(rawRegister.out,
            "272  MsrRead/8 0x610 0x0000000000000000\n273  MsrWrite/8 0x610 0x001481D5003880BC\n");
  const Outcome changed = Siliconinit("boot --changed --register msr:0x610");
  EXPECT_TRUE(Has(changed.out, "msr:0x610 package power limit  0x0000000000000000 \u2192"))
      << changed.out;
  EXPECT_FALSE(Has(changed.out, "sb:0x04")) << changed.out;
  const Outcome all = Siliconinit("boot --all --step RunPmcCommand");
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_FALSE(Has(all.out, "(\u00d7")) << "nothing folded";
  EXPECT_TRUE(Has(Siliconinit("boot --sort time").out, "step  ")) << "the summary, sorted";
  const Outcome file = Siliconinit("boot --no-pager -o " + Path("boot.txt"));
  EXPECT_EQ(file.code, 0) << file.err;
  EXPECT_TRUE(Has(Slurp(Path("boot.txt")), "Final state"));
}

// The tool's refusals are its own words, each command's help gives its own
// exit codes, and a help or a version that cannot be written is exit 2.
TEST_F(Cli, MessagesHelpAndVersionAreTheToolsOwn) {
  // The empty string runs the program with no arguments at all, which must be refused in the
  // tool's own words like the rest.
  for (const char *args :
       {"", "report a b c", "diff a b c", "boot --engine quantum", "boot --bogus", "boot a b",
        "sweep", "sweep --threads x --set strap=1", "boot --step", "help boot extra boot",
        "sweep merge", "--color", "--color sometimes boot", "inspect --functions x"}) {
    SCOPED_TRACE(args);
    const Outcome r = Siliconinit(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("siliconinit: ", 0), 0u) << r.err;
    // Phrases in the style of an argument-parsing library. None of them may reach the user, since
    // the tool words its own refusals.
    for (const char *library :
         {"Run with --help", "At Most", "A subcommand is required", "The following argument",
          "Could not convert", "not in {", "required TEXT"}) {
      EXPECT_FALSE(Has(r.err, library)) << r.err;
    }
  }
  EXPECT_TRUE(Has(Siliconinit("report a b c").err, "report takes at most 2 inputs, not 3"));
  EXPECT_TRUE(
      Has(Siliconinit("boot --engine quantum").err, "--engine quantum: expected host or image"));
  const std::pair<const char *, const char *> codes[] = {
      {"boot", "0 the boot returned with nothing flagged"},
      {"diff", "0 the boots and their boards are the same; 1 anything compared differs"},
      {"sweep", "0 the table was written"},
      {"board", "0 the board file or the list was written"},
      {"inspect", "0 the figures were printed"},
      {"report", "0 the page was written, whatever the boots did"},
      {"help", "0 the usage was printed"},
      {"sweep merge", "0 the table was written; 2 a part missing"},
  };
  for (const auto &[command, exitCodes] : codes) {
    // Both ways of asking must give the same exit codes. The text is built by joining, so the
    // two-word command "sweep merge" works in either form.
    for (const std::string &ask :
         {std::string(command) + " --help", "help " + std::string(command)}) {
      const Outcome r = Siliconinit(ask);
      EXPECT_EQ(r.code, 0) << ask;
      EXPECT_TRUE(Has(r.out, std::string("Exit codes: ") + exitCodes)) << ask << ": " << r.out;
    }
  }
  for (const char *args : {"--version", "boot --help", "help", "help sweep"}) {
    const Outcome r = Siliconinit(args, "", "/dev/full");
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_TRUE(Has(r.err, "siliconinit: stdout: cannot be written")) << args << ": " << r.err;
  }
}

// A saved boot is shown as it was saved, in every view, never booted again:
// a saved trace changed by hand shows the change.
TEST_F(Cli, BootShowsASavedBootWithoutRunningIt) {
  const std::string json = Path("boot.json");
  ASSERT_EQ(Siliconinit("boot --format json -o " + json).code, 0);
  std::string text = Slurp(json);
  // With its quotes the value is 18 characters: two quotes, "0x" and 14 digits. Only the last
  // digit changes, from C to D, and the views print it padded to 16 digits as 0x001481D5003880BD.
  // A boot run again would show the C.
  const size_t at = text.find("\"0x1481D5003880BC\"");
  ASSERT_NE(at, std::string::npos) << "the package power limit in the saved trace";
  const std::string tampered = Write("tampered.json", text.replace(at, 18, "\"0x1481D5003880BD\""));
  const Outcome shown = Siliconinit("boot " + tampered);
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_TRUE(Has(shown.out, "siliconinit boot \u00b7 " + tampered +
                                 " (saved boot of default) \u00b7 host engine\n"))
      << shown.out.substr(0, 300);
  EXPECT_TRUE(Has(shown.out, "msr:0x610 package power limit \u2190 0x001481D5003880BD"))
      << "as saved";
  struct Case {
    const char *view;
    const char *shows;
  };
  const Case views[] = {
      {"--tree", "\u2514\u2500 0:28.0 root port 0 8086:0F48 [bus 1-2]"},
      {"--changed", "Registers the boot changed"},
      {"--step SetPackagePowerLimit", "\u2500\u2500 SetPackagePowerLimit"},
      {"--register msr:0x610", "msr:0x610 package power limit \u2190 0x001481D5003880BD"},
      {"--raw", "MsrWrite/8 0x610 0x001481D5003880BD"},
  };
  for (const Case &c : views) {
    const Outcome r = Siliconinit("boot " + tampered + " " + c.view);
    EXPECT_EQ(r.code, 0) << c.view << ": " << r.err;
    EXPECT_TRUE(Has(r.out, c.shows)) << c.view << ": " << r.out.substr(0, 400);
  }
  EXPECT_FALSE(Has(Siliconinit("boot " + tampered + " --step RouteLegacyVga").out,
                   "\u2500\u2500 SetPackagePowerLimit"));
  // Saved again, the same bytes; a saved boot is no output of its own view.
  ASSERT_EQ(Siliconinit("boot " + json + " --format json -o " + Path("again.json")).code, 0);
  EXPECT_TRUE(Slurp(json) == Slurp(Path("again.json")));
  EXPECT_EQ(Siliconinit("boot " + json + " -o " + json).code, 2);
  EXPECT_EQ(Slurp(json), Slurp(Path("again.json")));
  const Outcome bad = Siliconinit("boot " + Write("bad.json", "{"));
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(Has(bad.err, "bad.json:")) << bad.err;
}

#ifdef SIP_HAVE_IMAGE_ENGINE
// --image boots another build of the module, on either foundation, named in
// the header: here the build's image with its subsystem IDs patched, and its
// map beside it.
TEST_F(Cli, ImageBootsAnotherBuildOnEitherFoundation) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(SIP_IMAGE_DIR);
  std::string image = Slurp((dir / "SiliconInitPei.efi").string());
  // The four bytes are little-endian: 86 80 70 72 is 0x72708086, and the replacement 78 56 34 12
  // is 0x12345678. Both are four bytes long, so no other offset in the image moves and the copied
  // map still fits the patched file.
  const std::string ids("\x86\x80\x70\x72", 4), other("\x78\x56\x34\x12", 4);
  size_t patched = 0;
  // The search goes on after the four bytes just written, so each match is handled once and the
  // loop ends.
  for (size_t at = image.find(ids); at != std::string::npos; at = image.find(ids, at + 4)) {
    image.replace(at, 4, other);
    ++patched;
  }
  // If the pattern were not found, the copy would equal the original image and the header checks
  // below would say nothing about which image ran.
  ASSERT_GT(patched, 0u) << "the subsystem IDs in the image";
  const std::string efi = Path("Other.efi");
  std::ofstream(efi, std::ios::binary) << image;
  // The map takes the image's name with another ending, which is how it is found beside it. The
  // step markers come from it, and the --step filter below depends on them.
  fs::copy_file(dir / "SiliconInitPei.map", Path("Other.map"));
  // The .ffs file is copied unpatched, so its row expects the original IDs, 0x72708086, while the
  // two rows with the patched image expect 0x12345678.
  fs::copy_file(dir / "SiliconInitPei.ffs", Path("Copy.ffs"));
  fs::copy_file(dir / "SiliconInitPei.map", Path("Copy.map"));
  struct Case {
    std::string args;
    std::string header;
    const char *ids;
  };
  const Case cases[] = {
      {"--engine image --image " + efi, "image engine \u00b7 image " + efi, "0x12345678"},
      {"--engine image --foundation pei-core --image " + efi,
       "image engine under the real PEI core \u00b7 image " + efi, "0x12345678"},
      {"--engine image --foundation pei-core --image " + Path("Copy.ffs"),
       "image engine under the real PEI core \u00b7 image " + Path("Copy.ffs"), "0x72708086"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Siliconinit("boot " + c.args + " --step ProgramSubsystemIds");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "siliconinit boot \u00b7 default board \u00b7 " + c.header + "\n"))
        << r.out.substr(0, 300);
    EXPECT_TRUE(Has(r.out, std::string("+0x2C/32 subsystem IDs \u2190 ") + c.ids)) << r.out;
  }
  // Without its map the trace has no step markers, and the boot says so.
  fs::remove(Path("Other.map"));
  const Outcome unmarked = Siliconinit("boot --engine image --image " + efi);
  EXPECT_EQ(unmarked.code, 0) << unmarked.err;
  EXPECT_TRUE(Has(unmarked.err, "Other.efi: no link map beside it")) << unmarked.err;
  EXPECT_TRUE(Has(unmarked.out, "not told: the trace has no step markers")) << unmarked.out;
  const Outcome ffs = Siliconinit("boot --engine image --image " + Path("Copy.ffs"));
  EXPECT_EQ(ffs.code, 2);
  EXPECT_TRUE(Has(ffs.err, "boots under --foundation pei-core")) << ffs.err;
  const Outcome missing = Siliconinit("boot --engine image --image " + Path("none.efi"));
  EXPECT_EQ(missing.code, 2);
  EXPECT_TRUE(Has(missing.err, "none.efi: cannot be read")) << missing.err;
}
#endif

}  // namespace
