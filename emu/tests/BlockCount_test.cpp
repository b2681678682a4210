// Instructions are counted per translated block from their decoded lengths;
// a hook on every instruction must find the same figures on every board,
// including the blocks that an emulated rdmsr/wrmsr leaves in the middle.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emu/ImageEngine.h"
#include "emu/InstructionLength.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

struct Counts {
  sim::Outcome outcome;
  uint64_t instructions;
  uint64_t waits;
};

Counts Boot(const sim::Board &board, bool eachInstruction) {
  emu::ImageDetails details;
  emu::ImageOptions options;
  options.details = &details;
  options.countEachInstruction = eachInstruction;
  const sim::BootResult r = emu::RunImage(board, options);
  return {r.outcome, r.instructions, details.waitInstructions};
}

TEST(BlockCount, EveryScenarioCountsAsWithAHookOnEachInstruction) {
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    const Counts blocks = Boot(board, false);
    const Counts each = Boot(board, true);
    ASSERT_EQ(blocks.outcome, each.outcome) << name;
    if (blocks.outcome == sim::Outcome::NotDispatched) {
      EXPECT_EQ(blocks.instructions, 0u) << name;  // the module never ran
      continue;
    }
    ASSERT_EQ(blocks.outcome, sim::Outcome::Returned) << name;
    EXPECT_EQ(blocks.instructions, each.instructions) << name;
    EXPECT_EQ(blocks.waits, each.waits) << name;
  }
}

TEST(InstructionLength, FormsTheImageUses) {
  struct Case {
    std::vector<uint8_t> bytes;
    unsigned length;
  };
  const Case cases[] = {
      {{0xC3}, 1},                                       // ret
      {{0x0F, 0x32}, 2},                                 // rdmsr
      {{0x0F, 0x01, 0x0C, 0x24}, 4},                     // sidt (%esp): SIB
      {{0x8B, 0x44, 0x24, 0x08}, 4},                     // mov 8(%esp), %eax
      {{0x8B, 0x05, 1, 2, 3, 4}, 6},                     // mov absolute
      {{0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7},               // SIB without base
      {{0x81, 0x84, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8}, 11},  // SIB, disp32, imm32
      {{0x66, 0xC7, 0x40, 0x02, 0x34, 0x12}, 6},         // 16-bit immediate
      {{0xF6, 0x00, 0x01}, 3},                           // test imm8 (/0)
      {{0xF7, 0x18}, 2},                                 // neg (/3): no immediate
      {{0x0F, 0x85, 1, 2, 3, 4}, 6},                     // jne rel32
      {{0x0F, 0xB6, 0xC0}, 3},                           // movzbl
      {{0xE8, 1, 2, 3, 4}, 5},                           // call
      {{0x66, 0xED}, 2},                                 // in (%dx), %ax
      {{0xC8, 0x10, 0x00, 0x01}, 4},                     // enter
      {{0x0F, 0x10, 0xC0}, 0},                           // SSE: not known
      {{0x8B, 0x80, 1, 2}, 0},                           // cut short
  };
  for (const Case &c : cases) {
    EXPECT_EQ(emu::InstructionLength(c.bytes.data(), c.bytes.size()), c.length)
        << "first byte " << unsigned(c.bytes[0]) << ", " << c.bytes.size() << " bytes";
  }
}

}  // namespace
