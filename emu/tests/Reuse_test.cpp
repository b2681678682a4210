// One thread boots the image many times on the same machine: each boot must
// be what a fresh machine gives, whatever the boot before it did (another
// board, a hang, a fault).
#include <gtest/gtest.h>

#include "emu/ImageEngine.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

void ExpectLikeHost(const sim::Board &board, const std::string &label) {
  const sim::BootResult host = sim::RunHost(board);
  const sim::BootResult image = emu::RunImage(board);
  EXPECT_EQ(image.outcome, host.outcome) << label << ": " << image.error;
  EXPECT_TRUE(image.outcome == sim::Outcome::Returned ||
              image.outcome == sim::Outcome::NotDispatched)
      << label << ": " << image.error;
  EXPECT_EQ(sim::FirstDifference(host.trace, image.trace), -1) << label;
  EXPECT_TRUE(host.state == image.state) << label;
}

TEST(ImageReuse, BackToBackBootsOfDifferentBoardsMatchTheHost) {
  const auto boards = sim::ScenarioBoards();
  for (const auto &[name, board] : boards) {
    ExpectLikeHost(board, name);
  }
  // The same boards again in reverse order, so each follows another one.
  for (auto it = boards.rbegin(); it != boards.rend(); ++it) {
    ExpectLikeHost(it->second, it->first + " (second round)");
  }
}

TEST(ImageReuse, ABootAfterAHangOrAStoppedBootStartsClean) {
  sim::Board stuck = sim::DefaultBoard();
  stuck.pmTimerStep = 0;  // the first delay never ends
  emu::ImageOptions tight;
  tight.instructionBudget = 5000;
  const sim::BootResult hang = emu::RunImage(stuck, tight);
  EXPECT_EQ(hang.outcome, sim::Outcome::Hang) << hang.error;
  ExpectLikeHost(sim::DefaultBoard(), "default after a hang");

  emu::ImageOptions few;
  few.accessLimit = 50;
  const sim::BootResult stopped = emu::RunImage(sim::DefaultBoard(), few);
  EXPECT_EQ(stopped.outcome, sim::Outcome::AccessLimit) << stopped.error;
  ExpectLikeHost(sim::DefaultBoard(), "default after an access limit");
}

TEST(ImageReuse, WaitsAndStackAreCountedPerBoot) {
  emu::ImageDetails first;
  emu::ImageOptions options;
  options.details = &first;
  const sim::BootResult a = emu::RunImage(sim::DefaultBoard(), options);
  emu::ImageDetails second;
  options.details = &second;
  const sim::BootResult b = emu::RunImage(sim::DefaultBoard(), options);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.peakStack, b.peakStack);
  EXPECT_GT(first.waitInstructions, 0u);
  EXPECT_LT(first.waitInstructions, a.instructions);
  EXPECT_EQ(first.waitInstructions, second.waitInstructions);
  EXPECT_EQ(first.descriptors, second.descriptors);
}

}  // namespace
