// Names for what the module touches, and the one-line meaning of each
// operation of a decoded trace.
#include "Describe.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "Foundation.h"
#include "Layout.h"
#include "RegisterFilter.h"

namespace views {
namespace {

// The three separators are plain C strings, so two of them, or one and a literal, cannot be joined
// with +. One operand has to be a std::string first, which is why some lines below wrap a piece
// explicitly.
constexpr const char *Arrow = " \u2190 ";  // written
constexpr const char *Yield = " \u2192 ";  // read
constexpr const char *Dot = " \u00b7 ";

// A run of sideband registers on one port that share a name. Both ends are inclusive, so a single
// register has first equal to last.
struct RegisterName {
  uint8_t port;
  uint32_t first;
  uint32_t last;
  const char *name;
};

// Searched from the top with the first match winning. The ranges do not overlap now, so order is
// free; a new range that covers an existing register must come after the narrower row.
constexpr RegisterName SidebandRegisterNames[] = {
    {0x00, 0x21, 0x21, "default (bits 31, 8)"},
    {0x02, 0x03, 0x03, "default (bits 20, 16, 10, 5, 4)"},
    {0x02, 0x04, 0x04, "default (bits 18, 4)"},
    {0x03, 0x0B, 0x0B, "default (bit 29 cleared)"},
    {0x03, 0x27, 0x27, "configuration window base"},
    {0x04, 0x04, 0x04, "revision setting"},
    {0x04, 0x05, 0x05, "acknowledge (request bits 1:0, ack bit 8)"},
    {0x04, 0x06, 0x06, "graphics bit 7, bit 4"},
    {0x04, 0x07, 0x07, "0x000A0100 + PunitReg07Low"},
    {0x04, 0x08, 0x09, "default"},
    {0x04, 0x0A, 0x0A, "revision setting"},
    {0x04, 0x1D, 0x1D, "configured command (bit 0)"},
    {0x04, 0x36, 0x36, "legacy VGA bits 1:0"},
    {0x04, 0x39, 0x39, "PMC gate (bit 26), handshake (bits 25:24)"},
    {0x04, 0x3A, 0x3A, "closing change (bit 4 clear, 7 and 3:0 set)"},
    {0x04, 0xD2, 0xD2, "table value by revision"},
    {0x04, 0xD5, 0xD5, "default (bits 30, 27:24)"},
    {0x04, 0x104, 0x104, "profile"},
    {0x04, 0x105, 0x10E, "profile-8 table"},
    {0x04, 0x130, 0x130, "table (bit 1)"},
    {0x04, 0x131, 0x134, "table"},
    {0x04, 0x142, 0x142, "clock-strap value"},
    {0x04, 0x148, 0x148, "subsystem IDs"},
    {0x04, 0x155, 0x156, "revision setting"},
    {0x04, 0x165, 0x165, "bit 0"},
    {0x04, 0x166, 0x166, "revision-variant bits 2:1"},
    {0x14, 0x08, 0x08, "clock strap (selector bits 4:2)"},
    {0x14, 0x54, 0x54, "strap compare (bits 5:0)"},
    {0x1B, 0x04, 0x04, "setting (bits 3:0 clear, 0xAA00 set)"},
    {0x1C, 0xFC, 0xFC, "status (read and discarded)"},
};

struct OffsetName {
  uint16_t offset;
  uint8_t width;  // 0: any
  const char *name;
};

// Row order matters where an offset appears more than once: the row with width 0 matches every
// access size, so it must follow the rows for particular widths. Offsets match only at their exact
// start, and a 4-byte read at 0x08 gets no name because that row asks for width 1.
constexpr OffsetName PciOffsetNames[] = {
    {0x00, 2, "vendor ID"},       {0x00, 4, "ID word"},       {0x00, 0, "vendor ID"},
    {0x04, 0, "command"},         {0x08, 1, "revision ID"},   {0x0A, 0, "class code"},
    {0x0E, 0, "header type"},     {0x10, 0, "BAR0"},          {0x14, 0, "BAR1"},
    {0x18, 4, "bus numbers"},     {0x18, 1, "primary bus"},   {0x19, 0, "secondary bus"},
    {0x1A, 0, "subordinate bus"}, {0x2C, 0, "subsystem IDs"},
};

std::string PortName(uint8_t port) {
  switch (port) {
    case 0x04:
      return "power unit (0x04)";
    case 0x14:
      return "straps (0x14)";
    default:
      return "port " + Hex(port, 2);
  }
}

// Returns null when no row covers the register; callers then print the number alone.
const char *SidebandRegisterName(uint8_t port, uint32_t reg) {
  for (const RegisterName &r : SidebandRegisterNames) {
    if (r.port == port && reg >= r.first && reg <= r.last) {
      return r.name;
    }
  }
  return nullptr;
}

// Only functions on bus 0 are named, since bus numbers behind a bridge are assigned by software
// and say nothing fixed about the device. An empty result means no name, and callers leave the
// parentheses out.
std::string DeviceName(uint8_t bus, uint8_t device, uint8_t function) {
  if (bus != 0) {
    return "";
  }
  switch (device) {
    case 0:
      return function == 0 ? "host bridge" : "";
    case 2:
      return function == 0 ? "graphics" : "";
    case 24:
      return function >= 1 ? "serial-IO " + std::to_string(function) : "";
    case 28:
      return function <= 3 ? "root port " + std::to_string(function) : "";
    case 31:
      return function == 0 ? "PMC bridge" : "";
    default:
      return "";
  }
}

// Device-specific names are tried before the generic header offsets. They ignore the access width,
// while the generic table may depend on it.
std::string PciRegisterName(const sim::Op &op) {
  if (op.bus == 0 && op.device == 0 && op.function == 0) {
    switch (op.offset) {
      case 0xD0:
        return "SbControl";
      case 0xD4:
        return "SbData";
      case 0xD8:
        return "SbAddrExt";
      case 0xDC:
        return "SbAddrExt2";
      case 0x10C:
        return "bit 18 cleared";
      default:
        break;
    }
  }
  if (op.bus == 0 && op.device == 2 && op.function == 0 && op.offset == 0x50) {
    return "legacy VGA decode (bit 1)";
  }
  if (op.bus == 0 && op.device == 31 && op.function == 0) {
    if (op.offset == 0x40) {
      return "ACPI base";
    }
    if (op.offset == 0x44) {
      return "PMC base";
    }
  }
  for (const OffsetName &n : PciOffsetNames) {
    if (n.offset == op.offset && (n.width == 0 || n.width == op.width)) {
      return n.name;
    }
  }
  return "";
}

// Builds the address part shared by decoded lines and snapshot names. For 0:31.0 at offset 0x44 it
// gives "pci 0:31.0 (PMC bridge) +", the offset, then "PMC base"; each name is dropped when empty.
std::string PciAddressText(const sim::Op &op) {
  std::string text = "pci " + std::to_string(op.bus) + ":" + std::to_string(op.device) + "." +
                     std::to_string(op.function);
  const std::string device = DeviceName(op.bus, op.device, op.function);
  if (!device.empty()) {
    text += " (" + device + ")";
  }
  text += " +" + Hex(op.offset, 2);
  const std::string reg = PciRegisterName(op);
  if (!reg.empty()) {
    text += " " + reg;
  }
  return text;
}

std::string MmioName(uint32_t address, const DecodeContext &context) {
  if (address >= 0xFED85000 && address < 0xFED85440) {
    // Clearing the low ten bits gives the group's start, and each pad takes eight bytes. Address
    // 0xFED8540C falls in group 0xFED85400 at offset 12, which is pad 1, and since 12 % 8 is 4 it
    // is the second word.
    const uint32_t group = address & ~0x3FFu;
    const uint32_t offset = address - group;
    std::string name = "GPIO group " + Hex(group, 8) + " pad " + std::to_string(offset / 8);
    return (offset % 8) ? name + " (second word)" : name;
  }
  // A zero base means the base is not known yet. Without that test the low addresses 0x34 and 0xEC
  // would be named as PMC registers.
  if (context.pmcBase != 0 && address == context.pmcBase + 0x34) {
    return "PMC function disable";
  }
  if (context.pmcBase != 0 && address == context.pmcBase + 0xEC) {
    return "PMC command";
  }
  // The mask ignores bits 19:16, which carry the function number: 0xFE930804 gives function 3.
  // Function 0 and functions 8 to 15 stay unnamed.
  if ((address & 0xFFF0FFFF) == 0xFE900804) {
    const uint32_t function = (address >> 16) & 0xF;
    if (function >= 1 && function <= 7) {
      return "serial-IO " + std::to_string(function) + " BAR0 +0x804";
    }
  }
  return "";
}

std::string IoName(uint32_t port, const DecodeContext &context) {
  switch (port) {
    case 0x72:
      return "CMOS index";
    case 0x73:
      return "CMOS data";
    case 0xCF8:
      return "configuration address";
    case 0xCFC:
      return "configuration data";
    default:
      break;
  }
  // Port 0x408 is named as the timer whatever the context says; the context adds the port worked
  // out from the trace's own read of the ACPI base.
  if (port == 0x408 || port == context.timerPort) {
    return "PM timer";
  }
  return "";
}

std::string WithName(const std::string &text, const std::string &name) {
  return name.empty() ? text : text + " (" + name + ")";
}

// Prints two hex digits per byte, so a 2-byte value shows four digits with its leading zeros. A
// width of 0 falls back to eight digits.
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
      // The recorded text is preferred; without it the member is identified by its number, which
      // these entries keep in the address field.
      return a.text.empty() ? "member " + std::to_string(a.address) : a.text;
    default:
      return "?";
  }
}

// The argument fields of an entry mean different things for each service: InstallPpi has its flags
// in result, CreateHob has its HOB address there, and GetVariable has sizes in arg0 and arg1. A
// new service needs its own case, or only its name and status are printed.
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
      // Bit 31 marks an error status, so a failed call shows no HOB address.
      if (!(a.status & 0x80000000u)) {
        line += Yield + std::string("HOB at ") + Hex(a.result, 8);
      }
      break;
    case sim::Service::GetVariable:
      line += "(\"" + a.text + "\", " + GuidName(a.guid) + ", size " + std::to_string(a.arg0) +
              ")" + Yield + "size " + std::to_string(a.arg1);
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

// Keys that begin with "msr" hold 64-bit registers and get sixteen digits; all others get eight.
// The rfind with position 0 tests the start of the key only.
std::string RegisterText(const std::string &name, uint64_t value) {
  return Hex(value, name.rfind("msr", 0) == 0 ? 16 : 8);
}

// Turns a snapshot key into readable text with the same naming helpers the trace lines use, so a
// register reads alike in both views. Keys that SnapshotRegister does not place in a unit are
// matched by prefix, and an unrecognised key comes back unchanged.
std::string SnapshotRegisterName(const std::string &name) {
  const RegisterAddress r = SnapshotRegister(name);
  switch (r.unit) {
    case RegisterAddress::Unit::Sideband: {
      const char *known = SidebandRegisterName(r.port, r.reg);
      return PortName(r.port) + Dot + "reg " + Hex(r.reg, 2) +
             (known ? std::string(" ") + known : "");
    }
    case RegisterAddress::Unit::Pci: {
      // A made-up operation lets the PCI naming helpers work on a snapshot key. Its width of 4
      // also picks the table rows: offset 0x00 becomes "ID word" and 0x18 "bus numbers".
      sim::Op op;
      op.bus = r.bus;
      op.device = r.device;
      op.function = r.function;
      op.offset = r.offset;
      op.width = 4;
      if (r.bar) {
        // The shift binds tighter than the OR, so function 3 gives 0xFE900804 | 0x30000 =
        // 0xFE930804. A function that MmioName does not know leaves the key as the name.
        const std::string bar = MmioName(0xFE900804u | uint32_t{r.function} << 16, {});
        return bar.empty() ? name : bar;
      }
      if (r.below.empty()) {
        return PciAddressText(op);
      }
      std::string path = "pci " + std::to_string(r.bus) + ":" + std::to_string(r.device) + "." +
                         std::to_string(r.function);
      // Each pair adds one more device.function hop, giving a path such as "pci 0:28.0/0.0" that
      // does not depend on the bus numbers assigned below the first device.
      for (const auto &[device, function] : r.below) {
        path += "/" + std::to_string(device) + "." + std::to_string(function);
      }
      const std::string reg = PciRegisterName(op);
      return path + " +" + Hex(r.offset, 2) + (reg.empty() ? "" : " " + reg);
    }
    case RegisterAddress::Unit::Msr:
      return "msr " + Hex(r.msr, 3) + (r.msr == 0x610 ? " (package power limit)" : "");
    case RegisterAddress::Unit::Other:
      break;
  }
  if (name.rfind("mmio ", 0) == 0) {
    // The 5 skips "mmio ", and the rest is read as hexadecimal. Text with no hex digits would
    // parse as 0.
    const uint32_t address = static_cast<uint32_t>(std::strtoul(name.c_str() + 5, nullptr, 16));
    return WithName("mmio " + Hex(address, 8), MmioName(address, {}));
  }
  if (name.rfind("pmc +", 0) == 0) {
    // It must not be 0, which MmioName takes as unknown, and must keep clear of the fixed GPIO and
    // serial-IO addresses. With offset 0xEC the lookup address is 0x10EC, which matches base +
    // 0xEC and yields "PMC command".
    constexpr uint32_t base = 0x1000;  // any base: the name depends on the offset alone
    DecodeContext context;
    context.pmcBase = base;
    const uint32_t offset = static_cast<uint32_t>(std::strtoul(name.c_str() + 5, nullptr, 16));
    return WithName("PMC base +" + Hex(offset, 2), MmioName(base + offset, context));
  }
  if (name.rfind("cmos2 ", 0) == 0) {
    return "CMOS bank 2 0x" + name.substr(6);
  }
  if (name == "cpu IF") {
    return "interrupt flag";
  }
  return name;
}

// The first three GUID fields are stored low byte first, so their bytes are printed in reverse;
// the last eight bytes keep their order. Leading bytes 78 56 34 12 print as 12345678. The text
// takes 38 characters and a terminator, which fits the buffer.
std::string GuidText(const sim::Guid &g) {
  char buf[48];
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return buf;
}

// Compares the GUID contents, not the pointers, and falls back to the full GUID text for one not
// in the list.
std::string GuidName(const sim::Guid &guid) {
  const std::pair<const sim::Guid *, const char *> known[] = {
      {&sim::PlatformConfigPpiGuid, "PlatformConfigPpi"},
      {&sim::ReadOnlyVariable2PpiGuid, "ReadOnlyVariable2Ppi"},
      {&sim::SiliconInitDonePpiGuid, "SiliconInitDonePpi"},
      {&sim::InitMarkerHobGuid, "InitMarkerHob"},
      {&sim::SmramReserveHobGuid, "SmramMemoryReserve"},
      {&sim::S3SmramDescriptorHobGuid, "S3SmramDescriptorHob"},
      {&sim::ProductVariableGuid, "ProductVariableGuid"},
  };
  for (const auto &[g, name] : known) {
    if (*g == guid) {
      return name;
    }
  }
  return GuidText(guid);
}

// Bit 31 is part of each named error code. Other values, including nonzero ones without that bit,
// are printed as numbers.
std::string StatusName(uint32_t status) {
  switch (status) {
    case 0:
      return "ok";
    case 0x80000002:
      return "invalid parameter";
    case 0x80000003:
      return "unsupported";
    case 0x80000005:
      return "buffer too small";
    case 0x80000009:
      return "out of resources";
    case 0x8000000E:
      return "not found";
    case 0x80000012:
      return "timeout";
    default:
      return "status " + Hex(status, 8);
  }
}

const char *OutcomeName(sim::Outcome outcome) {
  switch (outcome) {
    case sim::Outcome::Returned:
      return "returned";
    case sim::Outcome::Hang:
      return "hang";
    case sim::Outcome::Fault:
      return "fault";
    case sim::Outcome::AccessLimit:
      return "access limit";
    case sim::Outcome::NotDispatched:
      return "not dispatched";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a new outcome.
  return "?";
}

const char *KindName(sim::Kind kind) {
  // Indexed by the numeric value of sim::Kind, so the names must stay in the order of that
  // enumeration.
  constexpr const char *kinds[] = {"MmioRead", "MmioWrite", "IoRead",        "IoWrite",
                                   "MsrRead",  "MsrWrite",  "InterruptsOff", "InterruptsOn",
                                   "IdtRead",  "PeiCall",   "StepEnter"};
  // This checks the number of names, not their order, and relies on StepEnter being the last kind.
  // Swapping two names or two enumerators would still compile.
  static_assert(sizeof kinds / sizeof kinds[0] == static_cast<size_t>(sim::Kind::StepEnter) + 1,
                "one name per entry kind");
  const auto i = static_cast<size_t>(kind);
  return i < sizeof kinds / sizeof kinds[0] ? kinds[i] : "?";
}

// Prints one trace entry without decoding, so it needs neither context nor neighbouring entries.
// The flags appear as a number here, while FlagNames gives them as words for a whole operation.
std::string RawEntry(const sim::Access &a) {
  std::string line = KindName(a.kind);
  switch (a.kind) {
    case sim::Kind::PeiCall:
      line += " " + PeiLine(a) + " [slot " + std::to_string(a.address) + "]";
      break;
    case sim::Kind::StepEnter:
      line += std::string(" ") + sim::StepName(a.address);
      break;
    case sim::Kind::InterruptsOff:
    case sim::Kind::InterruptsOn:
    case sim::Kind::IdtRead:
      line += " " + Hex(a.value);
      break;
    default:
      // The width in this line is in bytes, whereas the decoded lines give it in bits.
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
  // An operation can span several trace entries, so their flags are combined: if only the second
  // of three entries was unclaimed, the whole operation is called unclaimed. The second bound
  // stops the loop at the end of a shorter trace.
  for (size_t i = op.first; i < op.first + op.count && i < trace.size(); ++i) {
    flags |= trace[i].flags;
  }
  std::string names;
  const std::pair<uint8_t, const char *> all[] = {{sim::FlagUnclaimed, "unclaimed"},
                                                  {sim::FlagWindowClosed, "window closed"},
                                                  {sim::FlagForbidden, "forbidden service"},
                                                  {sim::FlagFault, "injected fault"}};
  for (const auto &[bit, name] : all) {
    if (flags & bit) {
      names += names.empty() ? name : std::string(", ") + name;
    }
  }
  return names;
}

bool BootFlagged(const sim::BootResult &result) {
  // Any ending other than a normal return counts by itself, without looking at the trace.
  if (result.outcome != sim::Outcome::Returned) {
    return true;
  }
  for (const sim::Access &a : result.trace) {
    // FlagFault is left out of the mask, so a boot that returned and had only injected faults is
    // not flagged.
    if (a.flags & (sim::FlagUnclaimed | sim::FlagWindowClosed | sim::FlagForbidden)) {
      return true;
    }
  }
  return false;
}

namespace {

// What the value of a register the module tests means, when there is
// something to say: "selector 3", "ordinal 16", "absent".
std::string FieldNote(const sim::Op &op, const DecodeContext &context) {
  using K = sim::OpKind;
  const uint64_t v = op.value;
  // Most notes explain a value the module received, so they apply to reads alone. The exceptions
  // are the profile write below and the legacy VGA bit, which is explained in both directions.
  const bool read = op.kind == K::SidebandRead || op.kind == K::PciRead ||
                    op.kind == K::LegacyPciRead || op.kind == K::MmioRead;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
      if (read && op.port == 0x14 && op.reg == 0x08) {
        // Bits 4:2 hold the selector: a value of 0x0C shifted right by two gives 3.
        return "selector " + std::to_string((v >> 2) & 7);
      }
      if (read && op.port == 0x14 && op.reg == 0x54) {
        return "bits 5:0 = " + Hex(v & 0x3F, 2);
      }
      if (read && op.port == 0x04 && op.reg == 0x05) {
        return (v & 0x100) ? "acknowledged (bit 8 = 1)" : "not yet acknowledged (bit 8 = 0)";
      }
      if (read && op.port == 0x04 && op.reg == 0x39) {
        return "bit 26 = " + std::to_string((v >> 26) & 1) +
               ", bits 25:24 = " + std::to_string((v >> 24) & 3);
      }
      // Everything above the low four bits must match exactly, and those four bits are the level:
      // 0x000D5103 reads as level 3.
      if (!read && op.port == 0x04 && op.reg == 0x104 && (v & ~0xFull) == 0x000D5100) {
        return "profile 8, level " + std::to_string(v & 0xF);
      }
      return "";
    case K::PciRead:
    case K::PciWrite:
    case K::LegacyPciRead:
    case K::LegacyPciWrite:
      if (op.bus == 0 && op.device == 31 && op.function == 0 && read) {
        if (op.offset == 0x08) {
          // Bits 1:0 are masked off here and reported separately. Bit 6 alone selects ordinal 32;
          // otherwise bits 5:4 count eights, bit 7 counts four and bits 3:2 count ones, 31 at
          // most. A value of 0x21 gives 8 * 2 = 16 with bits 1:0 = 1, and 0x94 gives 8 + 4 + 1 =
          // 13.
          const unsigned r = static_cast<unsigned>(v) & 0xFC;
          const unsigned ordinal =
              (r & 0x40) ? 32 : 8 * ((r >> 4) & 3) + 4 * ((r >> 7) & 1) + ((r >> 2) & 3);
          return "ordinal " + std::to_string(ordinal) + ", bits 1:0 = " + std::to_string(v & 3);
        }
        if (op.offset == 0x44) {
          return "PMC base " + Hex(v & ~0x1FFull, 8);
        }
        // The port comes from the context, not from this value, so OperationText must already have
        // handled this same read.
        if (op.offset == 0x40) {
          return "PM timer at " + Hex(context.timerPort, 3);
        }
      }
      if (op.bus == 0 && op.device == 2 && op.function == 0 && op.offset == 0x50) {
        return "bit 1 = " + std::to_string((v >> 1) & 1);
      }
      // A read from a function that does not exist returns all ones, so the test depends on the
      // width: 0xFFFF for two bytes here, 0xFFFFFFFF for four bytes below.
      if (read && op.offset == 0x00 && op.width == 2 && v == 0xFFFF) {
        return "absent";
      }
      if (read && op.offset == 0x00 && op.width == 4 && v == 0xFFFFFFFF) {
        return "absent";
      }
      // A 2-byte read here has the base class in the high byte and the subclass in the low byte,
      // so a 1-byte read cannot match either value.
      if (read && op.offset == 0x0A && v == 0x0604) {
        return "PCI-to-PCI bridge";
      }
      if (read && op.offset == 0x0A && v == 0x0300) {
        return "VGA-compatible controller";
      }
      return "";
    case K::MmioRead:
      // Bit 31 exists only in a 4-byte read, so narrower reads of the command register get no
      // note.
      if (context.pmcBase != 0 && op.address == context.pmcBase + 0xEC && op.width == 4) {
        return "bit 31 = " + std::to_string((v >> 31) & 1) +
               ", bit 15 = " + std::to_string((v >> 15) & 1);
      }
      return "";
    default:
      return "";
  }
}

// Writes the main part of the line, and also updates the context when a read reveals a base
// address. Names of later MMIO and port accesses depend on that, so operations must be passed in
// trace order with one shared context.
std::string OperationText(const sim::Op &op, const sim::Trace &trace, DecodeContext &context) {
  using K = sim::OpKind;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
    case K::SidebandWriteLegacy: {
      const bool write = op.kind != K::SidebandRead;
      std::string line = std::string("sideband ") + (write ? "write" : "read") + Dot +
                         PortName(op.port) + Dot + "reg " + Hex(op.reg, 2);
      if (const char *name = SidebandRegisterName(op.port, op.reg)) {
        line += std::string(" ") + name;
      }
      line += (write ? Arrow : Yield) + Hex(op.value, 8);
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
      // Only reads teach the context; a write to either base register leaves it as it was. The low
      // bits are cleared before use, so a value of 0x401 at offset 0x40 gives 0x400 + 8 = 0x408 as
      // the timer port.
      if (!write && op.bus == 0 && op.device == 31 && op.function == 0) {
        if (op.offset == 0x44) {
          context.pmcBase = static_cast<uint32_t>(op.value) & ~0x1FFu;
        } else if (op.offset == 0x40) {
          context.timerPort = (static_cast<uint32_t>(op.value) & 0xFF80u) + 8;
        }
      }
      std::string line = PciAddressText(op) + "/" + std::to_string(op.width * 8) +
                         (write ? Arrow : Yield) + Value(op);
      return legacy ? line + " (legacy 0xCF8/0xCFC)" : line;
    }
    case K::MmioRead:
    case K::MmioWrite:
      return WithName("mmio " + Hex(op.address, 8) + "/" + std::to_string(op.width * 8),
                      MmioName(op.address, context)) +
             (op.kind == K::MmioWrite ? Arrow : Yield) + Value(op);
    case K::IoRead:
    case K::IoWrite:
      return "io " + Hex(op.address, 2) + (op.kind == K::IoWrite ? Arrow : Yield) + Value(op) +
             (IoName(op.address, context).empty() ? "" : " (" + IoName(op.address, context) + ")");
    case K::MsrRead:
    case K::MsrWrite:
      return "msr " + Hex(op.address, 3) + (op.kind == K::MsrWrite ? Arrow : Yield) +
             Hex(op.value, 16) + (op.address == 0x610 ? " (package power limit)" : "");
    case K::InterruptsOff:
      // For this kind the value is the state of the interrupt flag before it was cleared.
      return std::string("cli (interrupts were ") + (op.value ? "on" : "off") + ")";
    case K::InterruptsOn:
      return "sti";
    case K::IdtRead:
      return "sidt" + std::string(Yield) + Hex(op.value, 8) + " (services pointer below it)";
    case K::PeiCall:
      // The details of a service call are in the raw trace entry, not in the operation, so the
      // index is checked before use.
      return op.first < trace.size() ? PeiLine(trace[op.first]) : "PEI ?";
    case K::StepEnter:
      return std::string("step ") + sim::StepName(op.address);
    case K::Unmatched: {
      std::string line = "host-bridge " + PciAddressText(op) + " (not part of a whole message)";
      // The operation covers no whole sideband message, so the direction and value are taken from
      // its first raw entry. If that entry lies past the end of the trace, the line ends after the
      // address.
      const sim::Access *a = op.first < trace.size() ? &trace[op.first] : nullptr;
      if (a != nullptr) {
        line += (a->kind == sim::Kind::MmioWrite ? Arrow : Yield) + Hex(a->value, 8);
      }
      return line;
    }
  }
  return "?";
}

}  // namespace

std::string DescribeOp(const sim::Op &op, const sim::Trace &trace, DecodeContext &context) {
  // The text is made in its own statement before the note, because it may change the context that
  // FieldNote then reads. Joining both calls in one expression would leave their order open.
  const std::string text = OperationText(op, trace, context);
  const std::string note = FieldNote(op, context);
  return note.empty() ? text : text + " \u2014 " + note;
}

std::vector<StepGroup> DescribeTrace(const sim::Trace &trace, const AccessCosts &costs) {
  const std::vector<sim::Op> ops = sim::Decode(trace);
  const std::vector<TimerWait> waits = FindTimerWaits(ops);
  // The first group collects whatever comes before the first step entry, so every operation has a
  // group to go to from the start.
  std::vector<StepGroup> groups(1);
  groups[0].name = "(entry)";
  DecodeContext context;
  // Holds indexes rather than pointers, since adding a group can move all the earlier ones in
  // memory.
  std::vector<size_t> groupOfOp(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    const sim::Op &op = ops[i];
    if (op.kind == sim::OpKind::StepEnter) {
      groups.emplace_back();
      groups.back().step = op.address;
      groups.back().name = sim::StepName(op.address);
    }
    groupOfOp[i] = groups.size() - 1;
    // Taken after a new group may have been added, because emplace_back would make an earlier
    // reference invalid.
    StepGroup &group = groups.back();
    if (op.kind != sim::OpKind::StepEnter) {
      DecodedLine line;
      line.op = i;
      line.entry = op.first;
      line.text = DescribeOp(op, trace, context);
      line.flags = FlagNames(op, trace);
      group.lines.push_back(std::move(line));
    }
    // The step entry itself gets no line, but its cost is still added to the step it opens.
    group.time.accessUs += OpCost(op, costs);
  }
  // A wait is charged as a whole to the step that holds its first operation, in addition to the
  // access cost of its reads.
  for (const TimerWait &w : waits) {
    StepTime &t = groups[groupOfOp[w.firstOp]].time;
    t.waitTicks += w.ticks;
    t.waitUs += w.micros();
    ++t.waits;
  }
  // Must come after the waits are charged, since removing the first group shifts every index in
  // groupOfOp. Nothing is lost: a group without lines here held no operations. An empty trace
  // therefore gives an empty result.
  if (groups[0].lines.empty()) {
    groups.erase(groups.begin());
  }
  return groups;
}

}  // namespace views
