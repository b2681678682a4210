// The module image under emulation against the module built natively: for
// every scenario board the two engines must make the same accesses in the
// same order and leave the same final state.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "emu/ImageEngine.h"
#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

// The first differing operation with a few neighbours, in the decoded form.
std::string Divergence(const sim::Trace &host, const sim::Trace &image) {
  const long at = sim::FirstDifference(host, image);
  if (at < 0) {
    return {};
  }
  std::string out = "first difference at trace entry " + std::to_string(at) + "\n";
  auto window = [&](const char *label, const sim::Trace &t) {
    const size_t from = static_cast<size_t>(std::max(0L, at - 3));
    const size_t to = std::min(t.size(), static_cast<size_t>(at) + 4);
    out += std::string(label) + ":\n";
    for (size_t i = from; i < to; ++i) {
      const sim::Trace one(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(i) + 1);
      const std::vector<std::string> lines = sim::OpLines(one);
      out += (i == static_cast<size_t>(at) ? " > " : "   ") + std::to_string(i) + " " +
             (lines.empty() ? std::string("?") : lines.front()) + "\n";
    }
  };
  window("host", host);
  window("image", image);
  return out;
}

std::vector<std::string> ScenarioNames() {
  std::vector<std::string> names;
  for (const auto &scenario : sim::ScenarioBoards()) {
    names.push_back(scenario.first);
  }
  return names;
}

sim::Board Scenario(const std::string &name) {
  return sim::ScenarioBoard(name);
}

class EveryScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryScenario, ImageAndHostAgreeAccessByAccess) {
  const sim::Board board = Scenario(GetParam());
  const sim::BootResult host = sim::RunHost(board);
  const sim::BootResult image = emu::RunImage(board);
  ASSERT_EQ(image.outcome, host.outcome) << image.error << " / " << host.error;
  EXPECT_EQ(image.trace.size(), host.trace.size());
  EXPECT_EQ(sim::FirstDifference(host.trace, image.trace), -1)
      << Divergence(host.trace, image.trace);
  EXPECT_EQ(image.state, host.state);
  EXPECT_EQ(image.state.status, host.state.status);
  EXPECT_EQ(image.state.written, host.state.written) << "the registers each marks written";
  EXPECT_FALSE(host.state.written.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, EveryScenario, ::testing::ValuesIn(ScenarioNames()),
                         [](const auto &param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(ModuleImage, SameTraceAtTwoBasesAndAsTe) {
  const sim::Board board = sim::DefaultBoard();
  emu::ImageDetails atDefault;
  emu::ImageOptions options;
  options.details = &atDefault;
  const sim::BootResult first = emu::RunImage(board, options);
  ASSERT_EQ(first.outcome, sim::Outcome::Returned) << first.error;
  EXPECT_EQ(atDefault.loadBase, sim::ImageLoadBase);
  EXPECT_GT(atDefault.stepMarkers, 0u);

  emu::ImageOptions elsewhere;
  elsewhere.loadBase = 0x00110000;
  const sim::BootResult moved = emu::RunImage(board, elsewhere);
  EXPECT_EQ(sim::FirstDifference(first.trace, moved.trace), -1)
      << Divergence(first.trace, moved.trace);
  EXPECT_EQ(first.state, moved.state);

  emu::ImageOptions te;
  te.format = emu::InputFormat::Te;
  const sim::BootResult fromTe = emu::RunImage(board, te);
  EXPECT_EQ(sim::FirstDifference(first.trace, fromTe.trace), -1)
      << Divergence(first.trace, fromTe.trace);
  EXPECT_EQ(first.state, fromTe.state);
  EXPECT_EQ(first.instructions, fromTe.instructions);
  std::printf("default board: %llu instructions, peak stack %u bytes\n",
              static_cast<unsigned long long>(first.instructions), first.peakStack);
}

TEST(ModuleImage, CompletionDescriptorAndGuidLiveInReadOnlyData) {
  emu::ImageDetails details;
  emu::ImageOptions options;
  options.details = &details;
  const sim::BootResult r = emu::RunImage(sim::DefaultBoard(), options);
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  ASSERT_EQ(details.descriptors.size(), 1u);
  const emu::LoadedSection *descriptor = details.sectionOf(details.descriptors[0], 12);
  const emu::LoadedSection *guid = details.sectionOf(details.descriptorGuids[0], 16);
  ASSERT_NE(descriptor, nullptr);
  ASSERT_NE(guid, nullptr);
  EXPECT_EQ(descriptor->name, ".rdata");
  EXPECT_FALSE(descriptor->writable);
  EXPECT_EQ(guid->name, ".rdata");
  ASSERT_EQ(r.state.ppis.size(), 1u);
  EXPECT_EQ(r.state.ppis[0].descriptor, details.descriptors[0]);
  EXPECT_EQ(r.state.ppis[0].guid, sim::SiliconInitDonePpiGuid);
  EXPECT_EQ(r.state.ppis[0].flags, 0x80000010u);
}

}  // namespace
