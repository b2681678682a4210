// siliconinit coverage as a user runs it: the kept list held to the scenario
// boards, genhtml rendering the tracefile, bad input refused with nothing
// written, and (in the coverage preset) the host build against the image.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "coverage/HostCoverage.h"
#include "coverage/ImageCode.h"
#include "coverage/ImageCoverage.h"
#include "coverage/KeptList.h"
#include "coverage/Tracefile.h"
#include "emu/ImageEngine.h"
#include "sim/Scenarios.h"

namespace {

// Runs the siliconinit program through the shell and checks its exit code, its two output streams
// and the files it leaves. A fixture gives the running test its own scratch directory, and a
// command's result comes back as one value holding the code and both streams. Expected values come
// either from the coverage library called in this process, such as the branches taken per scenario
// or the totals of a tracefile, or from a second command whose output must be byte for byte the
// same. The last tests depend on whether the build is instrumented for host coverage.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string and raises no failure, so a missing file
// shows up only through what the caller then checks.
std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

class CoverageCli : public ::testing::Test {
 protected:
  // The process id and the test name together keep tests that run at the same time in separate
  // processes out of each other's files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("siliconinit-coverage-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  // The redirections are added at the end of the line, and the next call overwrites the same two
  // files, so their text is read before returning. The line goes to the shell unquoted, which is
  // what lets callers pass several arguments in one string.
  Ran Shell(const std::string &line) const {
    const std::string out = Path("stdout"), err = Path("stderr");
    const int status = std::system((line + " >" + out + " 2>" + err).c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked; -1 stands for
    // a shell that could not be started or did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }
  Ran Siliconinit(const std::string &args) const {
    return Shell(std::string(SIP_SILICONINIT) + " " + args);
  }

  std::filesystem::path dir_;
};

const std::string KeptList = std::string(SIP_SOURCE_DIR) + "/coverage/unreached.txt";

// The README's test command runs this: every branch no scenario board
// reaches is on the kept list with its reason, and nothing else is.
TEST_F(CoverageCli, TheKeptListHoldsWhatNoScenarioReaches) {
  const Ran r = Siliconinit("coverage --scenarios --unreached " + KeptList + " --no-pager");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "holds every unreached branch, and nothing else")) << r.out;
}

// Each scenario's branches, keyed as the kept list keys them.
std::map<std::string, std::set<cov::BranchKey>> TakenByScenario() {
  const cov::ImageCode code = cov::ImageCode::Load(emu::DefaultImagePath(), emu::DefaultMapPath(),
                                                   SIP_IMAGE_DEBUG, SIP_SOURCE_DIR);
  std::map<std::string, std::set<cov::BranchKey>> taken;
  cov::SourceText sources;
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    // A fresh record for each board keeps the scenarios apart. One record shared by the loop would
    // add the boards up, and later scenarios would seem to take the branches of earlier ones.
    emu::CodeCoverage record;
    emu::ImageOptions options;
    options.coverage = &record;
    emu::RunImage(board, options);
    const cov::Tracefile t = cov::ImageTracefile(code, cov::Runs(code, record), name);
    for (const cov::KeyedBranch &b : cov::KeyBranches(t, SIP_SOURCE_DIR, sources)) {
      // A scenario gets an entry in the map with its first taken branch, so one that takes none is
      // absent from the result.
      if (b.taken) {
        taken[name].insert(b.key);
      }
    }
  }
  return taken;
}

// Leaving out a scenario board that alone takes some branches fails the
// check, naming exactly those branches.
TEST_F(CoverageCli, LeavingOutAScenarioFailsNamingTheBranchesOnlyItReached) {
  const auto taken = TakenByScenario();
  std::string alone;
  std::set<cov::BranchKey> only;
  for (const auto &[name, keys] : taken) {
    // What remains of a scenario after removing every other scenario's branches is what it alone
    // takes. With A taking {x, y}, B {y} and C {z, w}, A keeps x, B nothing and C both z and w, so
    // C is chosen.
    std::set<cov::BranchKey> mine = keys;
    for (const auto &[other, theirs] : taken) {
      if (other != name) {
        for (const cov::BranchKey &k : theirs) {
          mine.erase(k);
        }
      }
    }
    // The comparison is strict, so on a tie the first scenario in name order stays and the choice
    // is the same on each run.
    if (!mine.empty() && (alone.empty() || mine.size() > only.size())) {
      alone = name;
      only = mine;
    }
  }
  ASSERT_FALSE(alone.empty()) << "every branch is taken by two scenarios or more";
  // The command is given all scenario boards but the chosen one. The list already holds what no
  // scenario reaches, so the branches it lacks in this run should be exactly those in `only`.
  std::string rest;
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    if (name != alone) {
      rest += " " + name;
    }
  }
  const Ran r = Siliconinit("coverage" + rest + " --unreached " + KeptList + " --no-pager");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  // The message changes with the number: "1 unreached branch not on" but "2 unreached branches not
  // on".
  const std::string count = std::to_string(only.size()) + " unreached branch" +
                            (only.size() == 1 ? "" : "es") + " not on " + KeptList;
  EXPECT_TRUE(Has(r.out, count)) << alone << " alone takes " << only.size() << ":\n" << r.out;
  for (const cov::BranchKey &k : only) {
    EXPECT_TRUE(Has(r.out, "file: " + k.file + "\nfunction: " + k.function + "\n"))
        << k.file << " " << k.function;
    EXPECT_TRUE(Has(r.out, "at: " + k.at + "\n")) << k.at;
    EXPECT_TRUE(Has(r.out, "to: " + k.to + "\n")) << k.to;
  }
  // Nothing else is named: one entry per branch, each with a why to fill in.
  const std::string entries = r.out.substr(r.out.find("As entries of"));
  // The loop above finds missing branches; this count finds surplus ones. Both are needed to show
  // that the two sets are the same.
  size_t n = 0;
  for (size_t at = entries.find("why: ?"); at != std::string::npos;
       at = entries.find("why: ?", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, only.size());
}

TEST_F(CoverageCli, GenhtmlRendersTheTracefileWithoutAWarning) {
  ASSERT_TRUE(std::filesystem::exists(SIP_GENHTML)) << "genhtml (Debian lcov) is needed";
  const std::string info = Path("scenarios.info");
  const Ran c = Siliconinit("coverage --scenarios --no-pager -o " + info);
  ASSERT_EQ(c.code, 0) << c.err;
  // The expected numbers are counted from the records in the tracefile, so they check genhtml's
  // page without relying on the summary that the command printed.
  const cov::Totals t = cov::Count(cov::ReadLcov(Slurp(info), info));
  const Ran g = Shell(std::string(SIP_GENHTML) + " --branch-coverage --quiet -o " + Path("html") +
                      " " + info);
  EXPECT_EQ(g.code, 0) << g.out << g.err;
  // Both streams are searched as well as the exit code, because a warning need not make genhtml
  // fail.
  for (const std::string &text : {g.out, g.err}) {
    EXPECT_FALSE(std::regex_search(text, std::regex("warning|WARNING|error|ERROR"))) << text;
  }
  // Checked for being empty first, since a missing page would otherwise fail the searches below
  // with less telling messages.
  const std::string index = Slurp(Path("html/index.html"));
  ASSERT_FALSE(index.empty());
  // genhtml counts what the tracefile holds.
  EXPECT_TRUE(
      Has(index, "<td class=\"headerCovTableEntry\">" + std::to_string(t.linesHit) + "</td>"))
      << t.linesHit;
  EXPECT_TRUE(
      Has(index, "<td class=\"headerCovTableEntry\">" + std::to_string(t.branches) + "</td>"))
      << t.branches;
  for (const char *folder :
       {"base", "platform", "platform/ia32", "services", "silicon", "module"}) {
    EXPECT_TRUE(Has(index, std::string(folder) + "/index.html")) << folder;
  }
  const std::string page = Slurp(Path("html/silicon/PmcCommand.cpp.gcov.html"));
  EXPECT_TRUE(Has(page, "RunPunitHandshake")) << "the source is shown";
  EXPECT_TRUE(Has(page, "branchCov") || Has(page, "Branch")) << "with its branches";
}

TEST_F(CoverageCli, BadInputIsRefusedAndNothingIsWritten) {
  const std::string out = Path("kept.info");
  const std::string board = Path("board.toml");
  // The stream is a temporary that is flushed and closed at the end of the statement, so the text
  // is on disk before a command runs. This known content is what reveals a write to the output
  // path later.
  std::ofstream(out) << "keep me\n";
  std::ofstream(board) << "base = \"default\"\n";
  std::filesystem::create_directories(Path("other"));
  // Builds a mismatched set: the image and map of the other build, next to the debug companion of
  // the default one. Working on copies also keeps the real files out of reach of the cases that
  // name an input as their output.
  for (const char *file : {"SiliconInitPei.efi", "SiliconInitPei.map"}) {
    std::filesystem::copy_file(std::filesystem::path(SIP_OTHER_IMAGE).parent_path() / file,
                               Path(std::string("other/") + file));
  }
  std::filesystem::copy_file(SIP_IMAGE_DEBUG, Path("other/SiliconInitPei.debug"));
  struct Case {
    std::string args;
    std::string says;
  };
  // The cases cover an unknown board, an output that is also an input, a missing output directory,
  // options that exclude each other, a corpus that is a plain file, a companion of another build,
  // and missing input files.
  const Case cases[] = {
      {"no-such-board -o " + out, "no-such-board: no such file, nor a scenario"},
      {board + " -o " + board, "is an input of this command"},
      {"default -o " + Path("missing/dir/t.info"), "missing"},
      {"--compare --engine image", "--compare and --engine"},
      {"--engine host --foundation pei-core", "--foundation and --engine host"},
      {"--engine host --unreached " + KeptList, "--unreached and --engine host"},
      {"--corpus " + board, "not a directory"},
      {"--image " + Path("other/SiliconInitPei.efi") + " -o " + out,
       "is not the debug companion of"},
      {"--image " + Path("other/SiliconInitPei.efi") + " -o " + Path("other/SiliconInitPei.map"),
       "is an input of this command"},
      {"--image " + Path("other/SiliconInitPei.efi") + " -o " + Path("other/SiliconInitPei.debug"),
       "is an input of this command"},
      {"--image " + Path("nothing.efi") + " -o " + out, "nothing.efi"},
      {"--unreached " + Path("nothing.txt") + " -o " + out, "nothing.txt"},
  };
  for (const Case &c : cases) {
    const Ran r = Siliconinit("coverage " + c.args);
    // Refused input exits with 2, which keeps it distinct from the 1 that a failed kept list check
    // gives.
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out << r.err;
    EXPECT_TRUE(Has(r.err, c.says)) << c.args << "\n" << r.err;
    // Checked after each case, so a failure names the arguments that caused the write.
    EXPECT_EQ(Slurp(out), "keep me\n") << c.args;
  }
  // Two cases named these copies as the output, so they must still equal the files they were
  // copied from.
  EXPECT_EQ(Slurp(Path("other/SiliconInitPei.debug")), Slurp(SIP_IMAGE_DEBUG));
  EXPECT_EQ(
      Slurp(Path("other/SiliconInitPei.map")),
      Slurp(
          (std::filesystem::path(SIP_OTHER_IMAGE).parent_path() / "SiliconInitPei.map").string()));
}

TEST_F(CoverageCli, HelpEndsWithTheCommandsExitCodes) {
  // Both ways of asking for help must give the same ending and exit with 0.
  for (const char *ask : {"coverage --help", "help coverage"}) {
    const Ran r = Siliconinit(ask);
    EXPECT_EQ(r.code, 0) << ask;
    EXPECT_TRUE(Has(r.out,
                    "Exit codes: 0 the summary (and the tracefile) was written; 1 the kept "
                    "list"))
        << r.out;
  }
}

TEST_F(CoverageCli, ACorpusIsItsBoardFilesAndSkipsWhatIsNot) {
  // One board lies in a subdirectory, which shows that the corpus is searched in depth. The third
  // file has an unclosed table header, so it cannot be read as a board; it must be reported on
  // stderr and left out of the count of 2, without making the command fail.
  std::filesystem::create_directories(Path("corpus/deeper"));
  std::ofstream(Path("corpus/a.toml")) << "base = \"default\"\n[soc]\nrevision_id = 0x04\n";
  std::ofstream(Path("corpus/deeper/b.toml")) << "base = \"default\"\n[config]\nPunitProfile = 1\n";
  std::ofstream(Path("corpus/crash-1")) << "[soc\nrevision_id = \x01\n";
  const Ran corpus =
      Siliconinit("coverage --corpus " + Path("corpus") + " --no-pager -o " + Path("corpus.info"));
  EXPECT_EQ(corpus.code, 0) << corpus.err;
  EXPECT_TRUE(Has(corpus.err, "1 input of " + Path("corpus") + " are not boards")) << corpus.err;
  EXPECT_TRUE(Has(corpus.out, "· 2 boards ·")) << corpus.out;
  // Naming the same two boards by hand must give an identical tracefile, which shows that the
  // skipped file left no trace in the coverage.
  const Ran named =
      Siliconinit("coverage " + Path("corpus/a.toml") + " " + Path("corpus/deeper/b.toml") +
                  " --no-pager -o " + Path("named.info"));
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(Slurp(Path("corpus.info")), Slurp(Path("named.info")));
}

// sweep --coverage is the coverage of its combinations, as the coverage
// command gives it for the same boards; the table is the same as without it.
TEST_F(CoverageCli, SweepCoverageIsTheCoverageOfItsCombinations) {
  const std::string sweep = Path("sweep.info"), named = Path("named.info");
  // Two revisions and two straps make four combinations, matched by the four board files written
  // below.
  const Ran s = Siliconinit("sweep --set revision_id=0x04,0x20 --set strap=1,3 --no-pager -o " +
                            Path("table.txt") + " --coverage " + sweep);
  ASSERT_EQ(s.code, 0) << s.err;
  ASSERT_EQ(Siliconinit("sweep --set revision_id=0x04,0x20 --set strap=1,3 --no-pager -o " +
                        Path("plain.txt"))
                .code,
            0);
  EXPECT_EQ(Slurp(Path("table.txt")), Slurp(Path("plain.txt")));
  std::string boards;
  for (const char *revision : {"0x04", "0x20"}) {
    // The board file holds the raw register value, so the selectors are shifted up by two bits: 1
    // becomes 0x04 and 3 becomes 0x0C.
    for (const char *strap : {"0x04", "0x0C"}) {  // selectors 1 and 3, in bits 4:2
      const std::string file = Path(std::string("rev") + revision + "-strap" + strap + ".toml");
      std::ofstream(file) << "base = \"default\"\n[soc]\nrevision_id = " << revision
                          << "\n[sideband]\n\"0x14:0x08\" = " << strap << "\n";
      boards += " " + file;
    }
  }
  ASSERT_EQ(Siliconinit("coverage" + boards + " --no-pager -o " + named).code, 0);
  // Equal bytes mean that lines, functions, branches and the test name all agree, not just the
  // totals.
  EXPECT_EQ(Slurp(sweep), Slurp(named));
  // A dash as the coverage path is refused as bad usage.
  EXPECT_EQ(Siliconinit("sweep --set strap=1,3 --no-pager --coverage -").code, 2);
}

// report --coverage puts the summary the coverage command prints on the page.
TEST_F(CoverageCli, ReportCoverageShowsTheSummary) {
  const Ran c = Siliconinit("coverage early-revision --no-pager");
  ASSERT_EQ(c.code, 0) << c.err;
  std::smatch totals;
  ASSERT_TRUE(std::regex_search(c.out, totals,
                                std::regex("Lines ([0-9]+ of [0-9]+ \\([0-9.]+%\\))"
                                           ", branches ([0-9]+ of [0-9]+)")))
      << c.out;
  const std::string page = Path("report.html");
  const Ran r = Siliconinit("report early-revision --coverage -o " + page);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string html = Slurp(page);
  EXPECT_TRUE(Has(html, "<section id=\"coverage\">")) << html.substr(0, 200);
  EXPECT_TRUE(Has(html, "Lines " + totals[1].str() + ", branches " + totals[2].str())) << totals[0];
  EXPECT_TRUE(Has(html, "<tr data-step=\"SetPackagePowerLimit\"")) << "a row per step";
  // The same report without the option shows that the section comes from --coverage and is not
  // there by default.
  const Ran without = Siliconinit("report early-revision -o " + Path("plain.html"));
  ASSERT_EQ(without.code, 0);
  EXPECT_FALSE(Has(Slurp(Path("plain.html")), "id=\"coverage\""));
}

TEST(HostCoverage, TheBuildSaysWhetherItIsInstrumented) {
#ifdef SIP_HOST_COVERAGE
  EXPECT_TRUE(cov::HostCoverageBuilt());
#else
  EXPECT_FALSE(cov::HostCoverageBuilt());
  // In a build without instrumentation the collector throws when it is constructed, rather than
  // giving empty coverage.
  EXPECT_THROW(cov::HostCollector(), cov::CoverageError);
#endif
}

#ifdef SIP_HOST_COVERAGE
// On every scenario board the host build and the image agree, line by line,
// except where the two compilations explain it.
TEST_F(CoverageCli, TheHostBuildAndTheImageAgreeOnEveryScenario) {
  const Ran r = Siliconinit("coverage --compare --scenarios --no-pager");
  // The exit code and the text are checked separately, so a real difference would be caught even
  // if the command returned 0.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "real difference")) << r.out;
  EXPECT_TRUE(Has(r.out, "host build against the shipped image")) << r.out;
}

TEST_F(CoverageCli, TheHostTracefileHasTheImagesShapeAndRenders) {
  const std::string host = Path("host.info"), image = Path("image.info");
  ASSERT_EQ(Siliconinit("coverage --engine host --scenarios --no-pager -o " + host).code, 0);
  ASSERT_EQ(Siliconinit("coverage --scenarios --no-pager -o " + image).code, 0);
  const cov::Tracefile h = cov::ReadLcov(Slurp(host), host);
  const cov::Tracefile i = cov::ReadLcov(Slurp(image), image);
  // The same sources, but for the IA-32 backend the host build has not.
  for (const auto &[path, file] : i.files) {
    // The check runs one way: a file in the image's trace must be in the host's, while further
    // files on the host side are accepted.
    if (!Has(path, "/platform/ia32/")) {
      EXPECT_EQ(h.files.count(path), 1u) << path;
    }
  }
  const cov::Totals t = cov::Count(h);
  // Without these two checks a host tracefile with no branches or functions could still render and
  // pass.
  EXPECT_GT(t.branches, 0u);
  EXPECT_GT(t.functions, 0u);
  const Ran g = Shell(std::string(SIP_GENHTML) + " --branch-coverage --quiet -o " + Path("html") +
                      " " + host);
  EXPECT_EQ(g.code, 0) << g.err;
  EXPECT_FALSE(std::regex_search(g.out + g.err, std::regex("warning|WARNING"))) << g.out << g.err;
}
#else
// Built only without host instrumentation. Both ways of asking for the host engine must exit with
// 2, and the first must also name the preset to build with.
TEST_F(CoverageCli, TheHostEngineNeedsTheCoveragePreset) {
  const Ran r = Siliconinit("coverage --engine host");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Has(r.err, "cmake --preset coverage")) << r.err;
  EXPECT_EQ(Siliconinit("coverage --compare").code, 2);
}
#endif

}  // namespace
