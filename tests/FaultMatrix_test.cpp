// Every PEI service call failing in turn, and every wait timing out in turn,
// on the rich default board: the boot still ends, returns EFI_SUCCESS, writes
// only where the module may write, and loses no SMRAM region: the old
// reservation keeps its data, and a rebuilt one holds exactly the regions the
// rebuild rule gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Delay.h"
#include "silicon/Steps.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tests/support/WorstCase.h"
#include "tests/support/WriteSet.h"

namespace {

using sim::SmramRegion;

// One GUID HOB copied out of the list. `offset` is where its header starts, so the places of two
// HOBs can be compared; `data` leaves out the 24 bytes of header and GUID.
struct GuidHob {
  size_t offset = 0;
  sim::Guid name{};
  std::vector<uint8_t> data;
};

// Copies with memcpy because a field may sit at any alignment in the byte vector. Nothing checks
// the range: the caller must know that `at + sizeof(T)` lies within `b`.
template <typename T>
T Load(const std::vector<uint8_t> &b, size_t at) {
  T v{};
  std::memcpy(&v, &b[at], sizeof v);
  return v;
}

// The GUID HOBs of a list, in list order.
std::vector<GuidHob> GuidHobs(const std::vector<uint8_t> &list) {
  std::vector<GuidHob> hobs;
  size_t at = 0;
  // The eight-byte generic header must fit before its type and length are read.
  while (at + 8 <= list.size()) {
    const auto type = Load<uint16_t>(list, at);
    const auto length = Load<uint16_t>(list, at + 2);
    // Ends at the end-of-list HOB. A length below 8 also stops the walk, since a length of 0 would
    // leave `at` in place for ever, and so does a HOB that claims to run past the list.
    if (type == 0xFFFF || length < 8 || at + length > list.size()) {
      break;
    }
    // Type 4 is the GUID extension: 8 bytes of header and 16 of GUID, hence the minimum of 24. A
    // shorter one is skipped, not read.
    if (type == 0x0004 && length >= 24) {
      GuidHob h;
      h.offset = at;
      std::memcpy(h.name.data(), &list[at + 8], 16);
      h.data.assign(list.begin() + static_cast<long>(at + 24),
                    list.begin() + static_cast<long>(at + length));
      hobs.push_back(std::move(h));
    }
    at += length;
  }
  return hobs;
}

// Decodes up to `slots` regions of 32 bytes each, starting at offset 8, after the region count. It
// stops early when the data is short: 72 bytes hold 8 + 2 * 32, so asking for three slots gives
// two. Callers compare the size they get with the size they asked for.
std::vector<SmramRegion> Regions(const std::vector<uint8_t> &data, uint32_t slots) {
  std::vector<SmramRegion> regions;
  for (uint32_t i = 0; i < slots && 8 + 32 * (i + 1) <= data.size(); ++i) {
    const size_t at = 8 + 32 * i;
    regions.push_back({Load<uint64_t>(data, at), Load<uint64_t>(data, at + 8),
                       Load<uint64_t>(data, at + 16), Load<uint64_t>(data, at + 24)});
  }
  return regions;
}

bool Same(const SmramRegion &a, const SmramRegion &b) {
  return a.physicalStart == b.physicalStart && a.cpuStart == b.cpuStart &&
         a.physicalSize == b.physicalSize && a.regionState == b.regionState;
}

bool SameList(const std::vector<SmramRegion> &a, const std::vector<SmramRegion> &b) {
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), Same);
}

// The regions a rebuild must give: the last region split into an allocated
// 4 KiB block and the rest, then every region of nonzero size below 1 MiB gone.
std::vector<SmramRegion> RebuiltRegions(std::vector<SmramRegion> regions) {
  // Copied before `head` is changed, so that `rest` starts from the full region. With a last
  // region at 0x7F000000 of size 0x800000, the head keeps 0x7F000000 with size 0x1000 and the rest
  // becomes 0x7F001000 with size 0x7FF000. The list must not be empty, and its last region must be
  // at least 0x1000 long.
  SmramRegion rest = regions.back();
  SmramRegion &head = regions.back();
  head.regionState |= 0x10;
  head.physicalSize = 0x1000;
  rest.physicalStart += 0x1000;
  rest.cpuStart += 0x1000;
  rest.physicalSize -= 0x1000;
  // May reallocate the vector and so invalidate `head`, which is not used after this.
  regions.push_back(rest);
  regions.erase(std::remove_if(regions.begin(), regions.end(),
                               [](const SmramRegion &r) {
                                 // Only the start address counts, so a region that begins below 1
                                 // MiB and reaches above it goes too. One of size 0 stays.
                                 return r.physicalSize != 0 && r.physicalStart < 0x100000;
                               }),
                regions.end());
  return regions;
}

// The name under which the old reservation HOB is looked for after a rebuild.
const sim::Guid ZeroGuid{};

// One row of the matrix: a change made to the board before the boot, and what the boot must then
// leave behind. The four flags are expectations, not inputs to the simulator.
struct Fault {
  const char *name;
  std::function<void(sim::Board &)> apply;
  bool rebuilt;    // the reservation is rebuilt
  bool published;  // S3SmramDescriptorHob is created
  bool marker;     // InitMarkerHob is created
  bool done;       // the completion PPI is installed
  // What in the trace shows the fault took effect.
  std::function<bool(const sim::Trace &)> happened = [](const sim::Trace &t) {
    // The default evidence, for rows that give none: some PEI call returned a status with its top
    // bit set, which marks an EFI error in 32 bits.
    return std::any_of(t.begin(), t.end(), [](const sim::Access &e) {
      return e.kind == sim::Kind::PeiCall && (e.status & 0x80000000u) != 0;
    });
  };
};

size_t Count(const sim::Trace &t, sim::Kind kind, uint32_t address, uint64_t value) {
  return static_cast<size_t>(std::count_if(t.begin(), t.end(), [&](const sim::Access &e) {
    return e.kind == kind && e.address == address && e.value == value;
  }));
}

size_t CountAt(const sim::Trace &t, sim::Kind kind, uint32_t address) {
  return static_cast<size_t>(std::count_if(t.begin(), t.end(), [&](const sim::Access &e) {
    return e.kind == kind && e.address == address;
  }));
}

constexpr uint32_t SbControl = 0xE00000D0;
constexpr uint32_t PmcCommand = 0xFED03000 + 0xEC;  // the default board's PMC base

// Sideband reads of power-unit register `reg` (below 0x100): control word writes.
size_t PunitReads(const sim::Trace &t, uint32_t reg) {
  // For register 0x05 the control word is 0x060405F0. Each read is counted once, by the write that
  // starts it. A `reg` of 0x100 or more would spill into the next byte of the word.
  return Count(t, sim::Kind::MmioWrite, SbControl, 0x06040000u | (reg << 8) | 0xF0);
}

// Builds the table anew on each call. The test body, the parameter range and the test names all
// index it, so the order must be the same every time and the names must stay distinct once their
// punctuation is replaced.
std::vector<Fault> Faults() {
  // `index` picks which CreateHob call of the boot fails: 1 is the marker, 2 the rebuilt
  // reservation, 3 the S3 descriptor. It is captured by value because the returned function
  // outlives this call.
  const auto failCreateHob = [](unsigned index) {
    return [index](sim::Board &b) { b.faults.failCreateHob = {index}; };
  };
  const auto configured = [](uint8_t select) {
    return [select](sim::PlatformConfigFields &c) {
      c.PmcCommandByConfig = 1;
      c.PmcCommandSelect = select;
    };
  };
  using Config = std::function<void(sim::PlatformConfigFields &)>;
  // Joins a change of the configuration record with a change of the hardware. It dereferences
  // `platformConfig`, so the board must have a record.
  const auto withConfig = [](Config change, std::function<void(sim::Board &)> hw) {
    return [change, hw](sim::Board &b) {
      change(*b.platformConfig);
      hw(b);
    };
  };
  const auto fixedPath = [](sim::PlatformConfigFields &c) { c.PmcCommandByConfig = 0; };
  const auto bit31Stuck = [](sim::Board &b) { b.pmcBit31ClearsAfterReads = -1; };
  const auto bit15Stuck = [](sim::Board &b) { b.pmcBit15ClearsAfterReads = -1; };
  const auto handshakeStuck = [](sim::Board &b) {
    b.sideband[sim::SidebandKey(0x04, 0x39)].value = 0x03000000;  // bits 24 and 25, not 26
  };
  // 100 checks of bit 31 and no command written.
  const auto bit31Evidence = [](const sim::Trace &t) {
    // When this wait fails no command follows, so every read of the register belongs to the one
    // wait.
    return CountAt(t, sim::Kind::MmioRead, PmcCommand) == sip::PollLimit &&
           CountAt(t, sim::Kind::MmioWrite, PmcCommand) == 0;
  };
  // The command written, then 100 checks of bit 15 after the write.
  const auto bit15Evidence = [](const sim::Trace &t) {
    // Counting starts at the command write, which keeps the earlier checks of bit 31 out of the
    // total.
    const auto write = std::find_if(t.begin(), t.end(), [](const sim::Access &e) {
      return e.kind == sim::Kind::MmioWrite && e.address == PmcCommand;
    });
    return write != t.end() && std::count_if(write, t.end(), [](const sim::Access &e) {
                                 return e.kind == sim::Kind::MmioRead && e.address == PmcCommand &&
                                        e.width == 4;
                               }) == sip::PollLimit;
  };
  // name, fault, rebuilt, published, marker, done, evidence
  return {
      {"none", [](sim::Board &) {}, true, true, true, true,
       [](const sim::Trace &) { return true; }},
      {"marker CreateHob fails", failCreateHob(1), true, true, false, true},
      {"rebuild CreateHob fails", failCreateHob(2), false, false, true, true},
      {"descriptor CreateHob fails", failCreateHob(3), true, false, true, true},
      {"foundation rounds HOB lengths", [](sim::Board &b) { b.faults.roundHobLengths = true; },
       true, true, true, true, [](const sim::Trace &) { return true; }},
      // Without the PPI the module is never dispatched (a scenario of its own);
      // with the PPI and no record it runs on a record of zeros.
      {"PlatformConfigPpi without a record", [](sim::Board &b) { b.platformConfig.reset(); }, true,
       true, true, true,
       [](const sim::Trace &t) {
         // The default evidence would not do here: the call succeeds, and only its result of 0
         // shows that there is no record.
         return std::any_of(t.begin(), t.end(), [](const sim::Access &e) {
           return e.kind == sim::Kind::PeiCall && e.service == sim::Service::LocatePpi &&
                  e.guid == sim::PlatformConfigPpiGuid && e.status == 0 && e.result == 0;
         });
       }},
      {"variable PPI absent", [](sim::Board &b) { b.faults.variablePpiAbsent = true; }, true, true,
       true, true},
      {"GetVariable fails", [](sim::Board &b) { b.faults.failGetVariable = true; }, true, true,
       true, true},
      {"InstallPpi fails", [](sim::Board &b) { b.faults.failInstallPpi = true; }, true, true, true,
       false},
      {"GetHobList fails", [](sim::Board &b) { b.faults.failGetHobList = true; }, false, false,
       true, true},
      {"power unit never acknowledges", [](sim::Board &b) { b.punitAckAfterPolls = -1; }, true,
       true, true, true,
       [](const sim::Trace &t) { return PunitReads(t, 0x05) == 1 + sip::PunitAckPollLimit; }},
      {"PMC bit 31 never clears, fixed path", withConfig(fixedPath, bit31Stuck), true, true, true,
       true, bit31Evidence},
      {"PMC bit 31 never clears, configured path", withConfig(configured(1), bit31Stuck), true,
       true, true, true, bit31Evidence},
      {"PMC bit 15 never clears, fixed path", withConfig(fixedPath, bit15Stuck), true, true, true,
       true, bit15Evidence},
      {"PMC bit 15 never clears, configured path", withConfig(configured(3), bit15Stuck), true,
       true, true, true, bit15Evidence},
      {"register 0x39 bits 24 and 25 stuck", withConfig(configured(2), handshakeStuck), true, true,
       true, true,
       // the gate read, the read of the read-modify-write, ten polls
       [](const sim::Trace &t) { return PunitReads(t, 0x39) == 12; }},
  };
}

class FaultMatrix : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultMatrix, BootEndsSucceedsAndKeepsTheReservation) {
  // A copy, because the vector is a temporary that is gone after this statement.
  const Fault fault = Faults()[GetParam()];
  sim::Board board = sim::DefaultBoard();
  fault.apply(board);
  // Taken after the fault is applied and before the boot; the later region checks compare against
  // it.
  const std::vector<SmramRegion> original = board.smram.at(0).regions;

  const sim::BootResult result = sim::RunHost(board);
  ASSERT_EQ(result.outcome, sim::Outcome::Returned) << result.error;
  // Without this a row could pass merely because its fault never came into play.
  EXPECT_TRUE(fault.happened(result.trace)) << "the fault took effect";
  EXPECT_EQ(result.state.status, 0u);
  EXPECT_EQ(writeset::FirstStrayWrite(result.trace), "");
  uint64_t accesses = 0;
  for (const sim::Access &e : result.trace) {
    accesses += e.kind != sim::Kind::PeiCall && e.kind != sim::Kind::StepEnter;
  }
  EXPECT_LE(accesses, worst::BootAccesses);

  // Looks in the resulting PPI database, not the trace, since a failed InstallPpi leaves a trace
  // entry as well.
  const bool done =
      std::any_of(result.state.ppis.begin(), result.state.ppis.end(),
                  [](const sim::InstalledPpi &p) { return p.guid == sim::SiliconInitDonePpiGuid; });
  EXPECT_EQ(done, fault.done);

  const std::vector<GuidHob> hobs = GuidHobs(result.state.hobList);
  // Gives the matches in list order, as pointers into `hobs`.
  const auto named = [&hobs](const sim::Guid &g) {
    std::vector<const GuidHob *> found;
    for (const GuidHob &h : hobs) {
      if (h.name == g) {
        found.push_back(&h);
      }
    }
    return found;
  };
  EXPECT_EQ(named(sim::InitMarkerHobGuid).size(), fault.marker ? 1u : 0u);

  // The old reservation comes first, its data untouched whatever happened.
  const auto reservations = named(sim::SmramReserveHobGuid);
  const auto retired = named(ZeroGuid);
  // A rebuild leaves the old HOB under the zero GUID; without one it still carries the reservation
  // GUID. An empty match gives null, so the assertion below fails before anything is dereferenced.
  const GuidHob *old = fault.rebuilt ? (retired.empty() ? nullptr : retired.front())
                                     : (reservations.empty() ? nullptr : reservations.front());
  ASSERT_NE(old, nullptr) << "the old reservation HOB is still in the list";
  EXPECT_EQ(Load<uint32_t>(old->data, 0), original.size());
  EXPECT_TRUE(SameList(Regions(old->data, static_cast<uint32_t>(original.size())), original));

  if (!fault.rebuilt) {
    EXPECT_EQ(reservations.size(), 1u);
    EXPECT_TRUE(retired.empty());
  } else {
    ASSERT_EQ(reservations.size(), 1u);
    const GuidHob &rebuilt = *reservations.front();
    // The rebuilt HOB must come later in the list than the one it replaces.
    EXPECT_GT(rebuilt.offset, old->offset);
    const std::vector<SmramRegion> expected = RebuiltRegions(original);
    EXPECT_EQ(Load<uint32_t>(rebuilt.data, 0), expected.size());
    // One slot more than before, for the region the split adds. Dropped low regions lower the
    // count but not the slots: three regions with one below 1 MiB give 3 + 1 - 1 = 3 regions in 4
    // slots, and slot 3 must be zero.
    const auto slots = static_cast<uint32_t>(original.size() + 1);
    std::vector<SmramRegion> got = Regions(rebuilt.data, slots);
    // Fails if the HOB is too short for all its slots, because Regions stops early then.
    ASSERT_EQ(got.size(), slots);
    for (size_t i = expected.size(); i < got.size(); ++i) {
      EXPECT_TRUE(Same(got[i], SmramRegion{})) << "slot " << i << " is zero-filled";
    }
    got.resize(expected.size());
    EXPECT_TRUE(SameList(got, expected));
  }

  const auto descriptors = named(sim::S3SmramDescriptorHobGuid);
  ASSERT_EQ(descriptors.size(), fault.published ? 1u : 0u);
  if (fault.published) {
    const std::vector<SmramRegion> expected = RebuiltRegions(original);
    // This HOB holds a bare region with no count before it. Eight zero bytes go in front so that
    // Regions finds it at offset 8.
    std::vector<uint8_t> data(8, 0);
    data.insert(data.end(), descriptors.front()->data.begin(), descriptors.front()->data.end());
    ASSERT_EQ(Regions(data, 1).size(), 1u);
    // The published region is the allocated 4 KiB head, which the split leaves just before the
    // rest at the end of the list. The index holds as long as both pieces start at or above 1 MiB.
    EXPECT_TRUE(Same(Regions(data, 1).front(), expected[expected.size() - 2]));
  }
}

INSTANTIATE_TEST_SUITE_P(EachFault, FaultMatrix, ::testing::Range<size_t>(0, Faults().size()),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                           std::string name = Faults()[param.param].name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: "PMC bit 31 never clears, fixed path" becomes
                           // "PMC_bit_31_never_clears__fixed_path".
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return name;
                         });

}  // namespace
