// Subsystem identifiers gated by the product variable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sim/Layout.h"
#include "tests/support/StepRun.h"

namespace {

using silicon_test::BoardAtOrdinal;
using silicon_test::Format;
using silicon_test::Lines;
using silicon_test::RevisionRead;

// One run seen in two ways: register traffic as text lines, and the service calls as full records,
// so that a test can check their GUIDs, names and arguments.
struct SsidRun {
  Lines hardware;  // everything but the PEI calls
  std::vector<sim::Access> calls;
};

// `storeTook` false: SavedPeiServices still holds its initial 0, as when the
// module runs in place from flash and the store of the main sequence is lost.
SsidRun RunSsid(const sim::Board &board, bool storeTook = true) {
  sim::HostSession session(board);
  sip::SavedPeiServices = storeTook ? session.services() : nullptr;
  // Runs before the trace position is taken, so its own accesses stay out of the results.
  sip::EnableConfigWindow();
  const size_t from = session.trace().size();
  SsidRun run{};
  sip::ProgramSubsystemIds();
  for (const std::string &line : silicon_test::StepLines(session.trace(), from, false)) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (line.rfind("pei", 0) != 0) {
      run.hardware.push_back(line);
    }
  }
  for (size_t i = from; i < session.trace().size(); ++i) {
    if (session.trace()[i].kind == sim::Kind::PeiCall) {
      run.calls.push_back(session.trace()[i]);
    }
  }
  // The global outlives the session, which is destroyed on return. Clearing it keeps a later test
  // from starting with a pointer taken from this run.
  sip::SavedPeiServices = nullptr;
  return run;
}

// One 32-bit write at offset 0x2C covers both the subsystem vendor ID and the subsystem ID.
std::string IdsWrite(unsigned device) {
  return Format("pci write 0:%u.0+0x2C/32 <- 0x%08X", device, sip::SubsystemIds);
}

std::string VendorRead(unsigned device) {
  return Format("pci read 0:%u.0+0x00/16", device);
}

std::string PunitCopy() {
  return Format("sb write 04:0x148 <- 0x%08X ext2", sip::SubsystemIds);
}

// Devices come in the order 11, 3, 2, and each write is followed by a revision read. The copy to
// the power unit belongs to device 11: it sits after that device's revision read and before device
// 3 is looked at.
Lines AllWritten(bool punitCopy) {
  Lines lines = {VendorRead(11), IdsWrite(11), RevisionRead};
  if (punitCopy) {
    lines.push_back(PunitCopy());
  }
  const Lines rest = {VendorRead(3), IdsWrite(3), RevisionRead,
                      VendorRead(2), IdsWrite(2), RevisionRead};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// The default ordinal, 16, is the lowest at which the power-unit copy is expected, so tests that
// do not name an ordinal see the full sequence.
sim::Board ProductBoard(std::vector<uint8_t> variable, uint32_t ordinal = 16) {
  sim::Board board = BoardAtOrdinal(ordinal);
  board.productVariable = std::move(variable);
  return board;
}

// Copies the raw bytes so that two GUID types can be compared. EFI_GUID must be at least as large
// as sim::Guid, since the size is taken from the destination.
sim::Guid GuidBytes(const sip::EFI_GUID &guid) {
  sim::Guid bytes{};
  std::memcpy(bytes.data(), &guid, bytes.size());
  return bytes;
}

// Exactly two calls are allowed, the PPI lookup and then the variable read. The size passed in is
// 2, which is why a three-byte variable does not fit.
TEST(ProgramSubsystemIds, ReadsTheProductVariableThroughTheVariablePpi) {
  const SsidRun run = RunSsid(ProductBoard({0x00, 0x00}));
  ASSERT_EQ(run.calls.size(), 2u);
  EXPECT_EQ(run.calls[0].service, sim::Service::LocatePpi);
  EXPECT_EQ(run.calls[0].guid, GuidBytes(sip::ReadOnlyVariable2PpiGuid));
  EXPECT_EQ(run.calls[0].arg0, 0u);  // instance 0
  EXPECT_EQ(run.calls[1].service, sim::Service::GetVariable);
  EXPECT_EQ(run.calls[1].text, "QuorProduct");
  EXPECT_EQ(run.calls[1].guid, GuidBytes(sip::ProductVariableGuid));
  EXPECT_EQ(run.calls[1].arg0, 2u);  // size passed in
}

// Both roads to the services reach the same variable and write the same
// registers; only the road without the saved pointer reads the IDT, once,
// before anything else.
TEST(ProgramSubsystemIds, ReachesTheServicesWithOrWithoutTheSavedPointer) {
  for (const bool storeTook : {true, false}) {
    const SsidRun run = RunSsid(ProductBoard({0x00, 0x19}), storeTook);
    // The IDT line is put in front of the shared list, so the read must come first and happen
    // once.
    Lines expected = storeTook ? Lines{} : Lines{Format("cpu idt read -> 0x%08X", sim::IdtBase)};
    silicon_test::Append(expected, AllWritten(true));
    EXPECT_EQ(run.hardware, expected) << storeTook;
    ASSERT_EQ(run.calls.size(), 2u) << storeTook;
    EXPECT_EQ(run.calls[0].service, sim::Service::LocatePpi);
    EXPECT_EQ(run.calls[1].service, sim::Service::GetVariable);
  }
}

struct ProductCase {
  const char *name;
  // Only the second byte decides. The first is varied (0xFF, 0x5A, 0x33) to show that it has no
  // influence.
  std::vector<uint8_t> variable;
  bool written;
};

class ProductByte : public testing::TestWithParam<ProductCase> {};

// A rejected product expects an empty list, so not even the vendor IDs may be read.
TEST_P(ProductByte, GatesTheWrites) {
  const SsidRun run = RunSsid(ProductBoard(GetParam().variable));
  EXPECT_EQ(run.hardware, GetParam().written ? AllWritten(true) : Lines{});
}

// Accepted values are 0x00, 0x19 and 0x1A, and their neighbours 0x01, 0x18 and 0x1B are tried to
// pin the edges. A one-byte variable fills only the first byte; the second stays zero and is
// therefore accepted.
INSTANTIATE_TEST_SUITE_P(Values, ProductByte,
                         testing::Values(ProductCase{"Byte1Is00", {0xFF, 0x00}, true},
                                         ProductCase{"Byte1Is19", {0x00, 0x19}, true},
                                         ProductCase{"Byte1Is1A", {0x5A, 0x1A}, true},
                                         ProductCase{"Byte1Is01", {0x00, 0x01}, false},
                                         ProductCase{"Byte1Is18", {0x00, 0x18}, false},
                                         ProductCase{"Byte1Is1B", {0x00, 0x1B}, false},
                                         ProductCase{"Byte1IsFF", {0x00, 0xFF}, false},
                                         ProductCase{"OneByteLeavesByte1Zero", {0x33}, true},
                                         ProductCase{
                                             "ThreeBytesDoNotFit", {0x00, 0x00, 0x00}, false}),
                         [](const testing::TestParamInfo<ProductCase> &p) { return p.param.name; });

// With the lookup failing, the step must end after that one call and not go on to GetVariable.
TEST(ProgramSubsystemIds, NoVariablePpiMeansNoAccessAtAll) {
  sim::Board board = ProductBoard({0x00, 0x00});
  board.faults.variablePpiAbsent = true;
  const SsidRun run = RunSsid(board);
  EXPECT_TRUE(run.hardware.empty());
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0].service, sim::Service::LocatePpi);
}

// Covers two separate ways to fail: the call returns an error although the variable is set, and
// then the call works but there is no variable. The fault is switched off in between so that the
// second check does not pass because of the first.
TEST(ProgramSubsystemIds, MissingVariableMeansNoAccess) {
  sim::Board board = ProductBoard({0x00, 0x00});
  board.faults.failGetVariable = true;
  EXPECT_TRUE(RunSsid(board).hardware.empty());
  board.faults.failGetVariable = false;
  board.productVariable.reset();
  EXPECT_TRUE(RunSsid(board).hardware.empty());
}

class PunitCopyByOrdinal : public testing::TestWithParam<std::pair<uint32_t, bool>> {};

TEST_P(PunitCopyByOrdinal, CopiesToRegister148FromOrdinal16) {
  const SsidRun run = RunSsid(ProductBoard({0x00, 0x19}, GetParam().first));
  EXPECT_EQ(run.hardware, AllWritten(GetParam().second));
}

// Ordinals 15 and 16 pin the edge. The unrecognized 32 behaves like the upper band, and the three
// device writes happen at every ordinal listed.
INSTANTIATE_TEST_SUITE_P(Ordinals, PunitCopyByOrdinal,
                         testing::Values(std::make_pair(8u, false), std::make_pair(15u, false),
                                         std::make_pair(16u, true), std::make_pair(31u, true),
                                         std::make_pair(32u, true)));

// For the absent device only the vendor read remains; its write and the revision read after it
// both go, and device 2 is still handled.
TEST(ProgramSubsystemIds, SkipsAbsentTargetsAndWritesTheOthers) {
  sim::Board board = ProductBoard({0x00, 0x00});
  board.dev3VendorId = 0xFFFF;
  const Lines expected = {VendorRead(11), IdsWrite(11),  RevisionRead, PunitCopy(),
                          VendorRead(3),  VendorRead(2), IdsWrite(2),  RevisionRead};
  EXPECT_EQ(RunSsid(board).hardware, expected);
}

// Ordinal 32 would allow the copy, so its absence comes from device 11 alone. The value 0x1022
// shows that a device which answers with another vendor ID is skipped just like an empty slot,
// while devices 3 and 2 are still written.
TEST(ProgramSubsystemIds, NoPunitCopyWithoutDevice11) {
  for (uint16_t vendor : {uint16_t{0xFFFF}, uint16_t{0x1022}}) {
    sim::Board board = ProductBoard({0x00, 0x00}, 32);
    board.dev11VendorId = vendor;
    const Lines expected = {VendorRead(11), VendorRead(3), IdsWrite(3), RevisionRead,
                            VendorRead(2),  IdsWrite(2),   RevisionRead};
    EXPECT_EQ(RunSsid(board).hardware, expected) << vendor;
  }
}

}  // namespace
