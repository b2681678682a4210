// The SMRAM map: the reservation before and after the rebuild from real
// boots, and a hand-made list that ends badly.
#include <gtest/gtest.h>

#include "sim/HostEngine.h"
#include "sim/Layout.h"
#include "sim/Scenarios.h"
#include "tools/views/BootModel.h"
#include "tools/views/Wording.h"

namespace {

using Fate = views::SmramMap::Fate;
using sim::ScenarioBoard;

// Checks the SMRAM map on two kinds of input: boots of four boards, read through BuildBootModel,
// and a byte list assembled with GuidHob and given straight to BuildSmramMap. The boots show what
// becomes of each reserved region; the byte list shows how far a damaged list is read. Regions
// turns descriptors into text so that both tests compare whole lists at once.
std::vector<std::string> Regions(const std::vector<views::SmramRegion> &regions) {
  std::vector<std::string> out;
  for (const views::SmramRegion &r : regions) {
    // Only the start is padded, to eight digits: a region at 0x100000 of 0x10000 bytes in state
    // 0xA becomes "0x00100000+0x10000 0xA".
    out.push_back(views::Hex(r.start, 8) + "+" + views::Hex(r.size) + " " + views::Hex(r.state));
  }
  return out;
}

TEST(SmramMap, BeforeAndAfterTheRebuild) {
  sim::Board reserveFails = sim::DefaultBoard();
  reserveFails.faults.failCreateHob = {2};  // the marker HOB is the first
  sim::Board threeHigh = sim::DefaultBoard();
  // All three start at 1 MiB or higher, unlike the default board's region at 0xA0000, so none is
  // expected to be dropped.
  threeHigh.smram[0].regions = {{0x100000, 0x100000, 0x10000, 0xA},
                                {0x7A000000, 0x7A000000, 0x100000, 0xA},
                                {0x7B000000, 0x7B000000, 0x400000, 0xA}};
  struct Case {
    const char *name;
    sim::Board board;
    bool found, rebuilt;
    std::vector<std::string> before;
    std::vector<Fate> fates;
    std::vector<std::string> after;
    int s3Block;
    bool published;
  };
  const std::vector<std::string> defaultBefore = {"0x000A0000+0x20000 0xA",
                                                  "0x7B000000+0x400000 0xA"};
  // The fates run parallel to the list before. A split region yields two entries after: 0x1000
  // bytes at its start in state 0x1A, then the remaining 0x3FF000 of 0x400000. The expected
  // s3Block is the index of that small entry in the list after, 2 with three regions, or -1 when
  // there is none.
  const Case cases[] = {
      {"default",
       sim::DefaultBoard(),
       true,
       true,
       defaultBefore,
       {Fate::Dropped, Fate::Split},
       {"0x7B000000+0x1000 0x1A", "0x7B001000+0x3FF000 0xA"},
       0,
       true},
      {"reservation CreateHob fails",
       reserveFails,
       true,
       false,
       defaultBefore,
       {Fate::Kept, Fate::Kept},
       defaultBefore,
       -1,
       false},
      {"no reservation", ScenarioBoard("no-smram-hob"), false, false, {}, {}, {}, -1, false},
      {"three regions above 1 MiB",
       threeHigh,
       true,
       true,
       {"0x00100000+0x10000 0xA", "0x7A000000+0x100000 0xA", "0x7B000000+0x400000 0xA"},
       {Fate::Kept, Fate::Kept, Fate::Split},
       {"0x00100000+0x10000 0xA", "0x7A000000+0x100000 0xA", "0x7B000000+0x1000 0x1A",
        "0x7B001000+0x3FF000 0xA"},
       2,
       true},
  };
  for (const Case &c : cases) {
    const sim::BootResult r = sim::RunHost(c.board);
    const views::SmramMap m = views::BuildBootModel(r).smram;
    EXPECT_EQ(m.found, c.found) << c.name;
    EXPECT_EQ(m.rebuilt, c.rebuilt) << c.name;
    EXPECT_EQ(Regions(m.before), c.before) << c.name;
    EXPECT_EQ(m.fates, c.fates) << c.name;
    EXPECT_EQ(Regions(m.after), c.after) << c.name;
    EXPECT_EQ(m.s3Block, c.s3Block) << c.name;
    EXPECT_EQ(m.published, c.published) << c.name;
    EXPECT_EQ(m.publishedMatches, c.published) << c.name;
    // Fatal, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(m.hobs.empty()) << c.name;
    EXPECT_EQ(m.hobs.front().kind, views::HobRecord::Kind::Handoff) << c.name;
    EXPECT_EQ(m.hobs.back().kind, views::HobRecord::Kind::EndOfList) << c.name;
    EXPECT_EQ(m.hobs.front().address, sim::HobListAddress) << c.name;
  }
}

// The length goes in little-endian at bytes 2 and 3 and the name at byte 8, so the length must
// leave room for the name. Only the low byte of the count is stored.
std::vector<uint8_t> GuidHob(const sim::Guid &name, uint16_t length, uint32_t count) {
  std::vector<uint8_t> hob(length, 0);
  hob[0] = 0x04;
  hob[2] = static_cast<uint8_t>(length);
  hob[3] = static_cast<uint8_t>(length >> 8);
  std::copy(name.begin(), name.end(), hob.begin() + 8);
  if (length >= 28) {
    hob[24] = static_cast<uint8_t>(count);
  }
  return hob;
}

// A count beyond the HOB's room reads only the descriptors there are; a
// length that runs past the list ends the walk with a malformed record.
TEST(SmramMap, ABadListIsReadAsFarAsItGoes) {
  // Room for one 32-byte descriptor, though the count claims five.
  std::vector<uint8_t> list = GuidHob(sim::SmramReserveHobGuid, 24 + 8 + 32, 5);
  list[24 + 8] = 0x00;
  list[24 + 8 + 2] = 0x10;   // start 0x100000
  list[24 + 8 + 18] = 0x01;  // size 0x10000
  const std::vector<uint8_t> runaway = GuidHob(sim::Guid{}, 0x200, 1);
  // The header claims 0x200 bytes but 40 are appended, so the second HOB, at 0x1000 + 64, runs
  // past the end.
  list.insert(list.end(), runaway.begin(), runaway.begin() + 40);
  const views::SmramMap m = views::BuildSmramMap(list, 0x1000);
  ASSERT_EQ(m.hobs.size(), 2u);
  EXPECT_EQ(m.hobs[0].kind, views::HobRecord::Kind::Reservation);
  EXPECT_EQ(m.hobs[0].block.count, 5u);
  EXPECT_EQ(m.hobs[0].block.room, 1u);
  EXPECT_EQ(m.hobs[1].kind, views::HobRecord::Kind::Malformed);
  EXPECT_EQ(m.hobs[1].address, 0x1000u + 64);
  EXPECT_TRUE(m.found);
  EXPECT_FALSE(m.rebuilt);
  EXPECT_EQ(Regions(m.before), (std::vector<std::string>{"0x00100000+0x10000 0x0"}));
}

}  // namespace
