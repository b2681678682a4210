// The image engine's coverage record: blocks, the edges of the conditional
// jumps that end them, and the runs that an emulated instruction cut short.
// It must account for every instruction the engine counted, give each
// conditional jump as many edges as it ran, and change nothing about the boot.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emu/CodeCoverage.h"
#include "emu/ImageEngine.h"
#include "emu/InstructionLength.h"
#include "emu/PeiCoreFirmware.h"
#include "image/PeImage.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

std::vector<uint8_t> LoadedImage() {
  std::vector<uint8_t> bytes, memory;
  img::Image image;
  std::string error;
  EXPECT_TRUE(img::ReadFile(emu::DefaultImagePath(), &bytes, &error) &&
              img::ParseImage(bytes, &image, &error) &&
              img::LoadImage(bytes, image, 0, &memory, &error))
      << error;
  return memory;
}

// Instructions of [from, to) of the image.
uint64_t Instructions(const std::vector<uint8_t> &image, uint32_t from, uint32_t to) {
  uint64_t n = 0;
  for (uint32_t at = from; at < to;) {
    const unsigned length = emu::InstructionLength(image.data() + at, to - at);
    if (length == 0) {
      ADD_FAILURE() << "no instruction at RVA " << at;
      return n;
    }
    at += length;
    ++n;
  }
  return n;
}

// What the record says ran, in instructions: every run of every block, less
// what the cut runs did not reach. Each conditional jump has one edge per run
// that reached it.
uint64_t CheckRecord(const emu::CodeCoverage &c, const std::vector<uint8_t> &image,
                     const std::string &name) {
  uint64_t instructions = 0;
  for (const emu::CodeCoverage::Block &b : c.blocks) {
    instructions += b.runs * Instructions(image, b.rva, b.rva + b.size);
    uint64_t cut = 0;
    for (const emu::CodeCoverage::Cut &k : c.cuts) {
      if (k.rva == b.rva && k.size == b.size) {
        cut += k.count;
        instructions -= k.count * Instructions(image, k.at, b.rva + b.size);
      }
    }
    if (b.conditional) {
      EXPECT_EQ(b.taken + b.notTaken, b.runs - cut) << name << ": block at " << b.rva;
    } else {
      EXPECT_EQ(b.taken + b.notTaken, 0u) << name;
    }
  }
  return instructions;
}

// The instructions a boot ran in the module: on the simulated foundation the
// engine counts the one instruction of each service slot it called too.
uint64_t ModuleInstructions(const sim::BootResult &r) {
  uint64_t calls = 0;
  for (const sim::Access &a : r.trace) {
    calls += a.kind == sim::Kind::PeiCall ? 1 : 0;
  }
  return r.instructions - calls;
}

TEST(CodeCoverage, EveryScenarioAccountsForEachInstructionAndJump) {
  const std::vector<uint8_t> image = LoadedImage();
  emu::CodeCoverage all;
  size_t cutBoots = 0;
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    emu::CodeCoverage one;
    emu::ImageOptions options;
    options.coverage = &one;
    const sim::BootResult covered = emu::RunImage(board, options);
    const sim::BootResult plain = emu::RunImage(board);
    // Recording changes nothing of the boot.
    EXPECT_EQ(covered.trace, plain.trace) << name;
    EXPECT_EQ(covered.instructions, plain.instructions) << name;
    if (covered.outcome != sim::Outcome::Returned) {
      continue;  // a boot that stops may leave its last jump without an edge
    }
    EXPECT_EQ(one.boots, 1u);
    EXPECT_EQ(CheckRecord(one, image, name), ModuleInstructions(covered)) << name;
    cutBoots += one.cuts.empty() ? 0 : 1;
    all.merge(one);
  }
  // The MSR instructions are served by the engine and cut their blocks.
  EXPECT_GT(cutBoots, 0u);
  // Merged, the boots add up.
  uint64_t total = 0;
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    const sim::BootResult r = emu::RunImage(board);
    total += r.outcome == sim::Outcome::Returned ? ModuleInstructions(r) : 0;
  }
  EXPECT_EQ(CheckRecord(all, image, "merged"), total);
}

// Counting each instruction with a hook, the record is the same.
TEST(CodeCoverage, TheSameWhenEachInstructionIsCounted) {
  const sim::Board board = sim::ScenarioBoard("default");
  emu::CodeCoverage perBlock, perInstruction;
  emu::ImageOptions options;
  options.coverage = &perBlock;
  emu::RunImage(board, options);
  options.coverage = &perInstruction;
  options.countEachInstruction = true;
  emu::RunImage(board, options);
  ASSERT_FALSE(perBlock.blocks.empty());
  EXPECT_EQ(perBlock.blocks.size(), perInstruction.blocks.size());
  for (size_t i = 0; i < perBlock.blocks.size() && i < perInstruction.blocks.size(); ++i) {
    const auto &a = perBlock.blocks[i];
    const auto &b = perInstruction.blocks[i];
    EXPECT_EQ(std::tie(a.rva, a.size, a.runs, a.taken, a.notTaken),
              std::tie(b.rva, b.size, b.runs, b.taken, b.notTaken));
  }
}

// Under the real PEI core the module's blocks are recorded by RVA in the
// boot volume, the same way; the core's own code is not.
TEST(CodeCoverage, UnderTheRealPeiCore) {
  const std::vector<uint8_t> image = LoadedImage();
  for (const char *name : {"default", "pmc-select-2", "nested-bridges"}) {
    const sim::Board board = sim::ScenarioBoard(name);
    emu::CodeCoverage core, simulated;
    emu::ImageOptions options;
    options.coverage = &core;
    options.foundation = emu::FoundationKind::PeiCore;
    const sim::BootResult r = emu::RunImage(board, options);
    ASSERT_EQ(r.outcome, sim::Outcome::Returned) << name;
    EXPECT_EQ(CheckRecord(core, image, name), r.instructions) << name;
    for (const emu::CodeCoverage::Block &b : core.blocks) {
      EXPECT_LT(b.rva + b.size, image.size()) << name;
    }
    options.coverage = &simulated;
    options.foundation = emu::FoundationKind::Simulated;
    emu::RunImage(board, options);
    // The same code ran (the core's HOB list is longer, so walks run more).
    std::vector<uint32_t> a, b;
    for (const auto &block : core.blocks) {
      a.push_back(block.rva);
    }
    for (const auto &block : simulated.blocks) {
      b.push_back(block.rva);
    }
    EXPECT_EQ(a, b) << name;
  }
}

}  // namespace
