// Finding and creating GUID HOBs through the services pointer below the IDT.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "services/Hob.h"
#include "sim/Board.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Layout.h"
#include "tests/support/HobWalk.h"

namespace {

using sip::EFI_GUID;
using sip::EFI_HOB_GENERIC_HEADER;

// No list built in this file holds a HOB of this name, so it serves both for lookups that must
// miss and for HOBs the tests create.
constexpr EFI_GUID Wanted = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// The results point into `trace`, so they are good only while that trace lives and does not
// change. A call that fails is listed too.
std::vector<const sim::Access *> CreateHobCalls(const sim::Trace &trace) {
  std::vector<const sim::Access *> calls;
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::PeiCall && a.service == sim::Service::CreateHob) {
      calls.push_back(&a);
    }
  }
  return calls;
}

// One region in each of two separate HOBs of the same name, which lets a test tell the first match
// from the second.
sim::Board TwoReservations() {
  sim::Board board;
  board.smram = {{std::nullopt, {{0x7B000000, 0x7B000000, 0x1000, 0}}},
                 {std::nullopt, {{0x7C000000, 0x7C000000, 0x1000, 0}}}};
  return board;
}

TEST(Hob, ServicesPointerComesFromBelowTheIdt) {
  sim::HostSession session(sim::Board{});
  EXPECT_EQ(sip::FindServicesTable(), session.services());
}

// The walk from the PHIT stops at the first GUID HOB. Given that HOB it returns it again, so a
// caller who wants the next one must first step on by the HOB's length.
TEST(Hob, NextGuidHobStopsAtEndAndAcceptsItsArgument) {
  sim::HostSession session(TwoReservations());
  EFI_HOB_GENERIC_HEADER *list = sip::HobListStart();
  const uintptr_t limit = sip::HobListLimit(list);
  EFI_HOB_GENERIC_HEADER *first = sip::NextGuidHob(list, limit);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->HobType, sip::EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(sip::NextGuidHob(first, limit), first);
  sip::EFI_HOB_GENERIC_HEADER end = {sip::EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  // The limit lies one past the 8-byte header, so the header fits inside the list and the null
  // comes from the end type, not from the bounds.
  EXPECT_EQ(sip::NextGuidHob(&end, reinterpret_cast<uintptr_t>(&end + 1)), nullptr);
}

TEST(Hob, FirstMatchWinsUntilItsNameIsCleared) {
  sim::HostSession session(TwoReservations());
  const std::vector<sip_test::HobView> named = sip_test::HobsNamed(
      sip_test::WalkHobs(session.foundation().hobListBytes()), sim::SmramReserveHobGuid);
  ASSERT_EQ(named.size(), 2u);
  EFI_HOB_GENERIC_HEADER *found = sip::FindGuidHob(&sip::SmramReserveHobGuid);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(found), session.hostPointer(named[0].address));
  // The name follows the 8-byte header. Type and length stay as they are, so the walk can still
  // step over the nameless HOB to the second one. ReserveS3Smram retires its old HOB in the same
  // way.
  std::memset(session.hostPointer(named[0].address + 8), 0, 16);
  found = sip::FindGuidHob(&sip::SmramReserveHobGuid);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(found), session.hostPointer(named[1].address));
}

TEST(Hob, NoMatchingNameGivesNull) {
  {
    sim::HostSession session(TwoReservations());
    EXPECT_EQ(sip::FindGuidHob(&Wanted), nullptr);
  }
  // Here the list has no reservation at all, while above it has reservations but none named
  // `Wanted`.
  sim::HostSession empty(sim::Board{});
  EXPECT_EQ(sip::FindGuidHob(&sip::SmramReserveHobGuid), nullptr);
}

// Each of the four words decides on its own.
TEST(Hob, GuidEqualsComparesAllFourWords) {
  // One flipped bit in each byte in turn: a comparison that left out a word would call four of
  // these sixteen GUIDs equal.
  for (size_t byte = 0; byte < 16; ++byte) {
    EFI_GUID other = Wanted;
    reinterpret_cast<uint8_t *>(&other)[byte] ^= 0x80;
    EXPECT_FALSE(sip::GuidEquals(&Wanted, &other)) << "byte " << byte;
  }
  const EFI_GUID same = Wanted;
  EXPECT_TRUE(sip::GuidEquals(&Wanted, &same));
}

TEST(Hob, NameMatchingOnlyInItsFirstTwelveBytesIsNoMatch) {
  sim::HostSession session(TwoReservations());
  EFI_GUID nearly = sip::SmramReserveHobGuid;
  // Data4[7] is the last byte of the GUID, so a comparison of only the first three words would
  // still match the reservation.
  nearly.Data4[7] ^= 1;
  EXPECT_EQ(sip::FindGuidHob(&nearly), nullptr);
}

struct AddCase {
  uint32_t dataLength;
  // The length CreateHob must be asked for: dataLength plus 24, which is the 8-byte header and the
  // 16-byte name.
  uint32_t requested;
};

class AddGuidHob : public testing::TestWithParam<AddCase> {};

TEST_P(AddGuidHob, AsksForHeaderPlusDataAndNamesTheHob) {
  sim::HostSession session(sim::Board{});
  uint8_t *data = static_cast<uint8_t *>(sip::AddGuidHob(&Wanted, GetParam().dataLength));
  ASSERT_NE(data, nullptr);
  const std::vector<const sim::Access *> calls = CreateHobCalls(session.trace());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]->arg0, sip::EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(calls[0]->arg1, GetParam().requested);
  // The returned pointer is to the data, 24 bytes into the HOB, and the name takes the 16 bytes
  // just before it.
  EXPECT_EQ(data, session.hostPointer(calls[0]->result) + 24);
  EXPECT_EQ(std::memcmp(data - 16, &Wanted, 16), 0);
}

// The last case is the largest that fits: 65511 bytes of data make a HOB of 65535, the top of a
// 16-bit length.
INSTANTIATE_TEST_SUITE_P(Lengths, AddGuidHob,
                         testing::Values(AddCase{32, 56}, AddCase{0, 24}, AddCase{104, 128},
                                         AddCase{0xFFFF - 24, 0xFFFF}));

// Lengths that do not fit CreateHob's 16-bit parameter are refused before
// any call, instead of being cut to a short HOB.
TEST(Hob, LengthBeyondSixteenBitsIsRefused) {
  sim::HostSession session(sim::Board{});
  // One byte more than the largest case above: 65512 + 24 is 0x10000.
  EXPECT_EQ(sip::AddGuidHob(&Wanted, 0xFFFF - 23), nullptr);
  // In 32 bits 0xFFFFFFF0 + 24 wraps to 8, so a limit tested on the wrapped sum would let this
  // length through.
  EXPECT_EQ(sip::AddGuidHob(&Wanted, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(sip::CreateHobOrNull(0x10000), nullptr);
  EXPECT_TRUE(CreateHobCalls(session.trace()).empty());
}

TEST(Hob, FailingCreateHobWritesNothing) {
  sim::Board board;
  // The numbers count CreateHob calls from 1, so the first call fails. It is still traced, hence
  // the one call expected below.
  board.faults.failCreateHob = {1};
  sim::HostSession session(board);
  const std::vector<uint8_t> before = session.foundation().hobListBytes();
  EXPECT_EQ(sip::AddGuidHob(&Wanted, 32), nullptr);
  EXPECT_EQ(session.foundation().hobListBytes(), before);
  EXPECT_EQ(CreateHobCalls(session.trace()).size(), 1u);
}

// A failing GetHobList is an empty list.
TEST(Hob, FailingGetHobListIsAnEmptyList) {
  sim::Board board = TwoReservations();
  board.faults.failGetHobList = true;
  sim::HostSession session(board);
  EXPECT_EQ(sip::HobListStart(), nullptr);
  EXPECT_EQ(sip::FindGuidHob(&sip::SmramReserveHobGuid), nullptr);
}

// A HOB shorter than its header cannot be stepped over: the walk ends there
// instead of circling on it.
TEST(Hob, WalkEndsAtAHobShorterThanItsHeader) {
  for (uint16_t length : {uint16_t{0}, uint16_t{4}, uint16_t{7}}) {
    sim::HostSession session(TwoReservations());
    uint8_t *phit = session.hostPointer(sim::HobListAddress);
    // Offset 2 is HobLength. A PHIT too short to name its end also makes HobListLimit return the
    // list's start, so the list counts as empty before any step is taken.
    std::memcpy(phit + 2, &length, 2);
    EXPECT_EQ(sip::FindGuidHob(&sip::SmramReserveHobGuid), nullptr) << "length " << length;
  }
  // The type matches and the header lies whole below the limit, so only the length of 0 can make
  // this call return null.
  sip::EFI_HOB_GENERIC_HEADER zero = {sip::EFI_HOB_TYPE_GUID_EXTENSION, 0, 0};
  EXPECT_EQ(sip::NextGuidHob(&zero, reinterpret_cast<uintptr_t>(&zero + 1)), nullptr);
}

}  // namespace
