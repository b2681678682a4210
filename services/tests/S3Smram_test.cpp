// Rebuilding the SMRAM reservation and publishing the S3 block, with and
// without a foundation that rounds HOB lengths up to 8.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "services/Hob.h"
#include "services/S3Smram.h"
#include "sim/Board.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "tests/support/HobWalk.h"

namespace {

using sim::SmramRegion;
using sim::SmramReservation;
using sip_test::HobView;

// {PhysicalStart, CpuStart, PhysicalSize, RegionState}, comparable and printable.
using Fields = std::array<uint64_t, 4>;

// Arrays compare element by element and gtest prints them, so a mismatch shows all four numbers of
// both regions.
Fields FieldsOf(const SmramRegion &r) {
  return {r.physicalStart, r.cpuStart, r.physicalSize, r.regionState};
}

// A region whose CpuStart equals its PhysicalStart. The case where the two differ spells out its
// SmramRegion instead.
SmramRegion Same(uint64_t start, uint64_t size, uint64_t state) {
  return SmramRegion{start, start, size, state};
}

// `at` counts from the start of the HOB's data, after header and name. The four 64-bit fields
// follow each other without gaps.
SmramRegion RegionAt(const std::vector<uint8_t> &data, size_t at) {
  return SmramRegion{sip_test::Get64(data, at), sip_test::Get64(data, at + 8),
                     sip_test::Get64(data, at + 16), sip_test::Get64(data, at + 24)};
}

// The descriptors begin after the 8-byte block header, which is the count and four alignment
// bytes: slot 2 is at 8 + 64 = 72.
SmramRegion Descriptor(const HobView &hob, uint32_t i) {
  return RegionAt(hob.data, 8 + 32 * size_t{i});
}

// Rounding up to a multiple of 8 turns 61 into 64 and leaves 64 alone. A rebuilt HOB of 32 * n +
// 64 bytes is already such a multiple, so both settings must give the same length.
uint32_t HobLengthFor(uint32_t length, bool rounded) {
  return rounded ? (length + 7) & ~7u : length;
}

size_t CreateHobCalls(const sim::Trace &trace) {
  size_t calls = 0;
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::PeiCall && a.service == sim::Service::CreateHob) {
      ++calls;
    }
  }
  return calls;
}

sim::Board BoardWith(std::vector<SmramReservation> reservations, bool rounded) {
  sim::Board board;
  board.smram = std::move(reservations);
  board.faults.roundHobLengths = rounded;
  return board;
}

// The list is read with the test support's own walker, not with FindGuidHob, so the checks do not
// lean on the code under test. Each call reads the list anew; views taken earlier keep the old
// bytes for comparison.
std::vector<HobView> Hobs(sim::HostSession &session) {
  return sip_test::WalkHobs(session.foundation().hobListBytes());
}

struct ReserveCase {
  const char *name;
  std::vector<SmramRegion> regions;
  // May be shorter than the n + 1 slots of the new HOB. The test expects the slots beyond it to be
  // zero.
  std::vector<SmramRegion> rebuilt;      // the final descriptors, in order
  std::optional<SmramRegion> published;  // unset: fewer than two left, data not written
};

// The bool says whether the foundation rounds HOB lengths, so each case runs both ways.
class ReserveS3Smram : public testing::TestWithParam<std::tuple<ReserveCase, bool>> {};

TEST_P(ReserveS3Smram, RebuildsRetiresAndPublishes) {
  const ReserveCase &c = std::get<0>(GetParam());
  const bool rounded = std::get<1>(GetParam());
  sim::HostSession session(BoardWith({{std::nullopt, c.regions}}, rounded));
  const std::vector<HobView> before = sip_test::HobsNamed(Hobs(session), sim::SmramReserveHobGuid);
  ASSERT_EQ(before.size(), 1u);
  const HobView old = before[0];

  ASSERT_EQ(sip::ReserveS3Smram(), sip::EFI_SUCCESS);
  // Publication has to come second: it copies the descriptor before the last, which is the
  // split-off block only once the reservation has been rebuilt. Before that it would be an
  // ordinary region.
  ASSERT_EQ(sip::PublishS3SmramDescriptor(), sip::EFI_SUCCESS);

  const std::vector<HobView> hobs = Hobs(session);
  const std::vector<HobView> named = sip_test::HobsNamed(hobs, sim::SmramReserveHobGuid);
  // Exactly one HOB has the name: the new one has been given it and the old one has lost it.
  ASSERT_EQ(named.size(), 1u);
  const HobView &rebuilt = named[0];
  const uint32_t n = static_cast<uint32_t>(c.regions.size());
  EXPECT_GT(rebuilt.address, old.address);
  // 24 bytes of header and name, 8 of block header and 32 for each of n + 1 descriptors: 128 for
  // two regions. Dropped regions do not shorten the HOB, they only leave zero slots.
  EXPECT_EQ(rebuilt.length, HobLengthFor(32 * n + 64, rounded));

  // Count, the four alignment bytes as they were, the regions, zero slots.
  EXPECT_EQ(sip_test::Get32(rebuilt.data, 0), c.rebuilt.size());
  // ReserveS3Smram copies the whole 8-byte block header and then stores only the 32-bit count, so
  // the other four bytes must come through.
  EXPECT_EQ(sip_test::Get32(rebuilt.data, 4), sip_test::Get32(old.data, 4));
  // All n + 1 slots are checked, counted or not. In WorkedExample three slots hold two
  // descriptors, and slot 2 must be zero.
  for (uint32_t i = 0; i <= n; ++i) {
    const SmramRegion expected = i < c.rebuilt.size() ? c.rebuilt[i] : SmramRegion{};
    EXPECT_EQ(FieldsOf(Descriptor(rebuilt, i)), FieldsOf(expected)) << "slot " << i;
  }

  // The old HOB stays in place, nameless, its data untouched.
  bool oldSeen = false;
  for (const HobView &h : hobs) {
    if (h.address == old.address) {
      oldSeen = true;
      EXPECT_EQ(h.name, sim::Guid{});
      EXPECT_EQ(h.data, old.data);
    }
  }
  EXPECT_TRUE(oldSeen);

  const std::vector<HobView> s3 = sip_test::HobsNamed(hobs, sim::S3SmramDescriptorHobGuid);
  ASSERT_EQ(s3.size(), 1u);
  EXPECT_EQ(s3[0].length, 56u);
  EXPECT_GT(s3[0].address, rebuilt.address);
  // The HOB is created even when fewer than two descriptors are left, but nothing is copied into
  // it. Its data is then whatever CreateHob left there, so it is not compared.
  if (c.published) {
    EXPECT_EQ(FieldsOf(RegionAt(s3[0].data, 0)), FieldsOf(*c.published));
  }
}

// WorkedExample step by step: the last region, 0x400000 bytes at 0x7B000000, splits into a block
// of 0x1000 and a remainder of 0x3FF000 at 0x7B001000. The block's state 0xA gains the allocated
// bit 0x10 and becomes 0x1A. Then the region at 0xA0000 goes, as it starts below 0x100000, and the
// count falls from 3 to 2. Because the split comes before the drop, a low last region loses both
// its block and its remainder. An empty region is kept wherever it starts.
const ReserveCase ReserveCases[] = {
    {"WorkedExample",
     {Same(0xA0000, 0x20000, 0xA), Same(0x7B000000, 0x400000, 0xA)},
     {Same(0x7B000000, 0x1000, 0x1A), Same(0x7B001000, 0x3FF000, 0xA)},
     Same(0x7B000000, 0x1000, 0x1A)},
    {"SingleHighRegion",
     {Same(0x7F000000, 0x800000, 0x8)},
     {Same(0x7F000000, 0x1000, 0x18), Same(0x7F001000, 0x7FF000, 0x8)},
     Same(0x7F000000, 0x1000, 0x18)},
    {"TwoLowRegionsInARowDropped",
     {Same(0x30000, 0x10000, 0x2), Same(0x40000, 0x10000, 0x2), Same(0x7B000000, 0x100000, 0xA)},
     {Same(0x7B000000, 0x1000, 0x1A), Same(0x7B001000, 0xFF000, 0xA)},
     Same(0x7B000000, 0x1000, 0x1A)},
    {"EmptyLowRegionKept",
     {Same(0x30000, 0, 0x2), Same(0x7B000000, 0x2000, 0xA)},
     {Same(0x30000, 0, 0x2), Same(0x7B000000, 0x1000, 0x1A), Same(0x7B001000, 0x1000, 0xA)},
     Same(0x7B000000, 0x1000, 0x1A)},
    {"RegionAcrossOneMiBDroppedWhole",
     {Same(0xF0000, 0x20000, 0x2), Same(0x7B000000, 0x2000, 0xA)},
     {Same(0x7B000000, 0x1000, 0x1A), Same(0x7B001000, 0x1000, 0xA)},
     Same(0x7B000000, 0x1000, 0x1A)},
    {"StartAboveFourGiBKept",
     {Same(0x1000A0000, 0x10000, 0x2), Same(0x7B000000, 0x2000, 0xA)},
     {Same(0x1000A0000, 0x10000, 0x2), Same(0x7B000000, 0x1000, 0x1A),
      Same(0x7B001000, 0x1000, 0xA)},
     Same(0x7B000000, 0x1000, 0x1A)},
    {"LastRegionOfOneBlockLeavesEmptyRemainder",
     {Same(0x7B000000, 0x1000, 0xA)},
     {Same(0x7B000000, 0x1000, 0x1A), Same(0x7B001000, 0, 0xA)},
     Same(0x7B000000, 0x1000, 0x1A)},
    {"LowLastRegionDroppedWithItsBlock",
     {Same(0x7B000000, 0x100000, 0xA), Same(0x30000, 0x10000, 0x2)},
     {Same(0x7B000000, 0x100000, 0xA)},
     std::nullopt},
    {"OnlyLowRegionLeavesNothing", {Same(0xA0000, 0x20000, 0xA)}, {}, std::nullopt},
    {"AllocatedStateKeptInBothHalves",
     {Same(0x7B000000, 0x4000, 0x1A)},
     {Same(0x7B000000, 0x1000, 0x1A), Same(0x7B001000, 0x3000, 0x1A)},
     Same(0x7B000000, 0x1000, 0x1A)},
    {"CarryReachesTheUpperWord",
     {Same(0xFFFFF000, 0x3000, 0x8)},
     {Same(0xFFFFF000, 0x1000, 0x18), Same(0x100000000, 0x2000, 0x8)},
     Same(0xFFFFF000, 0x1000, 0x18)},
    {"CpuStartMovesOnItsOwn",
     {SmramRegion{0x7B000000, 0x03000000, 0x2000, 0x0}},
     {SmramRegion{0x7B000000, 0x03000000, 0x1000, 0x10},
      SmramRegion{0x7B001000, 0x03001000, 0x1000, 0x0}},
     SmramRegion{0x7B000000, 0x03000000, 0x1000, 0x10}},
};

// Twelve cases with two settings each give 24 tests.
INSTANTIATE_TEST_SUITE_P(Regions, ReserveS3Smram,
                         testing::Combine(testing::ValuesIn(ReserveCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<ReserveCase, bool>> &p) {
                           // Test names within a suite must be unique, so the suffix tells the two
                           // runs of a case apart.
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "Rounded" : "Exact");
                         });

struct RefusedCase {
  const char *name;
  // A count given here is written in place of the true number of regions, so a block can claim
  // more or fewer than it holds. With std::nullopt the count is the number of regions.
  SmramReservation reservation;
  sip::EFI_STATUS status;
};

// Adjacent regions of exactly one block, all above 1 MiB: none is dropped, and the last is just
// large enough to be split, leaving an empty remainder.
std::vector<SmramRegion> HighRegions(size_t count) {
  std::vector<SmramRegion> regions;
  for (size_t i = 0; i < count; ++i) {
    regions.push_back(Same(0x7B000000 + 0x1000 * i, 0x1000, 0xA));
  }
  return regions;
}

class ReserveRefused : public testing::TestWithParam<RefusedCase> {};

// A block that cannot be rebuilt leaves the list exactly as it was: nothing
// created, the old HOB keeps its name, and the status is a failure so the
// sequence skips the publication.
TEST_P(ReserveRefused, LeavesTheListUnchanged) {
  sim::HostSession session(BoardWith({GetParam().reservation}, false));
  const std::vector<uint8_t> before = session.foundation().hobListBytes();
  EXPECT_EQ(sip::ReserveS3Smram(), GetParam().status);
  EXPECT_EQ(session.foundation().hobListBytes(), before);
  // No CreateHob call at all shows that the refusal came from the checks on the old block, before
  // a new HOB was asked for.
  EXPECT_EQ(CreateHobCalls(session.trace()), 0u);
  EXPECT_NE(sip::FindGuidHob(&sip::SmramReserveHobGuid), nullptr);
}

// Each block breaks one condition of CanRebuild. A last region of 0xFFF is one byte short,
// whatever the size of the one before it. Three counted regions need 128 bytes, but the HOB with
// two has 96. With 2046 regions the old HOB still fits at 65504 bytes, while the rebuilt one would
// need 65536, one more than a 16-bit length can hold.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ReserveRefused,
    testing::Values(
        RefusedCase{"NoRegions", {0u, {}}, sip::EFI_INVALID_PARAMETER},
        RefusedCase{"CountZeroWithRegions", {0u, HighRegions(2)}, sip::EFI_INVALID_PARAMETER},
        RefusedCase{"LastRegionBelowOneBlock",
                    {std::nullopt, {Same(0x7B000000, 0x2000, 0xA), Same(0x7C000000, 0xFFF, 0xA)}},
                    sip::EFI_INVALID_PARAMETER},
        RefusedCase{"CountBeyondTheHob", {3u, HighRegions(2)}, sip::EFI_INVALID_PARAMETER},
        RefusedCase{"RebuiltHobWouldNotFitSixteenBits",
                    {std::nullopt, HighRegions(2046)},
                    sip::EFI_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<RefusedCase> &p) { return p.param.name; });

// The other side of the limit: 2045 regions give 32 * 2045 + 64 = 65504 bytes. The count ends at
// 2046, since the split adds one and nothing is dropped.
TEST(ReserveLimits, LargestRebuildStillFits) {
  sim::HostSession session(BoardWith({{std::nullopt, HighRegions(2045)}}, false));
  ASSERT_EQ(sip::ReserveS3Smram(), sip::EFI_SUCCESS);
  const std::vector<HobView> named = sip_test::HobsNamed(Hobs(session), sim::SmramReserveHobGuid);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].length, 32u * 2045 + 64);
  EXPECT_EQ(sip_test::Get32(named[0].data, 0), 2046u);
}

TEST(ReserveFailures, NoReservationHobChangesNothing) {
  sim::HostSession session(BoardWith({}, false));
  const std::vector<uint8_t> before = session.foundation().hobListBytes();
  EXPECT_EQ(sip::ReserveS3Smram(), sip::EFI_NOT_FOUND);
  // The search for the reservation comes before the creation of the new HOB, so a board without
  // one does not get an empty S3 descriptor HOB either.
  EXPECT_EQ(sip::PublishS3SmramDescriptor(), sip::EFI_NOT_FOUND);
  EXPECT_EQ(session.foundation().hobListBytes(), before);
  EXPECT_EQ(CreateHobCalls(session.trace()), 0u);
}

// The old HOB is retired only once the new one is complete.
TEST(ReserveFailures, FailingCreateHobKeepsTheOldReservation) {
  sim::Board board = BoardWith({{std::nullopt, HighRegions(2)}}, false);
  // The two regions pass every check, so the failure can only come from this first CreateHob call.
  board.faults.failCreateHob = {1};
  sim::HostSession session(board);
  const std::vector<uint8_t> before = session.foundation().hobListBytes();
  EXPECT_EQ(sip::ReserveS3Smram(), sip::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(session.foundation().hobListBytes(), before);
  EXPECT_EQ(sip_test::HobsNamed(Hobs(session), sim::SmramReserveHobGuid).size(), 1u);
}

TEST(ReserveFailures, FailingCreateHobForThePublishedBlock) {
  sim::Board board = BoardWith({{std::nullopt, HighRegions(2)}}, false);
  // ReserveS3Smram makes the first call and PublishS3SmramDescriptor the second, so the rebuild
  // succeeds and only the publication fails.
  board.faults.failCreateHob = {2};
  sim::HostSession session(board);
  ASSERT_EQ(sip::ReserveS3Smram(), sip::EFI_SUCCESS);
  EXPECT_EQ(sip::PublishS3SmramDescriptor(), sip::EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(sip_test::HobsNamed(Hobs(session), sim::S3SmramDescriptorHobGuid).empty());
}

// With two reservation HOBs the second old one is the first match after the
// rebuild, and the publication reads from it.
TEST(ReserveOrder, SecondOldHobIsFoundFirstAfterTheRebuild) {
  sim::HostSession session(
      BoardWith({{std::nullopt, {Same(0x7B000000, 0x2000, 0xA)}},
                 {std::nullopt,
                  {Same(0x10000000, 0x1000, 0x1), Same(0x20000000, 0x1000, 0x2),
                   Same(0x30000000, 0x1000, 0x3)}}},
                false));
  // Both addresses are taken before the rebuild, because afterwards the first of these HOBs no
  // longer has the name to be found by.
  const std::vector<HobView> before = sip_test::HobsNamed(Hobs(session), sim::SmramReserveHobGuid);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(sip::ReserveS3Smram(), sip::EFI_SUCCESS);
  const sip::EFI_HOB_GENERIC_HEADER *found = sip::FindGuidHob(&sip::SmramReserveHobGuid);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(found), session.hostPointer(before[1].address));
  ASSERT_EQ(sip::PublishS3SmramDescriptor(), sip::EFI_SUCCESS);
  const std::vector<HobView> s3 = sip_test::HobsNamed(Hobs(session), sim::S3SmramDescriptorHobGuid);
  ASSERT_EQ(s3.size(), 1u);
  // The block found has three regions, so index 3 - 2 = 1 is copied: the region at 0x20000000 as
  // it stands, not the block split off at 0x7B000000.
  EXPECT_EQ(FieldsOf(RegionAt(s3[0].data, 0)), FieldsOf(Same(0x20000000, 0x1000, 0x2)));
}

}  // namespace
