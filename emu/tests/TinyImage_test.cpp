// The image engine on a tiny image built with the module's toolchain: every
// path the engine serves (MMIO, ports, MSRs, the interrupt flag, the IDT,
// services, the variable PPI, step markers) and every way a run can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "emu/ImageEngine.h"
#include "image/LinkMap.h"
#include "image/PeImage.h"
#include "sim/Decode.h"
#include "sim/Foundation.h"

namespace {

// The number travels to the image as the board's file handle, which RunTiny sets, so each value
// must match the one the image's code acts on.
enum Behaviour : uint32_t { Boot = 0, WriteReadOnly = 1, Loop = 2, PollForever = 3, Invalid = 4 };

// Board and options come by value, so the overrides below stay out of the caller's copies and one
// options object can serve several runs. The details pointer is overwritten even when it is null:
// a caller that wants details must pass them as the last argument, since a pointer set in
// options.details is lost.
sim::BootResult RunTiny(sim::Board board, uint32_t behaviour, emu::ImageOptions options = {},
                        emu::ImageDetails *details = nullptr) {
  board.fileHandle = behaviour;
  // A path the caller gave is kept, which is how the TE test and the missing-file test get their
  // own file loaded.
  if (options.imagePath.empty()) {
    options.imagePath = SIP_TINY_IMAGE;
  }
  options.details = details;
  return emu::RunImage(board, options);
}

// Looks up a linker symbol by its mangled name and gives its offset from the image base, so
// callers must add the load base of their run. The map is read again on each call. EXPECT is used
// because gtest's ASSERT macros cannot return from a function that has a value.
uint32_t TinyRva(const char *symbol) {
  img::LinkMap map;
  std::string error;
  EXPECT_TRUE(img::ReadLinkMap(SIP_TINY_MAP, &map, &error)) << error;
  const img::MapSymbol *s = map.find(symbol);
  EXPECT_NE(s, nullptr) << symbol;
  // A missing symbol has already failed the test above; 0 just avoids following the null pointer.
  return s == nullptr ? 0 : s->rva;
}

// One access per line, used as the failure message when a trace is not the expected one.
std::string Lines(const sim::Trace &trace) {
  std::string out;
  for (const std::string &l : sim::OpLines(trace)) {
    out += l + "\n";
  }
  return out;
}

TEST(TinyImage, BootReachesPlatformAndFoundationInOrder) {
  emu::ImageDetails details;
  const sim::BootResult r = RunTiny(sim::Board{}, Boot, {}, &details);
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  EXPECT_EQ(r.state.status, 0u);
  using K = sim::Kind;
  std::vector<K> kinds;
  for (const sim::Access &a : r.trace) {
    kinds.push_back(a.kind);
  }
  const std::vector<K> expected = {
      K::StepEnter,     K::MmioWrite, K::MmioWrite,  // ConfigureGpioPads
      K::StepEnter,                                  // SiliconInitMain
      K::InterruptsOff, K::IoWrite,   K::IoRead,    K::InterruptsOn, K::IdtRead, K::MsrRead,
      K::MsrWrite,      K::PeiCall,   K::IoWrite,   K::IoRead,       K::IoWrite, K::PeiCall,
      K::PeiCall,       K::PeiCall,   K::MmioWrite, K::PeiCall};
  // Must stop the test on a mismatch: the checks below index the trace up to entry 19, and this
  // proves there are exactly 20 entries of the right kinds.
  ASSERT_EQ(kinds, expected) << Lines(r.trace);
  EXPECT_EQ(r.trace[0].address, static_cast<uint32_t>(sim::Step::ConfigureGpioPads));
  EXPECT_EQ(r.trace[1].address, 0xFED85000u);
  EXPECT_EQ(r.trace[1].width, 4);
  EXPECT_EQ(r.trace[1].value, 0x00C10300u);
  EXPECT_EQ(r.trace[2].width, 2);
  EXPECT_EQ(r.trace[4].value, 1u);  // interrupts were on
  EXPECT_EQ(r.trace[8].value, sim::IdtBase);
  const uint64_t msr = r.trace[9].value;
  // The shift binds tighter than the ORs, so this is the value just read with bits 0 and 39 set
  // (0x80 is bit 7, and 7 + 32 = 39). Every other bit must be written back as it was read.
  EXPECT_EQ(r.trace[10].value, msr | 1u | 0x80ull << 32);
  EXPECT_EQ(r.trace[11].service, sim::Service::LocatePpi);
  EXPECT_EQ(r.trace[15].service, sim::Service::CreateHob);
  EXPECT_EQ(r.trace[17].service, sim::Service::GetVariable);
  EXPECT_EQ(r.trace[17].text, "QuorProduct");
  EXPECT_EQ(r.trace[19].service, sim::Service::InstallPpi);
  EXPECT_TRUE(r.state.interruptsEnabled);
  // The services pointer was found below the IDT (else the image returns an error),
  // the HOB it created carries its name, the PPI came from read-only data.
  const std::vector<uint8_t> &hobs = r.state.hobList;
  const uint8_t name[4] = {0x5B, 0x2C, 0x60, 0x0A};  // the product GUID it wrote
  // The bytes are searched for anywhere in the list, so the check does not depend on where the HOB
  // lies.
  EXPECT_NE(std::search(hobs.begin(), hobs.end(), name, name + 4), hobs.end());
  ASSERT_EQ(details.descriptors.size(), 1u);
  // The address is the run's load base plus the symbol's offset in the link map, so this ties the
  // descriptor to the image's own object and not to a copy.
  EXPECT_EQ(details.descriptors[0], sim::ImageLoadBase + TinyRva("__ZN3sipL14DoneDescriptorE"));
  ASSERT_EQ(r.state.ppis.size(), 1u);
  EXPECT_EQ(r.state.ppis[0].guid, sim::SiliconInitDonePpiGuid);
  // One for each StepEnter in the expected trace.
  EXPECT_EQ(details.stepMarkers, 2u);
  EXPECT_GT(r.peakStack, 12u);
  EXPECT_LT(r.peakStack, 0x400u);
  EXPECT_GT(r.instructions, 50u);
}

TEST(TinyImage, InterruptFlagFollowsTheBoard) {
  sim::Board board;
  board.interruptsEnabled = false;
  const sim::BootResult r = RunTiny(board, Boot);
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  // Boot gives the same sequence as above, so entry 4 is where the flag is saved and entry 7 where
  // it is restored. With the flag off at the start, entry 7 turns from InterruptsOn into
  // InterruptsOff.
  ASSERT_EQ(r.trace[4].kind, sim::Kind::InterruptsOff);
  EXPECT_EQ(r.trace[4].value, 0u);
  EXPECT_EQ(r.trace[7].kind, sim::Kind::InterruptsOff);  // restored with cli
  EXPECT_FALSE(r.state.interruptsEnabled);
}

TEST(TinyImage, SameTraceAtAnyBaseAndAsTe) {
  const sim::BootResult atDefault = RunTiny(sim::Board{}, Boot);
  emu::ImageOptions low;
  low.loadBase = 0x00100000;
  emu::ImageDetails details;
  const sim::BootResult atLow = RunTiny(sim::Board{}, Boot, low, &details);
  EXPECT_EQ(details.loadBase, 0x00100000u);
  ASSERT_EQ(atLow.outcome, sim::Outcome::Returned) << atLow.error;
  // FirstDifference gives -1 when the traces agree, so an access that carried an address depending
  // on the load base would show up here.
  EXPECT_EQ(sim::FirstDifference(atDefault.trace, atLow.trace), -1) << Lines(atLow.trace);
  EXPECT_EQ(atDefault.state, atLow.state);

  std::vector<uint8_t> pe, te;
  std::string error;
  ASSERT_TRUE(img::ReadFile(SIP_TINY_IMAGE, &pe, &error));
  // The TE is made from the very PE that the other runs use, then written out because the engine
  // takes its image as a path.
  ASSERT_TRUE(img::MakeTe(pe, &te, &error)) << error;
  const std::string tePath = ::testing::TempDir() + "/Tiny.te";
  ASSERT_TRUE(img::WriteFile(tePath, te, &error)) << error;
  emu::ImageOptions asTe;
  asTe.imagePath = tePath;
  asTe.format = emu::InputFormat::Te;
  // The PE's link map serves the TE too, as the conversion keeps the RVAs.
  asTe.mapPath = SIP_TINY_MAP;
  const sim::BootResult fromTe = RunTiny(sim::Board{}, Boot, asTe);
  ASSERT_EQ(fromTe.outcome, sim::Outcome::Returned) << fromTe.error;
  EXPECT_EQ(sim::FirstDifference(atDefault.trace, fromTe.trace), -1) << Lines(fromTe.trace);
  EXPECT_EQ(atDefault.instructions, fromTe.instructions);
  // A TE handed in as a PE32 is refused, not run.
  asTe.format = emu::InputFormat::Pe32;
  EXPECT_THROW(RunTiny(sim::Board{}, Boot, asTe), std::runtime_error);
}

TEST(TinyImage, WriteToReadOnlyDataIsAFaultAtItsAddress) {
  emu::ImageDetails details;
  const sim::BootResult r = RunTiny(sim::Board{}, WriteReadOnly, {}, &details);
  ASSERT_EQ(r.outcome, sim::Outcome::Fault);
  const uint32_t descriptor = sim::ImageLoadBase + TinyRva("__ZN3sipL14DoneDescriptorE");
  // The descriptor lies in read-only data, so the address of the refused write is known from the
  // link map before the run.
  EXPECT_EQ(details.faultAddress, descriptor);
  char text[16];
  // Ten characters and the terminator fit the buffer. The search below is case-sensitive, so the
  // engine's message must also use eight upper-case, zero-padded digits.
  std::snprintf(text, sizeof text, "0x%08X", descriptor);
  EXPECT_NE(r.error.find(text), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(".rdata"), std::string::npos) << r.error;
}

TEST(TinyImage, RunawayLoopsEndAsHangs) {
  emu::ImageOptions byCount;
  byCount.instructionBudget = 100000;
  const sim::BootResult counted = RunTiny(sim::Board{}, Loop, byCount);
  EXPECT_EQ(counted.outcome, sim::Outcome::Hang);
  // The count is exact: the run stops neither before nor after the budget is spent.
  EXPECT_EQ(counted.instructions, 100000u);
  EXPECT_NE(counted.error.find("instruction budget"), std::string::npos) << counted.error;

  emu::ImageOptions byTime;
  // Puts the instruction budget out of reach, so the 20 ms time budget is what ends the loop. Both
  // endings give Hang, and the error text tells them apart.
  byTime.instructionBudget = UINT64_MAX;
  byTime.timeBudgetMs = 20;
  const sim::BootResult timed = RunTiny(sim::Board{}, Loop, byTime);
  EXPECT_EQ(timed.outcome, sim::Outcome::Hang);
  EXPECT_NE(timed.error.find("time budget"), std::string::npos) << timed.error;
}

TEST(TinyImage, PollThatNeverEndsStopsAtTheAccessLimit) {
  emu::ImageOptions options;
  options.accessLimit = 500;
  const sim::BootResult r = RunTiny(sim::Board{}, PollForever, options);
  EXPECT_EQ(r.outcome, sim::Outcome::AccessLimit) << r.error;
  const auto reads = std::count_if(r.trace.begin(), r.trace.end(), [](const sim::Access &a) {
    return a.kind == sim::Kind::MmioRead;
  });
  // With a limit of 500, the trace may also hold the read that crosses it, hence 500 or 501.
  EXPECT_GE(reads, 500);
  EXPECT_LE(reads, 501);
}

TEST(TinyImage, InvalidInstructionIsAFault) {
  const sim::BootResult r = RunTiny(sim::Board{}, Invalid);
  EXPECT_EQ(r.outcome, sim::Outcome::Fault);
  EXPECT_FALSE(r.error.empty());
}

// Input that cannot be run is reported by an exception, whereas trouble during a run comes back as
// an outcome with an error text.
TEST(TinyImage, BadInputIsRefused) {
  emu::ImageOptions missing;
  missing.imagePath = "/nonexistent/image.efi";
  EXPECT_THROW(RunTiny(sim::Board{}, Boot, missing), std::runtime_error);
  emu::ImageOptions overStack;
  // Places the image on the stack's own range.
  overStack.loadBase = sim::StackBase;
  EXPECT_THROW(RunTiny(sim::Board{}, Boot, overStack), std::runtime_error);
}

}  // namespace
