// An observer of the image engine sees every instruction the engine counts,
// once each and in order, leaves the boot as it is without one, and has it
// boot again the same way: on both foundations, from RAM and from flash.
#include "emu/Observer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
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

// An observer with a pace: asked before every position its pace names
// exactly (inside blocks too, where the engine takes the hook on every
// instruction for a while), for a loose pace at a block start at or past
// it, each time with the address that instruction has; the boot is as
// without it, and so is the next boot without an observer.
class Paced final : public emu::Observer {
 public:
  explicit Paced(uint64_t stride) : stride_(stride) {}
  std::vector<std::pair<uint64_t, uint32_t>> asked;  // position, address
  uint64_t missed = 0;                               // exact positions not asked

  Next beforeInstruction(emu::GuestCpu &, uint32_t address, uint64_t position) override {
    if (wanted_.exact && position > wanted_.next) {
      ++missed;
    }
    asked.emplace_back(position, address);
    return Next::Run;
  }
  Pace pace(uint64_t position) override {
    // Loose and exact in turn; now and then the very next instruction.
    const uint64_t turn = asked.size();
    wanted_ = turn % 5 == 4 ? Pace{position + 1, true} : Pace{position + stride_, turn % 2 == 0};
    return wanted_;
  }
  void watched(bool, uint32_t, uint32_t) override {}
  After ended(emu::GuestCpu &, uint64_t, sim::Outcome, const std::string &) override { return {}; }

 private:
  uint64_t stride_;
  Pace wanted_{0, true};
};

TEST_P(Observed, APaceIsKeptToTheInstruction) {
  emu::ImageOptions plain;
  plain.foundation = GetParam().foundation;
  plain.flash = GetParam().flash;
  Recorder every(1);
  emu::ImageOptions options = plain;
  options.observer = &every;
  const sim::BootResult whole = emu::RunImage(sim::DefaultBoard(), options);
  ASSERT_EQ(whole.outcome, sim::Outcome::Returned);
  const std::vector<uint32_t> &at = every.boots.at(0).addresses;
  for (const uint64_t stride : {3u, 37u, 1000u}) {
    Paced paced(stride);
    options.observer = &paced;
    const sim::BootResult with = emu::RunImage(sim::DefaultBoard(), options);
    EXPECT_EQ(sim::FirstDifference(with.trace, whole.trace), -1) << stride;
    EXPECT_TRUE(with.state == whole.state) << stride;
    EXPECT_EQ(with.instructions, whole.instructions) << stride;
    EXPECT_EQ(paced.missed, 0u) << stride;
    ASSERT_GT(paced.asked.size(), whole.instructions / (stride + 1)) << stride;
    uint64_t last = 0;
    for (size_t i = 0; i < paced.asked.size(); ++i) {
      const auto [position, address] = paced.asked[i];
      ASSERT_LT(position, at.size()) << stride;
      EXPECT_EQ(address, at[position]) << stride << ": at position " << position;
      EXPECT_TRUE(i == 0 || position > last) << stride << ": asked twice at " << position;
      last = position;
    }
  }
  // The machine the observer left serves a boot without one as before.
  const sim::BootResult again = emu::RunImage(sim::DefaultBoard(), plain);
  EXPECT_EQ(sim::FirstDifference(again.trace, whole.trace), -1);
  EXPECT_EQ(again.instructions, whole.instructions);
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
