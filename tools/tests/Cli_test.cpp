// The built siliconinit run as a user runs it: output and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

struct Outcome {
  int code = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("siliconinit-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  std::string Write(const std::string &name, const std::string &text) const {
    std::ofstream(Path(name)) << text;
    return Path(name);
  }

  Outcome Siliconinit(const std::string &args) const {
    const std::string out = Path("stdout"), err = Path("stderr");
    const std::string command =
        std::string(SIP_SILICONINIT) + " " + args + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  std::filesystem::path dir_;
};

bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

TEST_F(Cli, BootPrintsStepsTimesAndFinalState) {
  const Outcome r = Siliconinit("boot");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\u2500\u2500 SetPackagePowerLimit")) << r.out;
  EXPECT_TRUE(Has(r.out, "msr 0x610 \u2190 0x001481D5003880BC"));
  EXPECT_TRUE(Has(r.out, "estimated silicon time"));
  EXPECT_TRUE(Has(r.out, "Final state"));
  EXPECT_FALSE(Has(r.out, "\033[")) << "colour on a pipe";
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(Cli, RawPrintsOneEntryALine) {
  const Outcome r = Siliconinit("boot --raw");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out.rfind("0  StepEnter ConfigureGpioPads\n1  MmioWrite/4 0xFED85428 0x00C10300\n", 0), 0u)
      << r.out.substr(0, 200);
}

TEST_F(Cli, SavedJsonDiffsEqualToAFreshRun) {
  const std::string json = Path("boot.json");
  const Outcome boot = Siliconinit("boot --format json -o " + json);
  ASSERT_EQ(boot.code, 0) << boot.err;
  const Outcome same = Siliconinit("diff " + json + " default");
  EXPECT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_TRUE(Has(same.out, "Traces are equal"));
  const Outcome other = Siliconinit("diff " + json + " " SIP_BOARDS_DIR "/early-revision.toml");
  EXPECT_EQ(other.code, 1) << other.out << other.err;
  EXPECT_TRUE(Has(other.out, "Traces differ first at entry"));
}

TEST_F(Cli, BadBoardIsUsageErrorNamingFileLineAndKey) {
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
  // A PM timer that never advances: the first delay never ends and the boot
  // runs into the access limit.
  const std::string board = Write("hang.toml", "base = \"default\"\n[timer]\nstep = 0\n");
  const Outcome r = Siliconinit("boot --access-limit 5000 " + board);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "did not return")) << r.err;
}

TEST_F(Cli, SweepCsvAndBadSetting) {
  const Outcome r =
      Siliconinit("sweep --set strap=0..7 " SIP_BOARDS_DIR "/default.toml --format csv");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("strap,", 0), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "sb 04:00000142"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);
  EXPECT_TRUE(r.err.empty()) << "no progress bar when stderr is not a terminal";
  const Outcome saved = Siliconinit("sweep --set strap=3,5 --save-boards " + Path(""));
  EXPECT_EQ(saved.code, 0) << saved.err;
  const Outcome strap5 = Siliconinit("boot " + Path("sweep_strap-5.toml"));
  EXPECT_EQ(strap5.code, 0) << strap5.err;
  EXPECT_TRUE(Has(strap5.out, "reg 0x142 clock-strap value \u2190 0x00007B48"));
  EXPECT_EQ(Siliconinit("sweep --set strap=0..3 --set strap=4..7").code, 2);
  const Outcome bad = Siliconinit("sweep --set config.PmcComandSelect=0,1");
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(Has(bad.err, "config.PmcComandSelect: unknown key")) << bad.err;
}

TEST_F(Cli, BoardWritesScenariosThatBootAgain) {
  const Outcome list = Siliconinit("board --list");
  ASSERT_EQ(list.code, 0);
  EXPECT_TRUE(Has(list.out, "strap-4-early\n"));
  const std::string saved = Path("strap.toml");
  ASSERT_EQ(Siliconinit("board strap-4-early -o " + saved).code, 0);
  const Outcome boot = Siliconinit("boot " + saved);
  EXPECT_EQ(boot.code, 0) << boot.err;
  EXPECT_TRUE(Has(boot.out, "reg 0x142 clock-strap value \u2190 0x000062A0")) << boot.out;
  EXPECT_EQ(Siliconinit("board no-such-scenario").code, 2);
}

#ifdef SIP_HAVE_IMAGE_ENGINE
TEST_F(Cli, ImageEngineAgreesAndInspectReportsTheImage) {
  const Outcome same = Siliconinit(
      "diff " SIP_BOARDS_DIR "/addin-vga-behind-bridge.toml --engine-a host --engine-b image");
  EXPECT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_TRUE(Has(same.out, "Traces are equal"));
  const Outcome inspect = Siliconinit("inspect --functions 3");
  EXPECT_EQ(inspect.code, 0) << inspect.err;
  EXPECT_TRUE(Has(inspect.out, "writable bytes 4,")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "Default board: ")) << inspect.out;
  EXPECT_FALSE(Has(inspect.out, "Default board: 0 instructions")) << inspect.out;
  EXPECT_TRUE(Has(inspect.out, "Deepest stack: ")) << inspect.out;
}
#endif

TEST_F(Cli, HelpForEverySubcommand) {
  for (const char *sub : {"boot", "diff", "sweep", "board", "inspect"}) {
    const Outcome r = Siliconinit(std::string(sub) + " --help");
    EXPECT_EQ(r.code, 0) << sub;
    EXPECT_TRUE(Has(r.out, "Usage")) << sub << r.out;
  }
}

}  // namespace
