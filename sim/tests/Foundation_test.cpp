// The simulated foundation: HOB list shape, CreateHob, the PPI database and
// the variable store, as a PI module sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/LittleEndian.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Layout.h"
#include "sim/Scenarios.h"

namespace {

using sim::Access;
using sim::Board;
using sim::Foundation;
using sim::Trace;

using common::Get16;
using common::Get32;
using common::Get64;

// With no count override, the reservation HOB's count is the number of regions, here 1. The
// region's four values are read back in this order, as 64-bit words from offset 32 of the HOB.
Board SmramBoard() {
  Board b;
  b.smram.push_back({std::nullopt, {{0xA0000, 0xA0000, 0x20000, 0xA}}});
  return b;
}

// Members are initialised in the order they are declared, so f must stay below board and trace,
// from which it is built.
struct FoundationTest : ::testing::Test {
  explicit FoundationTest(Board b = SmramBoard()) : board(std::move(b)), f(board, trace) {}
  uint8_t *at(uint32_t guest) { return f.hostPointer(guest); }
  // Reads the PHIT's end-of-list address, the 64-bit word at offset 48, afresh on each call, so a
  // test can take it before and after createHob. The cast keeps the low 32 bits, enough for a
  // guest address here.
  uint32_t phitEnd() { return static_cast<uint32_t>(Get64(at(sim::HobListAddress) + 48)); }

  Board board;
  Trace trace;
  Foundation f;
};

TEST_F(FoundationTest, HobListStartsWithPhitThenReservationThenEnd) {
  const uint8_t *phit = at(sim::HobListAddress);
  EXPECT_EQ(Get16(phit), 0x0001);
  EXPECT_EQ(Get16(phit + 2), 56);
  EXPECT_EQ(Get32(phit + 4), 0u);

  const uint32_t reservation = sim::HobListAddress + 56;
  const uint8_t *hob = at(reservation);
  EXPECT_EQ(Get16(hob), 0x0004);
  // 24 bytes of HOB header and GUID, 8 for the 32-bit count and its padding, and 32 for one region
  // of four 64-bit words: 64 in all.
  EXPECT_EQ(Get16(hob + 2), 24 + 8 + 32);
  EXPECT_EQ(0, std::memcmp(hob + 8, sim::SmramReserveHobGuid.data(), 16));
  EXPECT_EQ(Get32(hob + 24), 1u);  // count
  // The regions start at 32 and not at 28, since the 4-byte count at 24 is padded to keep the
  // 64-bit words aligned.
  EXPECT_EQ(Get64(hob + 32), 0xA0000u);
  EXPECT_EQ(Get64(hob + 40), 0xA0000u);
  EXPECT_EQ(Get64(hob + 48), 0x20000u);
  EXPECT_EQ(Get64(hob + 56), 0xAu);

  const uint32_t end = reservation + 64;
  EXPECT_EQ(phitEnd(), end);
  EXPECT_EQ(Get16(at(end)), 0xFFFF);
  EXPECT_EQ(Get16(at(end) + 2), 8);
  // The list's bytes include the 8-byte end HOB, so this board gives 56 + 64 + 8 = 128.
  EXPECT_EQ(f.hobListBytes().size(), end + 8 - sim::HobListAddress);
}

TEST(FoundationBuild, CountOverrideAndConfigRecordFields) {
  Board b;
  // An override is written as it is, without being held against the regions: the HOB claims 7
  // regions but is 24 + 8 = 32 bytes long and carries none. Boards with a malformed reservation
  // depend on this.
  b.smram.push_back({7u, {}});
  sim::PlatformConfigFields c;
  c.PunitProfile = 8;
  c.PunitReg07Low = 0x42;
  c.PreferAddInVga = 1;
  b.platformConfig = c;
  Trace trace;
  Foundation f(b, trace);
  const uint8_t *hob = f.hostPointer(sim::HobListAddress + 56);
  EXPECT_EQ(Get16(hob + 2), 32);
  EXPECT_EQ(Get32(hob + 24), 7u);

  const uint8_t *record = f.hostPointer(sim::PlatformConfigAddress);
  EXPECT_EQ(record[0x9A], 8);
  EXPECT_EQ(record[0xA0], 0x42);
  EXPECT_EQ(record[0x2B], 1);
  // A field the board leaves alone reads 0, unlike the filler around the fields.
  EXPECT_EQ(record[0x2D], 0);
  // Bytes outside the nine fields are not zero, so a stray offset shows.
  EXPECT_NE(record[0x2C], 0);
  EXPECT_NE(record[0x00], 0);
  EXPECT_NE(record[0xA1], 0);
  EXPECT_TRUE(trace.empty());  // building records nothing
}

TEST(FoundationBuild, RefusesAReservationTooLargeForOneHob) {
  Board b;
  // A HOB's length is a 16-bit field. 2046 regions need 32 + 2046 * 32 = 65504 bytes, which fits;
  // one more makes 65536, which would wrap to 0, so the constructor throws instead.
  b.smram.push_back({std::nullopt, std::vector<sim::SmramRegion>(2046)});
  Trace trace;
  EXPECT_NO_THROW(Foundation(b, trace));
  b.smram[0].regions.resize(2047);
  EXPECT_THROW(Foundation(b, trace), std::invalid_argument);
}

TEST_F(FoundationTest, CreateHobAppendsExactLengthWithFilledBody) {
  const uint32_t oldEnd = phitEnd();
  const std::vector<uint8_t> before = f.hobListBytes();
  uint32_t hob = 0;
  ASSERT_EQ(f.createHob(0x0004, 0x4C, &hob), sim::Status32Success);
  // The new HOB takes the place of the old end HOB, and a fresh end HOB is written behind it. The
  // list therefore grows by exactly the length asked for.
  EXPECT_EQ(hob, oldEnd);
  const uint8_t *p = at(hob);
  EXPECT_EQ(Get16(p), 0x0004);
  EXPECT_EQ(Get16(p + 2), 0x4C);
  EXPECT_EQ(Get32(p + 4), 0u);
  // The body holds 0xA5 and not zeros, so a caller that forgets to set a field leaves a visible
  // value behind.
  for (uint32_t i = 8; i < 0x4C; ++i) {
    ASSERT_EQ(p[i], 0xA5) << "body byte " << i;
  }
  // 0x4C is no multiple of 8, and the end HOB still follows directly: without the rounding fault
  // no padding is added.
  EXPECT_EQ(phitEnd(), hob + 0x4C);
  EXPECT_EQ(Get16(at(hob + 0x4C)), 0xFFFF);
  // Everything before the old end HOB is untouched, apart from the PHIT's end pointer
  // and free-memory bottom.
  const std::vector<uint8_t> after = f.hobListBytes();
  ASSERT_EQ(after.size(), before.size() + 0x4C);
  // Skips the 56-byte PHIT, whose pointers move, and the 8 bytes of the old end HOB, which the new
  // HOB overwrites.
  EXPECT_TRUE(std::equal(before.begin() + 56, before.end() - 8, after.begin() + 56));

  ASSERT_EQ(trace.size(), 1u);
  const Access &a = trace[0];
  EXPECT_EQ(a.kind, sim::Kind::PeiCall);
  EXPECT_EQ(a.service, sim::Service::CreateHob);
  EXPECT_EQ(a.arg0, 0x0004u);
  EXPECT_EQ(a.arg1, 0x4Cu);
  // For CreateHob the trace's result is the guest address handed out, while the status is kept
  // apart from it.
  EXPECT_EQ(a.result, hob);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.address, sim::PeiServiceSlot("CreateHob"));
}

TEST(FoundationCreateHob, RoundsLengthsWhenTheBoardSaysSo) {
  Board b;
  b.faults.roundHobLengths = true;
  Trace trace;
  Foundation f(b, trace);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(f.createHob(0x0004, 0x4C, &first), 0u);
  ASSERT_EQ(f.createHob(0x0004, 56, &second), 0u);
  // 0x4C is 76 and rounds up to 80, or 0x50, both in the HOB's own length field and in the
  // distance to the next HOB. The second length, 56, is already a multiple of 8.
  EXPECT_EQ(Get16(f.hostPointer(first) + 2), 0x50);
  EXPECT_EQ(second, first + 0x50);
  EXPECT_EQ(trace[0].arg1, 0x4Cu);  // the trace keeps the length asked for
}

TEST(FoundationCreateHob, FailsOnListedCallsLeavingTheOutValueAlone) {
  Board b;
  // Call numbers count from 1 and include the calls that failed: call 2 fails, call 3 succeeds,
  // and call 4 is still the fourth.
  b.faults.failCreateHob = {2, 4};
  Trace trace;
  Foundation f(b, trace);
  const std::vector<uint32_t> expected = {0, 0x80000009, 0, 0x80000009, 0};
  uint32_t lastGood = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    uint32_t hob = 0xDEADBEEF;
    const std::vector<uint8_t> before = f.hobListBytes();
    EXPECT_EQ(f.createHob(0x0004, 24, &hob), expected[i]) << "call " << i + 1;
    if (expected[i] != 0) {
      EXPECT_EQ(hob, 0xDEADBEEFu);
      // A failed call leaves the whole list as it was, the PHIT's pointers included.
      EXPECT_EQ(f.hobListBytes(), before);
      EXPECT_EQ(trace.back().flags, sim::FlagFault);
    } else {
      EXPECT_GT(hob, lastGood);
      lastGood = hob;
    }
  }
}

TEST(FoundationCreateHob, RefusesShortLengthsAndRunsOutOfSpace) {
  Board b;
  Trace trace;
  Foundation f(b, trace);
  uint32_t hob = 0;
  EXPECT_EQ(f.createHob(0x0004, 7, &hob), sim::Status32InvalidParameter);
  EXPECT_EQ(f.createHob(0x0004, 8, &hob), 0u);  // a bare header is a HOB
  unsigned created = 0;
  uint32_t status = 0;
  // 0xFFF8 is the largest multiple of 8 that a 16-bit length can hold, so the arena fills in few
  // calls. The bound of 100 ends the loop if createHob never runs out; the status would then be 0
  // and the next check fails.
  while ((status = f.createHob(0x0004, 0xFFF8, &hob)) == 0 && created < 100) {
    ++created;
  }
  EXPECT_EQ(status, sim::Status32OutOfResources);
  // Room after the PHIT, the 8-byte HOB and the end HOB, in whole HOBs.
  const uint32_t room = sim::ArenaBase + sim::ArenaSize - (sim::HobListAddress + 56 + 8 + 8);
  // Each HOB reuses the place of the old end HOB, so room for one end HOB is taken off once and
  // not per HOB. This board has no reservation, which is why the PHIT is the only other thing
  // subtracted.
  EXPECT_EQ(created, room / 0xFFF8);
  // The list is still whole: the end HOB sits where the PHIT says.
  const std::vector<uint8_t> bytes = f.hobListBytes();
  EXPECT_EQ(Get16(bytes.data() + bytes.size() - 8), 0xFFFF);
}

TEST(FoundationPpi, LocateFindsPreinstalledAndInstalledByInstance) {
  Board b;
  Trace trace;
  Foundation f(b, trace);
  sim::PpiRef ref;
  ASSERT_EQ(f.locatePpi(sim::PlatformConfigPpiGuid, 0, &ref), 0u);
  EXPECT_EQ(ref.what, sim::PpiRef::What::PlatformConfig);
  EXPECT_EQ(ref.ppi, sim::PlatformConfigAddress);
  EXPECT_EQ(trace.back().result, sim::PlatformConfigAddress);
  EXPECT_EQ(f.locatePpi(sim::PlatformConfigPpiGuid, 1, &ref), sim::Status32NotFound);
  ASSERT_EQ(f.locatePpi(sim::ReadOnlyVariable2PpiGuid, 0, &ref), 0u);
  EXPECT_EQ(ref.what, sim::PpiRef::What::ReadOnlyVariable);

  EXPECT_EQ(f.locatePpi(sim::SiliconInitDonePpiGuid, 0, &ref), sim::Status32NotFound);
  EXPECT_EQ(f.installPpi(0x80000010, sim::SiliconInitDonePpiGuid, 0x1000, 0), 0u);
  // The same GUID may be installed twice. Instances count from 0 in the order of installation, so
  // instance 1 below is this second descriptor.
  EXPECT_EQ(f.installPpi(0x80000010, sim::SiliconInitDonePpiGuid, 0x2000, 0x3000), 0u);
  ASSERT_EQ(f.locatePpi(sim::SiliconInitDonePpiGuid, 1, &ref), 0u);
  EXPECT_EQ(ref.what, sim::PpiRef::What::Installed);
  EXPECT_EQ(ref.descriptor, 0x2000u);
  EXPECT_EQ(ref.ppi, 0x3000u);
  ASSERT_EQ(f.installedPpis().size(), 2u);
  EXPECT_EQ(f.installedPpis()[0].flags, 0x80000010u);
  EXPECT_EQ(f.installedPpis()[0].guid, sim::SiliconInitDonePpiGuid);

  // A descriptor without the PPI flag is refused.
  EXPECT_EQ(f.installPpi(0x80000000, sim::InitMarkerHobGuid, 0x4000, 0),
            sim::Status32InvalidParameter);
  EXPECT_EQ(f.installedPpis().size(), 2u);
  EXPECT_EQ(trace.back().service, sim::Service::InstallPpi);
  // For InstallPpi the trace's result is the descriptor's flags, and a refused call is traced as
  // well.
  EXPECT_EQ(trace.back().result, 0x80000000u);
}

TEST(FoundationPpi, FaultsRemovePpisAndFailInstall) {
  Board b;
  b.faults.platformConfigAbsent = true;
  b.faults.variablePpiAbsent = true;
  b.faults.failInstallPpi = true;
  Trace trace;
  Foundation f(b, trace);
  sim::PpiRef ref;
  EXPECT_EQ(f.locatePpi(sim::PlatformConfigPpiGuid, 0, &ref), sim::Status32NotFound);
  EXPECT_EQ(f.locatePpi(sim::ReadOnlyVariable2PpiGuid, 0, &ref), sim::Status32NotFound);
  EXPECT_EQ(f.installPpi(0x80000010, sim::SiliconInitDonePpiGuid, 1, 0),
            sim::Status32OutOfResources);
  EXPECT_EQ(trace.back().flags, sim::FlagFault);
  EXPECT_TRUE(f.installedPpis().empty());
  // All three calls failed, and each still left one entry in the trace.
  EXPECT_EQ(trace.size(), 3u);
}

// One GetVariable call: what the store holds (nullopt for no variable), what is asked for, and the
// status and size that must come back. sizeIn is the room the caller offers; sizeOut is what the
// size parameter holds afterwards.
struct VariableCase {
  const char *what;
  std::optional<std::vector<uint8_t>> variable;
  std::u16string name;
  bool otherGuid;
  bool fault;
  uint32_t sizeIn;
  uint32_t status;
  uint32_t sizeOut;
};

// A buffer that is too small gets the size needed: 2 offered for 3 bytes gives 0x80000005 and 3.
// When nothing is found the size stays as passed in.
TEST(FoundationVariable, GetVariableFollowsPiSemantics) {
  const std::vector<uint8_t> two = {0x12, 0x19};
  const std::vector<uint8_t> three = {1, 2, 3};
  const VariableCase cases[] = {
      {"fits", two, u"QuorProduct", false, false, 2, 0, 2},
      {"larger buffer", two, u"QuorProduct", false, false, 8, 0, 2},
      {"too small", three, u"QuorProduct", false, false, 2, 0x80000005, 3},
      {"absent", std::nullopt, u"QuorProduct", false, false, 2, 0x8000000E, 2},
      {"other name", two, u"QuorProducts", false, false, 2, 0x8000000E, 2},
      {"other guid", two, u"QuorProduct", true, false, 2, 0x8000000E, 2},
      {"fault", two, u"QuorProduct", false, true, 2, 0x8000000E, 2},
  };
  for (const VariableCase &c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.productVariable = c.variable;
    b.faults.failGetVariable = c.fault;
    Trace trace;
    Foundation f(b, trace);
    // Filled with 0xEE to show which bytes the call wrote. With room for 8 and a 2-byte variable,
    // byte 2 must still be 0xEE; on failure not even byte 0 may change.
    uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t size = c.sizeIn;
    const sim::Guid guid = c.otherGuid ? sim::InitMarkerHobGuid : sim::ProductVariableGuid;
    EXPECT_EQ(f.getVariable(c.name, guid, false, &size, buffer), c.status);
    EXPECT_EQ(size, c.sizeOut);
    if (c.status == 0) {
      EXPECT_EQ(buffer[0], c.variable->at(0));
      EXPECT_EQ(buffer[1], c.variable->at(1));
      EXPECT_EQ(buffer[2], 0xEE);
    } else {
      EXPECT_EQ(buffer[0], 0xEE);
    }
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].service, sim::Service::GetVariable);
    EXPECT_EQ(trace[0].arg0, c.sizeIn);
    EXPECT_EQ(trace[0].arg1, c.sizeOut);
    EXPECT_EQ(trace[0].guid, guid);
    // The flag marks an injected fault, not failure as such: "absent" and "fault" return the same
    // status, and the flag alone tells them apart.
    EXPECT_EQ(trace[0].flags, c.fault ? sim::FlagFault : 0);
  }
}

TEST(FoundationHobList, GetHobListFaultLeavesOutValue) {
  Board b;
  Trace trace;
  Foundation ok(b, trace);
  uint32_t list = 0;
  EXPECT_EQ(ok.getHobList(&list), 0u);
  EXPECT_EQ(list, sim::HobListAddress);
  b.faults.failGetHobList = true;
  // A second foundation is built after the fault is set, so the fault is in the board it starts
  // from. Both share one trace, so the check of the last entry sees the failing call.
  Foundation failing(b, trace);
  list = 0x1234;
  EXPECT_NE(failing.getHobList(&list) & 0x80000000u, 0u);
  EXPECT_EQ(list, 0x1234u);
  EXPECT_EQ(trace.back().flags, sim::FlagFault);
}

// Every member of the native table the module must not call reports itself,
// under its own name: a table wired out of PI order shows here.
TEST(FoundationServicesTable, ForbiddenMembersAreFlaggedByName) {
  sim::HostSession session(Board{});
  const sip::EFI_PEI_SERVICES *table = *session.services();
  EXPECT_EQ(table->Hdr.Signature, sip::PeiServicesSignature);
  EXPECT_EQ(table->Hdr.HeaderSize, sizeof(sip::EFI_PEI_SERVICES));
  // Views the members behind the table header as a plain array of function pointers, so that a
  // slot's index can be matched with its name.
  const auto *slots = reinterpret_cast<const sip::EFI_PEI_UNUSED_SERVICE *>(
      reinterpret_cast<const uint8_t *>(table) + sizeof(sip::EFI_TABLE_HEADER));
  // InstallPpi, LocatePpi, GetHobList and CreateHob, by their place in the PI table; these are the
  // services the simulation answers.
  const std::set<unsigned> used = {0, 2, 6, 7};
  // These two slots, CpuIo and PciCfg, hold pointers to interface structures and not functions, so
  // the first member of the structure is called instead.
  const std::set<unsigned> ppis = {18, 19};
  for (unsigned slot = 0; slot < sim::PeiServiceSlots; ++slot) {
    if (used.count(slot) != 0) {
      continue;
    }
    SCOPED_TRACE(sim::PeiServiceNames[slot]);
    sip::EFI_PEI_UNUSED_SERVICE member = slots[slot];
    if (ppis.count(slot) != 0) {
      member = *reinterpret_cast<const sip::EFI_PEI_UNUSED_SERVICE *>(slots[slot]);
    }
    session.trace().clear();
    EXPECT_EQ(member(), sip::EfiErrorBit | 3);
    ASSERT_EQ(session.trace().size(), 1u);
    const Access &a = session.trace()[0];
    EXPECT_EQ(a.service, sim::Service::Unexpected);
    EXPECT_EQ(a.flags, sim::FlagForbidden);
    EXPECT_EQ(a.text, sim::PeiServiceNames[slot]);
    // For a forbidden call the address field carries the slot's index.
    EXPECT_EQ(a.address, slot);
  }
  session.trace().clear();
  // The lambda returns a value, and gtest's ASSERT macros need a function returning void. It
  // therefore checks with EXPECT, and the null check that must stop the test comes after it.
  const auto *variable = [&] {
    void *ppi = nullptr;
    EXPECT_EQ(table->LocatePpi(
                  session.services(),
                  reinterpret_cast<const sip::EFI_GUID *>(sim::ReadOnlyVariable2PpiGuid.data()), 0,
                  nullptr, &ppi),
              sip::EFI_SUCCESS);
    return static_cast<const sip::EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(ppi);
  }();
  ASSERT_NE(variable, nullptr);
  EXPECT_TRUE(sip::EfiError(variable->NextVariableName(variable, nullptr, nullptr, nullptr)));
  EXPECT_EQ(session.trace().back().flags, sim::FlagForbidden);
}

}  // namespace
