// Sweeps over board settings.
#include "Sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "BoardDocument.h"
#include "Describe.h"
#include "Engine.h"

namespace views {
namespace {

// Boots the host engine once per combination of board settings and tabulates the outputs that
// vary. Each setting string is parsed into a name and values; the run puts one value per setting
// into a copy of the board document, boots the board and keeps its outputs as text. Worker threads
// share the rows, the output slots and an atomic counter, so the rows must be complete before the
// threads start, and the columns can be picked only after they have joined.
constexpr size_t MaxCombinations = 1u << 20;

int64_t ParseValue(const std::string &text, const std::string &setting) {
  char *end = nullptr;
  // Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8 and 10 is 10. Empty text needs
  // its own test, since strtoll then stops on the terminator just as it does after a complete
  // number.
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') {
    throw SweepError("--set " + setting + ": \"" + text + "\" is not a number");
  }
  return v;
}

// Sets one parameter in the board document.
void Apply(toml::table &doc, const std::string &name, int64_t value) {
  // Creates the section when the board lacks it, and replaces a key of that name that is not a
  // table.
  auto section = [&](const std::string &s) -> toml::table & {
    if (!doc.contains(s) || !doc.get(s)->is_table()) {
      doc.insert_or_assign(s, toml::table{});
    }
    return *doc.get(s)->as_table();
  };
  if (name == "revision_id") {
    section("soc").insert_or_assign("revision_id", value);
    return;
  }
  if (name == "strap") {
    // The strap number starts at bit 2, so 3 is stored as 12. The whole register value is
    // replaced.
    section("sideband").insert_or_assign("0x14:0x08", value << 2);
    return;
  }
  // Only the first dot splits the name: a.b.c sets key b.c in section a.
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    throw SweepError("--set " + name + ": name a board key as section.key (or revision_id, strap)");
  }
  const std::string s = name.substr(0, dot);
  toml::table &t = section(s);
  if (s == "config") {
    // Erased before the insertion below, so a setting named config.absent still stores its value.
    t.erase("absent");
  }
  t.insert_or_assign(name.substr(dot + 1), value);
}

struct Outputs {
  std::map<std::string, std::string> values;
};

Outputs Collect(const sim::BootResult &r) {
  Outputs o;
  for (const auto &[name, value] : r.state.after) {
    // The host-bridge sideband registers only carry messages; what the
    // messages did shows in the unit registers.
    if (name.rfind("pci 00:00.0+0D", 0) == 0) {
      // Offsets in the keys have three hex digits, so this prefix covers 0x0D0 to 0x0DF.
      continue;
    }
    o.values[name] = RegisterText(name, value);
  }
  o.values["status"] = Hex(r.state.status, 8);
  o.values["outcome"] =
      BootFlagged(r) ? std::string(OutcomeName(r.outcome)) + "!" : OutcomeName(r.outcome);
  o.values["HOBs"] = std::to_string(r.state.hobList.size()) + " bytes";
  o.values["PPIs"] = std::to_string(r.state.ppis.size());
  return o;
}

std::string ValueText(int64_t v) {
  return v >= 0 && v > 9 ? Hex(static_cast<uint64_t>(v)) : std::to_string(v);
}

}  // namespace

SweepParameter ParseSetting(const std::string &setting) {
  const size_t eq = setting.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == setting.size()) {
    throw SweepError("--set " + setting + ": expected name=values, e.g. revision_id=0x00..0xFF");
  }
  SweepParameter p;
  p.name = setting.substr(0, eq);
  const std::string values = setting.substr(eq + 1);
  std::stringstream list(values);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t range = item.find("..");
    if (range == std::string::npos) {
      p.values.push_back(ParseValue(item, setting));
      continue;
    }
    const int64_t lo = ParseValue(item.substr(0, range), setting);
    const int64_t hi = ParseValue(item.substr(range + 2), setting);
    // The difference is one less than the count, so 0..0xFFFFF just passes and 0..0x100000 does
    // not. Testing here keeps an oversized range from being expanded below.
    if (hi < lo || hi - lo >= static_cast<int64_t>(MaxCombinations)) {
      throw SweepError("--set " + setting + ": range " + item + " is empty or too large");
    }
    for (int64_t v = lo; v <= hi; ++v) {
      p.values.push_back(v);
    }
  }
  if (p.values.empty()) {
    throw SweepError("--set " + setting + ": no values");
  }
  return p;
}

SweepTable RunSweep(const std::string &boardText, const std::string &fileName,
                    const std::vector<SweepParameter> &parameters, unsigned threads,
                    const std::function<void(size_t, size_t)> &progress, bool keepBoardFiles) {
  const toml::table base = boardfile::ParseDocument(boardText, fileName);
  size_t total = 1;
  for (const SweepParameter &p : parameters) {
    total *= p.values.size();
    if (total > MaxCombinations) {
      throw SweepError("more than " + std::to_string(MaxCombinations) + " combinations");
    }
  }
  SweepTable table;
  for (const SweepParameter &p : parameters) {
    // A repeated name would overwrite its earlier value in boardOf, and the row would list a value
    // that was not booted.
    if (std::find(table.parameters.begin(), table.parameters.end(), p.name) !=
        table.parameters.end()) {
      throw SweepError("--set " + p.name + " is given twice; list all its values in one --set");
    }
    table.parameters.push_back(p.name);
  }
  // Every value of every parameter is checked on the board before anything
  // runs; the settings name distinct keys, so each combination is then valid.
  for (const SweepParameter &p : parameters) {
    // This costs the sum of the list lengths, not their product: settings of 256 and 32 values
    // take 288 checks for 8192 combinations.
    for (int64_t v : p.values) {
      toml::table doc = base;
      Apply(doc, p.name, v);
      try {
        boardfile::BoardFromTable(doc, fileName);
      } catch (const boardfile::BoardError &e) {
        throw SweepError("--set " + p.name + "=" + std::to_string(v) + ": " + e.what());
      }
    }
  }
  for (size_t n = 0; n < total; ++n) {
    SweepTable::Row row;
    row.values.resize(parameters.size());
    // Reads n as a mixed-radix number in which the last setting changes fastest. With 2 and 3
    // values, n = 4 gives index 4 % 3 = 1 for the second setting and 4 / 3 = 1 for the first.
    size_t rest = n;
    for (size_t i = parameters.size(); i-- > 0;) {
      const SweepParameter &p = parameters[i];
      row.values[i] = p.values[rest % p.values.size()];
      rest /= p.values.size();
    }
    table.rows.push_back(std::move(row));
  }
  if (keepBoardFiles) {
    table.boardFiles.resize(total);
  }
  auto boardOf = [&](size_t n) {
    toml::table doc = base;
    for (size_t i = 0; i < parameters.size(); ++i) {
      Apply(doc, parameters[i].name, table.rows[n].values[i]);
    }
    return boardfile::BoardFromTable(doc, fileName);
  };
  std::vector<Outputs> outputs(total);
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  if (threads == 0) {
    // hardware_concurrency may return 0 when the count is unknown, and at least one worker is
    // needed.
    threads = std::max(1u, std::thread::hardware_concurrency());
  }
  threads = static_cast<unsigned>(std::min<size_t>(threads, total));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The atomic increment gives each n to one worker, so the writes to outputs[n] and
      // boardFiles[n] need no lock; both vectors were sized before the threads started.
      for (size_t n = next++; n < total; n = next++) {
        const sim::Board board = boardOf(n);
        if (keepBoardFiles) {
          table.boardFiles[n] = boardfile::WriteBoard(board);
        }
        outputs[n] = Collect(sim::RunHost(board));
        ++done;
      }
    });
  }
  // Polls on the calling thread, so the callback is not entered concurrently. It may miss the end,
  // which is why a final call follows the joins.
  while (progress && done.load() < total) {
    progress(done.load(), total);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (std::thread &w : workers) {
    w.join();
  }
  if (progress) {
    progress(total, total);
  }
  // Columns: every output whose value is not the same in all combinations.
  struct Seen {
    // Points into outputs, which must stay unchanged while the columns are picked.
    const std::string *first = nullptr;
    size_t count = 0;
    bool differs = false;
  };
  std::map<std::string, Seen> seen;
  for (const Outputs &o : outputs) {
    for (const auto &[name, value] : o.values) {
      Seen &s = seen[name];
      if (s.first == nullptr) {
        s.first = &value;
      } else if (!s.differs && *s.first != value) {
        s.differs = true;
      }
      ++s.count;
    }
  }
  // The map is sorted, so columns come in name order, however the boots were spread over the
  // threads.
  for (const auto &[name, s] : seen) {
    if (s.differs || s.count != total) {  // missing somewhere counts as different
      table.columns.push_back(name);
    }
  }
  for (size_t n = 0; n < total; ++n) {
    for (const std::string &c : table.columns) {
      const auto it = outputs[n].values.find(c);
      table.rows[n].cells.push_back(it == outputs[n].values.end() ? "-" : it->second);
    }
  }
  return table;
}

std::string SweepText(const SweepTable &t) {
  std::vector<std::string> header = t.parameters;
  header.insert(header.end(), t.columns.begin(), t.columns.end());
  std::vector<std::vector<std::string>> cells;
  for (const SweepTable::Row &r : t.rows) {
    std::vector<std::string> line;
    for (int64_t v : r.values) {
      line.push_back(ValueText(v));
    }
    line.insert(line.end(), r.cells.begin(), r.cells.end());
    cells.push_back(std::move(line));
  }
  std::vector<size_t> width(header.size());
  for (size_t i = 0; i < header.size(); ++i) {
    width[i] = header[i].size();
    for (const auto &line : cells) {
      width[i] = std::max(width[i], line[i].size());
    }
  }
  std::ostringstream out;
  auto print = [&](const std::vector<std::string> &line) {
    for (size_t i = 0; i < line.size(); ++i) {
      const bool last = i + 1 == line.size();
      out << line[i] << std::string(last ? 0 : width[i] - line[i].size(), ' ')
          << (i + 1 < line.size() ? (i + 1 == t.parameters.size() ? " | " : "  ") : "");
    }
    out << "\n";
  };
  print(header);
  for (const auto &line : cells) {
    print(line);
  }
  if (t.columns.empty()) {
    out << "(every combination ends with the same registers)\n";
  }
  return out.str();
}

std::string SweepCsv(const SweepTable &t) {
  std::ostringstream out;
  auto field = [](const std::string &s) {
    return s.find_first_of(",\"") == std::string::npos ? s : "\"" + s + "\"";
  };
  std::vector<std::string> header = t.parameters;
  header.insert(header.end(), t.columns.begin(), t.columns.end());
  for (size_t i = 0; i < header.size(); ++i) {
    out << (i ? "," : "") << field(header[i]);
  }
  out << "\n";
  for (const SweepTable::Row &r : t.rows) {
    for (size_t i = 0; i < r.values.size(); ++i) {
      // Setting values are plain decimal here, while the text table shows those above 9 in hex.
      out << (i ? "," : "") << r.values[i];
    }
    for (const std::string &c : r.cells) {
      out << "," << field(c);
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace views
