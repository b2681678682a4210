// Writing board files: every field of the board, in the order and with the
// keys the reader takes, numbers in hexadecimal where they are register values.
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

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
  // The header has no increment because the body moves i itself, by one for printable ASCII and by
  // the sequence length otherwise.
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
    // Lead bytes are tested from the highest range down, since 0xF0 would also pass the two lower
    // tests. The mask drops the bits that only encode the length.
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
// Takes the member types without an overload of their own. For an exact match the plain functions
// above win over this template, so the row's digits have no effect on strings, bools and 64-bit
// integers.
template <typename T>
std::string Text(T v, int digits) {
  return digits == Decimal ? std::to_string(v) : Hex(v, digits);
}

template <class Owner>
std::string ValueText(const Key<Owner> &key, const Owner &owner) {
  // The visit hands over the member pointer with its real type, so the member's C++ type selects
  // the Text overload. A new alternative in key.member must have a Text that accepts it.
  return std::visit([&](auto member) { return Text(owner.*member, key.digits); }, key.member);
}

// A board file as lines: tables, arrays of tables and key = value lines, in
// the order the writer writes them. WriteBoard writes them out; BoardValues
// gives each value by the full key a reader would set it under.
struct Line {
  enum class Kind : uint8_t { Table, ArrayOfTables, Value };
  Kind kind;
  std::string name;   // the table's path, or the key
  std::string value;  // a value's text
  bool gap = true;    // a table after an empty line
};
using Lines = std::vector<Line>;

void Table(Lines &out, const std::string &name) {
  out.push_back({Line::Kind::Table, name, "", true});
}
void ArrayOfTables(Lines &out, const std::string &name, bool gap = true) {
  out.push_back({Line::Kind::ArrayOfTables, name, "", gap});
}
void Value(Lines &out, const std::string &key, const std::string &value) {
  out.push_back({Line::Kind::Value, key, value, false});
}

// N is deduced from the array, so a row added to a key table is written without a change here, at
// its position in that table.
template <class Owner, size_t N>
void Keys(Lines &out, const Key<Owner> (&keys)[N], const Owner &owner) {
  for (const Key<Owner> &key : keys) {
    Value(out, key.name, ValueText(key, owner));
  }
}

std::string Bytes(const std::vector<uint8_t> &bytes) {
  std::string text = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += (i ? ", " : "") + Hex(bytes[i], 2);
  }
  return text + "]";
}

// A function's own keys go out before its children, because after a child's header they would
// belong to the child. Each level adds ".device" to the path, and TOML attaches the entry to the
// latest one of the parent array, so the walk must stay depth first.
void Function(Lines &out, const sim::PciFunction &f, const std::string &table) {
  ArrayOfTables(out, table);
  Keys(out, PciFunctionKeys, f);
  for (const sim::PciFunction &child : f.children) {
    Function(out, child, table + ".device");
  }
}

template <class Owner, size_t N>
void Section(Lines &out, const char *section, const Key<Owner> (&keys)[N], const Owner &owner) {
  Table(out, section);
  Keys(out, keys, owner);
}

Lines BoardLines(const sim::Board &b) {
  Lines out;
  // These must come before the first header: TOML has no way back to the top level once a table is
  // open.
  Keys(out, TopKeys, b);
  Section(out, "soc", SocKeys, b);
  Table(out, "sideband");
  for (const auto &[key, reg] : b.sideband) {
    // The map key packs the port into the upper 32 bits and the register into the lower:
    // 0x0000000400000039 becomes "0x04:0x39". The quotes are required, as a bare TOML key cannot
    // contain a colon.
    const std::string name =
        '"' + SidebandKeyText(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)) + '"';
    // A register without a script is a plain number; one with a script becomes an inline table
    // that carries both the value and the script.
    if (reg.script.empty()) {
      Value(out, name, Hex(reg.value, 8));
      continue;
    }
    std::string script;
    for (size_t i = 0; i < reg.script.size(); ++i) {
      script += (i ? ", " : "") + Hex(reg.script[i], 8);
    }
    Value(out, name, "{ value = " + Hex(reg.value, 8) + ", script = [" + script + "] }");
  }
  Section(out, "punit", PunitKeys, b);
  Section(out, "pmc", PmcKeys, b);
  Section(out, "timer", TimerKeys, b);
  Section(out, "pci", PciKeys, b);
  for (unsigned i = 0; i < sim::SerialIoControllers; ++i) {
    ArrayOfTables(out, "serial_io");
    // Controllers are numbered from 1 in the file but from 0 in the array, so serialIo[0] is
    // written as function 1.
    Value(out, "function", std::to_string(i + 1));
    Keys(out, SerialIoKeys, b.serialIo[i]);
  }
  for (unsigned f = 0; f < 4; ++f) {
    const sim::RootPort &port = b.rootPorts[f];
    ArrayOfTables(out, "root_port");
    // Root ports count from 0 in both places, so the index goes out unchanged. Writing it makes
    // the port explicit instead of leaving it to the position in the list.
    Value(out, "function", std::to_string(f));
    Keys(out, RootPortKeys, port);
    for (const sim::PciFunction &child : port.children) {
      Function(out, child, "root_port.device");
    }
  }
  Section(out, "cpu", CpuKeys, b);
  Table(out, "cmos");
  for (const auto &[index, value] : b.cmosBank2) {
    Value(out, '"' + Hex(index, 2) + '"', Hex(value, 2));
  }
  Table(out, "config");
  // An unset optional is written as a marker key, which keeps it distinct from a config that is
  // present.
  if (!b.platformConfig) {
    Value(out, "absent", "true");
  } else {
    for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
      Value(out, row.name, Hex((*b.platformConfig).*row.member, 2));
    }
  }
  for (const sim::SmramReservation &r : b.smram) {
    ArrayOfTables(out, "smram");
    // The count appears only when it is set, and must precede the regions: after a region header
    // it would be read as a key of that region.
    if (r.count) {
      Value(out, "count", std::to_string(*r.count));
    }
    for (const sim::SmramRegion &region : r.regions) {
      ArrayOfTables(out, "smram.region", false);
      Keys(out, SmramRegionKeys, region);
    }
  }
  Table(out, "variable");
  // The marker separates a variable that does not exist from one that exists with no bytes, which
  // is written as bytes = [].
  if (!b.productVariable) {
    Value(out, "absent", "true");
  } else {
    Value(out, "bytes", Bytes(*b.productVariable));
  }
  const sim::HobListShape &h = b.hobShape;
  Table(out, "hob_list");
  Keys(out, HobListKeys, h);
  Value(out, "leading", Bytes(h.leading));
  Value(out, "trailing", Bytes(h.trailing));
  Value(out, "end_skew", std::to_string(h.endSkew));
  // An unset value is left out altogether, with no marker key.
  if (h.endFromPhit) {
    Value(out, "end_from_phit", Hex64(*h.endFromPhit));
  }
  const sim::Faults &f = b.faults;
  Table(out, "faults");
  std::string calls;
  for (size_t i = 0; i < f.failCreateHob.size(); ++i) {
    calls += (i ? ", " : "") + std::to_string(f.failCreateHob[i]);
  }
  Value(out, "fail_create_hob", "[" + calls + "]");
  Keys(out, FaultKeys, f);
  return out;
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
// The pointer is never read; it only carries the member's type. Pointers to different integer
// types do not convert to one another, so a narrower member cannot slip into the int64_t overload.
template <typename T>
std::string TypeText(const T *, int64_t, uint64_t max) {
  // A limit equal to the type's own maximum is shown as a width, so a uint8_t with max 255 is
  // "u8". A tighter one is shown as a range, in decimal up to 255 and in hexadecimal above: 7
  // gives "0..7", 0x3FF gives "0..0x3FF".
  if (max == std::numeric_limits<T>::max()) {
    return "u" + std::to_string(8 * sizeof(T));
  }
  return "0.." + (max > 0xFF ? Hex(max) : std::to_string(max));
}

// A key read by hand, documented beside the rows.
struct HandKey {
  // The pointers are not owned; KeyTables fills them with string literals.
  const char *name, *type, *unset, *meaning;
};

// Only the key is put in backticks here. The other cells go in as given, so a '|' in one of them
// would start a new column.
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
    // Taking the member's address in the default-constructed owner gives TypeText the type to
    // choose by.
    const std::string type = std::visit(
        [&](auto member) { return TypeText(&(initial.*member), key.min, key.max); }, key.member);
    // Text supplied by the row wins; otherwise the default is formatted by the same ValueText that
    // writes board files, so the documented default follows the struct's initializers.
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
  for (const Line &line : BoardLines(b)) {
    switch (line.kind) {
      case Line::Kind::Table:
        out << (line.gap ? "\n[" : "[") << line.name << "]\n";
        break;
      case Line::Kind::ArrayOfTables:
        out << (line.gap ? "\n[[" : "[[") << line.name << "]]\n";
        break;
      case Line::Kind::Value:
        out << line.name << " = " << line.value << "\n";
        break;
    }
  }
  return out.str();
}

std::vector<std::pair<std::string, std::string>> BoardValues(const sim::Board &b) {
  std::vector<std::pair<std::string, std::string>> values;
  std::string prefix;
  std::map<std::string, int> arrays;           // entries of each array so far, by its full path
  std::map<std::string, std::string> current;  // an array's table path -> its current entry
  for (const Line &line : BoardLines(b)) {
    switch (line.kind) {
      case Line::Kind::Table:
        prefix = line.name;
        break;
      case Line::Kind::ArrayOfTables: {
        const size_t dot = line.name.rfind('.');
        // An array nested in another takes its parent's current numbered entry as prefix. This
        // relies on BoardLines writing the parent's header first; otherwise the lookup would
        // insert an empty string and the key would begin with a dot.
        const std::string parent =
            dot == std::string::npos ? "" : current[line.name.substr(0, dot)] + ".";
        const std::string array =
            parent + (dot == std::string::npos ? line.name : line.name.substr(dot + 1));
        // Counting by the full numbered path restarts nested arrays under each parent: the first
        // device of the second root port is root_port[1].device[0]. A path seen for the first time
        // starts at 0.
        prefix = array + "[" + std::to_string(arrays[array]++) + "]";
        // Stored under the unnumbered path, since that is what a nested header's name is cut down
        // to when it looks for its parent.
        current[line.name] = prefix;
        break;
      }
      case Line::Kind::Value:
        // The prefix is still empty for the top-level keys, which therefore keep their bare names.
        values.emplace_back(prefix.empty() ? line.name : prefix + "." + line.name, line.value);
        break;
    }
  }
  return values;
}

// The config table is built separately because its rows have an offset column in place of type and
// default.
std::vector<KeyTable> KeyTables() {
  std::string config = "| Key | Offset | Meaning |\n|---|---|---|\n";
  for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
    config +=
        "| `" + std::string(row.name) + "` | " + Hex(row.offset, 2) + " | " + row.meaning + " |\n";
  }
  // Keys such as function, leading and fail_create_hob are in no row table: BoardLines writes them
  // by hand and their descriptions are typed here, so the two must be changed together.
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
