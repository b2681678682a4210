// The PPI descriptor choices both engines share: which descriptor of an
// InstallPpi list is taken, and which LocatePpi hands back.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "sim/Foundation.h"
#include "sim/PpiDescriptors.h"

namespace {

using sim::Guid;

// Descriptors as a table of addresses; a GUID address not in `guids` is
// unreadable. Records every member read.
class TableMemory final : public sim::PpiDescriptorMemory {
 public:
  struct Descriptor {
    uint32_t flags;
    uint64_t guid;
    uint64_t ppi;
  };
  std::map<uint64_t, Descriptor> descriptors;
  std::map<uint64_t, Guid> guids;
  std::vector<uint64_t> readFrom;

  uint64_t guidPointer(uint64_t d) override { return read(d).guid; }
  uint32_t flags(uint64_t d) override { return read(d).flags; }
  uint64_t ppi(uint64_t d) override { return read(d).ppi; }
  bool guid(uint64_t address, Guid *out) override {
    const auto found = guids.find(address);
    if (found == guids.end()) {
      return false;
    }
    *out = found->second;
    return true;
  }

 private:
  const Descriptor &read(uint64_t d) {
    readFrom.push_back(d);
    return descriptors.at(d);
  }
};

constexpr uint32_t PpiLast = 0x80000010;

TEST(PpiDescriptors, InstallTakesTheFirstDescriptorOfTheList) {
  struct Case {
    const char *name;
    uint64_t list;
    uint64_t firstGuid;  // the first descriptor's GUID pointer
    bool guidReadable;
    std::optional<uint32_t> status;
    size_t installed;  // PPIs in the database after
    size_t recorded;   // InstallPpi entries in the trace
  };
  const Case cases[] = {
      {"the first of two", 0x1000, 0x5000, true, sim::Status32Success, 1, 1},
      {"a null list", 0, 0, true, sim::Status32InvalidParameter, 0, 1},
      {"a null GUID pointer", 0x1000, 0, true, sim::Status32InvalidParameter, 0, 1},
      {"an unreadable GUID", 0x1000, 0x7000, false, std::nullopt, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board;
    sim::Trace trace;
    sim::Foundation f(board, trace);
    const size_t before = trace.size();
    TableMemory memory;
    // Two descriptors in a row: the second, with another GUID, ends the list.
    memory.descriptors[0x1000] = {0x10, c.firstGuid, 0x2000};
    memory.descriptors[0x100C] = {PpiLast, 0x6000, 0x3000};
    if (c.guidReadable) {
      memory.guids[0x5000] = sim::SiliconInitDonePpiGuid;
    }
    memory.guids[0x6000] = sim::InitMarkerHobGuid;
    EXPECT_EQ(sim::InstallFirstPpi(f, c.list, memory), c.status);
    EXPECT_EQ(f.installedPpis().size(), c.installed);
    EXPECT_EQ(trace.size() - before, c.recorded);
    for (uint64_t d : memory.readFrom) {
      EXPECT_EQ(d, c.list);  // the second descriptor is never read
    }
    if (c.installed == 1) {
      EXPECT_EQ(f.installedPpis()[0].guid, sim::SiliconInitDonePpiGuid);
      EXPECT_EQ(f.installedPpis()[0].flags, 0x10u);
      EXPECT_EQ(f.installedPpis()[0].descriptor, c.list);
      EXPECT_EQ(f.installedPpis()[0].ppi, 0x2000u);
    }
  }
}

TEST(PpiDescriptors, LocateHandsBackTheEnginesOwnOrTheInstalledDescriptor) {
  sim::PpiRef ref;
  ref.descriptor = 0x4000;
  ref.what = sim::PpiRef::What::PlatformConfig;
  EXPECT_EQ(sim::LocatedDescriptor(ref, 0x10, 0x20), 0x10u);
  ref.what = sim::PpiRef::What::ReadOnlyVariable;
  EXPECT_EQ(sim::LocatedDescriptor(ref, 0x10, 0x20), 0x20u);
  ref.what = sim::PpiRef::What::Installed;
  EXPECT_EQ(sim::LocatedDescriptor(ref, 0x10, 0x20), 0x4000u);
}

}  // namespace
