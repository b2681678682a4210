// Reading board files. Every table is read through a TableReader that knows
// the keys it accepts, so a typo'd key, a value of the wrong type or out of
// range stops the load with the file, line and full key of the mistake.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include "sim/Scenarios.h"
#include "sim/Text.h"
#include "tools/boardfile/BoardDocument.h"
#include "tools/boardfile/BoardFields.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/boardfile/TomlScreen.h"

namespace boardfile {
namespace {

using sim::Hex;

// The result completes the "expected ..., found ..." messages, so each string carries its own
// article. Dates, times and date-times share the default branch because no board key takes any of
// them.
const char *TypeName(const toml::node &node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    default:
      return "a date or time";
  }
}

// Builds the message shape shared by the checks on keys and values, such as "board.toml:12:3:
// soc.pmc_base: unknown key", and never returns. Callers rely on that: they dereference a pointer
// right after the null check that calls this.
[[noreturn]] void Fail(const std::string &file, const toml::source_region &where,
                       const std::string &key, const std::string &message) {
  std::ostringstream out;
  out << file;
  if (where.begin.line != 0) {
    out << ':' << where.begin.line << ':' << where.begin.column;
  }
  out << ": " << key << ": " << message;
  throw BoardError(out.str());
}

// The top-level reader has an empty path, so its keys come out as "name" and not ".name"; one
// level down the result is "soc.pmc_base".
std::string Join(const std::string &path, const std::string &key) {
  return path.empty() ? key : path + "." + key;
}

// Reads the keys of one table and rejects the ones nobody asked for.
class TableReader {
 public:
  // The table and the file name are held by reference and must outlive the reader. The path is
  // taken by value because callers pass strings built on the spot.
  TableReader(const toml::table &table, std::string path, const std::string &file)
      : table_(table), path_(std::move(path)), file_(file) {}

  // Asking for a key is what declares it: the name is recorded even when the table lacks it, so
  // finish() accepts it and can offer it in the list of known keys. Looking through raw() records
  // nothing.
  const toml::node *get(const std::string &key) {
    used_.insert(key);
    return table_.get(key);
  }

  // Like the other typed readers, leaves `out` alone when the key is absent; that is how a file
  // keeps the values of its base board. T may be at most 32 bits wide: the default maximum of a
  // uint64_t would become -1 as int64_t and refuse every value, so 64-bit members go through
  // u64().
  template <typename T>
  void uint(const std::string &key, T &out, uint64_t max = std::numeric_limits<T>::max()) {
    if (const toml::node *node = get(key)) {
      out = static_cast<T>(IntegerIn(*node, Join(path_, key), 0, static_cast<int64_t>(max)));
    }
  }
  void sint(const std::string &key, int64_t &out, int64_t min, int64_t max) {
    if (const toml::node *node = get(key)) {
      out = IntegerIn(*node, Join(path_, key), min, max);
    }
  }
  void u64(const std::string &key, uint64_t &out) {
    if (const toml::node *node = get(key)) {
      out = Unsigned64(*node, Join(path_, key));
    }
  }
  void boolean(const std::string &key, bool &out) {
    if (const toml::node *node = get(key)) {
      out = Boolean(*node, Join(path_, key));
    }
  }
  void string(const std::string &key, std::string &out) {
    if (const toml::node *node = get(key)) {
      const auto *s = node->as_string();
      if (s == nullptr) {
        Fail(file_, node->source(), Join(path_, key),
             std::string("expected a string, found ") + TypeName(*node));
      }
      out = s->get();
    }
  }
  // An array of tables (or one table) under `key`, each read by `each`.
  template <typename F>
  void tables(const std::string &key, F each) {
    // A single table is accepted in place of an array. Its path has no index, so errors say
    // "serial_io.function" for one table and "serial_io[0].function" for an array, while `each`
    // gets index 0 in both cases.
    const toml::node *node = get(key);
    if (node == nullptr) {
      return;
    }
    const std::string full = Join(path_, key);
    if (const auto *one = node->as_table()) {
      TableReader reader(*one, full, file_);
      each(reader, 0u);
      reader.finish();
      return;
    }
    const auto *array = node->as_array();
    if (array == nullptr) {
      Fail(file_, node->source(), full,
           std::string("expected a table or an array of tables, found ") + TypeName(*node));
    }
    unsigned index = 0;
    for (const toml::node &element : *array) {
      const std::string item = full + "[" + std::to_string(index) + "]";
      const auto *t = element.as_table();
      if (t == nullptr) {
        Fail(file_, element.source(), item,
             std::string("expected a table, found ") + TypeName(element));
      }
      TableReader reader(*t, item, file_);
      each(reader, index);
      // Each element has its own reader and its own set of used keys, so the check for unknown
      // keys has to run per element, after `each` has asked for everything it knows.
      reader.finish();
      ++index;
    }
  }
  // A sub-table under `key`, read by `each`, when present.
  template <typename F>
  bool table(const std::string &key, F each) {
    // An absent table is no error: `each` does not run, and what the base board set stays.
    const toml::node *node = get(key);
    if (node == nullptr) {
      return false;
    }
    const auto *t = node->as_table();
    if (t == nullptr) {
      Fail(file_, node->source(), Join(path_, key),
           std::string("expected a table, found ") + TypeName(*node));
    }
    TableReader reader(*t, Join(path_, key), file_);
    each(reader);
    reader.finish();
    return true;
  }

  // Has to run after the last read of the table, since any key not asked for by then counts as
  // unknown. The first such key ends the load.
  void finish() const {
    for (auto &&[key, node] : table_) {
      const std::string name(key.str());
      if (used_.count(name) == 0) {
        // Point at the key itself where its position is known; a key without one falls back to its
        // value's position.
        const toml::source_region &where =
            key.source().begin.line != 0 ? key.source() : node.source();
        Fail(file_, where, Join(path_, name), "unknown key" + Suggestion());
      }
    }
  }

  int64_t IntegerIn(const toml::node &node, const std::string &key, int64_t min,
                    int64_t max) const {
    const auto *i = node.as_integer();
    if (i == nullptr) {
      std::string found = TypeName(node);
      // Quoting a number is an easy slip, so the message shows the string found and says how to
      // write it.
      if (const auto *s = node.as_string()) {
        found += " \"" + s->get() + "\" (write numbers without quotes)";
      }
      Fail(file_, node.source(), key, "expected an integer, found " + found);
    }
    const int64_t v = i->get();
    if (v < min || v > max) {
      // A range that reaches below zero is printed in decimal, any other with its upper end in
      // hexadecimal. With slot = 32 and a maximum of 31, both 32 and 31 go through Hex; a negative
      // value stays decimal, as the cast to unsigned would show it as a huge number.
      std::string range = min < 0 ? std::to_string(min) + ".." + std::to_string(max)
                                  : std::to_string(min) + ".." + Hex(static_cast<uint64_t>(max));
      Fail(file_, node.source(), key,
           "value " + (v < 0 ? std::to_string(v) : Hex(static_cast<uint64_t>(v))) +
               " is out of range " + range);
    }
    return v;
  }
  uint64_t Unsigned64(const toml::node &node, const std::string &key) const {
    // TOML integers are signed 64-bit; a value with bit 63 set is written as
    // a string "0x8000000000000000" by the writer and accepted here.
    if (const auto *s = node.as_string()) {
      const std::string &text = s->get();
      char *end = nullptr;
      const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
      // strtoull leaves `end` at the first character it could not use, so "12ab" stops at 'a' and
      // is refused. Empty text needs its own test because `end` then already stands on the
      // terminator, as after a full parse.
      if (text.empty() || *end != '\0') {
        Fail(file_, node.source(), key, "expected an integer, found a string \"" + text + "\"");
      }
      return v;
    }
    return static_cast<uint64_t>(IntegerIn(node, key, 0, std::numeric_limits<int64_t>::max()));
  }
  bool Boolean(const toml::node &node, const std::string &key) const {
    const auto *b = node.as_boolean();
    if (b == nullptr) {
      Fail(file_, node.source(), key,
           std::string("expected true or false, found ") + TypeName(node));
    }
    return b->get();
  }

  const std::string &path() const { return path_; }
  const std::string &file() const { return file_; }
  const toml::table &raw() const { return table_; }
  // For tables whose keys are data, such as register addresses. The caller then has to check each
  // key itself, because finish() will no longer object to any.
  void markAllUsed() {
    for (auto &&[key, node] : table_) {
      (void)node;
      used_.insert(std::string(key.str()));
    }
  }

 private:
  std::string Suggestion() const {
    std::string list;
    for (const std::string &k : used_) {
      list += list.empty() ? k : ", " + k;
    }
    return list.empty() ? "" : " (known here: " + list + ")";
  }

  const toml::table &table_;
  std::string path_;
  const std::string &file_;
  std::set<std::string> used_;
};

// Parses a number that stands in a key, where TOML offers only text. Base 0 lets the prefix
// choose: "0x54" and "84" are both 84, and a leading zero means octal, so "010" is 8. Returns 0 on
// failure too, so only `ok` tells a failure from a real zero. `max` must fit in 32 bits for the
// final cast to keep the value.
uint32_t ParseNumber(std::string_view text, uint64_t max, bool *ok) {
  *ok = false;
  const std::string s(text);
  if (s.empty()) {
    return 0;
  }
  char *end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // strtoull accepts a sign and wraps negative numbers around, so signs are refused here. A number
  // too large for it comes back as the largest unsigned long long, which is above the limits
  // passed in this file.
  if (*end != '\0' || s[0] == '-' || s[0] == '+' || v > max) {
    return 0;
  }
  *ok = true;
  return static_cast<uint32_t>(v);
}

// One key of a row table into its member, with the row's range.
void ReadValue(TableReader &r, const char *name, int64_t, uint64_t, std::string &out) {
  r.string(name, out);
}
void ReadValue(TableReader &r, const char *name, int64_t, uint64_t, bool &out) {
  r.boolean(name, out);
}
// Signed members carry "never" as -1, so this overload passes the row's minimum on, where the
// unsigned ones start from 0.
void ReadValue(TableReader &r, const char *name, int64_t min, uint64_t max, int64_t &out) {
  r.sint(name, out, min, static_cast<int64_t>(max));
}
// The row's range is not passed on, so a narrower maximum on a uint64_t row would have no effect
// here.
void ReadValue(TableReader &r, const char *name, int64_t, uint64_t, uint64_t &out) {
  r.u64(name, out);
}
// Takes the member types without an overload of their own, which are the 8, 16 and 32-bit unsigned
// ones. A new member type in Key::Member would land here as well unless it gets an overload.
template <typename T>
void ReadValue(TableReader &r, const char *name, int64_t, uint64_t max, T &out) {
  r.uint(name, out, max);
}

// Visiting the variant yields a pointer to member of one concrete type, and the type of
// owner.*member then selects the ReadValue overload. Keys absent from the table leave their
// members as they were, so `owner` must already hold the defaults or the base board's values.
template <class Owner, size_t N>
void ReadKeys(TableReader &r, const Key<Owner> (&keys)[N], Owner &owner) {
  for (const Key<Owner> &key : keys) {
    std::visit([&](auto member) { ReadValue(r, key.name, key.min, key.max, owner.*member); },
               key.member);
  }
}

// Calls itself for nested "device" tables, so a bridge can hold bridges to any depth. The
// recursion adds only to the child's own list, so the reference from back() stays valid while it
// is in use.
void ReadPciFunction(TableReader &r, sim::PciFunction &f) {
  ReadKeys(r, PciFunctionKeys, f);
  r.tables("device", [&](TableReader &child, unsigned) {
    f.children.emplace_back();
    ReadPciFunction(child, f.children.back());
  });
}

void ReadSideband(TableReader &r, sim::Board &board) {
  // The keys here are addresses and not a fixed vocabulary, so they are marked as used up front
  // and checked one by one with ParseSidebandKey.
  r.markAllUsed();
  for (auto &&[key, node] : r.raw()) {
    const std::string name(key.str());
    const std::string full = Join(r.path(), "\"" + name + "\"");
    uint32_t port = 0;
    uint32_t reg = 0;
    if (!ParseSidebandKey(name, &port, &reg)) {
      Fail(r.file(), key.source(), full,
           "sideband keys are \"PORT:REGISTER\" with PORT 0..0xFF, e.g. \"0x04:0x39\"");
    }
    sim::SidebandRegister value;
    // A register is either a plain integer or a table with `value` and `script`. The nested reader
    // still refuses other keys in that table.
    if (const auto *t = node.as_table()) {
      TableReader entry(*t, full, r.file());
      entry.uint("value", value.value);
      if (const toml::node *script = entry.get("script")) {
        const auto *array = script->as_array();
        if (array == nullptr) {
          Fail(r.file(), script->source(), full + ".script",
               std::string("expected an array of integers, found ") + TypeName(*script));
        }
        for (const toml::node &element : *array) {
          value.script.push_back(
              static_cast<uint32_t>(entry.IntegerIn(element, full + ".script", 0, 0xFFFFFFFF)));
        }
      }
      entry.finish();
    } else {
      value.value = static_cast<uint32_t>(r.IntegerIn(node, full, 0, 0xFFFFFFFF));
    }
    // Replaces the whole entry, so a register the base board gave a script loses it when this file
    // lists only a value.
    board.sideband[sim::SidebandKey(port, reg)] = value;
  }
}

void ReadCmos(TableReader &r, sim::Board &board) {
  r.markAllUsed();
  for (auto &&[key, node] : r.raw()) {
    const std::string name(key.str());
    const std::string full = Join(r.path(), "\"" + name + "\"");
    bool ok = false;
    // Any spelling of the index works: "0x54" and "84" name the same byte. The limit of 0xFF is
    // what makes the cast to uint8_t below lossless.
    const uint32_t index = ParseNumber(name, 0xFF, &ok);
    if (!ok) {
      Fail(r.file(), key.source(), full, "CMOS keys are indices 0..0xFF, e.g. \"0x54\"");
    }
    board.cmosBank2[static_cast<uint8_t>(index)] =
        static_cast<uint8_t>(r.IntegerIn(node, full, 0, 0xFF));
  }
}

void ReadConfig(TableReader &r, sim::Board &board) {
  bool absent = false;
  r.boolean("absent", absent);
  // Starts from the base board's record, or from the defaults when it has none, so the file needs
  // to list only the fields it changes.
  sim::PlatformConfigFields fields = board.platformConfig.value_or(sim::PlatformConfigFields{});
  bool any = false;
  for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
    if (r.raw().contains(row.name)) {
      any = true;
    }
    r.uint(row.name, fields.*row.member);
  }
  if (absent && any) {
    // `absent` can only be true when the key was read from this table, so the node looked up here
    // exists.
    Fail(r.file(), r.get("absent")->source(), Join(r.path(), "absent"),
         "absent = true leaves no record, so it takes no fields");
  }
  if (absent) {
    board.platformConfig.reset();
  } else {
    // Runs even when no field was listed: an empty [config] table gives a default record to a
    // board whose base has none.
    board.platformConfig = fields;
  }
}

// An array of bytes; empty when the key is absent.
std::vector<uint8_t> ReadBytes(TableReader &r, const char *key) {
  std::vector<uint8_t> data;
  const toml::node *bytes = r.get(key);
  if (bytes == nullptr) {
    return data;
  }
  const auto *array = bytes->as_array();
  if (array == nullptr) {
    Fail(r.file(), bytes->source(), Join(r.path(), key),
         std::string("expected an array of bytes, found ") + TypeName(*bytes));
  }
  for (const toml::node &element : *array) {
    data.push_back(static_cast<uint8_t>(r.IntegerIn(element, Join(r.path(), key), 0, 0xFF)));
  }
  return data;
}

void ReadVariable(TableReader &r, sim::Board &board) {
  bool absent = false;
  r.boolean("absent", absent);
  const toml::node *bytes = r.get("bytes");
  if (absent && bytes != nullptr) {
    Fail(r.file(), bytes->source(), Join(r.path(), "bytes"),
         "absent = true leaves no variable, so it takes no bytes");
  }
  if (absent) {
    board.productVariable.reset();
    return;
  }
  // Without `bytes` the base board's variable stays as it is. An empty array differs from that: it
  // sets a variable of zero bytes.
  if (bytes == nullptr) {
    return;
  }
  board.productVariable = ReadBytes(r, "bytes");
}

void ReadHobList(TableReader &r, sim::HobListShape &shape) {
  ReadKeys(r, HobListKeys, shape);
  // Only a key that is written replaces the base board's bytes; calling ReadBytes unconditionally
  // would wipe them with an empty list.
  if (r.raw().contains("leading")) {
    shape.leading = ReadBytes(r, "leading");
  }
  if (r.raw().contains("trailing")) {
    shape.trailing = ReadBytes(r, "trailing");
  }
  // sint() works on int64_t, so the 32-bit member goes through a local. The local starts from the
  // current value, which therefore survives when the key is absent, and the range passed makes the
  // cast back lossless.
  int64_t skew = shape.endSkew;
  r.sint("end_skew", skew, std::numeric_limits<int32_t>::min(),
         std::numeric_limits<int32_t>::max());
  shape.endSkew = static_cast<int32_t>(skew);
  if (r.raw().contains("end_from_phit")) {
    uint64_t end = 0;
    r.u64("end_from_phit", end);
    shape.endFromPhit = end;
  }
}

void ReadFaults(TableReader &r, sim::Faults &faults) {
  if (const toml::node *list = r.get("fail_create_hob")) {
    // The list replaces the one from the base board, so an empty array turns its failures off.
    faults.failCreateHob.clear();
    const auto *array = list->as_array();
    if (array == nullptr) {
      Fail(r.file(), list->source(), Join(r.path(), "fail_create_hob"),
           std::string("expected an array of call numbers, found ") + TypeName(*list));
    }
    for (const toml::node &element : *array) {
      const auto *number = element.as_integer();
      // Zero gets its own message, as counting from 0 is the likely mistake. Other bad elements,
      // including ones that are no integers, fall through to IntegerIn, which accepts 1..1000000.
      if (number != nullptr && number->get() == 0) {
        Fail(r.file(), element.source(), Join(r.path(), "fail_create_hob"),
             "call 0: CreateHob calls count from 1 (the module's first call is 1)");
      }
      faults.failCreateHob.push_back(static_cast<unsigned>(
          r.IntegerIn(element, Join(r.path(), "fail_create_hob"), 1, 1000000)));
    }
  }
  ReadKeys(r, FaultKeys, faults);
}

// The files being read, outermost first, so that a base that leads back to
// one of them is an error instead of a loop; and, when asked, every base
// file read.
struct BaseChain {
  std::vector<std::string> open;
  std::vector<std::string> *read = nullptr;
};

sim::Board ReadFile(const std::string &path, BaseChain &chain);

// `base = "default"`, a scenario name or the path of another board file
// (relative to the file that names it): the board starts as that one, and
// the file changes what it lists.
void ReadBase(TableReader &top, sim::Board &board, BaseChain &chain) {
  std::string base;
  top.string("base", base);
  if (base.empty()) {
    return;
  }
  if (base == "default") {
    board = EmbeddedDefaultBoard();
    return;
  }
  for (auto &[name, scenario] : sim::ScenarioBoards()) {
    if (name == base) {
      board = std::move(scenario);
      return;
    }
  }
  const toml::source_region &where = top.get("base")->source();
  // A TOML string can hold an escaped NUL, at which the operating system would cut the file name
  // short.
  if (base.find('\0') != std::string::npos) {
    Fail(top.file(), where, "base", "a file name holds no NUL character");
  }
  const std::filesystem::path named(base);
  // A relative name counts from the directory of the file that names it: "b.toml" in boards/a.toml
  // means boards/b.toml, wherever the program was started.
  const std::filesystem::path path =
      named.is_absolute() ? named : std::filesystem::path(top.file()).parent_path() / named;
  std::error_code error;
  const auto type = std::filesystem::status(path, error).type();
  if (type == std::filesystem::file_type::not_found) {
    Fail(top.file(), where, "base",
         "no board named \"" + base +
             "\": not \"default\", a scenario (siliconinit board --list) or a file (" +
             path.string() + " does not exist)");
  }
  // Only a regular file: a device or a pipe could be endless or never answer.
  if (type != std::filesystem::file_type::regular) {
    Fail(top.file(), where, "base", path.string() + " is not a regular file");
  }
  // Compared in canonical form, so that "b.toml" and "./b.toml" count as the same file. If a names
  // b and b names a, the open list is a, b and the message ends in "a -> b -> a".
  const std::string canonical = std::filesystem::weakly_canonical(path, error).string();
  for (const std::string &open : chain.open) {
    if (open == canonical) {
      std::string loop;
      for (const std::string &step : chain.open) {
        loop += step + " -> ";
      }
      Fail(top.file(), top.get("base")->source(), "base",
           "\"" + base + "\" leads back to a file that names it: " + loop + canonical);
    }
  }
  // Recorded before the file is read: that puts outer bases ahead of the bases they name, and a
  // file that then fails to load is in the list too.
  if (chain.read != nullptr) {
    chain.read->push_back(path.string());
  }
  try {
    board = ReadFile(path.string(), chain);
  } catch (const BoardError &e) {
    // Each level adds the place of its own `base` key in front, so the message leads from the
    // outermost file to the real mistake, as in "a.toml:1:8: base: in b.toml:4:9: soc.pmc_base:
    // ...".
    Fail(top.file(), where, "base", std::string("in ") + e.what());
  }
}

// Fills the board in layers: the base first, because it overwrites everything, then the tables of
// this file on top. Each table changes only what it lists, except that some lists and records are
// replaced whole, as noted where they are read.
void ReadBoard(TableReader &top, sim::Board &board, BaseChain &chain) {
  ReadBase(top, board, chain);
  ReadKeys(top, TopKeys, board);
  top.table("soc", [&](TableReader &r) { ReadKeys(r, SocKeys, board); });
  top.table("sideband", [&](TableReader &r) { ReadSideband(r, board); });
  top.table("punit", [&](TableReader &r) { ReadKeys(r, PunitKeys, board); });
  top.table("pmc", [&](TableReader &r) { ReadKeys(r, PmcKeys, board); });
  top.table("timer", [&](TableReader &r) { ReadKeys(r, TimerKeys, board); });
  top.table("pci", [&](TableReader &r) { ReadKeys(r, PciKeys, board); });
  std::set<unsigned> serialSeen;
  top.tables("serial_io", [&](TableReader &r, unsigned) {
    const toml::node *fn = r.get("function");
    if (fn == nullptr) {
      Fail(r.file(), r.raw().source(), Join(r.path(), "function"),
           "missing: each [[serial_io]] names its function, 1..7");
    }
    const auto f = static_cast<unsigned>(r.IntegerIn(*fn, Join(r.path(), "function"), 1, 7));
    // Two entries for one function would silently overlay each other, so the second is refused.
    // Functions 1..7 use elements 0..6 of serialIo.
    if (!serialSeen.insert(f).second) {
      Fail(r.file(), fn->source(), Join(r.path(), "function"),
           "function " + std::to_string(f) + " is listed twice");
    }
    ReadKeys(r, SerialIoKeys, board.serialIo[f - 1]);
  });
  std::set<unsigned> portSeen;
  top.tables("root_port", [&](TableReader &r, unsigned index) {
    // Without a `function` key the position in the array is the function number. When both styles
    // are mixed they can collide: a first entry with function = 1 and a second without one both
    // mean port 1, and the second is refused.
    unsigned f = index;
    if (const toml::node *fn = r.get("function")) {
      f = static_cast<unsigned>(r.IntegerIn(*fn, Join(r.path(), "function"), 0, 3));
    } else if (index > 3) {
      Fail(r.file(), r.raw().source(), r.path(), "there are four root ports, functions 0..3");
    }
    if (!portSeen.insert(f).second) {
      Fail(r.file(), r.raw().source(), Join(r.path(), "function"),
           "root port " + std::to_string(f) + " is listed twice");
    }
    sim::RootPort &port = board.rootPorts[f];
    // A listed port starts afresh and takes nothing from the base board, neither its ID nor its
    // devices; ports not listed keep theirs. Setting `present` before ReadKeys makes it the
    // default, which the file can still turn off.
    port = sim::RootPort{};
    port.present = true;
    ReadKeys(r, RootPortKeys, port);
    r.tables("device", [&](TableReader &child, unsigned) {
      port.children.emplace_back();
      ReadPciFunction(child, port.children.back());
    });
  });
  top.table("cpu", [&](TableReader &r) { ReadKeys(r, CpuKeys, board); });
  top.table("cmos", [&](TableReader &r) { ReadCmos(r, board); });
  top.table("config", [&](TableReader &r) { ReadConfig(r, board); });
  // Tested apart from the loop below so that an empty array also counts: `smram = []` leaves the
  // board without reservations.
  if (top.raw().contains("smram")) {
    board.smram.clear();  // the file's reservations replace the base board's
  }
  top.tables("smram", [&](TableReader &r, unsigned) {
    sim::SmramReservation reservation;
    // The count is set only when written, so a file can state one that differs from the number of
    // regions it lists.
    if (r.raw().contains("count")) {
      uint32_t count = 0;
      r.uint("count", count);
      reservation.count = count;
    }
    r.tables("region", [&](TableReader &region, unsigned) {
      sim::SmramRegion s;
      ReadKeys(region, SmramRegionKeys, s);
      // Tests for the key and not for zero, so an explicit cpu_start = 0 is kept while an absent
      // one follows `start`.
      if (!region.raw().contains("cpu_start")) {
        s.cpuStart = s.physicalStart;
      }
      reservation.regions.push_back(s);
    });
    board.smram.push_back(reservation);
  });
  top.table("variable", [&](TableReader &r) { ReadVariable(r, board); });
  top.table("hob_list", [&](TableReader &r) { ReadHobList(r, board.hobShape); });
  top.table("faults", [&](TableReader &r) { ReadFaults(r, board.faults); });
}

}  // namespace

// Splits at the first colon: "0x04:0x39" gives port 4 and register 0x39. A second colon ends up in
// the register part, which ParseNumber refuses. The outputs mean something only when the result is
// true.
bool ParseSidebandKey(std::string_view key, uint32_t *port, uint32_t *reg) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  bool okPort = false;
  bool okReg = false;
  *port = ParseNumber(key.substr(0, colon), 0xFF, &okPort);
  *reg = ParseNumber(key.substr(colon + 1), 0xFFFFFFFF, &okReg);
  return okPort && okReg;
}

// Writes the form ParseSidebandKey reads back. Two digits are a minimum and not a limit, so
// register 0x1234 is printed in full; the longest result has 21 characters and fits the buffer.
std::string SidebandKeyText(uint32_t port, uint32_t reg) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%02X:0x%02X", port, reg);
  return buf;
}

toml::table ParseDocument(std::string_view text, const std::string &fileName) {
  // The parser gets the screened text and not the original, so the positions in its errors, and in
  // later errors about keys, are positions in the screened text.
  const std::string ascii = ScreenForTomlReader(text, fileName);
  try {
    return toml::parse(ascii, fileName);
  } catch (const toml::parse_error &e) {
    std::ostringstream out;
    out << fileName << ':' << e.source().begin.line << ':' << e.source().begin.column
        << ": syntax: " << e.description();
    throw BoardError(out.str());
  }
}

namespace {

sim::Board FromTable(const toml::table &document, const std::string &fileName, BaseChain &chain) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(fileName, error);
  // The file enters the chain before its keys are read, so one that names itself as base is caught
  // as well. It leaves the chain only on success; after an error the exception ends the whole load
  // and the chain is not used again.
  chain.open.push_back(error ? fileName : canonical.string());
  sim::Board board;
  TableReader top(document, "", fileName);
  ReadBoard(top, board, chain);
  // Top-level keys are checked last, once ReadBoard has asked for every table it knows.
  top.finish();
  chain.open.pop_back();
  return board;
}

sim::Board ReadFile(const std::string &path, BaseChain &chain) {
  const std::string text = ReadTextFile(path, MaxBoardFileBytes);
  return FromTable(ParseDocument(text, path), path, chain);
}

}  // namespace

sim::Board BoardFromTable(const toml::table &document, const std::string &fileName,
                          std::vector<std::string> *bases) {
  BaseChain chain;
  chain.read = bases;
  return FromTable(document, fileName, chain);
}

sim::Board ParseBoard(std::string_view text, const std::string &fileName) {
  return BoardFromTable(ParseDocument(text, fileName), fileName);
}

std::string ReadTextFile(const std::string &path, size_t maxBytes) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    throw BoardError(path + ": no such file");
  }
  if (status.type() == std::filesystem::file_type::directory) {
    throw BoardError(path + ": is a directory, not a file");
  }
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw BoardError(path + ": cannot be read: " + std::strerror(errno));
  }
  std::string text;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
    // The size is checked while reading, so at most one buffer beyond the limit is ever held. A
    // file of exactly maxBytes is accepted.
    if (text.size() > maxBytes) {
      std::fclose(file);
      throw BoardError(path + ": larger than " + std::to_string(maxBytes >> 20) +
                       " MiB, more than any such file holds");
    }
  }
  // fread returns 0 both at the end and on an error, and only ferror tells them apart. errno is
  // saved at once because fclose may change it.
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  std::fclose(file);
  if (failed) {
    throw BoardError(path + ": cannot be read: " + std::strerror(reason));
  }
  return text;
}

sim::Board LoadBoard(const std::string &path) {
  BaseChain chain;
  return ReadFile(path, chain);
}

sim::Board EmbeddedDefaultBoard() {
  // Parsed anew on each call, with the same checks as a file on disk. It gets a chain of its own,
  // so a board based on "default" adds nothing to the list of base files read.
  return ParseBoard(DefaultBoardText(), "default.toml");
}

}  // namespace boardfile
