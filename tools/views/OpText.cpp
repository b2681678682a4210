// The one-line meaning of each operation of a decoded trace, and raw trace
// entries as lines.
#include "tools/views/OpText.h"

#include <cstdio>
#include <map>

#include "sim/Decode.h"
#include "sim/Devices.h"
#include "sim/Foundation.h"
#include "sim/Layout.h"
#include "sim/SidebandMap.h"
#include "tools/views/Wording.h"

namespace views {
namespace {

// Turns trace operations and raw entries into single lines of text. DescribeOp first lets the
// context learn from the operation, then joins what happened, from OperationText, with what the
// value means, from FieldNote. The context is the only state carried from one operation to the
// next, so lines depend on operations being described in trace order. RawEntry needs no context
// and shares PeiLine with the decoded view, so a service call reads the same in both.
constexpr const char *Arrow = " \u2190 ";  // written
constexpr const char *Yield = " \u2192 ";  // read
constexpr const char *Dot = " \u00b7 ";

// Two hexadecimal digits per byte of width, so a 2-byte access shows four. An operation without a
// width gets eight.
std::string Value(const sim::Op &op) {
  return Hex(op.value, op.width ? op.width * 2 : 8);
}

std::string ServiceName(const sim::Access &a) {
  switch (a.service) {
    case sim::Service::InstallPpi:
      return "InstallPpi";
    case sim::Service::LocatePpi:
      return "LocatePpi";
    case sim::Service::GetHobList:
      return "GetHobList";
    case sim::Service::CreateHob:
      return "CreateHob";
    case sim::Service::GetVariable:
      return "GetVariable";
    case sim::Service::NextVariableName:
      return "NextVariableName";
    case sim::Service::Unexpected:
      // A call outside the named services shows its recorded text or, without one, the slot number
      // held in `address`.
      return a.text.empty() ? "member " + std::to_string(a.address) : a.text;
    default:
      return "?";
  }
}

// The same fields mean different things per service: `result` holds the flags for InstallPpi but
// the HOB address for CreateHob, and `arg0` is an instance, a HOB type or a size. A service
// without a case here, such as NextVariableName, shows only its name and status.
std::string PeiLine(const sim::Access &a) {
  std::string line = "PEI " + ServiceName(a);
  switch (a.service) {
    case sim::Service::InstallPpi:
      line += "(flags " + Hex(a.result, 8) + ", " + GuidName(a.guid) + ")";
      break;
    case sim::Service::LocatePpi:
      line += "(" + GuidName(a.guid) + ", instance " + std::to_string(a.arg0) + ")";
      break;
    case sim::Service::GetHobList:
      line += "()";
      break;
    case sim::Service::CreateHob:
      line += "(type " + Hex(a.arg0, 4) + ", length " + Hex(a.arg1, 2) + ")";
      // In a 32-bit EFI status the top bit marks an error, so the HOB address is shown only when
      // the call succeeded: 0x00000000 shows it, 0x80000009 does not.
      if (!(a.status & 0x80000000u)) {
        line += Yield + std::string("HOB at ") + Hex(a.result, 8);
      }
      break;
    case sim::Service::GetVariable:
      // The first size is the one in `arg0`, the size after the arrow the one in `arg1`.
      line += "(\"" + a.text + "\", " + GuidName(a.guid) + ", size " + std::to_string(a.arg0) +
              ")" + Yield + "size " + std::to_string(a.arg1);
      if (!a.data.empty()) {
        line += ", data " + sim::BytesText(a.data);
      }
      break;
    case sim::Service::Unexpected:
      line += " (a member the module must not call)";
      break;
    default:
      break;
  }
  return line + Dot + StatusName(a.status);
}

}  // namespace

// The table is indexed by the enum value, so its order must follow sim::Kind. The assertion
// catches a missing or extra name, but not two that are swapped. Saved boots hold these names, so
// renaming one makes older files unreadable.
const char *KindName(sim::Kind kind) {
  constexpr const char *kinds[] = {"MmioRead", "MmioWrite", "IoRead",        "IoWrite",
                                   "MsrRead",  "MsrWrite",  "InterruptsOff", "InterruptsOn",
                                   "IdtRead",  "PeiCall",   "StepEnter"};
  static_assert(sizeof kinds / sizeof kinds[0] == static_cast<size_t>(sim::Kind::StepEnter) + 1,
                "one name per entry kind");
  const auto i = static_cast<size_t>(kind);
  // A value beyond the table gives "?" instead of reading past its end.
  return i < sizeof kinds / sizeof kinds[0] ? kinds[i] : "?";
}

std::string RawEntry(const sim::Access &a) {
  std::string line = KindName(a.kind);
  switch (a.kind) {
    case sim::Kind::PeiCall:
      line += " " + PeiLine(a) + " [slot " + std::to_string(a.address) + "]";
      break;
    case sim::Kind::StepEnter:
      // For a step entry, `address` holds the step number, not an address.
      line += std::string(" ") + sim::StepName(a.address);
      break;
    case sim::Kind::InterruptsOff:
    case sim::Kind::InterruptsOn:
    case sim::Kind::IdtRead:
      line += " " + Hex(a.value);
      break;
    default:
      // Accesses with an address show the width in bytes and pad the value to match: width 4 gives
      // "/4" and eight digits.
      line +=
          "/" + std::to_string(a.width) + " " + Hex(a.address) + " " + Hex(a.value, a.width * 2);
      break;
  }
  if (a.flags) {
    line += " flags " + Hex(a.flags, 2);
  }
  return line;
}

std::string FlagNames(const sim::Op &op, const sim::Trace &trace) {
  uint8_t flags = 0;
  // Gathers the flags of all entries the operation covers, so one flagged entry in the middle is
  // enough. The second bound stops at the end of the trace.
  for (size_t i = op.first; i < op.first + op.count && i < trace.size(); ++i) {
    flags |= trace[i].flags;
  }
  std::string names;
  const std::pair<uint8_t, const char *> all[] = {{sim::FlagUnclaimed, "unclaimed"},
                                                  {sim::FlagWindowClosed, "window closed"},
                                                  {sim::FlagForbidden, "forbidden service"},
                                                  {sim::FlagFault, "injected fault"}};
  // Names come in table order, each at most once, however often a flag was set: unclaimed and
  // injected fault together give "unclaimed, injected fault".
  for (const auto &[bit, name] : all) {
    if (flags & bit) {
      names += names.empty() ? name : std::string(", ") + name;
    }
  }
  return names;
}

namespace {

// A field of `value` in decimal, named by its bits: "bit 26 = 0", "bits 25:24 = 3".
std::string Field(uint64_t mask, uint64_t value) {
  unsigned shift = 0;
  // Finds the lowest set bit of the mask. The limit of 63 ends the search for an empty mask, since
  // shifting a 64-bit value by 64 is undefined.
  while (shift < 63 && !((mask >> shift) & 1)) {
    ++shift;
  }
  // With mask 0x03000000 the shift is 24, so a value of 0x02000000 gives "bits 25:24 = 2".
  return BitRuns(mask) + " = " + std::to_string((value & mask) >> shift);
}

// What the value of a register the module tests means, when there is
// something to say: "selector 3", "ordinal 16", "absent".
std::string FieldNote(const sim::Op &op, const DecodeContext &context) {
  using K = sim::OpKind;
  const uint64_t v = op.value;
  // Reads and writes share the cases below. Most notes tell a state the hardware reported, so they
  // are kept to reads.
  const bool read = op.kind == K::SidebandRead || op.kind == K::PciRead ||
                    op.kind == K::LegacyPciRead || op.kind == K::MmioRead;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
      if (read && op.port == sim::StrapPort && op.reg == sim::StrapRegister) {
        // Subtracting 1 turns the number of selectors into a bit mask, which works only while that
        // number is a power of two.
        return "selector " +
               std::to_string((v >> sim::StrapSelectorShift) & (sim::StrapSelectors - 1));
      }
      if (read && op.port == sim::StrapPort && op.reg == sim::StrapCompareRegister) {
        return BitRuns(sim::StrapCompareMask) + " = " + Hex(v & sim::StrapCompareMask, 2);
      }
      if (read && op.port == sim::PunitPort && op.reg == sim::PunitAckRegister) {
        const std::string bit = BitRuns(sim::PunitAckBit);
        return (v & sim::PunitAckBit) ? "acknowledged (" + bit + " = 1)"
                                      : "not yet acknowledged (" + bit + " = 0)";
      }
      if (read && op.port == sim::PunitPort && op.reg == sim::PunitGateRegister) {
        return Field(sim::PunitGateClosed, v) + ", " + Field(sim::PunitHandshakeBits, v);
      }
      // Compares everything above the low four bits and shows those four as the level: 0x000D5103
      // gives "profile 8, level 3". Any other value written there gets no note.
      if (!read && op.port == sim::PunitPort && op.reg == sim::PunitProfileRegister &&
          (v & ~0xFull) == 0x000D5100) {
        return "profile 8, level " + std::to_string(v & 0xF);
      }
      return "";
    case K::PciRead:
    case K::PciWrite:
    case K::LegacyPciRead:
    case K::LegacyPciWrite:
      if (op.bus == 0 && op.device == sim::PmcBridgeDevice && op.function == 0 && read) {
        if (op.offset == sim::RevisionIdOffset) {
          return "ordinal " + std::to_string(sim::RevisionOrdinalOf(v)) + ", " +
                 Field(sim::RevisionVariantBits, v);
        }
        if (op.offset == sim::PmcBaseOffset) {
          return "PMC base " + Hex(v & sim::PmcBlock::BaseMask, 8);
        }
        if (op.offset == sim::AcpiBaseOffset) {
          // The port comes from the context, not from `v`. DescribeOp has already let the context
          // learn from this very read, so the port is known by now.
          return "PM timer at " + Hex(context.timerPort, 3);
        }
      }
      // The one PCI note given for writes as well as reads.
      if (op.bus == 0 && op.device == sim::IgdDevice && op.function == 0 && op.offset == 0x50) {
        return "bit 1 = " + std::to_string((v >> 1) & 1);
      }
      // Offset 0 holds the vendor ID, and a configuration read that no device answers returns all
      // ones. The 4-byte form below tests the same for vendor and device ID together.
      if (read && op.offset == 0x00 && op.width == 2 && v == 0xFFFF) {
        return "absent";
      }
      if (read && op.offset == 0x00 && op.width == 4 && v == 0xFFFFFFFF) {
        return "absent";
      }
      // The word at 0x0A holds the subclass in its low byte and the base class in its high byte:
      // 0x0604 is class 06, subclass 04.
      if (read && op.offset == 0x0A && v == 0x0604) {
        return "PCI-to-PCI bridge";
      }
      if (read && op.offset == 0x0A && v == 0x0300) {
        return "VGA-compatible controller";
      }
      return "";
    case K::MmioRead:
      // A base of 0 means that the trace has not told it yet; without this test, low addresses
      // could be taken for the command register.
      if (context.pmcBase != 0 && op.address == context.pmcBase + sim::PmcBlock::CommandRegister &&
          op.width == 4) {
        return Field(sim::PmcBlock::Busy, v) + ", " + Field(sim::PmcBlock::Running, v);
      }
      return "";
    default:
      return "";
  }
}

// "sb:0x04:0x104 (power unit) profile", "pci:0:31.0+0x08/8 (PMC bridge) revision ID".
std::string Target(const sim::Op &op, const DecodeContext &context, bool withWidth) {
  const RegisterLabel label = LabelOfOp(op, context);
  std::string text = label.id;
  if (withWidth) {
    // Shown in bits, unlike RawEntry, which shows bytes: a 1-byte access gives "/8".
    text += "/" + std::to_string(op.width * 8);
  }
  if (!label.role.empty()) {
    text += " (" + label.role + ")";
  }
  if (!label.name.empty()) {
    text += " " + label.name;
  }
  return text;
}

std::string OperationText(const sim::Op &op, const sim::Trace &trace,
                          const DecodeContext &context) {
  using K = sim::OpKind;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
    case K::SidebandWriteLegacy: {
      const bool write = op.kind != K::SidebandRead;
      std::string line = Target(op, context, false) + (write ? Arrow : Yield) + Hex(op.value, 8);
      if (op.kind == K::SidebandWriteLegacy) {
        line += " (over 0xCF8/0xCFC)";
      }
      if (op.clearExt2) {
        line += " (SbAddrExt2 cleared)";
      }
      return line;
    }
    case K::PciRead:
    case K::PciWrite:
    case K::LegacyPciRead:
    case K::LegacyPciWrite: {
      const bool write = op.kind == K::PciWrite || op.kind == K::LegacyPciWrite;
      const bool legacy = op.kind == K::LegacyPciRead || op.kind == K::LegacyPciWrite;
      std::string line = Target(op, context, true) + (write ? Arrow : Yield) + Value(op);
      return legacy ? line + " (legacy 0xCF8/0xCFC)" : line;
    }
    case K::MmioRead:
    case K::MmioWrite: {
      std::string line =
          Target(op, context, true) + (op.kind == K::MmioWrite ? Arrow : Yield) + Value(op);
      // rfind with position 0 tests for a prefix. A label that already is a plain "mmio:" address
      // does not get the address a second time.
      if (LabelOfOp(op, context).id.rfind("mmio:", 0) != 0) {
        line += " (mmio " + Hex(op.address, 8) + ")";
      }
      return line;
    }
    case K::IoRead:
    case K::IoWrite:
      return Target(op, context, true) + (op.kind == K::IoWrite ? Arrow : Yield) + Value(op);
    case K::MsrRead:
    case K::MsrWrite:
      return Target(op, context, false) + (op.kind == K::MsrWrite ? Arrow : Yield) +
             Hex(op.value, 16);
    case K::InterruptsOff:
      return std::string("cli (interrupts were ") + (op.value ? "on" : "off") + ")";
    case K::InterruptsOn:
      return "sti";
    case K::IdtRead:
      return "sidt" + std::string(Yield) + Hex(op.value, 8) + " (services pointer below it)";
    case K::PeiCall:
      return op.first < trace.size() ? PeiLine(trace[op.first]) : "PEI ?";
    case K::StepEnter:
      return std::string("step ") + sim::StepName(op.address);
    case K::Unmatched: {
      // The operation kind does not tell a read from a write here, so the direction and value come
      // from the raw entry. If `first` lies outside the trace, the line shows a read of 0.
      const sim::Access *a = op.first < trace.size() ? &trace[op.first] : nullptr;
      const bool write = a != nullptr && a->kind == sim::Kind::MmioWrite;
      std::string line =
          Target(op, context, true) + (write ? Arrow : Yield) + Hex(a != nullptr ? a->value : 0, 8);
      return line + " (host-bridge message register, not part of a whole message)";
    }
  }
  // The switch has no default, so a compiler that warns about switches can name a kind left out.
  // Only such a value gets here.
  return "?";
}

}  // namespace

std::string DescribeOp(const sim::Op &op, const sim::Trace &trace, DecodeContext &context) {
  // Must come before the two calls below, which use what this operation teaches, such as the timer
  // port in the note on the ACPI base.
  context.Learn(op);
  const std::string text = OperationText(op, trace, context);
  const std::string note = FieldNote(op, context);
  return note.empty() ? text : text + " \u2014 " + note;
}

}  // namespace views
