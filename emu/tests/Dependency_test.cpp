// The module's dispatch dependency on every foundation: the expression the
// built firmware file carries is the one the host engine honours, the image
// engine honours the expression of the file it is given, and a board without
// the configuration PPI leaves the module undispatched under the simulated
// foundation (both engines) as under the real PEI core.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "emu/ImageEngine.h"
#include "image/Ffs.h"
#include "image/PeImage.h"
#include "module/Dependency.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

std::vector<uint8_t> Read(const std::string &path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(img::ReadFile(path, &bytes, &error)) << error;
  return bytes;
}

sim::BootResult UnderCore(const sim::Board &board) {
  emu::ImageOptions options;
  options.foundation = emu::FoundationKind::PeiCore;
  return emu::RunImage(board, options);
}

TEST(Dependency, TheBuiltFileCarriesTheExpressionTheHostHonours) {
  std::vector<uint8_t> depex;
  std::string error;
  ASSERT_TRUE(img::ReadPeimDependency(Read(emu::DefaultFfsPath()), &depex, &error)) << error;
  EXPECT_EQ(depex, std::vector<uint8_t>(std::begin(sip::ModuleDependency.bytes),
                                        std::end(sip::ModuleDependency.bytes)));
}

TEST(Dependency, EveryFoundationLeavesTheModuleUndispatchedWithoutTheConfigurationPpi) {
  const sim::Board board = sim::ScenarioBoard("platform-config-absent");
  const sim::BootResult results[] = {sim::RunHost(board), emu::RunImage(board), UnderCore(board)};
  for (const sim::BootResult &r : results) {
    EXPECT_EQ(r.outcome, sim::Outcome::NotDispatched) << r.error;
    EXPECT_EQ(r.state.status, std::nullopt);
    EXPECT_TRUE(r.trace.empty());
    EXPECT_TRUE(r.state.ppis.empty());
    EXPECT_EQ(r.state.before, r.state.after);
  }
  EXPECT_TRUE(results[0].state == results[1].state);
}

// The configuration PPI with no record meets the dependency everywhere; the
// module then runs on a record of zeros, the same boot on every foundation.
TEST(Dependency, APpiWithoutARecordIsDispatchedEverywhere) {
  const sim::Board board = sim::ScenarioBoard("platform-config-no-record");
  const sim::BootResult host = sim::RunHost(board);
  const sim::BootResult image = emu::RunImage(board);
  const sim::BootResult core = UnderCore(board);
  for (const sim::BootResult *r : {&host, &image, &core}) {
    EXPECT_EQ(r->outcome, sim::Outcome::Returned) << r->error;
    EXPECT_EQ(r->state.ppis.size(), 1u);
  }
  EXPECT_EQ(sim::FirstDifference(host.trace, image.trace), -1);
  EXPECT_EQ(host.trace.size(), core.trace.size());
  EXPECT_TRUE(host.state == image.state);
  EXPECT_EQ(host.state.after, core.state.after);
}

// The image engine reads the expression from the firmware file it is given,
// not from anywhere else.
TEST(Dependency, TheImageEngineHonoursTheExpressionOfItsFile) {
  const std::vector<uint8_t> te = Read(emu::DefaultTePath());
  auto fileWith = [&te](const std::vector<uint8_t> &depex, const std::string &name) {
    img::PeimFile peim;
    peim.name = img::ModuleFileGuid;
    peim.depex = depex;
    peim.image = te;
    peim.sectionAlignment = 0x20;
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(img::MakePeimFfs(peim, &file, &error)) << error;
    const std::string path = ::testing::TempDir() + "/" + name;
    EXPECT_TRUE(img::WriteFile(path, file, &error)) << error;
    return path;
  };
  emu::ImageOptions never;
  never.ffsPath = fileWith({sip::DepexFalse, sip::DepexEnd}, "Never.ffs");
  const sim::BootResult refused = emu::RunImage(sim::DefaultBoard(), never);
  EXPECT_EQ(refused.outcome, sim::Outcome::NotDispatched);
  EXPECT_NE(refused.error.find("its dependency (FALSE, END) is not met"), std::string::npos)
      << refused.error;
  EXPECT_TRUE(refused.trace.empty());

  // With no dependency the module runs even without the PPI: its LocatePpi
  // then fails, and it runs on a record of zeros.
  emu::ImageOptions always;
  always.ffsPath = fileWith({}, "Always.ffs");
  const sim::Board absent = sim::ScenarioBoard("platform-config-absent");
  const sim::BootResult ran = emu::RunImage(absent, always);
  EXPECT_EQ(ran.outcome, sim::Outcome::Returned) << ran.error;
  EXPECT_FALSE(ran.trace.empty());

  emu::ImageOptions broken;
  broken.ffsPath = ::testing::TempDir() + "/NotAFile.ffs";
  std::string error;
  ASSERT_TRUE(img::WriteFile(broken.ffsPath, {1, 2, 3}, &error)) << error;
  EXPECT_THROW(emu::RunImage(sim::DefaultBoard(), broken), std::runtime_error);
}

}  // namespace
