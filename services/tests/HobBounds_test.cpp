// The GUID-HOB walk on lists that lie: no end HOB, lengths past the end,
// odd lengths, a PHIT that is none or names an end it cannot have. Each list
// lives in a buffer of exactly the bytes a walk may read, so under
// AddressSanitizer (the asan preset) any read beyond them is a report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "services/Hob.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"

namespace {

constexpr uint16_t Handoff = 0x0001;
constexpr uint16_t GuidType = 0x0004;
constexpr uint16_t OtherType = 0x0003;
constexpr uint16_t EndType = 0xFFFF;
constexpr size_t PhitSize = 56;
constexpr size_t HeaderSize = 8;
constexpr size_t EndField = 48;

const std::vector<uint8_t> *gList = nullptr;

sip::EFI_STATUS EFIAPI ListGetHobList(const sip::EFI_PEI_SERVICES **, void **list) {
  *list = const_cast<uint8_t *>(gList->data());
  return sip::EFI_SUCCESS;
}

// The bytes of a list, and where its PHIT says the end HOB stands.
struct List {
  std::vector<uint8_t> bytes;
  size_t end = 0;  // offset of the end HOB the PHIT names
  void put16(size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
  // A HOB header and `size` bytes in all (the length may say otherwise); a
  // HOB of fewer than 8 bytes has its type and length, and the next HOB
  // begins where its header's Reserved field would be.
  List &hob(uint16_t type, uint16_t length, size_t size, const sim::Guid *name = nullptr) {
    const size_t at = bytes.size();
    bytes.resize(at + size, 0x3C);
    put16(at, type);
    put16(at + 2, length);
    if (size >= HeaderSize) {
      std::memset(&bytes[at + 4], 0, 4);
    }
    if (name != nullptr) {
      std::memcpy(&bytes[at + 8], name->data(), 16);
    }
    return *this;
  }
  List &reservation() { return hob(GuidType, 64, 64, &sim::SmramReserveHobGuid); }
  List &endHob() {
    end = bytes.size();
    return hob(EndType, 8, 8);
  }
};

List Phit(uint16_t type = Handoff, uint16_t length = PhitSize) {
  List l;
  l.hob(type, length, PhitSize);
  return l;
}

struct BoundsCase {
  const char *name;
  List list;
  long found;  // offset of the HOB FindGuidHob returns, -1 for none
};

// Bytes a walk of `l` may read: the PHIT's header when it is no PHIT long
// enough to name the end, the PHIT when the end lies below its own end, else
// up to the end of the end HOB it names.
size_t Extent(const List &l) {
  uint16_t type, length;
  std::memcpy(&type, &l.bytes[0], 2);
  std::memcpy(&length, &l.bytes[2], 2);
  if (type != Handoff || length < PhitSize) {
    return HeaderSize;
  }
  return l.end < length ? PhitSize : l.end + HeaderSize;
}

class HobBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(HobBounds, WalkFindsOnlyHobsWholeInsideTheList) {
  const sim::Board bare;  // named: GCC 12 at -O3 misreads a temporary's vectors as uninitialised
  sim::HostSession session(bare);
  const sip::EFI_PEI_SERVICES **services = session.services();
  sip::EFI_PEI_SERVICES table = **services;
  table.GetHobList = &ListGetHobList;
  const sip::EFI_PEI_SERVICES *saved = *services;
  *services = &table;

  const List &l = GetParam().list;
  const size_t extent = Extent(l);
  // Allocated at its size once, so no spare capacity lies beyond it.
  std::vector<uint8_t> buffer(extent, 0);
  std::copy_n(l.bytes.begin(), std::min(extent, l.bytes.size()), buffer.begin());
  if (extent >= PhitSize) {
    const uint64_t end = reinterpret_cast<uintptr_t>(buffer.data()) + l.end;
    std::memcpy(&buffer[EndField], &end, 8);
  }
  gList = &buffer;
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.data());
  const auto *list = reinterpret_cast<const sip::EFI_HOB_GENERIC_HEADER *>(buffer.data());
  EXPECT_EQ(sip::HobListLimit(list), extent > PhitSize ? start + extent : start);
  const sip::EFI_HOB_GENERIC_HEADER *found = sip::FindGuidHob(&sip::SmramReserveHobGuid);
  const long offset =
      found == nullptr ? -1 : static_cast<long>(reinterpret_cast<uintptr_t>(found) - start);
  EXPECT_EQ(offset, GetParam().found);
  *services = saved;
  gList = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HobBounds,
    testing::Values(
        BoundsCase{"WellFormed", Phit().hob(GuidType, 32, 32).reservation().endHob(), 88},
        BoundsCase{"PhitLongerThanItsFields", Phit(Handoff, 64).hob(0, 0, 8).reservation().endHob(),
                   64},
        BoundsCase{"OnlyThePhitAndTheEnd", Phit().endHob(), -1},
        // In place of the end HOB a GUID HOB named as the reservation runs on.
        BoundsCase{"NoEndHob",
                   [] {
                     List l = Phit().hob(OtherType, 16, 16);
                     l.end = l.bytes.size();
                     return l.hob(GuidType, 0x100, 8);
                   }(),
                   -1},
        BoundsCase{"LengthPastTheEndHob", Phit().hob(OtherType, 0x200, 16).reservation().endHob(),
                   -1},
        BoundsCase{"LengthOneByteTooLong",
                   [] {
                     List l = Phit().reservation().endHob();
                     l.put16(PhitSize + 2, 64 + 8 + 1);
                     return l;
                   }(),
                   -1},
        BoundsCase{"ReservationNamedHobReachingPastTheEnd",
                   Phit().hob(GuidType, 0x1000, 64, &sim::SmramReserveHobGuid).endHob(), -1},
        BoundsCase{"OddLengths",
                   Phit().hob(OtherType, 13, 13).hob(OtherType, 9, 9).reservation().endHob(), 78},
        BoundsCase{"LengthBelowTheHeader", Phit().hob(OtherType, 7, 8).reservation().endHob(), -1},
        // A HOB of 4 bytes with a reservation right behind it: stepping by
        // its length would land on the reservation, but the walk ends there.
        BoundsCase{"LengthInsideTheHeaderBeforeAReservation",
                   Phit().hob(OtherType, 4, 4).reservation().endHob(), -1},
        // A reservation of header and name only (24 bytes, no data) is still
        // the first match, not the whole one behind it.
        BoundsCase{"ReservationOfHeaderAndNameOnlyFirst",
                   Phit().hob(GuidType, 24, 24, &sim::SmramReserveHobGuid).reservation().endHob(),
                   56},
        BoundsCase{"FirstHobIsNoPhit", Phit(OtherType).reservation().endHob(), -1},
        BoundsCase{"PhitTooShortToNameTheEnd", Phit(Handoff, 48).reservation().endHob(), -1},
        BoundsCase{"PhitOfLengthZero", Phit(Handoff, 0).reservation().endHob(), -1},
        BoundsCase{"EndBelowThePhitsOwnEnd",
                   [] {
                     List l = Phit().reservation().endHob();
                     l.end = PhitSize - 1;
                     return l;
                   }(),
                   -1},
        BoundsCase{"EndInsideThePhitLongerThanItsFields",
                   [] {
                     List l = Phit(Handoff, 64).hob(0, 0, 8).reservation().endHob();
                     l.end = 60;
                     return l;
                   }(),
                   -1},
        BoundsCase{"EndCutsTheReservation",
                   [] {
                     List l = Phit().reservation().endHob();
                     l.end = PhitSize + 48;
                     return l;
                   }(),
                   -1},
        BoundsCase{"EndJustFitsTheReservation",
                   [] {
                     List l = Phit().reservation().hob(OtherType, 8, 8);
                     l.end = PhitSize + 64 - HeaderSize;
                     return l;
                   }(),
                   56}),
    [](const testing::TestParamInfo<BoundsCase> &p) { return std::string(p.param.name); });

// Ends that leave no room for the end HOB's header in the address space, or
// lie below the PHIT, make the list empty.
TEST(HobBounds, EndsOutsideTheAddressSpaceMakeTheListEmpty) {
  std::vector<uint8_t> phit = Phit().bytes;
  const uintptr_t start = reinterpret_cast<uintptr_t>(phit.data());
  const auto *list = reinterpret_cast<const sip::EFI_HOB_GENERIC_HEADER *>(phit.data());
  for (const uint64_t end :
       {uint64_t{UINTPTR_MAX}, uint64_t{UINTPTR_MAX} - 7, uint64_t{0}, uint64_t{start} - 8}) {
    std::memcpy(&phit[EndField], &end, 8);
    EXPECT_EQ(sip::HobListLimit(list), start) << std::hex << end;
  }
  const uint64_t highest = uint64_t{UINTPTR_MAX} - 8;
  std::memcpy(&phit[EndField], &highest, 8);
  EXPECT_EQ(sip::HobListLimit(list), uintptr_t{UINTPTR_MAX});
  EXPECT_EQ(sip::HobListLimit(nullptr), 0u);
}

}  // namespace
