// The rule two boots compare by: what a foundation places as it likes does
// not count, everything the module was given or did does.
#include "sim/Equivalence.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

// A HOB list of the simulated foundation's default board, and ways to
// change it as another foundation, or another board, would.
std::vector<uint8_t> DefaultList() {
  return sim::RunHost(sim::DefaultBoard()).state.hobList;
}

void Put16(std::vector<uint8_t> &list, size_t at, uint16_t v) {
  list[at] = static_cast<uint8_t>(v);
  list[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A HOB of `type` and `length` (filled with `fill`) in front of the HOB at
// `at`.
void Insert(std::vector<uint8_t> &list, size_t at, uint16_t type, uint16_t length, uint8_t fill) {
  std::vector<uint8_t> hob(length, fill);
  Put16(hob, 0, type);
  Put16(hob, 2, length);
  list.insert(list.begin() + static_cast<long>(at), hob.begin(), hob.end());
}

// Offset of the first GUID HOB named `name`.
size_t Find(const std::vector<uint8_t> &list, const sim::Guid &name) {
  for (const sim::ComparableHob &h : sim::ComparableHobs(list)) {
    if (h.type == 0x0004 && h.name == name) {
      return h.offset;
    }
  }
  ADD_FAILURE() << "no such HOB";
  return 0;
}

TEST(Equivalence, HobListsCompareAsTheModuleSeesThem) {
  const std::vector<uint8_t> base = DefaultList();
  const size_t phit = 0x38;  // the first HOB after the PHIT
  struct Case {
    const char *what;
    void (*change)(std::vector<uint8_t> &);
    bool same;
  };
  const Case cases[] = {
      {"the PHIT's addresses",
       [](std::vector<uint8_t> &l) {
         l[0x10] ^= 0x40;
         l[0x30] += 8;
       },
       true},
      {"a memory-pool HOB of the foundation's own",
       [](std::vector<uint8_t> &l) { Insert(l, phit, 0x0007, 0x28, 0x5A); }, true},
      {"the marker HOB's body",
       [](std::vector<uint8_t> &l) { l[Find(l, sim::InitMarkerHobGuid) + 0x30] ^= 0xFF; }, true},
      {"the PHIT's boot mode", [](std::vector<uint8_t> &l) { l[0x0C] = 0x11; }, false},
      {"a byte of the reservation's data",
       [](std::vector<uint8_t> &l) { l[Find(l, sim::SmramReserveHobGuid) + 0x28] ^= 0x10; }, false},
      {"a HOB of another type",
       [](std::vector<uint8_t> &l) { Insert(l, phit, 0x0003, 0x10, 0x00); }, false},
      {"a GUID HOB's name",
       [](std::vector<uint8_t> &l) { l[Find(l, sim::S3SmramDescriptorHobGuid) + 8] ^= 1; }, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> other = base;
    c.change(other);
    ASSERT_NE(other, base) << c.what;
    EXPECT_EQ(sim::HobListDifference(base, other).empty(), c.same)
        << c.what << ": " << sim::HobListDifference(base, other);
  }
  EXPECT_EQ(sim::HobListDifference(base, std::vector<uint8_t>(base.begin(), base.end() - 8)),
            "6 HOBs vs 5");
}

// A length rounded up to 8 is the length asked for; the bytes it adds are
// not compared.
TEST(Equivalence, RoundedLengthsCompareEqual) {
  sim::Board rounding = sim::DefaultBoard();
  rounding.faults.roundHobLengths = true;
  const sim::BootResult a = sim::RunHost(sim::DefaultBoard()), b = sim::RunHost(rounding);
  ASSERT_NE(a.state.hobList, b.state.hobList);
  EXPECT_EQ(sim::HobListDifference(a.state.hobList, b.state.hobList), "");
  EXPECT_EQ(sim::FirstDifferentEntry(a.trace, b.trace), -1);
}

TEST(Equivalence, HandedOutAddressesCompareAsGivenOrNot) {
  sim::Access hob;
  hob.kind = sim::Kind::PeiCall;
  hob.service = sim::Service::CreateHob;
  hob.result = 0x00801098;
  sim::Access elsewhere = hob;
  elsewhere.result = 0x00100638;
  EXPECT_TRUE(sim::SameEntry(hob, elsewhere));
  sim::Access none = hob;
  none.result = 0;
  EXPECT_FALSE(sim::SameEntry(hob, none));
  sim::Access longer = elsewhere;
  longer.arg1 = 0x50;
  EXPECT_FALSE(sim::SameEntry(hob, longer));
  // An address the module gave is compared as it is.
  sim::Access write;
  write.kind = sim::Kind::MmioWrite;
  write.address = 0xFED85428;
  sim::Access other = write;
  other.address = 0xFED85430;
  EXPECT_FALSE(sim::SameEntry(write, other));
  EXPECT_EQ(sim::FirstDifferentEntry({hob, write}, {elsewhere, other}), 1);
  EXPECT_EQ(sim::FirstDifferentEntry({hob}, {elsewhere, write}), 1);
}

}  // namespace
