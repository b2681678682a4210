// The access limit on every foundation: a limit of N lets exactly N hardware
// accesses happen, each traced as the unbounded boot traces it, and stops
// the boot at the next one; a boot that makes exactly N returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/ImageEngine.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

// Runs the default board once with a limit far above its needs, counts the hardware accesses in
// that trace, and uses the count to choose the limits of further boots. Boot hides which engine
// runs, so one test body serves the three foundations. The comparisons hold only if a board boots
// the same way each time.
enum class Foundation { Host, Image, PeiCore };

// Image leaves options.foundation at its default; only PeiCore sets it.
sim::BootResult Boot(Foundation f, uint64_t limit) {
  if (f == Foundation::Host) {
    sim::HostOptions options;
    options.accessLimit = limit;
    return sim::RunHost(sim::DefaultBoard(), options);
  }
  emu::ImageOptions options;
  options.accessLimit = limit;
  if (f == Foundation::PeiCore) {
    options.foundation = emu::FoundationKind::PeiCore;
  }
  return emu::RunImage(sim::DefaultBoard(), options);
}

// A trace can hold entries of other kinds, which the limit does not count, so its size cannot
// stand in for this number.
uint64_t HardwareAccesses(const sim::Trace &trace) {
  uint64_t n = 0;
  for (const sim::Access &a : trace) {
    switch (a.kind) {
      case sim::Kind::MmioRead:
      case sim::Kind::MmioWrite:
      case sim::Kind::IoRead:
      case sim::Kind::IoWrite:
      case sim::Kind::MsrRead:
      case sim::Kind::MsrWrite:
        ++n;
        break;
      default:
        break;
    }
  }
  return n;
}

class AccessLimit : public testing::TestWithParam<Foundation> {};

TEST_P(AccessLimit, NMeansNOnEveryFoundation) {
  const sim::BootResult whole = Boot(GetParam(), 10'000'000);
  ASSERT_EQ(whole.outcome, sim::Outcome::Returned) << whole.error;
  const uint64_t total = HardwareAccesses(whole.trace);
  // Makes each limit below smaller than the total, so each of those boots has to be stopped.
  ASSERT_GT(total, 300u);

  for (const uint64_t limit : {uint64_t{1}, uint64_t{10}, uint64_t{300}, total - 1}) {
    const sim::BootResult stopped = Boot(GetParam(), limit);
    EXPECT_EQ(stopped.outcome, sim::Outcome::AccessLimit) << "limit " << limit;
    EXPECT_EQ(stopped.state.status, std::nullopt) << "a module stopped returned nothing";
    EXPECT_EQ(HardwareAccesses(stopped.trace), limit);
    // Only the start of the message is compared; what follows may differ between foundations.
    const std::string said = "stopped after " + std::to_string(limit) +
                             " hardware accesses (limit " + std::to_string(limit) + ")";
    EXPECT_EQ(stopped.error.compare(0, said.size(), said), 0) << stopped.error;
    // What was made is what the whole boot made first, entry for entry.
    ASSERT_LE(stopped.trace.size(), whole.trace.size());
    // std::equal reads as many entries of the whole trace as the stopped one has, hence the size
    // check before it.
    EXPECT_TRUE(std::equal(stopped.trace.begin(), stopped.trace.end(), whole.trace.begin()))
        << "limit " << limit;
  }

  // The boundary from the other side: total - 1 stops the boot, total does not.
  const sim::BootResult exact = Boot(GetParam(), total);
  EXPECT_EQ(exact.outcome, sim::Outcome::Returned) << exact.error;
  EXPECT_EQ(exact.trace, whole.trace);
}

std::string FoundationName(const testing::TestParamInfo<Foundation> &p) {
  switch (p.param) {
    case Foundation::Host:
      return "HostEngine";
    case Foundation::Image:
      return "ImageEngine";
    case Foundation::PeiCore:
      return "RealPeiCore";
  }
  // Not reached for the three enumerators; it gives the function a value on the path after the
  // switch.
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Foundations, AccessLimit,
                         testing::Values(Foundation::Host, Foundation::Image, Foundation::PeiCore),
                         FoundationName);

}  // namespace
