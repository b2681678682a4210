// Register filters and the registers of final-state names.
#include "tools/views/RegisterFilter.h"

#include <cstdlib>
#include <cstring>

#include "sim/Text.h"

namespace views {
namespace {

// Fail appends this list to its message, so a rejected filter comes back with one example per
// unit. Nothing ties it to ParseRegisterFilter: a unit added there needs an example here as well.
constexpr const char *Forms =
    "sb:0x04:0x104, pci:0:2.0+0x50, pci:0:28.0/0.0+0x18, pci:0:24.1/bar0+0x804, pmc:0xEC, "
    "mmio:0xFED85428, io:0x408, cmos2:0x54, msr:0x610 or cpu:IF";

// The [[noreturn]] matters to the callers: ParseRegisterFilter ends in a call to this with no
// return after it, and its checks go on to use the parsed values without an else.
[[noreturn]] void Fail(const std::string &text, const std::string &why) {
  throw RegisterFilterError("--register " + text + ": " + why + " (forms: " + Forms + ")");
}

// A number: 0x... hexadecimal, otherwise decimal. False when `s` is not one
// whole number or exceeds `max`.
bool Number(const std::string &s, uint64_t max, uint64_t *value, int base = 0) {
  std::string digits = s;
  if (base == 0) {
    base = 10;
    // The prefix counts only when a digit follows. A bare "0x" stays decimal, and strtoull then
    // stops at the x, so it is refused below.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      digits = s.substr(2);
    }
  }
  // Sixteen digits fit in 64 bits in either base, so strtoull can't overflow here. The sign test
  // is needed because strtoull accepts "-1" and wraps it to a huge value.
  if (digits.empty() || digits.size() > 16 || digits[0] == '+' || digits[0] == '-') {
    return false;
  }
  char *end = nullptr;
  const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
  // A character left over after the digits makes the whole string invalid, and `*value` is left as
  // it was.
  if (*end != '\0' || v > max) {
    return false;
  }
  *value = v;
  return true;
}

// "2.0" -> device 2, function 0.
bool DeviceFunction(const std::string &s, int base, uint8_t *device, uint8_t *function) {
  const size_t dot = s.find('.');
  uint64_t d = 0, f = 0;
  // The limits 31 and 7 are the PCI ranges for device and function, so both values fit the uint8_t
  // outputs, which are written only when both halves parse.
  if (dot == std::string::npos || !Number(s.substr(0, dot), 31, &d, base) ||
      !Number(s.substr(dot + 1), 7, &f, base)) {
    return false;
  }
  *device = static_cast<uint8_t>(d);
  *function = static_cast<uint8_t>(f);
  return true;
}

// "0:28.0/0.0" (decimal, as the filter takes it) or "00:1C.0/00.0" (hex, as
// final-state names give it).
bool PciFunction(const std::string &s, int base, RegisterAddress *a) {
  const size_t colon = s.find(':');
  uint64_t bus = 0;
  if (colon == std::string::npos || !Number(s.substr(0, colon), 255, &bus, base)) {
    return false;
  }
  // From here on `a` is filled in step by step, so a failure at a later level leaves it partly
  // written. Callers must throw or reset it.
  a->bus = static_cast<uint8_t>(bus);
  size_t at = colon + 1;
  bool first = true;
  while (true) {
    const size_t slash = s.find('/', at);
    const std::string part =
        s.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    uint8_t device = 0, function = 0;
    if (!DeviceFunction(part, base, &device, &function)) {
      return false;
    }
    // The first level goes into device and function, the later ones into `below`. "0:28.0/0.0"
    // gives bus 0, device 28, function 0 and one entry (0, 0) below.
    if (first) {
      a->device = device;
      a->function = function;
      first = false;
    } else {
      a->below.emplace_back(device, function);
    }
    if (slash == std::string::npos) {
      return true;
    }
    at = slash + 1;
  }
}

// Comparing `below` as well keeps 0:28.0 apart from 0:28.0/0.0, which share the same first level.
bool SamePciFunction(const RegisterAddress &a, const RegisterAddress &b) {
  return a.bus == b.bus && a.device == b.device && a.function == b.function && a.below == b.below;
}

// Whether [offset, offset + width) meets the filter's register: the byte it
// names, or the whole dword when it names a dword-aligned offset.
bool OffsetMeets(uint64_t filterOffset, uint64_t offset, unsigned width) {
  // Both ranges are half-open. Filter 0x50 spans 0x50..0x53 and meets a 2-byte access at 0x52.
  // Filter 0x52 spans one byte: a 4-byte access at 0x50 meets it, a 2-byte access at 0x50 does
  // not.
  const unsigned span = filterOffset % 4 == 0 ? 4 : 1;
  return offset < filterOffset + span && filterOffset < offset + width;
}

// "unit:number" forms: the number, at most `max`.
uint32_t UnitNumber(const std::string &text, const std::string &rest, uint64_t max,
                    const char *what) {
  uint64_t v = 0;
  if (!Number(rest, max, &v)) {
    Fail(text, std::string(what) + " is a number 0.." + sim::Hex(max, 0));
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

// Splits the text at its first colon into unit and rest, then lets each unit parse its own rest.
// It either returns a complete address or leaves through Fail.
RegisterAddress ParseRegisterFilter(const std::string &typed) {
  // The width the trace prints after a register ("pci:0:2.0+0x50/16",
  // "io:0x408/32") says how it was accessed; the register is the same.
  std::string text = typed;
  // At most one suffix is removed, and before any splitting, because a slash also separates the
  // levels of a PCI path and starts "/bar0+".
  for (const char *width : {"/8", "/16", "/32", "/64"}) {
    const size_t n = std::strlen(width);
    if (text.size() > n && text.compare(text.size() - n, n, width) == 0) {
      text.resize(text.size() - n);
      break;
    }
  }
  RegisterAddress a;
  const size_t colon = text.find(':');
  const std::string unit = text.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (unit == "sb") {
    a.unit = RegisterAddress::Unit::Sideband;
    const size_t second = rest.find(':');
    uint64_t port = 0, reg = 0;
    if (!Number(rest.substr(0, second), 0xFF, &port)) {
      Fail(text, "the sideband port is a number 0..0xFF");
    }
    a.port = static_cast<uint8_t>(port);
    // With no second colon the filter takes the whole port, and `reg` stays 0 without meaning
    // register 0.
    a.whole = second == std::string::npos;
    if (!a.whole && !Number(rest.substr(second + 1), 0xFFFFFFFF, &reg)) {
      Fail(text, "the sideband register is a number 0..0xFFFFFFFF");
    }
    a.reg = static_cast<uint32_t>(reg);
    return a;
  }
  if (unit == "pci") {
    a.unit = RegisterAddress::Unit::Pci;
    const size_t bar = rest.find("/bar0+");
    a.bar = bar != std::string::npos;
    // In the BAR form `plus` is the plus sign inside "/bar0+", five characters after the slash, so
    // the offset starts at plus + 1 in both forms.
    const size_t plus = a.bar ? bar + 5 : rest.find('+');
    // The function text ends before "/bar0+", otherwise "bar0" would be parsed as another level of
    // the path. A BAR is accepted only on a function with nothing below it.
    if (!PciFunction(rest.substr(0, a.bar ? bar : plus), 0, &a) || (a.bar && !a.below.empty())) {
      Fail(text,
           "name the function as bus:device.function, e.g. 0:2.0 (device 0..31, function 0..7)");
    }
    a.whole = plus == std::string::npos;
    uint64_t offset = 0;
    if (!a.whole && !Number(rest.substr(plus + 1), 0xFFF, &offset)) {
      Fail(text, "the offset is a number 0..0xFFF");
    }
    a.offset = static_cast<uint16_t>(offset);
    return a;
  }
  if (unit == "msr") {
    a.unit = RegisterAddress::Unit::Msr;
    a.msr = UnitNumber(text, rest, 0xFFFFFFFF, "the MSR index");
    return a;
  }
  if (unit == "pmc") {
    a.unit = RegisterAddress::Unit::Pmc;
    a.address = UnitNumber(text, rest, 0x1FF, "the PMC offset");
    return a;
  }
  if (unit == "mmio") {
    a.unit = RegisterAddress::Unit::Mmio;
    a.address = UnitNumber(text, rest, 0xFFFFFFFF, "the address");
    return a;
  }
  if (unit == "io") {
    a.unit = RegisterAddress::Unit::Io;
    a.address = UnitNumber(text, rest, 0xFFFF, "the port");
    return a;
  }
  if (unit == "cmos2") {
    a.unit = RegisterAddress::Unit::Cmos;
    a.address = UnitNumber(text, rest, 0xFF, "the CMOS index");
    return a;
  }
  if (unit == "cpu") {
    if (rest != "IF") {
      Fail(text, "the processor register is IF");
    }
    a.unit = RegisterAddress::Unit::Cpu;
    return a;
  }
  Fail(text, "unknown unit \"" + unit + "\"");
}

// Numbers are read as hexadecimal without a prefix, unlike in a filter: "pci 00:1C.0/00.0+018"
// gives device 28 and offset 0x18. A name that doesn't parse is no error and comes back as
// Unit::Other.
RegisterAddress SnapshotRegister(const std::string &name) {
  RegisterAddress a;
  const size_t space = name.find(' ');
  if (space == std::string::npos) {
    return a;
  }
  const std::string unit = name.substr(0, space);
  const std::string rest = name.substr(space + 1);
  uint64_t v = 0, w = 0;
  if (unit == "sb") {
    const size_t colon = rest.find(':');
    if (colon != std::string::npos && Number(rest.substr(0, colon), 0xFF, &v, 16) &&
        Number(rest.substr(colon + 1), 0xFFFFFFFF, &w, 16)) {
      a.unit = RegisterAddress::Unit::Sideband;
      a.port = static_cast<uint8_t>(v);
      a.reg = static_cast<uint32_t>(w);
    }
    return a;
  }
  if (unit == "pci") {
    const size_t bar = rest.find(" bar0+");
    const size_t plus = bar != std::string::npos ? bar : rest.find('+');
    // " bar0+" is six characters and a plain plus is one. With neither present, npos + 1 wraps to
    // 0, so substr doesn't throw, and the test of `plus` below rejects the name.
    const std::string offset = rest.substr(plus + (bar != std::string::npos ? 6 : 1));
    if (plus != std::string::npos && PciFunction(rest.substr(0, plus), 16, &a) &&
        Number(offset, 0xFFF, &v, 16)) {
      a.unit = RegisterAddress::Unit::Pci;
      a.offset = static_cast<uint16_t>(v);
      a.bar = bar != std::string::npos;
    } else {
      // PciFunction may have stored a bus or some levels before failing, so the result goes back
      // to its defaults.
      a = RegisterAddress{};
    }
    return a;
  }
  if (unit == "msr" && Number(rest, 0xFFFFFFFF, &v, 16)) {
    a.unit = RegisterAddress::Unit::Msr;
    a.msr = static_cast<uint32_t>(v);
  } else if (unit == "pmc" && rest.size() > 1 && rest[0] == '+' &&
             Number(rest.substr(1), 0xFFF, &v, 16)) {
    a.unit = RegisterAddress::Unit::Pmc;
    a.address = static_cast<uint32_t>(v);
  } else if (unit == "mmio" && Number(rest, 0xFFFFFFFF, &v, 16)) {
    a.unit = RegisterAddress::Unit::Mmio;
    a.address = static_cast<uint32_t>(v);
  } else if (unit == "cmos2" && Number(rest, 0xFF, &v, 16)) {
    a.unit = RegisterAddress::Unit::Cmos;
    a.address = static_cast<uint32_t>(v);
  } else if (unit == "cpu" && rest == "IF") {
    a.unit = RegisterAddress::Unit::Cpu;
  }
  return a;
}

// Parses the name once and compares like with like. Registers of the final state count as four
// bytes wide where offsets or addresses are compared.
bool FilterMatches(const RegisterAddress &f, const std::string &snapshotName) {
  const RegisterAddress r = SnapshotRegister(snapshotName);
  if (r.unit != f.unit) {
    return false;
  }
  switch (f.unit) {
    case RegisterAddress::Unit::Sideband:
      return r.port == f.port && (f.whole || r.reg == f.reg);
    case RegisterAddress::Unit::Pci:
      // A filter on the whole function takes its BAR registers too. Otherwise `bar` must agree,
      // since offset 0x10 in config space and in the BAR are different registers.
      return SamePciFunction(f, r) &&
             (f.whole || (r.bar == f.bar && OffsetMeets(f.offset, r.offset, 4)));
    case RegisterAddress::Unit::Msr:
      return r.msr == f.msr;
    case RegisterAddress::Unit::Pmc:
    case RegisterAddress::Unit::Mmio:
      return OffsetMeets(f.address, r.address, 4);
    case RegisterAddress::Unit::Cmos:
      return r.address == f.address;
    case RegisterAddress::Unit::Cpu:
      return true;
    case RegisterAddress::Unit::Io:  // ports are not registers of the final state
    case RegisterAddress::Unit::Other:
      break;
  }
  return false;
}

bool FilterMatches(const RegisterAddress &f, const sim::Op &op, const DecodeContext &context) {
  using K = sim::OpKind;
  using U = RegisterAddress::Unit;
  // An operation that carries no width is treated as a dword access.
  const unsigned width = op.width ? op.width : 4;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
    case K::SidebandWriteLegacy:
      return f.unit == U::Sideband && op.port == f.port && (f.whole || op.reg == f.reg);
    case K::PciRead:
    case K::PciWrite:
    case K::LegacyPciRead:
    case K::LegacyPciWrite:
      // The trace knows functions by the bus numbers the walk gave them, not by path.
      if (f.unit == U::Io) {  // the legacy pair goes through the configuration ports
        // A legacy access sets the address at 0xCF8 and moves its data through 0xCFC plus the low
        // two bits of the offset: offset 0x52 uses port 0xCFE. A filter on 0xCF8 therefore takes
        // every legacy access.
        return (op.kind == K::LegacyPciRead || op.kind == K::LegacyPciWrite) &&
               (f.address == 0xCF8 || OffsetMeets(f.address, 0xCFC + op.offset % 4, width));
      }
      return f.unit == U::Pci && f.below.empty() && !f.bar && op.bus == f.bus &&
             op.device == f.device && op.function == f.function &&
             (f.whole || OffsetMeets(f.offset, op.offset, width));
    case K::Unmatched:  // a host-bridge message register, 0:0.0 at the window address
      return f.unit == U::Pci && f.below.empty() && !f.bar && f.bus == 0 && f.device == 0 &&
             f.function == 0 &&
             (f.whole || OffsetMeets(f.offset, static_cast<uint16_t>(op.address & 0xFFF), width));
    case K::MmioRead:
    case K::MmioWrite:
      if (f.unit == U::Mmio) {
        return OffsetMeets(f.address, op.address, width);
      }
      if (f.unit == U::Pmc) {
        // The lower bound is tested first because the unsigned subtraction would wrap for an
        // address below the base. A base of 0 means none has been learned, and nothing matches.
        return context.pmcBase != 0 && op.address >= context.pmcBase &&
               OffsetMeets(f.address, op.address - context.pmcBase, width);
      }
      // Memory accesses reach a PCI filter only through the learned BAR0 of a device 24 function,
      // and only when the filter names the BAR or the whole function. A plain config offset must
      // not match memory.
      if (f.unit == U::Pci && f.bus == 0 && f.device == 24 && f.below.empty() &&
          (f.bar || f.whole)) {
        const uint32_t bar = context.serialIoBar0[f.function & 7];
        return bar != 0 && op.address >= bar && op.address - bar < 0x1000 &&
               (f.whole || OffsetMeets(f.offset, op.address - bar, width));
      }
      return false;
    case K::IoRead:
    case K::IoWrite:
      if (f.unit == U::Io) {
        return OffsetMeets(f.address, op.address, width);
      }
      // The index is tested for being negative before the cast, which would turn it into a large
      // unsigned number.
      return f.unit == U::Cmos && op.address == 0x73 && context.cmosIndex >= 0 &&
             static_cast<uint32_t>(context.cmosIndex) == f.address;
    case K::MsrRead:
    case K::MsrWrite:
      return f.unit == U::Msr && op.address == f.msr;
    case K::InterruptsOff:
    case K::InterruptsOn:
      return f.unit == U::Cpu;
    default:
      return false;
  }
}

bool OpWrites(const sim::Op &op, const sim::Trace &trace) {
  using K = sim::OpKind;
  switch (op.kind) {
    case K::SidebandWrite:
    case K::SidebandWriteLegacy:
    case K::PciWrite:
    case K::LegacyPciWrite:
    case K::MmioWrite:
    case K::IoWrite:
    case K::MsrWrite:
    case K::InterruptsOff:
    case K::InterruptsOn:
      return true;
    case K::Unmatched:
      // An unmatched operation doesn't say its direction by its kind, so the trace entry it starts
      // at decides. The bounds test covers an operation paired with a shorter trace.
      return op.first < trace.size() && trace[op.first].kind == sim::Kind::MmioWrite;
    default:
      return false;
  }
}

}  // namespace views
