// HOB lists that lie about their lengths or have no end HOB, booted on both
// engines: the boot returns EFI_SUCCESS, the engines agree, the reservation
// is rebuilt only from a HOB that lies whole inside the list, every read the
// image makes of the foundation's arena lies in the configuration record or
// in the HOB list's extent as the PHIT gives it at that moment, and every
// write in the list the foundation keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/LittleEndian.h"
#include "emu/ImageEngine.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Layout.h"
#include "sim/Scenarios.h"

namespace {

constexpr uint32_t Phit = sim::HobListAddress;
constexpr uint32_t PhitSize = 56;
constexpr uint32_t HeaderSize = 8;
constexpr uint32_t ReservationAt = Phit + PhitSize;  // after `leading`
constexpr uint32_t MarkerHobLength = 0x4C;
constexpr uint32_t DefaultReservationLength = 24 + 8 + 2 * 32;

// Where a walk may read, from the PHIT as it stands: its header only when it
// is no PHIT long enough to name the end; the whole PHIT when the end it
// names lies below its own end or too high for IA-32; else up to the end of
// the end-of-list HOB it names.
struct Extent {
  uint64_t from;
  uint64_t to;
};

Extent HobExtent(const uint8_t *arena) {
  const uint8_t *phit = arena + (Phit - sim::ArenaBase);
  const uint64_t type = common::GetLe(phit, 2);
  const uint64_t length = common::GetLe(phit + 2, 2);
  const uint64_t end = common::GetLe(phit + 48, 8);
  if (type != 0x0001 || length < PhitSize) {
    return {Phit, Phit + HeaderSize};
  }
  if (end < Phit + length || end > 0xFFFFFFFFull - HeaderSize) {
    return {Phit, Phit + PhitSize};
  }
  return {Phit, end + HeaderSize};
}

Extent FoundationsList(const uint8_t *arena) {
  return {Phit, common::GetLe(arena + (Phit - sim::ArenaBase) + 40, 8)};
}

bool Inside(uint32_t address, uint32_t size, const Extent &e) {
  return address >= e.from && uint64_t{address} + size <= e.to;
}

struct Watch {
  uint64_t created = 0;  // where the HOBs CreateHob hands out begin
  std::vector<std::string> outside;
  uint64_t hobReads = 0;
  void see(bool write, uint32_t address, uint32_t size, const uint8_t *arena) {
    const Extent record = {sim::PlatformConfigAddress,
                           sim::PlatformConfigAddress + sim::PlatformConfigSize};
    if (!write && Inside(address, size, record)) {
      return;
    }
    // Writes go into HOBs CreateHob handed out, which lie in the list the
    // foundation keeps, up to its EfiFreeMemoryBottom (the shapes leave that
    // field true); reads only where the PHIT says the list is, or into those
    // HOBs (the rebuild reads back the successor it fills).
    const Extent list = FoundationsList(arena);
    const Extent own = {created, list.to};
    const Extent e = write ? list : HobExtent(arena);
    if (!Inside(address, size, e) && (write || !Inside(address, size, own))) {
      char line[96];
      std::snprintf(line, sizeof line, "%s 0x%08X/%u outside [0x%08llX, 0x%08llX)",
                    write ? "write" : "read", address, size,
                    static_cast<unsigned long long>(e.from), static_cast<unsigned long long>(e.to));
      outside.push_back(line);
    } else if (!write) {
      ++hobReads;
    }
  }
};

sim::BootResult RunWatched(const sim::Board &board, Watch &watch) {
  const sim::HobListShape &shape = board.hobShape;
  watch.created = ReservationAt + shape.leading.size() + shape.trailing.size();
  for (const sim::SmramReservation &r : board.smram) {
    watch.created += 24 + 8 + 32 * r.regions.size();
  }
  emu::ImageOptions options;
  options.onArenaAccess = [&watch](bool write, uint32_t address, uint32_t size,
                                   const uint8_t *arena) {
    watch.see(write, address, size, arena);
  };
  return emu::RunImage(board, options);
}

size_t CreateHobCalls(const sim::Trace &trace) {
  size_t n = 0;
  for (const sim::Access &a : trace) {
    n += a.kind == sim::Kind::PeiCall && a.service == sim::Service::CreateHob;
  }
  return n;
}

// A HOB of `bytes` bytes; one of fewer than 8 has its type and length only.
std::vector<uint8_t> Hob(uint16_t type, uint16_t length, size_t bytes) {
  std::vector<uint8_t> hob(bytes, 0x5C);
  std::memcpy(hob.data(), &type, 2);
  std::memcpy(hob.data() + 2, &length, 2);
  if (bytes >= HeaderSize) {
    std::memset(hob.data() + 4, 0, 4);
  }
  return hob;
}

// A GUID HOB named as the reservation, with a plausible block, whose length
// runs far past the list.
std::vector<uint8_t> ReservationReachingPastTheEnd() {
  std::vector<uint8_t> hob = Hob(0x0004, 0x2000, 24 + 8 + 32);
  std::memcpy(hob.data() + 8, sim::SmramReserveHobGuid.data(), 16);
  const uint32_t count = 1;
  std::memcpy(hob.data() + 24, &count, 4);
  const uint64_t region[4] = {0x7C000000, 0x7C000000, 0x100000, 0};
  std::memcpy(hob.data() + 32, region, sizeof region);
  return hob;
}

enum class Outcome {
  Rebuilt,      // marker, successor and descriptor HOB; the old HOB retired
  NotFound,     // the marker HOB alone
  Unreachable,  // a successor the walk cannot reach: the old HOB keeps its name
  Refused,      // the first reservation found holds no block: the marker HOB alone
};

struct ShapeCase {
  const char *name;
  std::function<void(sim::Board &)> shape;
  Outcome outcome;
};

class HobListBounds : public testing::TestWithParam<ShapeCase> {};

TEST_P(HobListBounds, WalksStayInsideTheListOnBothEngines) {
  sim::Board board = sim::DefaultBoard();
  GetParam().shape(board);
  const sim::BootResult host = sim::RunHost(board);
  Watch watch;
  const sim::BootResult image = RunWatched(board, watch);

  ASSERT_EQ(image.outcome, sim::Outcome::Returned) << image.error;
  ASSERT_EQ(host.outcome, sim::Outcome::Returned) << host.error;
  EXPECT_EQ(image.state.status, 0u);
  EXPECT_EQ(sim::FirstDifference(host.trace, image.trace), -1);
  EXPECT_TRUE(host.state == image.state);
  EXPECT_EQ(watch.outside, std::vector<std::string>{});
  EXPECT_GT(watch.hobReads, 0u);

  const bool rebuilt = GetParam().outcome == Outcome::Rebuilt;
  const size_t creates[] = {3, 1, 2, 1};
  EXPECT_EQ(CreateHobCalls(image.trace), creates[static_cast<int>(GetParam().outcome)]);
  if (!board.smram.empty()) {
    const sim::BootResult plain = sim::RunHost(sim::DefaultBoard());
    const std::vector<uint8_t> &bytes = image.state.hobList;
    const size_t at = ReservationAt + board.hobShape.leading.size() - Phit;
    ASSERT_LE(at + DefaultReservationLength, bytes.size());
    const std::vector<uint8_t> name(bytes.begin() + static_cast<long>(at) + 8,
                                    bytes.begin() + static_cast<long>(at) + 24);
    const std::vector<uint8_t> zeros(16, 0);
    const std::vector<uint8_t> reservationName(sim::SmramReserveHobGuid.begin(),
                                               sim::SmramReserveHobGuid.end());
    EXPECT_EQ(name, rebuilt ? zeros : reservationName);
    const std::vector<uint8_t> data(
        bytes.begin() + static_cast<long>(at) + 24,
        bytes.begin() + static_cast<long>(at) + DefaultReservationLength);
    const std::vector<uint8_t> plainData(
        plain.state.hobList.begin() + PhitSize + 24,
        plain.state.hobList.begin() + PhitSize + DefaultReservationLength);
    EXPECT_EQ(data, plainData);  // the old reservation's data never changes
    if (rebuilt) {
      // The successor holds what it holds on the well-formed list.
      const size_t plainEnd = plain.state.hobList.size();
      const size_t end = bytes.size();
      const size_t tail = 128 + 56 + HeaderSize;  // successor, descriptor HOB, end
      ASSERT_GE(end, tail);
      EXPECT_EQ(
          std::vector<uint8_t>(bytes.end() - static_cast<long>(tail), bytes.end() - 8),
          std::vector<uint8_t>(plain.state.hobList.begin() + static_cast<long>(plainEnd - tail),
                               plain.state.hobList.end() - 8));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HobListBounds,
    testing::Values(
        ShapeCase{"WellFormed", [](sim::Board &) {}, Outcome::Rebuilt},
        ShapeCase{"NoEndHob", [](sim::Board &b) { b.hobShape.endRunsOn = true; }, Outcome::Rebuilt},
        ShapeCase{"NoEndHobNoReservation",
                  [](sim::Board &b) {
                    b.hobShape.endRunsOn = true;
                    b.smram.clear();
                  },
                  Outcome::NotFound},
        ShapeCase{"OddLengthBeforeTheReservation",
                  [](sim::Board &b) { b.hobShape.leading = Hob(0x0003, 0x13, 0x13); },
                  Outcome::Rebuilt},
        // A HOB of 4 bytes, shorter than its header, right before the
        // reservation: the walk ends at it and never reaches the reservation.
        ShapeCase{"LengthInsideTheHeaderBeforeTheReservation",
                  [](sim::Board &b) { b.hobShape.leading = Hob(0x0003, 4, 4); }, Outcome::NotFound},
        // A reservation of header and name only (24 bytes) before the whole
        // one: it is the one found, and it holds no block to rebuild from.
        ShapeCase{"ReservationOfHeaderAndNameOnlyFirst",
                  [](sim::Board &b) {
                    std::vector<uint8_t> bare = Hob(0x0004, 24, 24);
                    std::memcpy(bare.data() + 8, sim::SmramReserveHobGuid.data(), 16);
                    b.hobShape.leading = bare;
                  },
                  Outcome::Refused},
        ShapeCase{"LengthStepsOverTheEndHob",
                  [](sim::Board &b) { b.hobShape.leading = Hob(0x0003, 0x1000, 0x10); },
                  Outcome::NotFound},
        ShapeCase{"LengthStepsOverTheSuccessor",
                  [](sim::Board &b) { b.hobShape.trailing = Hob(0x0003, 0x1000, 0x10); },
                  Outcome::Unreachable},
        ShapeCase{"ReservationReachingPastTheEnd",
                  [](sim::Board &b) { b.hobShape.leading = ReservationReachingPastTheEnd(); },
                  Outcome::NotFound},
        ShapeCase{"PhitOfAnotherType", [](sim::Board &b) { b.hobShape.phitType = 0x0002; },
                  Outcome::NotFound},
        ShapeCase{"PhitTooShortToNameTheEnd", [](sim::Board &b) { b.hobShape.phitLength = 48; },
                  Outcome::NotFound},
        ShapeCase{"EndBelowThePhitsOwnEnd", [](sim::Board &b) { b.hobShape.endFromPhit = 16; },
                  Outcome::NotFound},
        // The PHIT names an end 48 bytes before the reservation HOB's own
        // end (the marker HOB stands between them when the walk runs).
        ShapeCase{
            "EndCutsTheReservation",
            [](sim::Board &b) { b.hobShape.endSkew = -static_cast<int32_t>(MarkerHobLength + 48); },
            Outcome::NotFound},
        // A foundation whose PHIT lags 8 bytes behind: each new HOB lies
        // past the end the PHIT names, so the successor is never reachable.
        ShapeCase{"EndLagsBehindEachNewHob", [](sim::Board &b) { b.hobShape.endSkew = -16; },
                  Outcome::Unreachable},
        ShapeCase{"EndPastTheEndHob", [](sim::Board &b) { b.hobShape.endSkew = 0x40; },
                  Outcome::Rebuilt}),
    [](const testing::TestParamInfo<ShapeCase> &p) { return std::string(p.param.name); });

// An end the IA-32 image cannot address: upper 32 bits set, or no room for
// the end HOB's header below 4 GiB. The image treats the list as empty (the
// native module, with 64-bit pointers, reads the same PHIT differently, so
// these run on the image alone).
TEST(HobListBoundsImage, EndBeyondFourGiBIsAnEmptyList) {
  for (const uint64_t end : {0x100000000ull + Phit + 0x200, 0xFFFFFFF8ull, 0xFFFFFFFFull}) {
    sim::Board board = sim::DefaultBoard();
    board.hobShape.endFromPhit = end - Phit;
    Watch watch;
    const sim::BootResult image = RunWatched(board, watch);
    ASSERT_EQ(image.outcome, sim::Outcome::Returned) << image.error;
    EXPECT_EQ(image.state.status, 0u);
    EXPECT_EQ(CreateHobCalls(image.trace), 1u) << std::hex << end;
    EXPECT_EQ(watch.outside, std::vector<std::string>{}) << std::hex << end;
  }
}

}  // namespace
