// Folding a trace into operations, and one line of text per operation.
#include "sim/Decode.h"

#include <cstdarg>
#include <cstdio>

#include "sim/Foundation.h"
#include "sim/PlatformPci.h"
#include "sim/SidebandMap.h"
#include "sim/Text.h"

namespace sim {

namespace {

// The decoder reads the trace of a window at its default base.
constexpr uint32_t WindowBase = DefaultWindowBase;
constexpr uint32_t SbControl = WindowBase + SbControlOffset;
constexpr uint32_t SbData = WindowBase + SbDataOffset;
constexpr uint32_t SbAddrExt = WindowBase + SbAddrExtOffset;
constexpr uint32_t SbAddrExt2 = WindowBase + SbAddrExt2Offset;
constexpr uint32_t LegacySbData = LegacyEnable | SbDataOffset;
constexpr uint32_t LegacySbControl = LegacyEnable | SbControlOffset;
static_assert(LegacySbData == 0x800000D4u && LegacySbControl == 0x800000D0u,
              "host bridge 0:0.0 through the legacy ports");

// Only whole 32-bit accesses can be part of a sideband message; a narrower access to the same
// register matches no pattern and ends up in Single.
bool IsMmio(const Access &a, Kind kind, uint32_t address) {
  return a.kind == kind && a.address == address && a.width == 4;
}

bool IsIo(const Access &a, Kind kind, uint32_t port, uint8_t width) {
  return a.kind == kind && a.address == port && a.width == width;
}

// The lower bound is tested first, because the unsigned subtraction would wrap for an address
// below the window.
bool InWindow(uint32_t address) {
  return address >= WindowBase && address - WindowBase < WindowSize;
}

// The upper bound takes in the last byte of SbAddrExt2, so narrow accesses anywhere in the four
// registers count too.
bool HostBridgeSidebandRegister(uint32_t address) {
  return address >= SbControl && address < SbAddrExt2 + 4;
}

// Splits a control word into opcode (bits 31:24), port (23:16) and low register byte (15:8). The
// byte is ORed into op.reg, so a caller with an extension must store it there first: extension
// 0x100 and control bits 23:8 of 0x0465 give port 0x04, register 0x165.
void SetControl(Op &op, uint32_t control) {
  op.opcode = static_cast<uint8_t>(control >> 24);
  op.port = static_cast<uint8_t>(control >> 16);
  op.reg |= (control >> 8) & 0xFF;
}

// A window sideband message starting at entry i: (SbAddrExt2 = 0), SbAddrExt,
// then SbControl + SbData read, or SbData + SbControl write.
bool MatchWindowMessage(const Trace &t, size_t i, Op &op) {
  size_t at = i;
  bool ext2 = false;
  // Only a zero written to SbAddrExt2 is folded in. After any other value the match fails here,
  // the write becomes an Unmatched operation, and the message is decoded from the next entry
  // without the ext2 mark.
  if (at < t.size() && IsMmio(t[at], Kind::MmioWrite, SbAddrExt2) && t[at].value == 0) {
    ext2 = true;
    ++at;
  }
  // Three entries must remain from `at`; a message cut off by the end of the trace is therefore
  // decoded entry by entry.
  if (at + 2 >= t.size() || !IsMmio(t[at], Kind::MmioWrite, SbAddrExt)) {
    return false;
  }
  const Access &second = t[at + 1];
  const Access &third = t[at + 2];
  // The order tells the direction. Writing SbControl sends the message, so a read has its data
  // afterwards, while a write must have SbData filled beforehand.
  if (IsMmio(second, Kind::MmioWrite, SbControl) && IsMmio(third, Kind::MmioRead, SbData)) {
    op.kind = OpKind::SidebandRead;
    op.reg = static_cast<uint32_t>(t[at].value);
    SetControl(op, static_cast<uint32_t>(second.value));
    op.value = third.value;
  } else if (IsMmio(second, Kind::MmioWrite, SbData) && IsMmio(third, Kind::MmioWrite, SbControl)) {
    op.kind = OpKind::SidebandWrite;
    op.reg = static_cast<uint32_t>(t[at].value);
    SetControl(op, static_cast<uint32_t>(third.value));
    op.value = second.value;
  } else {
    // A failed match leaves op untouched, which DecodeAt relies on when it hands the same op to
    // the next matcher.
    return false;
  }
  op.clearExt2 = ext2;
  op.address = SbControl;
  op.width = 4;
  // Three entries, or four when the SbAddrExt2 write was folded in.
  op.count = at + 3 - i;
  return true;
}

// The four port writes of a message sent over the legacy configuration ports.
bool MatchLegacyMessage(const Trace &t, size_t i, Op &op) {
  if (i + 3 >= t.size()) {
    return false;
  }
  // The two address writes must carry exactly these values; the data writes may carry anything,
  // being the message's data and then its control word.
  if (!IsIo(t[i], Kind::IoWrite, LegacyAddressPort, 4) || t[i].value != LegacySbData ||
      !IsIo(t[i + 1], Kind::IoWrite, LegacyDataPort, 4) ||
      !IsIo(t[i + 2], Kind::IoWrite, LegacyAddressPort, 4) || t[i + 2].value != LegacySbControl ||
      !IsIo(t[i + 3], Kind::IoWrite, LegacyDataPort, 4)) {
    return false;
  }
  op.kind = OpKind::SidebandWriteLegacy;
  // No extension is written on this path, so op.reg holds just the low eight bits of the register
  // number.
  SetControl(op, static_cast<uint32_t>(t[i + 3].value));
  op.value = t[i + 1].value;
  op.address = LegacyDataPort;
  op.width = 4;
  op.count = 4;
  return true;
}

// An address written to 0xCF8 followed by an access of the data ports.
bool MatchLegacyConfig(const Trace &t, size_t i, Op &op) {
  if (i + 1 >= t.size() || !IsIo(t[i], Kind::IoWrite, LegacyAddressPort, 4)) {
    return false;
  }
  const Access &data = t[i + 1];
  // Any of the four data ports will do, since a narrow access picks its byte lane through the port
  // number.
  const bool dataPort = data.address >= LegacyDataPort && data.address < LegacyDataPort + 4;
  if ((data.kind != Kind::IoRead && data.kind != Kind::IoWrite) || !dataPort) {
    return false;
  }
  const auto address = static_cast<uint32_t>(t[i].value);
  // Without the enable bit the address selects no configuration register, so both entries stay
  // plain port accesses.
  if ((address & LegacyEnable) == 0) {
    return false;
  }
  op.kind = data.kind == Kind::IoRead ? OpKind::LegacyPciRead : OpKind::LegacyPciWrite;
  op.bus = static_cast<uint8_t>(address >> 16);
  op.device = static_cast<uint8_t>((address >> 11) & 0x1F);
  op.function = static_cast<uint8_t>((address >> 8) & 0x7);
  // The address gives the aligned dword and the port gives the byte within it: 0x8000F844 followed
  // by an access at 0xCFE is 0:31.0 offset 0x44 + 2 = 0x46.
  op.offset = static_cast<uint16_t>((address & 0xFC) + (data.address - LegacyDataPort));
  op.address = address;
  op.width = data.width;
  op.value = data.value;
  op.count = 2;
  return true;
}

// The fallback for an entry that starts no longer pattern. It builds a fresh Op, so it has to set
// `first` itself.
Op Single(const Trace &t, size_t i) {
  const Access &a = t[i];
  Op op;
  op.first = i;
  op.count = 1;
  op.address = a.address;
  op.width = a.width;
  op.value = a.value;
  switch (a.kind) {
    case Kind::MmioRead:
    case Kind::MmioWrite: {
      const bool read = a.kind == Kind::MmioRead;
      // Tested before InWindow, because these registers lie inside the window and would otherwise
      // be shown as ordinary PCI accesses.
      if (HostBridgeSidebandRegister(a.address)) {
        op.kind = OpKind::Unmatched;
        op.offset = static_cast<uint16_t>(a.address - WindowBase);  // 0:0.0 +0xD0 to +0xDC
      } else if (InWindow(a.address)) {
        op.kind = read ? OpKind::PciRead : OpKind::PciWrite;
        // The window offset holds the bus from bit 20, device in 19:15, function in 14:12 and
        // register in 11:0, so 0xF8044 is 0:31.0+0x44.
        const uint32_t w = a.address - WindowBase;
        op.bus = static_cast<uint8_t>(w >> 20);
        op.device = static_cast<uint8_t>((w >> 15) & 0x1F);
        op.function = static_cast<uint8_t>((w >> 12) & 0x7);
        op.offset = static_cast<uint16_t>(w & 0xFFF);
      } else {
        op.kind = read ? OpKind::MmioRead : OpKind::MmioWrite;
      }
      break;
    }
    case Kind::IoRead:
      op.kind = OpKind::IoRead;
      break;
    case Kind::IoWrite:
      op.kind = OpKind::IoWrite;
      break;
    case Kind::MsrRead:
      op.kind = OpKind::MsrRead;
      break;
    case Kind::MsrWrite:
      op.kind = OpKind::MsrWrite;
      break;
    case Kind::InterruptsOff:
      op.kind = OpKind::InterruptsOff;
      break;
    case Kind::InterruptsOn:
      op.kind = OpKind::InterruptsOn;
      break;
    case Kind::IdtRead:
      op.kind = OpKind::IdtRead;
      break;
    case Kind::PeiCall:
      op.kind = OpKind::PeiCall;
      break;
    case Kind::StepEnter:
      op.kind = OpKind::StepEnter;
      break;
  }
  return op;
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off, so callers append names and other strings of open length
// with + instead of passing them through here.
std::string Format(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A value as many hex digits as its width has nibbles.
std::string Value(uint64_t value, unsigned width) {
  // Width 1 gives two digits and width 8 gives sixteen; an entry with no width is shown with
  // eight.
  return Hex(value, width == 0 ? 8 : static_cast<int>(width * 2));
}

std::string Direction(bool read, uint64_t value, unsigned width) {
  return std::string(read ? " -> " : " <- ") + Value(value, width);
}

std::string PeiLine(const Access &a) {
  const std::string result = " -> " + StatusText(a.status);
  switch (a.service) {
    case Service::InstallPpi:
      return "pei InstallPpi " + GuidName(a.guid) + Format(" flags 0x%08X", a.result) + result;
    case Service::LocatePpi:
      return "pei LocatePpi " + GuidName(a.guid) + Format(" instance %u", a.arg0) + result;
    case Service::GetHobList:
      // The list address is shown only when the call succeeded.
      return "pei GetHobList" + result +
             (a.status == 0 ? Format(" 0x%08X", a.result) : std::string());
    case Service::CreateHob:
      return Format("pei CreateHob type 0x%04X len 0x%02X", a.arg0, a.arg1) + result;
    case Service::GetVariable:
      return "pei GetVariable " + a.text + " " + GuidName(a.guid) + Format(" size %u", a.arg0) +
             result + Format(" size %u", a.arg1);
    case Service::NextVariableName:
      return "pei NextVariableName" + result;
    case Service::Unexpected:
      return "pei " + a.text + " (not to be called)" + result;
    case Service::None:
      break;
  }
  // Reached for Service::None and for a value outside the enum.
  return "pei ?" + result;
}

std::string PciTarget(const Op &op) {
  return Format("%u:%u.%u+0x%02X/%u", op.bus, op.device, op.function, op.offset, op.width * 8);
}

// " opcode 0xNN" when the message does not use its port's opcode.
std::string OpcodeNote(const Op &op, bool read) {
  const SidebandPort *p = FindSidebandPort(op.port);
  // A port the table does not know has its opcode shown, and so does opcode 0, even where the
  // table's own entry is 0.
  if (p != nullptr && op.opcode == (read ? p->readOpcode : p->writeOpcode) && op.opcode != 0) {
    return "";
  }
  return Format(" opcode 0x%02X", op.opcode);
}

std::string Flags(const Op &op, const Trace &trace) {
  uint8_t flags = 0;
  // Flags of all the entries folded into the operation are combined, so one flagged register
  // access marks the whole message's line.
  for (size_t i = op.first; i < op.first + op.count && i < trace.size(); ++i) {
    flags |= trace[i].flags;
  }
  return FlagsText(flags);
}

std::string Body(const Op &op, const Trace &trace) {
  switch (op.kind) {
    case OpKind::SidebandRead:
    case OpKind::SidebandWrite:
    case OpKind::SidebandWriteLegacy: {
      // Both kinds of write, window and legacy, are later checked against the port's write opcode.
      const bool read = op.kind == OpKind::SidebandRead;
      const char *verb = read                               ? "read"
                         : op.kind == OpKind::SidebandWrite ? "write"
                                                            : "write-legacy";
      return Format("sb %s %02X:0x%02X", verb, op.port, op.reg) + Direction(read, op.value, 4) +
             OpcodeNote(op, read) + (op.clearExt2 ? " ext2" : "");
    }
    case OpKind::PciRead:
    case OpKind::PciWrite:
      return std::string(op.kind == OpKind::PciRead ? "pci read " : "pci write ") + PciTarget(op) +
             Direction(op.kind == OpKind::PciRead, op.value, op.width);
    case OpKind::LegacyPciRead:
    case OpKind::LegacyPciWrite:
      return std::string(op.kind == OpKind::LegacyPciRead ? "cf8 read " : "cf8 write ") +
             PciTarget(op) + Direction(op.kind == OpKind::LegacyPciRead, op.value, op.width);
    case OpKind::MmioRead:
    case OpKind::MmioWrite:
    case OpKind::Unmatched: {
      // Unmatched does not say whether it was a read or a write, so the direction comes from the
      // trace entry itself.
      const bool read = trace[op.first].kind == Kind::MmioRead;
      return std::string(op.kind == OpKind::Unmatched ? "unmatched " : "") +
             Format("mmio %s 0x%08X/%u", read ? "read" : "write", op.address, op.width * 8) +
             Direction(read, op.value, op.width);
    }
    case OpKind::IoRead:
    case OpKind::IoWrite: {
      const bool read = op.kind == OpKind::IoRead;
      return Format("io %s 0x%02X/%u", read ? "read" : "write", op.address, op.width * 8) +
             Direction(read, op.value, op.width);
    }
    case OpKind::MsrRead:
    case OpKind::MsrWrite: {
      const bool read = op.kind == OpKind::MsrRead;
      return Format("msr %s 0x%X", read ? "read" : "write", op.address) +
             Direction(read, op.value, 8);
    }
    case OpKind::InterruptsOff:
      // For this kind, the value tells whether interrupts were enabled before.
      return op.value ? "cpu interrupts off (were on)" : "cpu interrupts off (were off)";
    case OpKind::InterruptsOn:
      return "cpu interrupts on";
    case OpKind::IdtRead:
      return "cpu idt read -> " + Value(op.value, 4);
    case OpKind::PeiCall:
      return PeiLine(trace[op.first]);
    case OpKind::StepEnter:
      return std::string("step ") + StepName(op.address);
  }
  return "?";
}

}  // namespace

Op DecodeAt(const Trace &trace, size_t i) {
  Op op;
  op.first = i;
  // The order matters: a legacy sideband message begins with an address and data pair that
  // MatchLegacyConfig would accept by itself, splitting the message into two PCI writes.
  if (!MatchWindowMessage(trace, i, op) && !MatchLegacyMessage(trace, i, op) &&
      !MatchLegacyConfig(trace, i, op)) {
    op = Single(trace, i);
  }
  return op;
}

std::vector<Op> Decode(const Trace &trace) {
  std::vector<Op> ops;
  for (size_t i = 0; i < trace.size();) {
    ops.push_back(DecodeAt(trace, i));
    // Every operation spans at least one entry, so the loop advances and no entry is skipped or
    // decoded twice.
    i += ops.back().count;
  }
  return ops;
}

// The trace must be the one op was decoded from, because flags, PEI call details and the MMIO
// direction are looked up in it again.
std::string OpLine(const Op &op, const Trace &trace) {
  if (op.first >= trace.size()) {
    return "?";
  }
  return Body(op, trace) + Flags(op, trace);
}

std::vector<std::string> OpLines(const Trace &trace) {
  std::vector<std::string> lines;
  for (const Op &op : Decode(trace)) {
    lines.push_back(OpLine(op, trace));
  }
  return lines;
}

unsigned RevisionOrdinalOf(uint64_t revisionId) {
  // Bits 1:0 do not affect the ordinal, and anything above bit 7 is ignored.
  const unsigned r = static_cast<unsigned>(revisionId) & 0xFC;
  // Bit 6 set marks an ID that is not recognised.
  if (r & 0x40) {
    return 32;
  }
  // Bits 5:4 count eights, bit 7 adds four and bits 3:2 add the rest. 0x20 gives 8 * 2 = 16, and
  // 0xB4 gives 24 + 4 + 1 = 29; the largest sum is 24 + 4 + 3 = 31, so 32 stays free for the
  // unrecognised case.
  return 8 * ((r >> 4) & 3) + 4 * ((r >> 7) & 1) + ((r >> 2) & 3);
}

}  // namespace sim
