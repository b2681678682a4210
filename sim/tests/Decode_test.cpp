// Folding traces into operations and their one-line text.
#include "sim/Decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Platform.h"
#include "sim/Scenarios.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using simtest::Cfg;

// Checks how a flat trace is folded into operations, and the one line of text each operation gets.
// Most tests drive a simulated platform, which appends its accesses to the rig's trace, and then
// compare the decoded lines; the PEI call test fills in trace entries by hand, and the last test
// covers trace comparison and step names. In the rig, the platform is built from the board and the
// trace, so both must be declared before it.
struct Rig {
  explicit Rig(const sim::Board &b = sim::Board{}) : board(b), platform(board, trace) {}
  sim::Board board;
  sim::Trace trace;
  sim::Platform platform;
};

// Here `from` counts operations, not trace entries: 1 skips the single operation that OpenWindow
// folds into. It is clamped to the number of lines, so a start past the end gives an empty list
// instead of an invalid range.
std::vector<std::string> Lines(const sim::Trace &t, size_t from = 0) {
  const std::vector<std::string> all = sim::OpLines(t);
  return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

TEST(Decode, SidebandMessagesFoldIntoOneOperation) {
  Rig r;
  simtest::OpenWindow(r.platform);
  simtest::SbWrite(r.platform, 0x07, 0x04, 0x104, 0x000D5101);
  simtest::SbRead(r.platform, 0x06, 0x04, 0x104);
  // The last argument adds the write that clears the second extension register, so this message
  // takes four entries where the plain write takes three.
  simtest::SbWrite(r.platform, 0x07, 0x04, 0x148, 0x72708086, true);
  simtest::SbRead(r.platform, 0x06, 0x1B, 0x04, true);
  // Opcode 0x10 differs from the 0x06 of the other reads, yet the expected line shows no opcode,
  // because it is the usual one for port 0x1C.
  simtest::SbRead(r.platform, 0x10, 0x1C, 0xFC);

  const std::vector<sim::Op> ops = sim::Decode(r.trace);
  // Five messages and the window opening, which is itself a legacy sideband write.
  ASSERT_EQ(ops.size(), 6u);
  const sim::Op &legacy = ops[0];
  EXPECT_EQ(legacy.kind, sim::OpKind::SidebandWriteLegacy);
  EXPECT_EQ(legacy.first, 0u);
  EXPECT_EQ(legacy.count, 4u);
  EXPECT_EQ(legacy.port, 0x03);
  EXPECT_EQ(legacy.reg, 0x27u);
  EXPECT_EQ(legacy.opcode, 0x11);
  // The window base 0xE0000000 with bit 0 set; the later configuration addresses are offsets from
  // that base.
  EXPECT_EQ(legacy.value, 0xE0000001u);

  const sim::Op &write = ops[1];
  EXPECT_EQ(write.kind, sim::OpKind::SidebandWrite);
  EXPECT_EQ(write.first, 4u);
  EXPECT_EQ(write.count, 3u);
  EXPECT_EQ(write.reg, 0x104u);
  EXPECT_EQ(write.opcode, 0x07);
  EXPECT_FALSE(write.clearExt2);

  const sim::Op &ext2 = ops[3];
  EXPECT_EQ(ext2.kind, sim::OpKind::SidebandWrite);
  // The entries before it are 4 for the opening, 3 for the first write and 3 for the read, so it
  // starts at 10.
  EXPECT_EQ(ext2.first, 10u);
  EXPECT_EQ(ext2.count, 4u);
  EXPECT_TRUE(ext2.clearExt2);

  EXPECT_EQ(Lines(r.trace), (std::vector<std::string>{
                                "sb write-legacy 03:0x27 <- 0xE0000001",
                                "sb write 04:0x104 <- 0x000D5101",
                                "sb read 04:0x104 -> 0x000D5101",
                                "sb write 04:0x148 <- 0x72708086 ext2",
                                "sb read 1B:0x04 -> 0x00000000 ext2",
                                "sb read 1C:0xFC -> 0x00000000",
                            }));
}

TEST(Decode, AMessageWithAnotherPortsOpcodeShowsTheOpcodeAndTheFlag) {
  Rig r;
  simtest::OpenWindow(r.platform);
  // Opcode 0x11 went to port 0x03 in the window opening; on port 0x04 it is out of place, so the
  // line names it and carries the flag.
  simtest::SbWrite(r.platform, 0x11, 0x04, 0x05, 1);
  EXPECT_EQ(Lines(r.trace, 1),
            std::vector<std::string>{"sb write 04:0x05 <- 0x00000001 opcode 0x11 [unclaimed]"});
}

TEST(Decode, PartialSidebandSequencesAreUnmatched) {
  Rig r;
  simtest::OpenWindow(r.platform);
  sim::Platform &p = r.platform;
  // An extension write alone is no message: the configuration write after it breaks the sequence,
  // so both stand as operations of their own.
  p.mmioWrite(simtest::SbAddrExt, 4, 0x100);
  p.mmioWrite(Cfg(0, 2, 0, 0x50), 2, 2);  // something else between
  // Control packs opcode, port and register into the top three bytes above 0xF0: 06, 04 and 65
  // give 0x060465F0. With no extension write directly ahead, this write and the data read after it
  // stay separate.
  p.mmioWrite(simtest::SbControl, 4, simtest::Control(0x06, 0x04, 0x65));
  p.mmioRead(simtest::SbData, 4);
  p.mmioWrite(simtest::SbAddrExt2, 4, 5);  // not the clearing write
  EXPECT_EQ(Lines(r.trace, 1), (std::vector<std::string>{
                                   "unmatched mmio write 0xE00000D8/32 <- 0x00000100",
                                   "pci write 0:2.0+0x50/16 <- 0x0002",
                                   "unmatched mmio write 0xE00000D0/32 <- 0x060465F0",
                                   "unmatched mmio read 0xE00000D4/32 -> 0x00000000",
                                   "unmatched mmio write 0xE00000DC/32 <- 0x00000005",
                               }));
  const std::vector<sim::Op> ops = sim::Decode(r.trace);
  EXPECT_EQ(ops.back().kind, sim::OpKind::Unmatched);
  // Each keeps the host-bridge register it touched, as 0:0.0 and an offset.
  std::vector<uint16_t> offsets;
  for (const sim::Op &op : ops) {
    if (op.kind == sim::OpKind::Unmatched) {
      // One check for all three fields: the sum is 0 when bus, device and function are each 0.
      EXPECT_EQ(op.bus + op.device + op.function, 0);
      offsets.push_back(op.offset);
    }
  }
  EXPECT_EQ(offsets, (std::vector<uint16_t>{0xD8, 0xD0, 0xD4, 0xDC}));
}

TEST(Decode, ConfigurationAccessesByBusDeviceFunctionAndOffset) {
  sim::Board board;
  // The root port must be present for 0:28.0 to keep the bus numbers written below.
  board.rootPorts[0].present = true;
  Rig r(board);
  sim::Platform &p = r.platform;
  p.mmioRead(Cfg(0, 31, 0, 0x08), 1);  // before the window: flagged
  simtest::OpenWindow(p);
  p.mmioWrite(Cfg(0, 28, 0, 0x18), 4, 0x00010100);
  // Byte 1 of the 0x00010100 just written at 0x18, so a single-byte read at 0x19 gives 0x01.
  p.mmioRead(Cfg(0, 28, 0, 0x19), 1);
  // Device 31, function 7 and offset 0xFFC are the largest values of their fields, so a mask too
  // narrow in the decoder would show here.
  p.mmioRead(Cfg(3, 31, 7, 0xFFC), 4);
  // This is the host bridge again, but outside the message registers at 0xD0 to 0xDC, so it
  // decodes as an ordinary configuration read.
  p.mmioRead(Cfg(0, 0, 0, 0x10C), 4);
  EXPECT_EQ(Lines(r.trace), (std::vector<std::string>{
                                "pci read 0:31.0+0x08/8 -> 0xFF [window closed]",
                                "sb write-legacy 03:0x27 <- 0xE0000001",
                                "pci write 0:28.0+0x18/32 <- 0x00010100",
                                "pci read 0:28.0+0x19/8 -> 0x01",
                                "pci read 3:31.7+0xFFC/32 -> 0xFFFFFFFF",
                                "pci read 0:0.0+0x10C/32 -> 0x00040000",
                            }));
  const sim::Op op = sim::Decode(r.trace)[4];
  EXPECT_EQ(op.kind, sim::OpKind::PciRead);
  EXPECT_EQ(op.bus, 3);
  EXPECT_EQ(op.device, 31);
  EXPECT_EQ(op.function, 7);
  EXPECT_EQ(op.offset, 0xFFC);
  EXPECT_EQ(op.width, 4);
}

// The ACPI base read: the saved address, one legacy cycle, the restore.
TEST(Decode, LegacyConfigurationPairsAndPlainPortAccesses) {
  Rig r;
  sim::Platform &p = r.platform;
  p.interruptsOff();
  // Reading 0xCF8 selects nothing, so it stays a plain port read; a pair begins with the write to
  // 0xCF8.
  p.ioRead(0xCF8, 4);
  // Bit 31 enables the cycle, 0xF8 holds device 31 and function 0, and 0x40 is the register.
  p.ioWrite(0xCF8, 4, 0x8000F840);
  p.ioRead(0xCFC, 2);
  // No data port access follows this restore, so it is not taken as the first half of a pair.
  p.ioWrite(0xCF8, 4, 0x00000000);
  p.interruptsOn();
  p.ioWrite(0xCF8, 4, 0x80000010);
  // The data port adds its low two bits to the register: 0x10 through 0xCFE is offset 0x12.
  p.ioWrite(0xCFE, 2, 0xABCD);
  p.ioRead(0x408, 4);
  p.ioWrite(0x72, 1, 0x54);
  EXPECT_EQ(Lines(r.trace), (std::vector<std::string>{
                                "cpu interrupts off (were on)",
                                "io read 0xCF8/32 -> 0x00000000",
                                "cf8 read 0:31.0+0x40/16 -> 0x0401",
                                "io write 0xCF8/32 <- 0x00000000",
                                "cpu interrupts on",
                                "cf8 write 0:0.0+0x12/16 <- 0xABCD",
                                "io read 0x408/32 -> 0x00000000",
                                "io write 0x72/8 <- 0x54",
                            }));
  const sim::Op op = sim::Decode(r.trace)[2];
  EXPECT_EQ(op.kind, sim::OpKind::LegacyPciRead);
  EXPECT_EQ(op.count, 2u);
  EXPECT_EQ(op.offset, 0x40);
  // The address kept is the raw value written to 0xCF8, not the port.
  EXPECT_EQ(op.address, 0x8000F840u);
}

TEST(Decode, MemoryMsrProcessorAndSteps) {
  Rig r;
  sim::Platform &p = r.platform;
  p.recordStep(static_cast<uint32_t>(sim::Step::ConfigureGpioPads));
  p.mmioWrite(0xFED85428, 4, 0x00C10300);
  // The width sets the number of digits: a 2-byte read prints 0x0000, a 4-byte one eight digits.
  p.mmioRead(0xFED030EC, 2);
  p.msrWrite(0x610, 0x00148271000281D4);
  p.msrRead(0x1A0);
  p.recordIdtRead(0x00401000);
  EXPECT_EQ(Lines(r.trace), (std::vector<std::string>{
                                "step ConfigureGpioPads",
                                "mmio write 0xFED85428/32 <- 0x00C10300",
                                "mmio read 0xFED030EC/16 -> 0x0000",
                                "msr write 0x610 <- 0x00148271000281D4",
                                "msr read 0x1A0 -> 0xFFFFFFFFFFFFFFFF [unclaimed]",
                                "cpu idt read -> 0x00401000",
                            }));
}

TEST(Decode, PeiCallsOneLineEach) {
  sim::Trace t;
  // The reference returned points into the vector, and the next call may move its elements, so
  // each entry is filled in before the next one is added.
  auto call = [&t](sim::Service service, uint32_t status) -> sim::Access & {
    sim::Access a;
    a.kind = sim::Kind::PeiCall;
    a.service = service;
    a.status = status;
    t.push_back(a);
    return t.back();
  };
  call(sim::Service::LocatePpi, 0).guid = sim::PlatformConfigPpiGuid;
  sim::Access &hob = call(sim::Service::CreateHob, 0);
  hob.arg0 = 4;
  hob.arg1 = 0x4C;
  call(sim::Service::GetHobList, 0).result = 0x00801000;
  sim::Access &variable = call(sim::Service::GetVariable, sim::Status32BufferTooSmall);
  variable.text = "QuorProduct";
  variable.guid = sim::ProductVariableGuid;
  // Size in, then size out: the caller offers 2 bytes and is told that 3 are needed, so the line
  // shows both.
  variable.arg0 = 2;
  variable.arg1 = 3;
  sim::Access &install = call(sim::Service::InstallPpi, 0);
  // A GUID with no bench name, so the line falls back to the registry form; the rising bytes make
  // the swapped order of the first three fields visible.
  install.guid = sim::Guid{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                           0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  install.result = 0x80000010;
  sim::Access &forbidden = call(sim::Service::Unexpected, sim::Status32Unsupported);
  forbidden.text = "ResetSystem";
  forbidden.flags = sim::FlagForbidden;
  EXPECT_EQ(sim::OpLines(t),
            (std::vector<std::string>{
                "pei LocatePpi PlatformConfigPpi instance 0 -> ok",
                "pei CreateHob type 0x0004 len 0x4C -> ok",
                "pei GetHobList -> ok 0x00801000",
                "pei GetVariable QuorProduct ProductVariableGuid size 2 -> 0x80000005 size 3",
                "pei InstallPpi {04030201-0605-0807-090A-0B0C0D0E0F10} flags 0x80000010 -> ok",
                "pei ResetSystem (not to be called) -> 0x80000003 [forbidden]",
            }));
}

// A trace decoded while it grows, as a debugger stopping on operations reads
// it, gives Decode's operations: each taken once MaxOpEntries entries follow
// its start, the rest when the trace ends. The boots hold legacy messages,
// window messages, legacy configuration pairs and partial sequences.
TEST(Decode, AGrowingTraceDecodesAsTheWholeOne) {
  Rig partial;
  simtest::OpenWindow(partial.platform);
  partial.platform.mmioWrite(simtest::SbAddrExt, 4, 0x100);
  partial.platform.mmioWrite(Cfg(0, 2, 0, 0x50), 2, 2);
  partial.platform.mmioWrite(simtest::SbAddrExt2, 4, 0);
  // The trace ends on an unfinished sequence, which can be decoded only once the end is known.
  partial.platform.mmioWrite(simtest::SbAddrExt, 4, 0x100);
  for (const sim::Trace &whole :
       {sim::RunHost(sim::DefaultBoard()).trace,
        sim::RunHost(sim::ScenarioBoard("early-revision")).trace, partial.trace}) {
    const std::vector<sim::Op> expected = sim::Decode(whole);
    std::vector<sim::Op> grown;
    sim::Trace t;
    size_t next = 0;
    // Runs one pass more than there are entries; that last pass adds nothing and only drains what
    // is left.
    for (size_t n = 0; n <= whole.size(); ++n) {
      const bool ended = n == whole.size();
      // Until the trace has ended, an operation near its tail could still gain entries, so
      // decoding waits until MaxOpEntries are available from its start.
      while (next < t.size() && (ended || t.size() - next >= sim::MaxOpEntries)) {
        grown.push_back(sim::DecodeAt(t, next));
        // The next operation starts right after the entries this one took: a 4-entry message at 0
        // moves the start to 4.
        next += grown.back().count;
      }
      if (!ended) {
        t.push_back(whole[n]);
      }
    }
    // Stops the test on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(grown.size(), expected.size());
    for (size_t i = 0; i < grown.size(); ++i) {
      EXPECT_EQ(grown[i].first, expected[i].first);
      EXPECT_EQ(grown[i].count, expected[i].count);
      EXPECT_EQ(sim::OpLine(grown[i], whole), sim::OpLine(expected[i], whole)) << i;
    }
  }
}

TEST(Trace, FirstDifferenceAndStepNames) {
  sim::Trace a(3), b(3);
  EXPECT_EQ(sim::FirstDifference(a, b), -1);
  b[1].value = 1;
  EXPECT_EQ(sim::FirstDifference(a, b), 1);
  // Undoes the first difference so that the text at index 2 becomes the earliest one.
  b[1].value = 0;
  b[2].text = "x";
  EXPECT_EQ(sim::FirstDifference(a, b), 2);
  b.pop_back();
  EXPECT_EQ(sim::FirstDifference(a, b), 2);  // the shorter one ends there
  // The round trip also catches two steps sharing a name, since the lookup returns the first
  // match.
  for (uint32_t id = 1; id < static_cast<uint32_t>(sim::Step::Count); ++id) {
    EXPECT_EQ(sim::StepIdForName(sim::StepName(id)), id);
  }
  EXPECT_STREQ(sim::StepName(static_cast<uint32_t>(sim::Step::InstallSiliconInitDonePpi)),
               "InstallSiliconInitDonePpi");
  EXPECT_EQ(sim::StepIdForName("SiliconInitMain"), 2u);
  // A function of the module that is not in the step list gives 0, which is no step's id.
  EXPECT_EQ(sim::StepIdForName("ReadAcpiBase"), 0u);
}

}  // namespace
