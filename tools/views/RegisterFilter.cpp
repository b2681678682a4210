// Register filters and the registers of final-state names.
#include "tools/views/RegisterFilter.h"

#include <cstdlib>

namespace views {
namespace {

constexpr const char *Forms = "sb:0x04:0x104, pci:0:2.0+0x50, pci:0:28.0/0.0+0x18 or msr:0x610";

[[noreturn]] void Fail(const std::string &text, const std::string &why) {
  throw RegisterFilterError("--register " + text + ": " + why + " (forms: " + Forms + ")");
}

// A number: 0x... hexadecimal, otherwise decimal. False when `s` is not one
// whole number or exceeds `max`.
bool Number(const std::string &s, uint64_t max, uint64_t *value, int base = 0) {
  std::string digits = s;
  if (base == 0) {
    base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      digits = s.substr(2);
    }
  }
  if (digits.empty() || digits.size() > 16 || digits[0] == '+' || digits[0] == '-') {
    return false;
  }
  char *end = nullptr;
  const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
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

bool SamePciFunction(const RegisterAddress &a, const RegisterAddress &b) {
  return a.bus == b.bus && a.device == b.device && a.function == b.function && a.below == b.below;
}

// Whether [offset, offset + width) meets the filter's register: the byte it
// names, or the whole dword when it names a dword-aligned offset.
bool OffsetMeets(uint16_t filterOffset, uint16_t offset, unsigned width) {
  const unsigned span = filterOffset % 4 == 0 ? 4 : 1;
  return offset < filterOffset + span && filterOffset < offset + width;
}

}  // namespace

RegisterAddress ParseRegisterFilter(const std::string &text) {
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
    a.whole = second == std::string::npos;
    if (!a.whole && !Number(rest.substr(second + 1), 0xFFFFFFFF, &reg)) {
      Fail(text, "the sideband register is a number 0..0xFFFFFFFF");
    }
    a.reg = static_cast<uint32_t>(reg);
    return a;
  }
  if (unit == "pci") {
    a.unit = RegisterAddress::Unit::Pci;
    const size_t plus = rest.find('+');
    if (!PciFunction(rest.substr(0, plus), 0, &a)) {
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
    uint64_t index = 0;
    if (!Number(rest, 0xFFFFFFFF, &index)) {
      Fail(text, "the MSR index is a number 0..0xFFFFFFFF");
    }
    a.msr = static_cast<uint32_t>(index);
    return a;
  }
  Fail(text, "unknown unit \"" + unit + "\"");
}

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
    const std::string offset = rest.substr(plus + (bar != std::string::npos ? 6 : 1));
    if (plus != std::string::npos && PciFunction(rest.substr(0, plus), 16, &a) &&
        Number(offset, 0xFFF, &v, 16)) {
      a.unit = RegisterAddress::Unit::Pci;
      a.offset = static_cast<uint16_t>(v);
      a.bar = bar != std::string::npos;
    } else {
      a = RegisterAddress{};
    }
    return a;
  }
  if (unit == "msr" && Number(rest, 0xFFFFFFFF, &v, 16)) {
    a.unit = RegisterAddress::Unit::Msr;
    a.msr = static_cast<uint32_t>(v);
  }
  return a;
}

bool FilterMatches(const RegisterAddress &f, const std::string &snapshotName) {
  const RegisterAddress r = SnapshotRegister(snapshotName);
  if (r.unit != f.unit) {
    return false;
  }
  switch (f.unit) {
    case RegisterAddress::Unit::Sideband:
      return r.port == f.port && (f.whole || r.reg == f.reg);
    case RegisterAddress::Unit::Pci:
      return SamePciFunction(f, r) && (f.whole || (!r.bar && OffsetMeets(f.offset, r.offset, 4)));
    case RegisterAddress::Unit::Msr:
      return r.msr == f.msr;
    case RegisterAddress::Unit::Other:
      break;
  }
  return false;
}

bool FilterMatches(const RegisterAddress &f, const sim::Op &op) {
  using K = sim::OpKind;
  switch (op.kind) {
    case K::SidebandRead:
    case K::SidebandWrite:
    case K::SidebandWriteLegacy:
      return f.unit == RegisterAddress::Unit::Sideband && op.port == f.port &&
             (f.whole || op.reg == f.reg);
    case K::PciRead:
    case K::PciWrite:
    case K::LegacyPciRead:
    case K::LegacyPciWrite:
      // The trace knows functions by the bus numbers the walk gave them, not by path.
      return f.unit == RegisterAddress::Unit::Pci && f.below.empty() && op.bus == f.bus &&
             op.device == f.device && op.function == f.function &&
             (f.whole || OffsetMeets(f.offset, op.offset, op.width ? op.width : 4));
    case K::Unmatched:  // a host-bridge message register, 0:0.0 at the window address
      return f.unit == RegisterAddress::Unit::Pci && f.below.empty() && f.bus == 0 &&
             f.device == 0 && f.function == 0 &&
             (f.whole || OffsetMeets(f.offset, static_cast<uint16_t>(op.address & 0xFFF),
                                     op.width ? op.width : 4));
    case K::MsrRead:
    case K::MsrWrite:
      return f.unit == RegisterAddress::Unit::Msr && op.address == f.msr;
    default:
      return false;
  }
}

}  // namespace views
