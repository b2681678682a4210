// Names of devices and registers.
#include "tools/views/Registers.h"

#include <cctype>
#include <cstdlib>

#include "sim/Devices.h"
#include "sim/PlatformState.h"
#include "sim/SidebandMap.h"
#include "sim/Text.h"

namespace views {
namespace {

// The short role fills the label's `role` field, and a port without one gets an empty string.
// SidebandUnit lists the same ports in its own switch, so a new port belongs in both.
std::string SidebandRole(uint32_t port) {
  switch (port) {
    case 0x04:
      return "power unit";
    case 0x14:
      return "straps";
    default:
      return "";
  }
}

// Ports without a known role still get a non-empty unit, made from the port number.
std::string SidebandUnit(uint32_t port) {
  switch (port) {
    case 0x04:
      return "power unit (sideband 0x04)";
    case 0x14:
      return "straps (sideband 0x14)";
    default:
      return "sideband port " + sim::Hex(port, 2);
  }
}

// A sideband register as every view names it; the name is the simulator's
// (sim/SidebandMap.h), empty for a register it has none for.
RegisterLabel SidebandLabel(uint32_t port, uint32_t reg) {
  RegisterLabel label;
  label.id = "sb:" + sim::Hex(port, 2) + ":" + sim::Hex(reg, 2);
  label.unit = SidebandUnit(port);
  label.role = SidebandRole(port);
  const char *name =
      port <= 0xFF ? sim::SidebandRegisterName(static_cast<uint8_t>(port), reg) : nullptr;
  // The lookup may return null, and a std::string must not be built from a null pointer.
  label.name = name != nullptr ? name : "";
  return label;
}

// One row of the table below, matched on offset and access width together, because the same offset
// can name different fields at different widths.
struct OffsetName {
  uint16_t offset;
  uint8_t width;  // 0: any
  const char *name;
};

// PciRegisterName takes the first row that fits, so exact widths must stand before the any-width
// row of the same offset. At 0x00 a 4-byte access is "ID word" and a 1-byte access falls through
// to "vendor ID". At 0x18 a 2-byte access fits no row and has no name.
constexpr OffsetName PciOffsetNames[] = {
    {0x00, 2, "vendor ID"},       {0x00, 4, "ID word"},       {0x00, 0, "vendor ID"},
    {0x04, 0, "command"},         {0x08, 1, "revision ID"},   {0x0A, 0, "class code"},
    {0x0E, 0, "header type"},     {0x10, 0, "BAR0"},          {0x14, 0, "BAR1"},
    {0x18, 4, "bus numbers"},     {0x18, 1, "primary bus"},   {0x19, 0, "secondary bus"},
    {0x1A, 0, "subordinate bus"}, {0x2C, 0, "subsystem IDs"},
};

// `path` is the device and function of each level below bus 0, empty for a
// bus-0 function; `width` 0 names the 32-bit register.
std::string PciRegisterName(unsigned bus, unsigned device, unsigned function, bool behindPort,
                            unsigned offset, unsigned width) {
  // Names specific to one device are tried before the general table. For a path, LabelOfKey passes
  // the numbers of the first level, so without `behindPort` a function behind a bus-0 device would
  // take that device's names.
  if (bus == 0 && !behindPort && device == 0 && function == 0) {
    switch (offset) {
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
  if (bus == 0 && !behindPort && device == sim::IgdDevice && function == 0 && offset == 0x50) {
    return "legacy VGA decode (bit 1)";
  }
  if (bus == 0 && !behindPort && device == sim::PmcBridgeDevice && function == 0) {
    if (offset == sim::AcpiBaseOffset) {
      return "ACPI base";
    }
    if (offset == sim::PmcBaseOffset) {
      return "PMC base";
    }
  }
  if (width == 0) {
    // The 32-bit register of a snapshot: the name of its low part, or of the
    // bus-number word.
    if (offset == 0x18) {
      return "bus numbers";
    }
    if (offset == 0x08) {
      return "revision ID, class code";
    }
    // Needed before the table, whose any-width row at offset 0 would call the whole dword "vendor
    // ID".
    if (offset == 0x00) {
      return "ID word";
    }
  }
  for (const OffsetName &n : PciOffsetNames) {
    if (n.offset == offset && (n.width == 0 || n.width == width)) {
      return n.name;
    }
  }
  return "";
}

// The parentheses appear only with a role: "pci 0:2.0 (graphics)", but "pci 1:0.0".
std::string PciUnit(const std::string &device, const std::string &role) {
  return "pci " + device + (role.empty() ? "" : " (" + role + ")");
}

// A group is a 1 KiB block and a pad takes eight bytes in it. 0xFED85428 is group 0xFED85400,
// offset 0x28, so pad 5. 0xFED8542C is offset 0x2C, still pad 5, with remainder 4, so the second
// word.
std::string GpioName(uint32_t address) {
  const uint32_t group = address & ~0x3FFu;
  const uint32_t offset = address - group;
  std::string name = "GPIO group " + sim::Hex(group, 8) + " pad " + std::to_string(offset / 8);
  return (offset % 8) ? name + " (second word)" : name;
}

// The upper bound is exclusive, so the last dword inside is 0xFED8543C. Callers test this before
// they use GpioName, which itself accepts any address.
bool IsGpio(uint32_t address) {
  return address >= 0xFED85000 && address < 0xFED85440;
}

// strtoul gives 0 for text that isn't a number, which looks like a real zero. Callers therefore
// check the text with AllHex first.
unsigned ParseHexField(const std::string &text) {
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
}

bool AllHex(const std::string &text) {
  // An empty field is refused, so that a key such as "sb :104" isn't read as port 0.
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    // The cast is required: isxdigit is undefined for negative values, which a plain char above
    // 0x7F can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// "00:1C.0" or "00.0" (hex) into device and function; false when malformed.
bool ParseHexDevice(const std::string &text, unsigned &device, unsigned &function) {
  const size_t dot = text.find('.');
  // Both halves are checked before either output is written. "1C.0" gives device 28, function 0.
  if (dot == std::string::npos || !AllHex(text.substr(0, dot)) || !AllHex(text.substr(dot + 1))) {
    return false;
  }
  device = ParseHexField(text.substr(0, dot));
  function = ParseHexField(text.substr(dot + 1));
  return true;
}

std::string MsrName(uint32_t index) {
  return index == sim::PackagePowerLimitMsr ? "package power limit" : "";
}

std::string IoPortName(uint32_t port, const DecodeContext &context) {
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
  // The fixed port is known from the start. The other is the one Learn derives from the ACPI base,
  // so its name depends on what the trace has read so far.
  if (port == 0x408 || port == context.timerPort) {
    return "PM timer";
  }
  return "";
}

}  // namespace

// Call this for each operation in trace order, after that operation has been labelled or filtered,
// because LabelOfOp and FilterMatches expect the state from before it. It keeps the latest value
// seen of each item.
void DecodeContext::Learn(const sim::Op &op) {
  using K = sim::OpKind;
  // Only a one-byte write to the index port selects a CMOS index. It stays selected for later
  // accesses to port 0x73 until another such write.
  if (op.kind == K::IoWrite && op.address == 0x72 && op.width == 1) {
    cmosIndex = static_cast<int>(op.value & 0xFF);
    return;
  }
  const bool pci = op.kind == K::PciRead || op.kind == K::PciWrite || op.kind == K::LegacyPciRead ||
                   op.kind == K::LegacyPciWrite;
  if (!pci || op.bus != 0) {
    return;
  }
  // The PMC and ACPI bases are taken from reads, the serial-IO ranges from writes, so the
  // direction decides which of the checks below can apply.
  const bool read = op.kind == K::PciRead || op.kind == K::LegacyPciRead;
  if (read && op.device == sim::PmcBridgeDevice && op.function == 0) {
    if (op.offset == sim::PmcBaseOffset) {
      // The low bits of the register are not part of the address and are masked off, so that
      // subtracting the base from an access gives a true offset.
      pmcBase = static_cast<uint32_t>(op.value) & sim::PmcBlock::BaseMask;
    } else if (op.offset == sim::AcpiBaseOffset) {
      // The timer sits 8 bytes into the ACPI block: a value of 0x401 is masked to 0x400 and gives
      // port 0x408.
      timerPort = (static_cast<uint32_t>(op.value) & 0xFF80u) + 8;
    }
  }
  // A full dword write is required, since a narrower one would give only part of the address. The
  // low 12 bits are cleared to match the 4 KiB window that the lookups test.
  if (!read && op.device == sim::SerialIoDevice && op.offset == 0x10 && op.width == 4) {
    serialIoBar0[op.function & 7] = static_cast<uint32_t>(op.value) & ~0xFFFu;
  }
}

// Returns `known` unchanged unless this operation reads the PMC base, so a caller can feed its
// last result back in while walking the trace.
uint32_t PmcCommandRegisterFrom(const sim::Op &op, uint32_t known) {
  if (op.kind == sim::OpKind::PciRead && op.bus == 0 && op.device == sim::PmcBridgeDevice &&
      op.function == 0 && op.offset == sim::PmcBaseOffset) {
    return (static_cast<uint32_t>(op.value) & sim::PmcBlock::BaseMask) +
           sim::PmcBlock::CommandRegister;
  }
  return known;
}

// Numbers are decimal, as in the filter notation, while the snapshot keys hold them in
// hexadecimal: device 1C becomes 28.
std::string DeviceText(unsigned bus, unsigned device, unsigned function) {
  return std::to_string(bus) + ":" + std::to_string(device) + "." + std::to_string(function);
}

std::string DeviceRole(unsigned bus, unsigned device, unsigned function) {
  // The roles are those of fixed devices on bus 0. The same device number on another bus says
  // nothing about its role.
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

// Gives a rank for sorting by unit. "pmc:0xEC" yields 2, and an id with a prefix outside the list,
// such as "io:", yields 7 and sorts last.
int UnitOrder(const std::string &id) {
  const char *const order[] = {"sb:", "pci:", "pmc:", "mmio:", "msr:", "cmos2:", "cpu:"};
  for (int i = 0; i < 7; ++i) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // doesn't search the rest. The loop bound and the final 7 must follow the length of `order`.
    if (id.rfind(order[i], 0) == 0) {
      return i;
    }
  }
  return 7;
}

// Turns a snapshot key with hexadecimal fields into the notation of the filters. The id starts as
// the key itself, so a key of unknown or malformed shape comes back readable, without unit or
// name.
RegisterLabel LabelOfKey(const std::string &key) {
  RegisterLabel label;
  label.id = key;
  const size_t space = key.find(' ');
  if (space == std::string::npos) {
    return label;
  }
  const std::string kind = key.substr(0, space);
  const std::string rest = key.substr(space + 1);
  if (kind == "sb") {
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || !AllHex(rest.substr(0, colon)) ||
        !AllHex(rest.substr(colon + 1))) {
      return label;
    }
    const unsigned port = ParseHexField(rest.substr(0, colon));
    const unsigned reg = ParseHexField(rest.substr(colon + 1));
    return SidebandLabel(port, reg);
  }
  if (kind == "pci") {
    // "00:18.1+004", "00:1C.0/00.0+018", "00:18.1 bar0+804".
    const size_t plus = rest.rfind('+');
    if (plus == std::string::npos || !AllHex(rest.substr(plus + 1))) {
      return label;
    }
    const unsigned offset = ParseHexField(rest.substr(plus + 1));
    std::string where = rest.substr(0, plus);
    // Tested after the offset is cut off, so `where` ends in " bar0" for a register in the first
    // range. The suffix must go before the levels are parsed, or the last one would fail.
    const bool bar0 = where.size() > 5 && where.compare(where.size() - 5, 5, " bar0") == 0;
    if (bar0) {
      where.resize(where.size() - 5);
    }
    const size_t colon = where.find(':');
    if (colon == std::string::npos || !AllHex(where.substr(0, colon))) {
      return label;
    }
    const unsigned bus = ParseHexField(where.substr(0, colon));
    std::vector<std::pair<unsigned, unsigned>> levels;
    size_t at = colon + 1;
    // The first pass always runs, as `at` is at most the size, and it either adds a level or
    // returns, so levels[0] exists afterwards. A trailing slash leads to an empty part, which
    // ParseHexDevice refuses.
    while (at <= where.size()) {
      const size_t slash = where.find('/', at);
      const std::string part =
          where.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      unsigned device = 0, function = 0;
      if (!ParseHexDevice(part, device, function)) {
        return label;
      }
      levels.emplace_back(device, function);
      if (slash == std::string::npos) {
        break;
      }
      at = slash + 1;
    }
    std::string device = DeviceText(bus, levels[0].first, levels[0].second);
    for (size_t i = 1; i < levels.size(); ++i) {
      device += "/" + std::to_string(levels[i].first) + "." + std::to_string(levels[i].second);
    }
    const bool behind = levels.size() > 1;
    // A function behind a port gets no role, because the first level describes the port and not
    // the function. "00:1C.0/00.0+018" becomes "pci:0:28.0/0.0+0x18" with an empty role.
    const std::string role = behind ? "" : DeviceRole(bus, levels[0].first, levels[0].second);
    label.unit = PciUnit(device, role);
    label.role = role;
    if (bar0) {
      label.id = "pci:" + device + "/bar0+" + sim::Hex(offset, 2);
      label.name = "first range +" + sim::Hex(offset, 3);
    } else {
      label.id = "pci:" + device + "+" + sim::Hex(offset, 2);
      // Width 0 asks for the name of the whole 32-bit register, which is what a snapshot holds.
      label.name = PciRegisterName(bus, levels[0].first, levels[0].second, behind, offset, 0);
    }
    return label;
  }
  if (kind == "mmio" && AllHex(rest)) {
    const uint32_t address = ParseHexField(rest);
    label.id = "mmio:" + sim::Hex(address, 8);
    label.unit = IsGpio(address) ? "GPIO" : "memory-mapped";
    label.name = IsGpio(address) ? GpioName(address) : "";
    return label;
  }
  // The plus sign is part of the key and must be skipped before the hex check. The names chosen
  // here are repeated in LabelOfOp, and the two must agree for one register to read the same in
  // both views.
  if (kind == "pmc" && rest.size() > 1 && rest[0] == '+' && AllHex(rest.substr(1))) {
    const unsigned offset = ParseHexField(rest.substr(1));
    label.id = "pmc:" + sim::Hex(offset, 2);
    label.unit = "PMC";
    label.name = offset == 0x34 ? "function disable" : offset == 0xEC ? "PMC command" : "";
    return label;
  }
  if (kind == "cmos2" && AllHex(rest)) {
    const unsigned index = ParseHexField(rest);
    label.id = "cmos2:" + sim::Hex(index, 2);
    label.unit = "CMOS bank 2";
    label.name = index == 0x54 ? "initialization flag" : "";
    label.digits = 2;
    return label;
  }
  if (kind == "msr" && AllHex(rest)) {
    const unsigned index = ParseHexField(rest);
    label.id = "msr:" + sim::Hex(index, 3);
    label.unit = "MSR";
    label.name = MsrName(index);
    label.digits = 16;
    return label;
  }
  if (kind == "cpu" && rest == "IF") {
    label.id = "cpu:IF";
    label.unit = "processor";
    label.name = "interrupt flag";
    label.digits = 1;
  }
  return label;
}

// Names the register an operation touches, with the same ids as LabelOfKey, so that trace and
// final state can be matched by id. `context` must hold what was learned before this operation.
RegisterLabel LabelOfOp(const sim::Op &op, const DecodeContext &context) {
  using K = sim::OpKind;
  RegisterLabel label;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
    case K::SidebandWriteLegacy:
      return SidebandLabel(op.port, op.reg);
    case K::PciRead:
    case K::PciWrite:
    case K::LegacyPciRead:
    case K::LegacyPciWrite:
    case K::Unmatched: {
      const std::string device = DeviceText(op.bus, op.device, op.function);
      label.id = "pci:" + device + "+" + sim::Hex(op.offset, 2);
      label.role = DeviceRole(op.bus, op.device, op.function);
      label.unit = PciUnit(device, label.role);
      // Unlike a snapshot, an operation passes its real width, so a 1-byte access at 0x18 is
      // "primary bus" and a 4-byte one "bus numbers".
      label.name = PciRegisterName(op.bus, op.device, op.function, false, op.offset, op.width);
      label.digits = op.width * 2;
      return label;
    }
    case K::MmioRead:
    case K::MmioWrite: {
      label.digits = op.width * 2;
      // Known windows are tried before the plain address: first the PMC block, then the serial-IO
      // ranges. A base of 0 means not learned yet, so the same address can be labelled "mmio:"
      // early in a trace and "pmc:" later.
      if (context.pmcBase != 0 && op.address >= context.pmcBase &&
          op.address - context.pmcBase < 0x200) {
        const uint32_t offset = op.address - context.pmcBase;
        label.id = "pmc:" + sim::Hex(offset, 2);
        label.unit = "PMC";
        label.name = offset == 0x34 ? "function disable" : offset == 0xEC ? "PMC command" : "";
        return label;
      }
      // Starts at function 1 because DeviceRole gives function 0 of device 24 no serial-IO role.
      for (unsigned f = 1; f < 8; ++f) {
        const uint32_t bar = context.serialIoBar0[f];
        // Comparing the difference avoids computing bar + 0x1000, which could wrap for a range at
        // the top of the 32-bit space. The lower bound has to be tested first.
        if (bar != 0 && op.address >= bar && op.address - bar < 0x1000) {
          const std::string device = DeviceText(0, 24, f);
          label.id = "pci:" + device + "/bar0+" + sim::Hex(op.address - bar, 2);
          label.role = DeviceRole(0, 24, f);
          label.unit = PciUnit(device, label.role);
          label.name = "first range +" + sim::Hex(op.address - bar, 3);
          return label;
        }
      }
      label.id = "mmio:" + sim::Hex(op.address, 8);
      label.unit = IsGpio(op.address) ? "GPIO" : "memory-mapped";
      label.name = IsGpio(op.address) ? GpioName(op.address) : "";
      return label;
    }
    case K::IoRead:
    case K::IoWrite:
      label.id = "io:" + sim::Hex(op.address, 2);
      label.unit = "port I/O";
      label.name = IoPortName(op.address, context);
      label.digits = op.width * 2;
      return label;
    case K::MsrRead:
    case K::MsrWrite:
      label.id = "msr:" + sim::Hex(op.address, 3);
      label.unit = "MSR";
      label.name = MsrName(op.address);
      label.digits = 16;
      return label;
    case K::InterruptsOff:
    case K::InterruptsOn:
      label.id = "cpu:IF";
      label.unit = "processor";
      label.name = "interrupt flag";
      label.digits = 1;
      return label;
    // These touch no register, so the label keeps its defaults and the empty id tells a caller so.
    case K::IdtRead:
    case K::PeiCall:
    case K::StepEnter:
      return label;
  }
  return label;
}

std::string RegisterText(const std::string &key, uint64_t value) {
  // MSRs are 64 bits wide and take 16 digits. The other registers of a snapshot are printed as
  // 32-bit values with 8.
  return sim::Hex(value, key.rfind("msr", 0) == 0 ? 16 : 8);
}

// A register without a name is shown by its id alone, which avoids a trailing space.
std::string SnapshotRegisterName(const std::string &key) {
  const RegisterLabel label = LabelOfKey(key);
  return label.name.empty() ? label.id : label.id + " " + label.name;
}

// `classCode` holds the base class in its high byte and the subclass in its low byte, with -1 for
// a class that was not read. Two full codes have their own text, the others are named by base
// class.
std::string ClassName(int classCode) {
  switch (classCode) {
    case 0x0604:
      return "PCI-to-PCI bridge";
    case 0x0300:
      return "VGA-compatible controller";
    case -1:
      return "class not read";
    default:
      break;
  }
  const char *const bases[] = {"unclassified",
                               "storage controller",
                               "network controller",
                               "display controller",
                               "multimedia controller",
                               "memory controller",
                               "bridge",
                               "communication controller",
                               "system peripheral",
                               "input device",
                               "docking station",
                               "processor",
                               "serial-bus controller"};
  // 0x0C03 shifted by 8 is 12, the last entry, "serial-bus controller". The cast makes other
  // negative codes large, so they fail the bounds test and get only the number.
  const unsigned base = static_cast<unsigned>(classCode) >> 8;
  std::string text = "class " + sim::Hex(static_cast<unsigned>(classCode), 4);
  if (base < sizeof bases / sizeof bases[0]) {
    text += " " + std::string(bases[base]);
  }
  return text;
}

}  // namespace views
