// The main sequence: the completion actions, the one condition the sequence
// tests, and what happens when services fail or the record is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/SiliconInit.h"
#include "sim/Board.h"
#include "sim/Decode.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "tests/support/HobWalk.h"
#include "tests/support/RawAccess.h"

namespace {

using Lines = std::vector<std::string>;
using sip_test::HobView;

sim::Board WithReservation() {
  sim::Board board;
  board.smram.push_back(
      {std::nullopt, {{0xA0000, 0xA0000, 0x20000, 0xA}, {0x7B000000, 0x7B000000, 0x400000, 0xA}}});
  return board;
}

Lines StepsOf(const sim::Trace &trace) {
  Lines steps;
  for (const sim::Access &a : trace) {
    if (a.kind == sim::Kind::StepEnter) {
      steps.emplace_back(sim::StepName(a.address));
    }
  }
  return steps;
}

// The step names that directly follow `step`, one per occurrence.
std::string StepAfter(const Lines &steps, const std::string &step) {
  const auto it = std::find(steps.begin(), steps.end(), step);
  if (it == steps.end() || it + 1 == steps.end()) {
    return "";
  }
  return *(it + 1);
}

size_t IndexOf(const std::vector<HobView> &hobs, const sim::Guid &name) {
  for (size_t i = 0; i < hobs.size(); ++i) {
    if (hobs[i].type == sip::EFI_HOB_TYPE_GUID_EXTENSION && hobs[i].name == name) {
      return i;
    }
  }
  return hobs.size();
}

struct CmosCase {
  uint8_t before;
  uint8_t after;
};

class CmosInitFlag : public testing::TestWithParam<CmosCase> {};

// Bit 0 cleared, bit 1 set, bits 7:2 as they read; the index is written once.
TEST_P(CmosInitFlag, ClearsBit0AndSetsBit1) {
  sim::Board board;
  board.cmosBank2[0x54] = GetParam().before;
  board.cmosBank2[0x55] = 0xA5;
  sim::HostSession session(board);
  sip::SetCmosInitFlag();
  char write[32];
  std::snprintf(write, sizeof write, "out8 0073 %08X", GetParam().after);
  EXPECT_EQ(sip_test::RawAccesses(session.trace()),
            (Lines{"out8 0072 00000054", "in8 0073", write}));
  const sim::RegisterSnapshot after = session.platform().snapshot();
  EXPECT_EQ(after.at("cmos2 54"), GetParam().after);
  EXPECT_EQ(after.at("cmos2 55"), 0xA5u);
}

INSTANTIATE_TEST_SUITE_P(Values, CmosInitFlag,
                         testing::Values(CmosCase{0x00, 0x02}, CmosCase{0x01, 0x02},
                                         CmosCase{0x03, 0x02}, CmosCase{0xFF, 0xFE},
                                         CmosCase{0xA4, 0xA6}));

class MarkerHob : public testing::TestWithParam<bool> {};

// 0x4C bytes of type 0x0004 named InitMarkerHob, whether or not the
// foundation rounds the length; only the name is written.
TEST_P(MarkerHob, IsAGuidHobOf76Bytes) {
  sim::Board board;
  board.faults.roundHobLengths = GetParam();
  sim::HostSession session(board);
  const size_t hobsBefore = sip_test::WalkHobs(session.foundation().hobListBytes()).size();
  sip::CreateInitMarkerHob(session.services());
  const std::vector<HobView> hobs = sip_test::WalkHobs(session.foundation().hobListBytes());
  ASSERT_EQ(hobs.size(), hobsBefore + 1);
  const HobView &marker = hobs.back();
  EXPECT_EQ(marker.type, sip::EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(marker.length, GetParam() ? 0x50u : 0x4Cu);
  EXPECT_EQ(marker.name, sim::InitMarkerHobGuid);
  size_t creates = 0;
  for (const sim::Access &call : session.trace()) {
    if (call.kind == sim::Kind::PeiCall) {
      EXPECT_EQ(call.service, sim::Service::CreateHob);
      EXPECT_EQ(call.arg0, 0x0004u);
      EXPECT_EQ(call.arg1, 0x4Cu);
      ++creates;
    }
  }
  EXPECT_EQ(creates, 1u);
}

INSTANTIATE_TEST_SUITE_P(Foundations, MarkerHob, testing::Bool());

TEST(MarkerHobFailure, FailingCreateHobWritesNothing) {
  sim::Board board;
  board.faults.failCreateHob = {1};
  sim::HostSession session(board);
  const std::vector<uint8_t> before = session.foundation().hobListBytes();
  sip::CreateInitMarkerHob(session.services());
  EXPECT_EQ(session.foundation().hobListBytes(), before);
}

TEST(EntryPoint, KeepsTheServicesPointerAndIgnoresTheFileHandle) {
  sim::HostSession session(sim::Board{});
  EXPECT_EQ(_ModuleEntryPoint(reinterpret_cast<void *>(0x1234), session.services()),
            sip::EFI_SUCCESS);
  EXPECT_EQ(sip::SavedPeiServices, session.services());

  sim::Board other;
  other.fileHandle = 0xDEADBEEF;
  EXPECT_EQ(sim::RunHost(sim::Board{}).trace, sim::RunHost(other).trace);
}

// With a reservation HOB the publication follows the rebuild at once, and the
// marker stands before both in the list; the completion PPI comes last.
TEST(Sequence, WithReservationPublishesTheBlock) {
  const sim::BootResult r = sim::RunHost(WithReservation());
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  EXPECT_EQ(r.state.status, 0u);
  const Lines steps = StepsOf(r.trace);
  EXPECT_EQ(StepAfter(steps, "SetPackagePowerLimit"), "CreateInitMarkerHob");
  EXPECT_EQ(StepAfter(steps, "CreateInitMarkerHob"), "ReserveS3Smram");
  EXPECT_EQ(StepAfter(steps, "ReserveS3Smram"), "PublishS3SmramDescriptor");
  EXPECT_EQ(StepAfter(steps, "PublishS3SmramDescriptor"), "RunPmcCommand");
  EXPECT_EQ(StepAfter(steps, "ProgramSubsystemIds"), "SetCmosInitFlag");
  EXPECT_EQ(StepAfter(steps, "SetCmosInitFlag"), "InstallSiliconInitDonePpi");

  const std::vector<HobView> hobs = sip_test::WalkHobs(r.state.hobList);
  const size_t marker = IndexOf(hobs, sim::InitMarkerHobGuid);
  const size_t rebuilt = IndexOf(hobs, sim::SmramReserveHobGuid);
  const size_t s3 = IndexOf(hobs, sim::S3SmramDescriptorHobGuid);
  ASSERT_LT(s3, hobs.size());
  EXPECT_LT(marker, rebuilt);
  EXPECT_LT(rebuilt, s3);
  EXPECT_EQ(hobs[marker].length, 0x4C);

  ASSERT_EQ(r.state.ppis.size(), 1u);
  EXPECT_EQ(r.state.ppis[0].flags, 0x80000010u);
  EXPECT_EQ(r.state.ppis[0].guid, sim::SiliconInitDonePpiGuid);
  EXPECT_EQ(r.state.ppis[0].ppi, 0u);
  EXPECT_EQ(r.state.cmos54 & 0x03, 0x02);
  ASSERT_EQ(r.trace.back().kind, sim::Kind::PeiCall);
  EXPECT_EQ(r.trace.back().service, sim::Service::InstallPpi);
}

TEST(Sequence, WithoutReservationSkipsThePublication) {
  const sim::BootResult r = sim::RunHost(sim::Board{});
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  EXPECT_EQ(r.state.status, 0u);
  const Lines steps = StepsOf(r.trace);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "PublishS3SmramDescriptor"), 0);
  EXPECT_EQ(StepAfter(steps, "ReserveS3Smram"), "RunPmcCommand");
  const std::vector<HobView> hobs = sip_test::WalkHobs(r.state.hobList);
  EXPECT_LT(IndexOf(hobs, sim::InitMarkerHobGuid), hobs.size());
  EXPECT_EQ(IndexOf(hobs, sim::S3SmramDescriptorHobGuid), hobs.size());
  EXPECT_EQ(r.state.ppis.size(), 1u);
}

struct FailureCase {
  const char *name;
  std::vector<unsigned> failCreateHob;
  bool failInstallPpi;
  bool marker;     // the marker HOB exists afterwards
  bool published;  // the publication ran
};

class SequenceFailure : public testing::TestWithParam<FailureCase> {};

// No failure stops the sequence; only the rebuild's status steers it.
TEST_P(SequenceFailure, RunsToTheEndAndReturnsSuccess) {
  const FailureCase &c = GetParam();
  sim::Board board = WithReservation();
  board.faults.failCreateHob = c.failCreateHob;
  board.faults.failInstallPpi = c.failInstallPpi;
  const sim::BootResult r = sim::RunHost(board);
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  EXPECT_EQ(r.state.status, 0u);
  const Lines steps = StepsOf(r.trace);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "PublishS3SmramDescriptor"),
            c.published ? 1 : 0);
  EXPECT_EQ(steps.back(), "InstallSiliconInitDonePpi");
  const std::vector<HobView> hobs = sip_test::WalkHobs(r.state.hobList);
  EXPECT_EQ(IndexOf(hobs, sim::InitMarkerHobGuid) < hobs.size(), c.marker);
  // Whatever failed, one HOB still carries the reservation's name.
  EXPECT_EQ(sip_test::HobsNamed(hobs, sim::SmramReserveHobGuid).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SequenceFailure,
    testing::Values(FailureCase{"MarkerCreateHobFails", {1}, false, false, true},
                    FailureCase{"RebuildCreateHobFails", {2}, false, true, false},
                    FailureCase{"PublishCreateHobFails", {3}, false, true, true},
                    FailureCase{"InstallPpiFails", {}, true, true, true}),
    [](const testing::TestParamInfo<FailureCase> &p) { return p.param.name; });

// The module reads the record only through a pointer LocatePpi has set.
// A dispatcher that honours the module's dependency calls it only with the
// PPI installed, so "no record" reaches a boot as the PPI with no interface;
// called directly with no PPI at all (the entry point run without a
// dispatcher), LocatePpi fails. Either way the module does what it does on a
// record of zeros, and only the LocatePpi call differs.
TEST(Sequence, MissingConfigurationBehavesAsAllZeroRecord) {
  sim::Board zero = WithReservation();
  zero.platformConfig = sim::PlatformConfigFields{};
  sim::Board noRecord = WithReservation();
  noRecord.platformConfig.reset();
  const sim::BootResult withZero = sim::RunHost(zero);
  const sim::BootResult withoutRecord = sim::RunHost(noRecord);
  ASSERT_EQ(withZero.outcome, sim::Outcome::Returned) << withZero.error;
  ASSERT_EQ(withoutRecord.outcome, sim::Outcome::Returned) << withoutRecord.error;

  sim::Board absent = noRecord;
  absent.faults.platformConfigAbsent = true;
  EXPECT_EQ(sim::RunHost(absent).outcome, sim::Outcome::NotDispatched);
  sim::HostSession undispatched(absent);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, undispatched.services()), sip::EFI_SUCCESS);

  // The boots side by side, less the one call whose answer differs.
  auto locate = [](const sim::Trace &trace) {
    std::vector<sim::Access> calls;
    for (const sim::Access &a : trace) {
      if (a.kind == sim::Kind::PeiCall && a.service == sim::Service::LocatePpi &&
          a.guid == sim::PlatformConfigPpiGuid) {
        calls.push_back(a);
      }
    }
    return calls;
  };
  auto linesWithoutLocate = [](sim::Trace trace) {
    trace.erase(std::remove_if(trace.begin(), trace.end(),
                               [](const sim::Access &a) {
                                 return a.kind == sim::Kind::PeiCall &&
                                        a.service == sim::Service::LocatePpi &&
                                        a.guid == sim::PlatformConfigPpiGuid;
                               }),
                trace.end());
    return sim::OpLines(trace);
  };
  const std::vector<sim::Access> found = locate(withoutRecord.trace);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status, 0u);  // found, with no interface
  EXPECT_EQ(found[0].result, 0u);
  const std::vector<sim::Access> failed = locate(undispatched.trace());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].status, 0u);  // not found
  EXPECT_EQ(linesWithoutLocate(withoutRecord.trace), linesWithoutLocate(withZero.trace));
  EXPECT_EQ(linesWithoutLocate(undispatched.trace()), linesWithoutLocate(withZero.trace));
  EXPECT_EQ(withoutRecord.state.hobList, withZero.state.hobList);
  EXPECT_EQ(undispatched.foundation().hobListBytes(), withZero.state.hobList);
}

}  // namespace
