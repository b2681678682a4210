// Sweeps over board settings: the settings as typed, the boards of the
// combinations, the boots on the sweep's threads and what they ended in.
#include "tools/sweep/Sweep.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "sim/HostEngine.h"
#include "sim/SidebandMap.h"
#include "tools/boardfile/BoardDocument.h"
#include "tools/boardfile/BoardFields.h"
#include "tools/boardfile/TomlScreen.h"
#include "tools/sweep/CoveringArray.h"
#include "tools/sweep/SweepState.h"

namespace sweep {
namespace {

using state::Diagram;
using state::HashValues;
using state::Mix;
using state::Outcome;
using state::RegisterSet;
using state::Role;

constexpr size_t MaxCombinations = 1u << 20;

// Outputs besides the registers, in table order.
constexpr const char *Summaries[] = {"outcome", "status", "HOBs", "PPIs"};

[[noreturn]] void Fail(const std::string &setting, const std::string &why) {
  throw SweepError("--set " + setting + ": " + why);
}

std::string Trim(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Splits at the commas outside brackets, braces and quotes.
std::vector<std::string> SplitValues(const std::string &text, const std::string &setting) {
  std::vector<std::string> items;
  std::string item;
  int depth = 0;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      items.push_back(Trim(item));
      item.clear();
      continue;
    }
    item += c;
  }
  if (quote != 0 || depth != 0) {
    Fail(setting, "a value opens a quote or bracket it does not close");
  }
  items.push_back(Trim(item));
  return items;
}

// An integer as a range bound takes it: decimal or 0x hexadecimal, optionally negative.
bool Integer(const std::string &text, int64_t *value, SweepParameter::Segment *format) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string body = text.substr(negative ? 1 : 0);
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  const std::string digits = hex ? body.substr(2) : body;
  if (digits.empty() || digits.size() > 15 ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
          std::string::npos) {
    return false;
  }
  const int64_t v = std::stoll(digits, nullptr, hex ? 16 : 10);
  *value = negative ? -v : v;
  if (format != nullptr) {
    format->hex = hex;
    format->digits = static_cast<int>(digits.size());
    format->lower = digits.find_first_of("abcdef") != std::string::npos;
  }
  return true;
}

std::string IntegerText(int64_t v, const SweepParameter::Segment &f) {
  char buf[40];
  const unsigned long long magnitude =
      v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  if (f.hex) {
    std::snprintf(buf, sizeof buf, f.lower ? "%s0x%0*llx" : "%s0x%0*llX", v < 0 ? "-" : "",
                  f.digits, magnitude);
  } else {
    std::snprintf(buf, sizeof buf, "%s%0*llu", v < 0 ? "-" : "", f.digits, magnitude);
  }
  return buf;
}

size_t SegmentSize(const SweepParameter::Segment &s) {
  return s.range ? static_cast<size_t>(s.hi - s.lo) + 1 : 1;
}

// The segment holding value i and the index inside it.
const SweepParameter::Segment &SegmentOf(const SweepParameter &p, size_t i, size_t *inside) {
  for (const SweepParameter::Segment &s : p.segments) {
    const size_t n = SegmentSize(s);
    if (i < n) {
      *inside = i;
      return s;
    }
    i -= n;
  }
  throw std::out_of_range("sweep value index");
}

// "revision_id" and "strap" stand for the board keys they set.
struct Target {
  std::string section;  // empty: a top-level key
  std::string key;
  bool strap = false;
};

Target TargetOf(const std::string &name) {
  if (name == "revision_id") {
    return {"soc", "revision_id"};
  }
  if (name == "strap") {
    return {"sideband", boardfile::SidebandKeyText(sim::StrapPort, sim::StrapRegister), true};
  }
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    throw SweepError("--set " + name + ": name a board key as section.key (or revision_id, strap)");
  }
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The values of one parameter as TOML nodes, parsed once.
struct Values {
  Target target;
  std::vector<toml::table> singles;  // per segment: {v = value} for a single value
};

Values Prepare(const SweepParameter &p) {
  Values v{TargetOf(p.name), {}};
  for (const SweepParameter::Segment &s : p.segments) {
    toml::table t;
    if (!s.range) {
      if (const std::string wrong = boardfile::ScreenValue(s.typed); !wrong.empty()) {
        throw SweepError("--set " + p.name + "=" + s.typed + ": not a value (" + wrong + ")");
      }
      try {
        t = toml::parse("v = " + s.typed);
      } catch (const toml::parse_error &e) {
        throw SweepError("--set " + p.name + "=" + s.typed + ": not a value (" +
                         std::string(e.description()) + ")");
      }
    }
    v.singles.push_back(std::move(t));
  }
  return v;
}

// The table of a section, made when the document has none. A section that is
// a list of tables ([[root_port]], [[serial_io]]) is refused: which entry
// would be meant is not said.
toml::table &Section(toml::table &doc, const std::string &name, const std::string &setting) {
  toml::node *s = doc.get(name);
  if (s == nullptr) {
    doc.insert(name, toml::table{});
    s = doc.get(name);
  }
  if (!s->is_table()) {
    throw SweepError("--set " + setting + ": " + name +
                     " is not one table in the board file (a list of tables, or a value); a "
                     "sweep sets keys of [section] tables, revision_id and strap");
  }
  return *s->as_table();
}

// Sets value i of parameter p in the board document.
void Apply(toml::table &doc, const SweepParameter &p, const Values &values, size_t i) {
  size_t inside = 0;
  const SweepParameter::Segment &s = SegmentOf(p, i, &inside);
  const size_t segment = static_cast<size_t>(&s - p.segments.data());
  toml::table &t =
      values.target.section.empty() ? doc : Section(doc, values.target.section, p.name);
  if (values.target.section == "config") {
    t.erase("absent");
  }
  int64_t v = 0;
  const bool integer = p.integer(i, &v);
  if (values.target.strap) {
    if (!integer || v < 0 || v >= int64_t{sim::StrapSelectors}) {
      throw SweepError("--set strap=" + p.text(i) + ": the clock-strap selector is 0..7");
    }
    t.insert_or_assign(values.target.key, v << sim::StrapSelectorShift);
    return;
  }
  if (s.range) {
    t.insert_or_assign(values.target.key, s.lo + static_cast<int64_t>(inside));
    return;
  }
  t.insert_or_assign(values.target.key, *values.singles[segment].get("v"));
}

// Sets value i of a parameter straight on a board, without a board
// document: for the keys the board-field rows name, the configuration fields
// and the sideband registers, with integer or boolean values. The sweep uses
// it only where it gives every value the board the document gives.
struct Setter {
  std::function<void(sim::Board &, size_t)> set;
  // The integers the board file takes for the key (a boolean key takes both values).
  bool boolean = false;
  int64_t min = 0;
  uint64_t max = 0;
  explicit operator bool() const { return static_cast<bool>(set); }
  void operator()(sim::Board &b, size_t i) const { set(b, i); }
  // Whether value i is one the board file takes, so that reading it tells nothing more.
  bool takes(const SweepParameter &p, size_t i) const {
    int64_t v = 0;
    return boolean || (p.integer(i, &v) && v >= min && (v < 0 || static_cast<uint64_t>(v) <= max));
  }
};

template <size_t N>
const boardfile::Key<sim::Board> *FindKey(const boardfile::Key<sim::Board> (&keys)[N],
                                          const std::string &name) {
  for (const boardfile::Key<sim::Board> &k : keys) {
    if (name == k.name) {
      return &k;
    }
  }
  return nullptr;
}

// A setter of one board member, when the values suit its type.
template <typename T>
Setter MemberSetter(T sim::Board::*member, const boardfile::Key<sim::Board> &key,
                    const std::vector<int64_t> &numbers, bool integers, bool booleans) {
  if constexpr (std::is_integral_v<T>) {  // bool included
    const bool boolean = std::is_same_v<T, bool>;
    if (boolean ? booleans && !integers : integers) {
      const bool wide = std::is_same_v<T, uint64_t>;  // read over its whole range
      return {
          [numbers, member](sim::Board &b, size_t i) { b.*member = static_cast<T>(numbers[i]); },
          boolean, wide ? 0 : key.min, wide ? std::numeric_limits<uint64_t>::max() : key.max};
    }
  }
  return {};
}

Setter DirectSetter(const SweepParameter &p, const Target &t) {
  std::vector<int64_t> numbers(p.size());
  bool integers = true, booleans = true;
  for (size_t i = 0; i < p.size(); ++i) {
    integers = integers && p.integer(i, &numbers[i]);
    const std::string text = p.text(i);
    booleans = booleans && (text == "true" || text == "false");
    numbers[i] = booleans && !integers ? (text == "true") : numbers[i];
  }
  if (t.strap || t.section == "sideband") {
    uint32_t port = 0, reg = 0;
    if (!integers || !boardfile::ParseSidebandKey(t.key, &port, &reg)) {
      return {};
    }
    const unsigned shift = t.strap ? sim::StrapSelectorShift : 0;
    return {
        [numbers, key = sim::SidebandKey(port, reg), shift](sim::Board &b, size_t i) {
          b.sideband[key] = sim::SidebandRegister{static_cast<uint32_t>(numbers[i] << shift), {}};
        },
        false, 0, t.strap ? uint64_t{sim::StrapSelectors - 1} : uint64_t{0xFFFFFFFF}};
  }
  if (t.section == "config") {
    for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
      if (integers && t.key == row.name) {
        return {[numbers, member = row.member](sim::Board &b, size_t i) {
                  if (!b.platformConfig) {
                    b.platformConfig = sim::PlatformConfigFields{};
                  }
                  (*b.platformConfig).*member = static_cast<uint8_t>(numbers[i]);
                },
                false, 0, 0xFF};
      }
    }
    return {};
  }
  const boardfile::Key<sim::Board> *key = nullptr;
  for (const auto &[section, found] :
       {std::make_pair("soc", FindKey(boardfile::SocKeys, t.key)),
        std::make_pair("punit", FindKey(boardfile::PunitKeys, t.key)),
        std::make_pair("pmc", FindKey(boardfile::PmcKeys, t.key)),
        std::make_pair("timer", FindKey(boardfile::TimerKeys, t.key)),
        std::make_pair("pci", FindKey(boardfile::PciKeys, t.key)),
        std::make_pair("cpu", FindKey(boardfile::CpuKeys, t.key))}) {
    key = t.section == section ? found : key;
  }
  if (key == nullptr) {
    return {};
  }
  return std::visit(
      [&](auto member) { return MemberSetter(member, *key, numbers, integers, booleans); },
      key->member);
}

// Combinations handed out and taken back in blocks, so the order of
// combinations is kept with little locking.
constexpr size_t Block = 64;

}  // namespace

// --- parameters -------------------------------------------------------------

size_t SweepParameter::size() const {
  size_t n = 0;
  for (const Segment &s : segments) {
    n += SegmentSize(s);
  }
  return n;
}

std::string SweepParameter::text(size_t i) const {
  size_t inside = 0;
  const Segment &s = SegmentOf(*this, i, &inside);
  return s.range ? IntegerText(s.lo + static_cast<int64_t>(inside), s) : s.typed;
}

bool SweepParameter::integer(size_t i, int64_t *value) const {
  size_t inside = 0;
  const Segment &s = SegmentOf(*this, i, &inside);
  if (s.range) {
    *value = s.lo + static_cast<int64_t>(inside);
    return true;
  }
  return Integer(s.typed, value, nullptr);
}

SweepParameter ParseSetting(const std::string &setting) {
  const size_t eq = setting.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == setting.size()) {
    Fail(setting, "expected name=values, e.g. revision_id=0x00..0xFF");
  }
  SweepParameter p;
  p.setting = setting;
  p.name = Trim(setting.substr(0, eq));
  for (const std::string &item : SplitValues(setting.substr(eq + 1), setting)) {
    if (item.empty()) {
      Fail(setting, "an empty value");
    }
    const size_t range = item.find("..");
    SweepParameter::Segment s;
    if (range == std::string::npos || item[0] == '"' || item[0] == '\'' || item[0] == '[') {
      s.typed = item;
      p.segments.push_back(std::move(s));
      continue;
    }
    const std::string lo = Trim(item.substr(0, range)), hi = Trim(item.substr(range + 2));
    SweepParameter::Segment high;
    if (!Integer(lo, &s.lo, &s) || !Integer(hi, &s.hi, &high)) {
      Fail(setting, "range " + item + " takes two integers (decimal or 0x hexadecimal)");
    }
    if (s.hi < s.lo || static_cast<uint64_t>(s.hi - s.lo) >= MaxCombinations) {
      Fail(setting, "range " + item + " is empty or longer than " +
                        std::to_string(MaxCombinations) + " values");
    }
    s.range = true;
    s.lower = s.lower || (high.lower && lo.find_first_of("ABCDEF") == std::string::npos);
    p.segments.push_back(std::move(s));
  }
  if (p.size() > MaxCombinations) {
    Fail(setting, "more than " + std::to_string(MaxCombinations) + " values");
  }
  return p;
}

// --- running ----------------------------------------------------------------

SweepResult::SweepResult() : s(std::make_unique<State>()) {}
SweepResult::~SweepResult() = default;
SweepResult::SweepResult(SweepResult &&) noexcept = default;
SweepResult &SweepResult::operator=(SweepResult &&) noexcept = default;

const std::vector<SweepParameter> &SweepResult::parameters() const {
  return s->parameters;
}
const SweepPlan &SweepResult::plan() const {
  return s->plan;
}
size_t SweepResult::combinations() const {
  return s->combinations;
}
size_t SweepResult::first() const {
  return s->first;
}
size_t SweepResult::last() const {
  return s->last;
}
const std::string &SweepResult::productText() const {
  return s->productText;
}
const std::string &SweepResult::tuples() const {
  return s->tuples;
}
size_t SweepResult::outcomes() const {
  return s->outcomes.size();
}
size_t SweepResult::count(size_t outcome) const {
  return s->counts.at(outcome);
}
const std::vector<std::string> &SweepResult::varying() const {
  return s->varying;
}

std::vector<size_t> SweepResult::valuesOf(size_t combination) const {
  if (!s->rows.empty()) {
    const std::vector<uint32_t> &row = s->rows.at(combination);
    return {row.begin(), row.end()};
  }
  std::vector<size_t> values(s->parameters.size());
  for (size_t i = s->parameters.size(); i-- > 0;) {
    const size_t n = s->parameters[i].size();
    values[i] = combination % n;
    combination /= n;
  }
  return values;
}

size_t SweepResult::outcomeOf(size_t combination) const {
  if (!s->hasDiagram) {
    return s->listed.at(combination - s->first);
  }
  const std::vector<size_t> values = valuesOf(combination);
  uint32_t node = s->diagram.root;
  for (size_t d = 0; d < values.size(); ++d) {
    node = s->diagram.child(d, node, values[d]);
  }
  return node;
}

SweepResult::Boards SweepResult::boards() const {
  return s->boards;
}

size_t SweepResult::stored() const {
  size_t n = s->outcomes.size();
  for (const Diagram::Level &level : s->diagram.levels) {
    for (const auto &node : level.nodes) {
      n += 1 + node.size();
    }
  }
  return n;
}

std::vector<std::string> SweepResult::allOutputs() const {
  std::set<std::string> registers;
  for (const RegisterSet &set : s->sets) {
    for (size_t i = 0; i < set.names.size(); ++i) {
      if (set.roles[i] != Role::Message) {
        registers.insert(set.names[i]);
      }
    }
  }
  std::vector<std::string> all(std::begin(Summaries), std::end(Summaries));
  all.insert(all.end(), registers.begin(), registers.end());
  return all;
}

SweepResult::Cell SweepResult::cell(size_t outcome, const std::string &output) const {
  const Outcome &o = s->outcomes.at(outcome);
  Cell c;
  if (output == "outcome") {
    c.kind = Cell::Kind::Outcome;
    c.outcome = o.outcome;
    c.flagged = o.flagged;
    return c;
  }
  if (output == "status") {
    c.kind = Cell::Kind::Status;
    c.status = o.status;
    return c;
  }
  if (output == "HOBs" || output == "PPIs") {
    c.kind = output == "HOBs" ? Cell::Kind::HobBytes : Cell::Kind::Ppis;
    c.value = output == "HOBs" ? o.hobBytes : o.ppis;
    return c;
  }
  const RegisterSet &set = s->sets[o.set];
  const auto it = set.index.find(output);
  if (it == set.index.end() || set.roles[it->second] == Role::Message) {
    return c;  // absent
  }
  if (set.roles[it->second] == Role::Input) {
    const size_t k = static_cast<size_t>(
        std::find(set.inputs.begin(), set.inputs.end(), it->second) - set.inputs.begin());
    c.kind = o.inputs[2 * k] ? Cell::Kind::Register : Cell::Kind::Unchanged;
    c.value = o.inputs[2 * k] ? o.inputs[2 * k + 1] : 0;
    return c;
  }
  c.value = o.values[it->second];
  c.kind = Cell::Kind::Register;
  if (!o.wrote(it->second)) {
    const auto before = s->reference.find(output);
    if (before == s->reference.end() || before->second == c.value) {
      c.kind = Cell::Kind::NotWritten;
      c.value = 0;
    }
  }
  return c;
}

std::string BoardFileName(const SweepResult &result, size_t combination) {
  const std::vector<size_t> values = result.valuesOf(combination);
  std::string name;
  for (size_t i = 0; i < values.size(); ++i) {
    const SweepParameter &p = result.parameters()[i];
    name += (i ? "_" : "") + p.name + "-" + p.text(values[i]);
  }
  for (char &c : name) {
    const bool keep =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '+';
    c = keep ? c : '_';
  }
  return name + ".toml";
}

namespace {

// What one worker thread keeps: its board document or board, and the register
// sets and outcomes it has met, looked up without the lock.
struct Worker {
  toml::table doc;
  sim::Board board;  // the board of the last combination
  std::vector<Values> values;
  std::vector<size_t> applied;  // the value of each parameter the document or board holds
  struct Set {
    const std::string *first;  // the first name of a name table the engine shares
    uint32_t id;
    const RegisterSet *set;
  };
  std::vector<Set> sets;
  std::vector<sim::RegisterSnapshot> keep;  // keeps those name tables alive
  std::unordered_multimap<size_t, std::pair<const Outcome *, uint32_t>> seen;
  Outcome scratch;
};

class Runner {
 public:
  // Boards come from `base` with the settings set, or, when `setters` holds
  // one per parameter, from `board` with them set straight.
  Runner(SweepResult &result, const toml::table &base, const sim::Board &board,
         const std::vector<Setter> &setters, const std::string &fileName,
         const SweepOptions &options)
      : result_(result),
        s_(*result.s),
        base_(base),
        board_(board),
        setters_(setters),
        fileName_(fileName),
        options_(options) {}

  Worker worker() const {
    Worker w;
    if (setters_.empty()) {
      w.doc = base_;
    } else {
      w.board = board_;
    }
    for (const SweepParameter &p : s_.parameters) {
      w.values.push_back(Prepare(p));
    }
    w.applied.assign(s_.parameters.size(), SIZE_MAX);
    return w;
  }

  // The board of a combination, held in the worker until its next one.
  const sim::Board &board(Worker &w, size_t combination) const {
    size_t rest = combination;
    for (size_t i = s_.parameters.size(); i-- > 0;) {
      const size_t n = s_.parameters[i].size();
      const size_t value = s_.rows.empty() ? rest % n : s_.rows[combination][i];
      if (w.applied[i] != value) {  // it holds the values of the last combination
        w.applied[i] = value;
        if (setters_.empty()) {
          Apply(w.doc, s_.parameters[i], w.values[i], w.applied[i]);
        } else {
          setters_[i](w.board, w.applied[i]);
        }
      }
      rest /= n;
    }
    if (!setters_.empty()) {
      return w.board;
    }
    try {
      w.board = boardfile::BoardFromTable(w.doc, fileName_);
      return w.board;
    } catch (const boardfile::BoardError &e) {  // settings that are each valid but not together
      std::string values;
      for (size_t i = 0; i < w.applied.size(); ++i) {
        values +=
            (i ? ", " : "") + s_.parameters[i].name + "=" + s_.parameters[i].text(w.applied[i]);
      }
      throw SweepError("the combination " + values + ": " + e.what());
    }
  }

  // Runs combinations [first, last) of the part booted into `ids`.
  void run(Worker &w, size_t first, size_t last, uint32_t *ids) {
    for (size_t n = first; n < last; ++n) {
      const sim::Board &b = board(w, s_.first + n);
      if (!options_.saveBoardsDir.empty()) {
        Save(b, s_.first + n);
      }
      ids[n - first] = outcomeOf(w, sim::RunHost(b));
      if (options_.alsoBoot) {
        options_.alsoBoot(b);
      }
    }
  }

 private:
  const Worker::Set &setOf(Worker &w, const sim::RegisterSnapshot &after) {
    const std::string *first = after.empty() ? nullptr : &(*after.begin()).first;
    for (const Worker::Set &known : w.sets) {
      if (known.first == first) {
        return known;
      }
    }
    std::vector<std::string> names;
    names.reserve(after.size());
    for (const auto &entry : after) {
      names.push_back(entry.first);
    }
    std::lock_guard<std::mutex> lock(s_.mutex);
    uint32_t id = 0;
    while (id < s_.sets.size() && s_.sets[id].names != names) {
      ++id;
    }
    if (id == s_.sets.size()) {
      RegisterSet set;
      set.names = std::move(names);
      for (uint32_t i = 0; i < set.names.size(); ++i) {
        const std::string &n = set.names[i];
        // The message registers only carry the sideband messages; what the
        // messages did shows in the unit registers.
        set.setRole(i, sim::IsSidebandTransport(n)    ? Role::Message
                       : s_.inputNames.count(n) != 0u ? Role::Input
                                                      : Role::Output);
      }
      s_.sets.push_back(std::move(set));
    }
    w.keep.push_back(after);
    w.sets.push_back({first, id, &s_.sets[id]});
    return w.sets.back();
  }

  // The outcome of one boot, found among those met or added.
  uint32_t outcomeOf(Worker &w, const sim::BootResult &r) {
    const Worker::Set &known = setOf(w, r.state.after);
    const RegisterSet &set = *known.set;
    Outcome &o = w.scratch;
    o.set = known.id;
    o.values.resize(set.names.size());
    o.inputs.clear();
    uint64_t *values = o.values.data();
    const uint64_t *keep = set.keep.data();
    for (const auto &entry : r.state.after) {
      *values++ = entry.second & *keep++;
    }
    for (uint32_t k : set.inputs) {
      const std::string &name = set.names[k];
      const uint64_t after = r.state.after.at(name);
      const auto before = r.state.before.find(name);
      const bool changed = before == r.state.before.end() || before->second != after;
      o.inputs.push_back(changed ? 1 : 0);
      o.inputs.push_back(changed ? after : 0);
    }
    o.written.resize(set.outputBits.size());
    for (size_t k = 0; k < o.written.size(); ++k) {
      o.written[k] = (k < r.state.written.size() ? r.state.written[k] : 0) & set.outputBits[k];
    }
    size_t h = Mix(Mix(HashValues(o.values), HashValues(o.written)), o.set);
    for (uint64_t v : o.inputs) {
      h = Mix(h, v);
    }
    o.status = r.state.status;
    o.outcome = r.outcome;
    o.flagged = sim::BootFlagged(r);
    o.hobBytes = static_cast<uint32_t>(r.state.hobList.size());
    o.ppis = static_cast<uint32_t>(r.state.ppis.size());
    h = Mix(Mix(Mix(h, o.status ? uint64_t{*o.status} : uint64_t{1} << 32),
                static_cast<uint64_t>(o.outcome) << 1 | o.flagged),
            uint64_t{o.hobBytes} << 32 | o.ppis);
    o.hash = h;
    const auto local = w.seen.equal_range(h);
    for (auto it = local.first; it != local.second; ++it) {
      if (*it->second.first == o) {
        return it->second.second;
      }
    }
    std::lock_guard<std::mutex> lock(s_.mutex);
    const auto global = s_.byHash.equal_range(h);
    for (auto it = global.first; it != global.second; ++it) {
      const Outcome &met = s_.outcomes[it->second];
      if (met == o) {
        w.seen.emplace(h, std::make_pair(&met, it->second));
        return it->second;
      }
    }
    const uint32_t id = static_cast<uint32_t>(s_.outcomes.size());
    s_.outcomes.push_back(o);
    s_.byHash.emplace(h, id);
    w.seen.emplace(h, std::make_pair(&s_.outcomes.back(), id));
    return id;
  }

  void Save(const sim::Board &b, size_t n) const {
    const std::filesystem::path path =
        std::filesystem::path(options_.saveBoardsDir) / BoardFileName(result_, n);
    if (std::filesystem::exists(path)) {
      throw SweepError(path.string() +
                       ": two combinations give this board file name (values that differ only "
                       "in characters a file name does not keep)");
    }
    std::ofstream out(path, std::ios::binary);
    out << boardfile::WriteBoard(b);
    out.flush();
    if (!out) {
      throw SweepError(path.string() + ": cannot be written");
    }
  }

  const SweepResult &result_;
  SweepResult::State &s_;
  const toml::table &base_;
  const sim::Board &board_;
  const std::vector<Setter> &setters_;
  const std::string &fileName_;
  const SweepOptions &options_;
};

// Adds to `out` the registers of `a` that `b` lacks or holds another value in;
// both list their names in ascending order.
void Differing(const sim::RegisterSnapshot &a, const sim::RegisterSnapshot &b,
               std::set<std::string> &out) {
  auto y = b.begin();
  for (const auto &x : a) {
    while (y != b.end() && &(*y).first != &x.first && (*y).first < x.first) {
      ++y;
    }
    const bool same = y != b.end() && (&(*y).first == &x.first || (*y).first == x.first);
    if (!same || (*y).second != x.second) {
      out.insert(x.first);
    }
  }
}

// The board document with the keys left out whose absence gives the same
// board (a key set to what the board has when the key is not listed): each
// combination's board is then quicker to read. Each key is dropped only when
// the board written back is the same without it.
toml::table Pruned(const toml::table &base, const std::string &fileName) {
  auto written = [&fileName](const toml::table &doc) {
    return boardfile::WriteBoard(boardfile::BoardFromTable(doc, fileName));
  };
  const std::string reference = written(base);
  auto same = [&](const toml::table &doc) {
    try {
      return written(doc) == reference;
    } catch (const boardfile::BoardError &) {
      return false;
    }
  };
  toml::table doc = base;
  std::vector<std::string> sections;
  for (const auto &[key, node] : base) {
    sections.emplace_back(key.str());
  }
  for (const std::string &section : sections) {
    if (const toml::table *t = doc.get(section)->as_table()) {
      std::vector<std::string> keys;
      for (const auto &[key, node] : *t) {
        keys.emplace_back(key.str());
      }
      for (const std::string &key : keys) {
        toml::table without = doc;
        without.get(section)->as_table()->erase(key);
        if (same(without)) {
          doc = std::move(without);
        }
      }
    }
    toml::table without = doc;
    without.erase(section);
    if (same(without)) {
      doc = std::move(without);
    }
  }
  return doc;
}

// What the settings do before anything runs: every value is read from the
// board file as the board would have it (a value the board refuses is an
// error); the registers the settings set themselves are found (those whose
// value before the boot moves with a setting); and the quicker ways to a
// combination's board are checked to give the board the board file gives,
// on the sampled values and on every setting at its last value: setting the values
// straight on the board (`setters`, when every setting has one), else reading
// the pruned document (`doc`); when the check fails, the board file is read.
struct Checked {
  std::set<std::string> inputs;
  sim::RegisterSnapshot reference;  // the board file's registers before a boot
  toml::table doc;
  sim::Board board;  // the board file's board, for the setters
  std::vector<Setter> setters;
  bool pruned = false;  // `doc` is the pruned document
};

// The values of a setting whose board is looked at more closely than being
// read (the registers it sets, the quicker ways to its board): all of a short
// setting, the first and last 32 of a long one and every 64th between. What a
// value does there does not depend on the number: a setter stores it as the
// reader does, and a key moves the same registers for any value but the
// board's own.
bool Sampled(size_t i, size_t n) {
  return i < 32 || i + 32 >= n || i % 64 == 0;
}

Checked CheckSettings(const toml::table &base, const std::string &fileName,
                      const std::vector<SweepParameter> &parameters, unsigned threads) {
  auto before = [](const sim::Board &b) {
    sim::Trace trace;
    const sim::Platform platform(b, trace);
    return platform.snapshot();
  };
  Checked c{{}, {}, base, boardfile::BoardFromTable(base, fileName), {}};
  c.reference = before(c.board);
  const sim::RegisterSnapshot &reference = c.reference;
  for (const SweepParameter &p : parameters) {
    c.setters.push_back(DirectSetter(p, TargetOf(p.name)));
  }
  bool direct = std::all_of(c.setters.begin(), c.setters.end(),
                            [](const Setter &set) { return static_cast<bool>(set); });
  bool pruned = !direct;  // the pruned document is only wanted without the setters
  if (pruned) {
    c.doc = Pruned(base, fileName);
  }
  // The values of each setting in slices, checked on `threads` threads; the
  // first error in setting and value order is the one reported. Slices are
  // numbered over the settings in order and made when taken.
  constexpr size_t Slice = 16;
  std::vector<size_t> firstSlice;  // per setting
  size_t slices = 0;
  for (const SweepParameter &p : parameters) {
    firstSlice.push_back(slices);
    slices += (p.size() + Slice - 1) / Slice;
  }
  std::mutex m;
  std::string error;
  std::atomic<size_t> failed{slices};  // the first slice known to fail
  std::atomic<bool> prunedHolds{true}, directHolds{true};
  auto fail = [&](size_t slice, const std::string &why) {
    std::lock_guard<std::mutex> lock(m);
    if (slice < failed) {
      failed = slice;
      error = why;
    }
  };
  // With setters for every setting, a value that is not sampled and is one
  // the board file takes need not be read.
  bool trust = direct;
  auto check = [&](size_t slice) {
    const size_t k = static_cast<size_t>(
        std::upper_bound(firstSlice.begin(), firstSlice.end(), slice) - firstSlice.begin() - 1);
    const SweepParameter &p = parameters[k];
    const size_t first = (slice - firstSlice[k]) * Slice;
    const Values values = Prepare(p);  // a value that is no TOML value throws
    toml::table full = base;           // each value replaces the one before: they set the same key
    toml::table fewer = c.doc;
    sim::Board straight = c.board;
    std::set<std::string> inputs;
    for (size_t i = first; i < std::min(p.size(), first + Slice); ++i) {
      const bool sampled = Sampled(i, p.size());
      if (!sampled && trust && c.setters[k].takes(p, i)) {
        continue;  // set straight, and a value the board file takes
      }
      Apply(full, p, values, i);
      sim::Board b;
      try {
        b = boardfile::BoardFromTable(full, fileName);
      } catch (const boardfile::BoardError &e) {
        fail(slice, "--set " + p.name + "=" + p.text(i) + ": " + e.what());
        return;
      }
      if (!sampled) {
        continue;
      }
      Differing(before(b), reference, inputs);
      const std::string written = boardfile::WriteBoard(b);
      if (direct && directHolds) {
        c.setters[k](straight, i);  // each value replaces the one before, as in `full`
        directHolds = directHolds && boardfile::WriteBoard(straight) == written;
      }
      if (pruned && prunedHolds) {
        Apply(fewer, p, values, i);
        prunedHolds = prunedHolds &&
                      boardfile::WriteBoard(boardfile::BoardFromTable(fewer, fileName)) == written;
      }
    }
    std::lock_guard<std::mutex> lock(m);
    c.inputs.insert(inputs.begin(), inputs.end());
  };
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < slices && i < failed; i = next++) {
      try {
        check(i);
      } catch (const SweepError &e) {  // no TOML value, a strap selector out of range
        fail(i, e.what());
      }
    }
  };
  auto checkAll = [&] {
    next = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::min<size_t>(threads, slices); ++t) {
      pool.emplace_back(work);
    }
    work();
    for (std::thread &t : pool) {
      t.join();
    }
    if (failed < slices) {
      throw SweepError(error);
    }
  };
  checkAll();
  if (trust && !directHolds) {  // the setters are not used after all: read every value
    trust = false;
    checkAll();
  }
  pruned = pruned && prunedHolds;
  direct = direct && directHolds;
  // And every setting at once, at its last value.
  toml::table lastFull = base, lastPruned = c.doc;
  sim::Board lastStraight = c.board;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const SweepParameter &p = parameters[i];
    const Values values = Prepare(p);
    Apply(lastFull, p, values, p.size() - 1);
    Apply(lastPruned, p, values, p.size() - 1);
    if (direct) {
      c.setters[i](lastStraight, p.size() - 1);
    }
  }
  const std::string written = boardfile::WriteBoard(boardfile::BoardFromTable(lastFull, fileName));
  direct = direct && boardfile::WriteBoard(lastStraight) == written;
  pruned =
      pruned && boardfile::WriteBoard(boardfile::BoardFromTable(lastPruned, fileName)) == written;
  if (!direct) {
    c.setters.clear();
  }
  if (!pruned) {
    c.doc = base;
  }
  c.pruned = pruned;
  return c;
}

void PrepareSaveDirectory(const std::string &dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(dir, error) && !fs::is_directory(dir, error)) {
    throw SweepError("--save-boards " + dir + ": exists and is not a directory");
  }
  if (fs::is_directory(dir, error) && !fs::is_empty(dir, error)) {
    throw SweepError("--save-boards " + dir +
                     ": the directory holds files already; name a new or empty one");
  }
  fs::create_directories(dir, error);
  if (error) {
    throw SweepError("--save-boards " + dir + ": cannot be created (" + error.message() + ")");
  }
}

// The list of combinations the plan boots, and the part of it this run boots.
void PlanList(SweepResult::State &s, const std::vector<size_t> &sizes, const SweepPlan &plan) {
  s.plan = plan;
  s.productText = ProductText(sizes);
  const std::optional<uint64_t> product = Product(sizes);
  const std::string most = std::to_string(MaxCombinations);
  switch (plan.kind) {
    case SweepPlan::Kind::Product:
      if (!product || *product > MaxCombinations) {
        throw SweepError("more than " + most + " combinations (" + s.productText +
                         "); boot a covering array of them (--strength 2) or a sample "
                         "(--sample N)");
      }
      s.combinations = static_cast<size_t>(*product);
      break;
    case SweepPlan::Kind::CoveringArray: {
      const std::string strength = "--strength " + std::to_string(plan.strength);
      if (plan.strength < MinStrength || plan.strength > MaxStrength) {
        throw SweepError(strength + ": a covering array's strength is 2 to 4");
      }
      if (plan.strength > sizes.size()) {
        throw SweepError(strength + ": more than the " + std::to_string(sizes.size()) + " setting" +
                         (sizes.size() == 1 ? "" : "s") + " swept (a t-tuple takes t settings)");
      }
      // No array is smaller than the tuples of the t largest settings.
      std::vector<size_t> largest = sizes;
      std::sort(largest.rbegin(), largest.rend());
      largest.resize(plan.strength);
      const std::optional<uint64_t> floor = Product(largest);
      if (!floor || *floor > MaxCombinations) {
        throw SweepError(strength + ": an array takes at least " + ProductText(largest) +
                         " combinations (every tuple of the " + std::to_string(plan.strength) +
                         " settings with the most values), more than " + most);
      }
      try {
        s.rows = BuildCoveringArray(sizes, plan.strength);
      } catch (const std::invalid_argument &e) {
        throw SweepError(strength + ": " + e.what());
      }
      if (s.rows.size() > MaxCombinations) {
        throw SweepError(strength + ": the covering array has " + std::to_string(s.rows.size()) +
                         " combinations, more than " + most);
      }
      if (const std::optional<Tuple> missing = CheckCoverage(sizes, plan.strength, s.rows)) {
        std::string tuple;
        for (size_t j = 0; j < missing->parameters.size(); ++j) {
          const SweepParameter &p = s.parameters[missing->parameters[j]];
          tuple += (j ? ", " : "") + p.name + "=" + p.text(missing->values[j]);
        }
        throw SweepError(strength + ": the covering array built lacks " + tuple +
                         " (a fault of siliconinit; nothing was booted)");
      }
      s.tuples = TupleCount(sizes, plan.strength);
      s.combinations = s.rows.size();
      break;
    }
    case SweepPlan::Kind::Sample: {
      const std::string sample = "--sample " + std::to_string(plan.sample);
      if (plan.sample == 0) {
        throw SweepError(sample + ": a sample takes at least one combination");
      }
      if (product && plan.sample > *product) {
        throw SweepError(sample + ": more than the full product's " + s.productText +
                         " combinations");
      }
      if (plan.sample > MaxCombinations) {
        throw SweepError(sample + ": more than " + most + " combinations");
      }
      s.rows = SampleCombinations(sizes, plan.sample, plan.seed);
      s.combinations = s.rows.size();
      break;
    }
  }
  s.first = 0;
  s.last = s.combinations;
  if (plan.shards != 0 || plan.shard != 0) {
    const std::string shard =
        "--shard " + std::to_string(plan.shard) + "/" + std::to_string(plan.shards);
    if (plan.shards == 0) {
      throw SweepError(shard + ": a sweep is cut into 1 or more shards");
    }
    if (plan.shard < 1 || plan.shard > plan.shards) {
      throw SweepError(shard + ": shards are numbered 1 to " + std::to_string(plan.shards));
    }
    s.first = s.combinations * (plan.shard - 1) / plan.shards;
    s.last = s.combinations * plan.shard / plan.shards;
  }
  s.hasDiagram = plan.kind == SweepPlan::Kind::Product && plan.shards == 0;
  if (s.hasDiagram) {
    for (size_t size : sizes) {
      s.diagram.levels.emplace_back();
      s.diagram.levels.back().size = size;
    }
  }
}

// The board a board file gives, as a part names it: its written text, hashed.
std::string BoardDigest(const sim::Board &board) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : boardfile::WriteBoard(board)) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace

namespace {

// Runs combinations [0, total) on `threads` workers. Workers take blocks in
// order and run at most `window` blocks ahead of the calling thread, which
// hands the blocks to `take` in order and calls `report` now and then.
template <typename Take, typename Report>
void RunOnThreads(Runner &runner, size_t total, unsigned threads, Take take, Report report) {
  const size_t blocks = (total + Block - 1) / Block;
  const size_t window = 4 * size_t{threads};
  std::vector<std::vector<uint32_t>> ring(window, std::vector<uint32_t>(Block));
  std::vector<char> ready(window, 0);
  std::mutex m;
  std::condition_variable changed;
  size_t next = 0, taken = 0;
  bool stop = false;
  std::exception_ptr failure;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      try {
        Worker w = runner.worker();
        while (true) {
          size_t b = 0;
          {
            std::unique_lock<std::mutex> lock(m);
            changed.wait(lock, [&] { return stop || next >= blocks || next < taken + window; });
            if (stop || next >= blocks) {
              return;
            }
            b = next++;
          }
          const size_t first = b * Block;
          runner.run(w, first, std::min(total, first + Block), ring[b % window].data());
          std::lock_guard<std::mutex> lock(m);
          ready[b % window] = 1;
          changed.notify_all();
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure) {
          failure = std::current_exception();
        }
        stop = true;
        changed.notify_all();
      }
    });
  }
  while (true) {
    std::unique_lock<std::mutex> lock(m);
    if (!changed.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return stop || taken >= blocks || ready[taken % window]; })) {
      lock.unlock();
      report(taken * Block);
      continue;
    }
    if (stop || taken >= blocks) {
      break;
    }
    const size_t slot = taken % window;
    lock.unlock();
    const size_t first = taken * Block;
    take(ring[slot].data(), std::min(Block, total - first));
    lock.lock();
    ready[slot] = 0;
    ++taken;
    changed.notify_all();
    lock.unlock();
    report(std::min(total, taken * Block));
  }
  for (std::thread &t : pool) {
    t.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace

void MakeList(SweepResult &result, const std::vector<SweepParameter> &parameters,
              const SweepPlan &plan) {
  SweepResult::State &s = *result.s;
  s.parameters = parameters;
  std::vector<size_t> sizes;
  for (const SweepParameter &p : parameters) {
    for (const SweepParameter &q : parameters) {
      if (&q != &p && q.name == p.name) {
        throw SweepError("--set " + p.name + " is given twice; list all its values in one --set");
      }
    }
    sizes.push_back(p.size());
  }
  PlanList(s, sizes, plan);
}

SweepResult RunSweep(const std::string &boardText, const std::string &fileName,
                     const std::vector<SweepParameter> &parameters, const SweepOptions &options) {
  if (parameters.empty()) {
    throw SweepError("a sweep needs at least one --set name=values");
  }
  SweepResult result;
  SweepResult::State &s = *result.s;
  MakeList(result, parameters, options.plan);
  const size_t total = s.last - s.first;
  const toml::table base = boardfile::ParseDocument(boardText, fileName);
  // Every value of every setting is checked on the board before anything
  // runs; the settings name distinct keys, so each combination is then valid.
  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  threads = std::max(threads, 1u);
  Checked checked = CheckSettings(base, fileName, parameters, threads);
  s.inputNames = std::move(checked.inputs);
  s.reference = checked.reference;
  s.boardDigest = BoardDigest(checked.board);
  if (!options.saveBoardsDir.empty()) {
    PrepareSaveDirectory(options.saveBoardsDir);
  }

  s.boards = !checked.setters.empty() ? SweepResult::Boards::SetStraight
             : checked.pruned         ? SweepResult::Boards::PrunedDocument
                                      : SweepResult::Boards::BoardFile;
  Runner runner(result, checked.doc, checked.board, checked.setters, fileName, options);
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  auto report = [&](size_t done, bool force) {
    if (!options.progress) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (force || now - last >= std::chrono::milliseconds(100)) {
      last = now;
      options.progress(done, total);
    }
  };
  auto take = [&](const uint32_t *ids, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (s.hasDiagram) {
        s.diagram.feed(ids[i]);
      } else {
        s.listed.push_back(ids[i]);
      }
      if (ids[i] >= s.counts.size()) {
        s.counts.resize(ids[i] + 1);
      }
      ++s.counts[ids[i]];
    }
  };

  threads = static_cast<unsigned>(std::clamp<size_t>((total + Block - 1) / Block, 1, threads));
  if (threads == 1) {
    Worker w = runner.worker();
    uint32_t ids[Block];
    for (size_t first = 0; first < total; first += Block) {
      const size_t n = std::min(Block, total - first);
      runner.run(w, first, first + n, ids);
      take(ids, n);
      report(first + n, false);
    }
  } else {
    RunOnThreads(runner, total, threads, take, [&](size_t done) { report(done, false); });
  }
  report(total, true);

  FindVarying(result);
  return result;
}

void FindVarying(SweepResult &result) {
  SweepResult::State &s = *result.s;
  s.varying.clear();
  if (s.outcomes.empty()) {
    return;  // a shard with no combination
  }
  // The outputs that differ between outcomes (an output one outcome lacks differs).
  const bool oneSet = std::all_of(s.outcomes.begin(), s.outcomes.end(),
                                  [&](const Outcome &o) { return o.set == s.outcomes[0].set; });
  const RegisterSet &first = s.sets[s.outcomes.empty() ? 0 : s.outcomes[0].set];
  for (const std::string &output : result.allOutputs()) {
    const auto in = first.index.find(output);
    const bool plain = oneSet && in != first.index.end() && first.roles[in->second] == Role::Output;
    for (size_t o = 1; o < s.outcomes.size(); ++o) {
      const bool differs =
          plain ? s.outcomes[o].values[in->second] != s.outcomes[0].values[in->second] ||
                      s.outcomes[o].wrote(in->second) != s.outcomes[0].wrote(in->second)
                : result.cell(o, output) != result.cell(0, output);
      if (differs) {
        s.varying.push_back(output);
        break;
      }
    }
  }
}

}  // namespace sweep
