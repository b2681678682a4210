// The image as memory-mapped flash before memory is up: reads work and every
// write into the image is dropped without a fault. The module's one store,
// the services pointer into SavedPeiServices, is lost that way; it still
// boots, reaching the services through the word below the IDT where the
// saved pointer would have served.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "emu/ImageEngine.h"
#include "image/LinkMap.h"
#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

uint32_t Rva(const std::string &map, const char *symbol) {
  img::LinkMap parsed;
  std::string error;
  if (!img::ReadLinkMap(map, &parsed, &error)) {
    throw std::runtime_error(error);
  }
  const img::MapSymbol *s = parsed.find(symbol);
  if (s == nullptr) {
    throw std::runtime_error(std::string("no symbol ") + symbol + " in " + map);
  }
  return s->rva;
}

uint32_t WordAt(const emu::ImageDetails &details, uint32_t rva) {
  uint32_t v = 0;
  std::memcpy(&v, details.imageAfter.data() + rva, sizeof v);
  return v;
}

struct FlashBoot {
  sim::BootResult result;
  emu::ImageDetails details;
};

FlashBoot Boot(const sim::Board &board, bool flash, emu::ImageOptions options = {}) {
  FlashBoot b;
  options.flash = flash;
  options.details = &b.details;
  b.result = emu::RunImage(board, options);
  return b;
}

TEST(Flash, TinyImageWritesAreDroppedNotFaults) {
  emu::ImageOptions tiny;
  tiny.imagePath = SIP_TINY_IMAGE;
  const uint32_t saved = Rva(SIP_TINY_MAP, "__ZN3sip16SavedPeiServicesE");
  const uint32_t descriptor = Rva(SIP_TINY_MAP, "__ZN3sipL14DoneDescriptorE");
  const emu::DroppedWrite lostStore = {sim::ImageLoadBase + saved, 4, sim::ServicesPage};
  struct Case {
    uint32_t behaviour;  // the tiny image's file handle
    bool flash;
    sim::Outcome outcome;
    uint32_t status;  // when it returned
    std::vector<emu::DroppedWrite> dropped;
    uint32_t rva;  // a word to look at after the boot
    uint32_t wordAfter;
  };
  const Case cases[] = {
      // The store to its writable word takes in RAM and is lost in flash.
      {0, false, sim::Outcome::Returned, 0, {}, saved, sim::ServicesPage},
      {0, true, sim::Outcome::Returned, 0, {lostStore}, saved, 0},
      // Read straight back after the store, the word holds what it held.
      {5, false, sim::Outcome::Returned, sim::ServicesPage, {}, saved, sim::ServicesPage},
      {5, true, sim::Outcome::Returned, 0, {lostStore}, saved, 0},
      // A store to read-only data faults in RAM; flash drops it.
      {1, false, sim::Outcome::Fault, 0, {}, descriptor, 0x80000010},
      {1,
       true,
       sim::Outcome::Returned,
       1,
       {{sim::ImageLoadBase + descriptor, 4, 0}},
       descriptor,
       0x80000010},
  };
  for (const Case &c : cases) {
    sim::Board board;
    board.fileHandle = c.behaviour;
    const FlashBoot b = Boot(board, c.flash, tiny);
    const std::string what = std::to_string(c.behaviour) + (c.flash ? " flash" : " RAM");
    EXPECT_EQ(b.result.outcome, c.outcome) << what << ": " << b.result.error;
    if (c.outcome == sim::Outcome::Returned) {
      EXPECT_EQ(b.result.state.status, c.status) << what;
    }
    EXPECT_EQ(b.details.droppedWrites, c.dropped) << what;
    EXPECT_EQ(WordAt(b.details, c.rva), c.wordAfter) << what;
  }
}

// The trace without the IDT reads made inside `step`, and how many there were.
sim::Trace WithoutIdtReadsIn(const sim::Trace &trace, sim::Step step, size_t *removed) {
  sim::Trace kept;
  bool inside = false;
  *removed = 0;
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::StepEnter) {
      inside = a.address == static_cast<uint32_t>(step);
    }
    if (inside && a.kind == sim::Kind::IdtRead) {
      ++*removed;
      continue;
    }
    kept.push_back(a);
  }
  return kept;
}

class FlashScenario : public ::testing::TestWithParam<std::string> {};

// In flash the store into SavedPeiServices is dropped and the word still
// reads 0 after the boot; ProgramSubsystemIds then reads the IDT once to reach
// the services, and that read is the only difference from the boot in RAM.
TEST_P(FlashScenario, BootsAsInRamWithTheStoreLost) {
  sim::Board board;
  for (auto &scenario : sim::ScenarioBoards()) {
    if (scenario.first == GetParam()) {
      board = std::move(scenario.second);
    }
  }
  ASSERT_EQ(board.name, GetParam());
  const FlashBoot ram = Boot(board, false);
  const FlashBoot flash = Boot(board, true);
  ASSERT_EQ(ram.result.outcome, sim::Outcome::Returned) << ram.result.error;
  ASSERT_EQ(flash.result.outcome, sim::Outcome::Returned) << flash.result.error;

  const uint32_t saved = Rva(emu::DefaultMapPath(), "__ZN3sip16SavedPeiServicesE");
  EXPECT_TRUE(ram.details.droppedWrites.empty());
  EXPECT_EQ(WordAt(ram.details, saved), sim::ServicesPage);
  const std::vector<emu::DroppedWrite> lost = {
      {ram.details.loadBase + saved, 4, sim::ServicesPage}};
  EXPECT_EQ(flash.details.droppedWrites, lost);
  EXPECT_EQ(WordAt(flash.details, saved), 0u);

  size_t ramReads = 0;
  size_t flashReads = 0;
  const sim::Trace ramTrace =
      WithoutIdtReadsIn(ram.result.trace, sim::Step::ProgramSubsystemIds, &ramReads);
  const sim::Trace flashTrace =
      WithoutIdtReadsIn(flash.result.trace, sim::Step::ProgramSubsystemIds, &flashReads);
  EXPECT_EQ(ramReads, 0u);
  EXPECT_EQ(flashReads, 1u);
  EXPECT_EQ(ramTrace, ram.result.trace);
  EXPECT_EQ(sim::FirstDifference(ramTrace, flashTrace), -1);
  EXPECT_EQ(flash.result.state, ram.result.state);
}

INSTANTIATE_TEST_SUITE_P(Boards, FlashScenario,
                         ::testing::Values("default", "no-product-variable", "variable-ppi-absent",
                                           "variable-byte1-05", "variable-byte1-1a-dev3-absent"),
                         [](const auto &param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
