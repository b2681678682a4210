// An observer of the image engine sees every instruction the engine counts,
// once each and in order, leaves the boot as it is without one, and has it
// boot again the same way: on both foundations, from RAM and from flash.
#include "emu/Observer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu/ImageEngine.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

// Records each boot's instructions; asks for `boots` boots, then ends.
class Recorder final : public emu::Observer {
 public:
  explicit Recorder(int times) : left_(times) {}
  struct Boot {
    std::vector<uint32_t> addresses;
    uint64_t positionsOutOfOrder = 0;
    uint64_t endedAt = 0;
    sim::Trace trace;
    uint32_t loadBase = 0;
  };
  std::vector<Boot> boots;

  Next beforeInstruction(emu::GuestCpu &cpu, uint32_t address, uint64_t position) override {
    if (boots.empty() || position < boots.back().addresses.size()) {
      boots.emplace_back();  // a new boot starts at position 0
    }
    Boot &b = boots.back();
    b.positionsOutOfOrder += position != b.addresses.size() ? 1 : 0;
    b.addresses.push_back(address);
    b.loadBase = cpu.module().loadBase;
    return Next::Run;
  }
  void watched(bool, uint32_t, uint32_t) override {}
  After ended(emu::GuestCpu &cpu, uint64_t position, sim::Outcome, const std::string &) override {
    if (boots.empty()) {
      boots.emplace_back();
    }
    boots.back().endedAt = position;
    boots.back().trace = cpu.trace();
    After after;
    after.again = --left_ > 0;
    return after;
  }

 private:
  int left_;
};

struct Config {
  emu::FoundationKind foundation;
  bool flash;
};

class Observed : public ::testing::TestWithParam<Config> {};

TEST_P(Observed, EveryInstructionOnceAndTheBootAsWithoutAnObserver) {
  for (const char *name : {"default", "pmc-bit31-stuck", "nested-bridges"}) {
    const sim::Board board = sim::ScenarioBoard(name);
    emu::ImageOptions plain;
    plain.foundation = GetParam().foundation;
    plain.flash = GetParam().flash;
    emu::ImageDetails details;
    plain.details = &details;
    const sim::BootResult without = emu::RunImage(board, plain);
    ASSERT_EQ(without.outcome, sim::Outcome::Returned) << name;

    Recorder recorder(2);
    emu::ImageOptions observed = plain;
    observed.observer = &recorder;
    const sim::BootResult with = emu::RunImage(board, observed);
    ASSERT_EQ(recorder.boots.size(), 2u) << name << ": booted again as asked";
    EXPECT_EQ(with.outcome, without.outcome) << name;
    EXPECT_EQ(sim::FirstDifference(with.trace, without.trace), -1) << name;
    EXPECT_TRUE(with.state == without.state) << name;
    EXPECT_EQ(with.instructions, without.instructions) << name;
    for (const Recorder::Boot &b : recorder.boots) {
      EXPECT_EQ(b.addresses.size(), without.instructions) << name;
      EXPECT_EQ(b.endedAt, without.instructions) << name;
      EXPECT_EQ(b.positionsOutOfOrder, 0u) << name;
      EXPECT_EQ(b.addresses.front(), details.entryPoint) << name;
      EXPECT_EQ(b.loadBase, details.loadBase) << name << ": where the foundation put the image";
      EXPECT_EQ(sim::FirstDifference(b.trace, without.trace), -1) << name;
    }
    EXPECT_EQ(recorder.boots[0].addresses, recorder.boots[1].addresses) << name;
  }
}

// An observer that ends the boot at an instruction: the boot stops there,
// its trace the first part of the whole boot's, outcome "detached".
class EndAt final : public emu::Observer {
 public:
  explicit EndAt(uint64_t at) : at_(at) {}
  Next beforeInstruction(emu::GuestCpu &, uint32_t, uint64_t position) override {
    return position == at_ ? Next::End : Next::Run;
  }
  void watched(bool, uint32_t, uint32_t) override {}
  After ended(emu::GuestCpu &, uint64_t position, sim::Outcome outcome,
              const std::string &) override {
    endedAt = position;
    endedWith = outcome;
    After after;
    after.detached = true;
    after.why = "left";
    return after;
  }
  uint64_t endedAt = 0;
  sim::Outcome endedWith = sim::Outcome::Returned;

 private:
  uint64_t at_;
};

TEST_P(Observed, AnObserverEndsTheBootWhereItStands) {
  emu::ImageOptions plain;
  plain.foundation = GetParam().foundation;
  plain.flash = GetParam().flash;
  const sim::BootResult whole = emu::RunImage(sim::DefaultBoard(), plain);
  EndAt observer(1000);
  emu::ImageOptions options = plain;
  options.observer = &observer;
  const sim::BootResult part = emu::RunImage(sim::DefaultBoard(), options);
  EXPECT_EQ(part.outcome, sim::Outcome::Detached);
  EXPECT_EQ(part.error, "left");
  EXPECT_EQ(observer.endedAt, 1000u);
  EXPECT_EQ(observer.endedWith, sim::Outcome::Detached);
  EXPECT_EQ(part.instructions, 1000u);
  ASSERT_LT(part.trace.size(), whole.trace.size());
  EXPECT_GT(part.trace.size(), 0u);
  const sim::Trace head(whole.trace.begin(),
                        whole.trace.begin() + static_cast<long>(part.trace.size()));
  EXPECT_EQ(sim::FirstDifference(part.trace, head), -1);
  // The machine kept between boots serves a boot without an observer as before.
  const sim::BootResult again = emu::RunImage(sim::DefaultBoard(), plain);
  EXPECT_EQ(sim::FirstDifference(again.trace, whole.trace), -1);
}

INSTANTIATE_TEST_SUITE_P(Foundations, Observed,
                         ::testing::Values(Config{emu::FoundationKind::Simulated, false},
                                           Config{emu::FoundationKind::Simulated, true},
                                           Config{emu::FoundationKind::PeiCore, false},
                                           Config{emu::FoundationKind::PeiCore, true}),
                         [](const ::testing::TestParamInfo<Config> &i) {
                           return std::string(i.param.foundation == emu::FoundationKind::PeiCore
                                                  ? "pei_core"
                                                  : "simulated") +
                                  (i.param.flash ? "_flash" : "");
                         });

}  // namespace
