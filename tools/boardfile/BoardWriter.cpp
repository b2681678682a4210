// Writing board files: every field of the board, in the order and with the
// keys the reader takes, numbers in hexadecimal where they are register values.
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <sstream>

#include "sim/Text.h"
#include "tools/boardfile/BoardFields.h"
#include "tools/boardfile/BoardFile.h"

namespace boardfile {
namespace {

using sim::Hex;

// TOML integers are signed 64-bit: values with bit 63 set go out as strings.
std::string Hex64(uint64_t v) {
  return v >> 63 ? "\"" + Hex(v) + "\"" : Hex(v);
}

// Strings come from parsed boards, so they are valid UTF-8. Everything but
// printable ASCII is written as an escape, since board files are ASCII.
std::string Quoted(const std::string &s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u < 0x7F) {
      if (u == '"' || u == '\\') {
        out += '\\';
      }
      out += static_cast<char>(u);
      ++i;
      continue;
    }
    uint32_t code = u;
    size_t length = 1;
    if (u >= 0xF0) {
      code = u & 0x07;
      length = 4;
    } else if (u >= 0xE0) {
      code = u & 0x0F;
      length = 3;
    } else if (u >= 0xC0) {
      code = u & 0x1F;
      length = 2;
    }
    for (size_t k = 1; k < length && i + k < s.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += length;
    char escape[16];
    if (code > 0xFFFF) {
      std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(code));
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
    }
    out += escape;
  }
  return out + "\"";
}

const char *Bool(bool b) {
  return b ? "true" : "false";
}

// A member's value as a board file writes it, by the row's notation.
std::string Text(const std::string &v, int) {
  return Quoted(v);
}
std::string Text(bool v, int) {
  return Bool(v);
}
std::string Text(int64_t v, int) {
  return std::to_string(v);
}
std::string Text(uint64_t v, int) {
  return Hex64(v);
}
template <typename T>
std::string Text(T v, int digits) {
  return digits == Decimal ? std::to_string(v) : Hex(v, digits);
}

template <class Owner>
std::string ValueText(const Key<Owner> &key, const Owner &owner) {
  return std::visit([&](auto member) { return Text(owner.*member, key.digits); }, key.member);
}

template <class Owner, size_t N>
void WriteKeys(std::ostream &out, const Key<Owner> (&keys)[N], const Owner &owner) {
  for (const Key<Owner> &key : keys) {
    out << key.name << " = " << ValueText(key, owner) << "\n";
  }
}

void WriteBytes(std::ostream &out, const char *key, const std::vector<uint8_t> &bytes) {
  out << key << " = [";
  for (size_t i = 0; i < bytes.size(); ++i) {
    out << (i ? ", " : "") << Hex(bytes[i], 2);
  }
  out << "]\n";
}

void WriteFunction(std::ostream &out, const sim::PciFunction &f, const std::string &table) {
  out << "\n[[" << table << "]]\n";
  WriteKeys(out, PciFunctionKeys, f);
  for (const sim::PciFunction &child : f.children) {
    WriteFunction(out, child, table + ".device");
  }
}

template <class Owner, size_t N>
void WriteSection(std::ostream &out, const char *section, const Key<Owner> (&keys)[N],
                  const Owner &owner) {
  out << "\n[" << section << "]\n";
  WriteKeys(out, keys, owner);
}

// The docs' Type column: what the reader accepts.
std::string TypeText(const std::string *, int64_t, uint64_t) {
  return "string";
}
std::string TypeText(const bool *, int64_t, uint64_t) {
  return "bool";
}
std::string TypeText(const int64_t *, int64_t min, uint64_t) {
  return "integer " + std::to_string(min) + "..";
}
template <typename T>
std::string TypeText(const T *, int64_t, uint64_t max) {
  if (max == std::numeric_limits<T>::max()) {
    return "u" + std::to_string(8 * sizeof(T));
  }
  return "0.." + (max > 0xFF ? Hex(max) : std::to_string(max));
}

// A key read by hand, documented beside the rows.
struct HandKey {
  const char *name, *type, *unset, *meaning;
};

std::string Row(const std::string &key, const std::string &type, const std::string &unset,
                const std::string &meaning) {
  return "| `" + key + "` | " + type + " | " + unset + " | " + meaning + " |\n";
}

template <class Owner, size_t N>
KeyTable Table(const std::string &title, const Key<Owner> (&keys)[N],
               std::initializer_list<HandKey> before = {},
               std::initializer_list<HandKey> after = {}) {
  std::string md = "| Key | Type | Unset | Meaning |\n|---|---|---|---|\n";
  for (const HandKey &k : before) {
    md += Row(k.name, k.type, k.unset, k.meaning);
  }
  static const Owner initial{};  // the values a file that leaves a key out keeps
  for (const Key<Owner> &key : keys) {
    const std::string type = std::visit(
        [&](auto member) { return TypeText(&(initial.*member), key.min, key.max); }, key.member);
    std::string unset = key.unset ? key.unset : ValueText(key, initial);
    if (!key.unset && std::holds_alternative<std::string Owner::*>(key.member)) {
      unset = "`" + unset + "`";
    }
    md += Row(key.name, type, unset, key.meaning);
  }
  for (const HandKey &k : after) {
    md += Row(k.name, k.type, k.unset, k.meaning);
  }
  return {title, md};
}

}  // namespace

std::string WriteBoard(const sim::Board &b) {
  std::ostringstream out;
  out << "# Board file written by siliconinit; see docs/board-format.md.\n";
  WriteKeys(out, TopKeys, b);
  WriteSection(out, "soc", SocKeys, b);
  out << "\n[sideband]\n";
  for (const auto &[key, reg] : b.sideband) {
    out << '"' << SidebandKeyText(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key))
        << "\" = ";
    if (reg.script.empty()) {
      out << Hex(reg.value, 8) << "\n";
      continue;
    }
    out << "{ value = " << Hex(reg.value, 8) << ", script = [";
    for (size_t i = 0; i < reg.script.size(); ++i) {
      out << (i ? ", " : "") << Hex(reg.script[i], 8);
    }
    out << "] }\n";
  }
  WriteSection(out, "punit", PunitKeys, b);
  WriteSection(out, "pmc", PmcKeys, b);
  WriteSection(out, "timer", TimerKeys, b);
  WriteSection(out, "pci", PciKeys, b);
  for (unsigned i = 0; i < sim::SerialIoControllers; ++i) {
    out << "\n[[serial_io]]\nfunction = " << i + 1 << "\n";
    WriteKeys(out, SerialIoKeys, b.serialIo[i]);
  }
  for (unsigned f = 0; f < 4; ++f) {
    const sim::RootPort &port = b.rootPorts[f];
    out << "\n[[root_port]]\nfunction = " << f << "\n";
    WriteKeys(out, RootPortKeys, port);
    for (const sim::PciFunction &child : port.children) {
      WriteFunction(out, child, "root_port.device");
    }
  }
  WriteSection(out, "cpu", CpuKeys, b);
  out << "\n[cmos]\n";
  for (const auto &[index, value] : b.cmosBank2) {
    out << '"' << Hex(index, 2) << "\" = " << Hex(value, 2) << "\n";
  }
  out << "\n[config]\n";
  if (!b.platformConfig) {
    out << "absent = true\n";
  } else {
    for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
      out << row.name << " = " << Hex((*b.platformConfig).*row.member, 2) << "\n";
    }
  }
  for (const sim::SmramReservation &r : b.smram) {
    out << "\n[[smram]]\n";
    if (r.count) {
      out << "count = " << *r.count << "\n";
    }
    for (const sim::SmramRegion &s : r.regions) {
      out << "[[smram.region]]\n";
      WriteKeys(out, SmramRegionKeys, s);
    }
  }
  out << "\n[variable]\n";
  if (!b.productVariable) {
    out << "absent = true\n";
  } else {
    WriteBytes(out, "bytes", *b.productVariable);
  }
  const sim::HobListShape &h = b.hobShape;
  out << "\n[hob_list]\n";
  WriteKeys(out, HobListKeys, h);
  WriteBytes(out, "leading", h.leading);
  WriteBytes(out, "trailing", h.trailing);
  out << "end_skew = " << h.endSkew << "\n";
  if (h.endFromPhit) {
    out << "end_from_phit = " << Hex64(*h.endFromPhit) << "\n";
  }
  const sim::Faults &f = b.faults;
  out << "\n[faults]\nfail_create_hob = [";
  for (size_t i = 0; i < f.failCreateHob.size(); ++i) {
    out << (i ? ", " : "") << f.failCreateHob[i];
  }
  out << "]\n";
  WriteKeys(out, FaultKeys, f);
  return out.str();
}

std::vector<KeyTable> KeyTables() {
  std::string config = "| Key | Offset | Meaning |\n|---|---|---|\n";
  for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
    config +=
        "| `" + std::string(row.name) + "` | " + Hex(row.offset, 2) + " | " + row.meaning + " |\n";
  }
  return {
      Table("top level", TopKeys,
            {{"base", "string", "none",
              "start from `\"default\"`, a named scenario or another board file"}}),
      Table("[soc]", SocKeys),
      Table("[punit]", PunitKeys),
      Table("[pmc]", PmcKeys),
      Table("[timer]", TimerKeys),
      Table("[pci]", PciKeys),
      Table("[[serial_io]]", SerialIoKeys,
            {{"function", "1..7", "required", "which controller; each at most once"}}),
      Table("[[root_port]]", RootPortKeys,
            {{"function", "0..3", "position in the list", "which root port; each at most once"}}),
      Table("[[root_port.device]]", PciFunctionKeys, {},
            {{"device", "array of tables", "none", "functions behind this bridge"}}),
      Table("[cpu]", CpuKeys),
      {"[config]", config},
      Table("[[smram.region]]", SmramRegionKeys),
      Table("[hob_list]", HobListKeys, {},
            {{"leading", "array of bytes", "[]", "HOBs placed right after the PHIT, byte for byte"},
             {"trailing", "array of bytes", "[]",
              "HOBs placed after the reservation HOBs, byte for byte"},
             {"end_skew", "-2147483648..2147483647", "0",
              "the PHIT's end of list is the end HOB's address plus this, kept so on every "
              "CreateHob"},
             {"end_from_phit", "integer", "none",
              "the PHIT's end of list is the PHIT's address plus this, whatever CreateHob does"}}),
      Table("[faults]", FaultKeys,
            {{"fail_create_hob", "array of call numbers, from 1", "[]",
              "those CreateHob calls fail with out of resources; the first call is 1"}}),
  };
}

}  // namespace boardfile
