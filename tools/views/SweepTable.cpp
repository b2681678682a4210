// The decision table of a sweep's result and its forms: text, transposed,
// CSV; the progress line and the text of the cells.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <unordered_map>

#include "tools/sweep/SweepState.h"
#include "tools/views/Outcome.h"
#include "tools/views/Registers.h"
#include "tools/views/Sweep.h"
#include "tools/views/Wording.h"

namespace views {

using sweep::SweepError;
using sweep::SweepParameter;
using sweep::SweepPlan;
using sweep::SweepResult;
using sweep::state::Diagram;

namespace {

// The name the table gives an output: a register in the views' notation, id
// and name as LabelOfKey gives them ("sb:0x04:0x142 clock-strap value"); the
// other outputs keep their own names.
std::string Header(const std::string &output) {
  return SnapshotRegisterName(output);
}

// Value indices as ranges [lo, hi), ascending and apart.
using IndexSet = std::vector<std::pair<uint32_t, uint32_t>>;

// Calls must come in ascending order, since only the last range is looked at. Adding [0,4) and
// then [4,6) leaves the single range [0,6), while [5,6) after [0,4) starts a second one. Joining
// neighbours also gives equal sets equal vectors, which Merger relies on when it uses them as map
// keys.
void Add(IndexSet &set, uint32_t lo, uint32_t hi) {
  if (!set.empty() && set.back().second == lo) {
    set.back().second = hi;
  } else {
    set.emplace_back(lo, hi);
  }
}

// In a row from a diagram, every choice of one value from each set belongs to the row. In a row
// from a list, the sets only record which values occurred.
struct MergedRow {
  std::vector<IndexSet> sets;  // per parameter from the row's level on
  uint32_t kind = 0;           // the class of outcomes it shows
  size_t combinations = 1;     // of a list: the combinations booted that it stands for
};

// Rows of the table below a node: the rows of its children, merged along this
// level when they are the same below it.
class Merger {
 public:
  // Keeps references, so the diagram and the class table must outlive the merger. The memo has one
  // map per level because nodes are numbered within their level.
  Merger(const Diagram &diagram, const std::vector<uint32_t> &kindOf)
      : diagram_(diagram), kindOf_(kindOf), memo_(diagram.levels.size()) {}

  // Gets the rows of each child first, then pools the ranges of children whose rows agree in both
  // the lower sets and the class. If indices [0,4) lead to one child and [4,8) to another, and
  // both have a row with the same lower sets and class, the result has one such row with [0,8).
  // Each combination below the node falls in exactly one row.
  const std::vector<MergedRow> &rows(size_t d, uint32_t node) {
    // Several parents may share a node, so its rows are worked out once rather than for every path
    // that reaches it.
    const auto known = memo_[d].find(node);
    if (known != memo_[d].end()) {
      return known->second;
    }
    const bool last = d + 1 == diagram_.levels.size();
    std::map<std::pair<std::vector<IndexSet>, uint32_t>, IndexSet> groups;
    uint32_t start = 0;
    // An edge stores only the end of its range; it starts where the previous edge ended.
    for (const auto &[child, end] : diagram_.levels[d].nodes[node]) {
      if (last) {
        // On the last level a child is an outcome index, not a node, so it is replaced by its
        // class and has no sets below it.
        Add(groups[{{}, kindOf_[child]}], start, end);
      } else {
        for (const MergedRow &sub : rows(d + 1, child)) {
          Add(groups[{sub.sets, sub.kind}], start, end);
        }
      }
      start = end;
    }
    std::vector<MergedRow> out;
    for (auto &[below, set] : groups) {
      MergedRow row;
      // This level's set goes first, so in a row from level 0, sets[i] belongs to parameter i.
      row.sets.push_back(std::move(set));
      row.sets.insert(row.sets.end(), below.first.begin(), below.first.end());
      row.kind = below.second;
      out.push_back(std::move(row));
    }
    // An unordered_map keeps references to its elements valid as it grows, so the returned rows
    // stay usable while others are added.
    return memo_[d][node] = std::move(out);
  }

 private:
  const Diagram &diagram_;
  const std::vector<uint32_t> &kindOf_;
  std::vector<std::unordered_map<uint32_t, std::vector<MergedRow>>> memo_;
};

// "0x08..0x1F", "0,2", "0x00..0x07,0x20..0x27": ranges of consecutive
// integers as lo..hi, other values listed.
std::string SetText(const SweepParameter &p, const IndexSet &set) {
  std::string text;
  auto add = [&text](const std::string &piece) { text += (text.empty() ? "" : ",") + piece; };
  for (const auto &[lo, hi] : set) {
    size_t i = lo;
    while (i < hi) {
      size_t j = i;
      int64_t a = 0, b = 0;
      // Extends the run while neighbouring values are integers one apart; a gap or a value that is
      // not an integer ends it. Indices [0,4) over the values 0, 2, 3, 8 come out as three pieces:
      // 0, then 2..3, then 8.
      while (j + 1 < hi && p.integer(j, &a) && p.integer(j + 1, &b) && b == a + 1) {
        ++j;
      }
      add(j > i ? p.text(i) + ".." + p.text(j) : p.text(i));
      i = j + 1;
    }
  }
  return text;
}

size_t SetSize(const IndexSet &set) {
  size_t n = 0;
  for (const auto &[lo, hi] : set) {
    n += hi - lo;
  }
  return n;
}

// The rows of a list that is not the full product: one per class of
// outcomes, with the values each parameter took in the combinations of the
// list that ended in the class.
std::vector<MergedRow> ListedRows(const SweepResult &result, const std::vector<uint32_t> &kindOf) {
  const SweepResult::State &s = *result.s;
  std::map<uint32_t, size_t> rowOf;  // class -> row
  std::vector<MergedRow> rows;
  std::vector<std::vector<std::vector<bool>>> seen;  // per row, parameter, value
  for (size_t n = s.first; n < s.last; ++n) {
    const uint32_t kind = kindOf[result.outcomeOf(n)];
    const auto [it, added] = rowOf.emplace(kind, rows.size());
    if (added) {
      // The count starts at 0 instead of the default 1, because the increment below also counts
      // the combination that creates the row. The sets stay empty until all combinations have been
      // seen.
      rows.push_back({{}, kind, 0});
      seen.emplace_back();
      for (const SweepParameter &p : s.parameters) {
        seen.back().emplace_back(p.size(), false);
      }
    }
    ++rows[it->second].combinations;
    const std::vector<size_t> values = result.valuesOf(n);
    for (size_t i = 0; i < values.size(); ++i) {
      seen[it->second][i][values[i]] = true;
    }
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const std::vector<bool> &took : seen[r]) {
      IndexSet set;
      // Scanning the flags upward gives Add the ascending order it needs: flags 1, 1, 0, 1 become
      // [0,2) and [3,4).
      for (uint32_t v = 0; v < took.size(); ++v) {
        if (took[v]) {
          Add(set, v, v + 1);
        }
      }
      rows[r].sets.push_back(std::move(set));
    }
  }
  return rows;
}

std::vector<std::string> ListNotes(const SweepResult &result) {
  const SweepPlan &plan = result.plan();
  const std::string booted = std::to_string(result.combinations()) + " of the full product's " +
                             result.productText() + " combinations booted";
  std::vector<std::string> notes;
  if (plan.kind == SweepPlan::Kind::CoveringArray) {
    const std::string tuple =
        plan.strength == 2 ? "pair" : std::to_string(plan.strength) + "-tuple";
    notes.push_back(std::to_string(plan.strength) + "-way covering array: " + booted + "; every " +
                    tuple + " of values of any " + std::to_string(plan.strength) + " settings (" +
                    result.tuples() + " of them) is in one of them, checked " + "before booting");
  } else if (plan.kind == SweepPlan::Kind::Sample) {
    notes.push_back("random sample (seed " + std::to_string(plan.seed) + "): " + booted);
  } else {
    notes.push_back(booted);
  }
  notes.push_back(
      "a row gives the values each setting took in the booted combinations that ended so, "
      "not a product of them all");
  return notes;
}

// Each piece and each register must match at least one output, or a SweepError is thrown. An
// output matched twice becomes one column, and the columns follow the order of allOutputs, not
// that of the options.
std::vector<std::string> ChosenColumns(const SweepResult &result, const ColumnChoice &choice) {
  if (choice.columns.empty() && choice.registers.empty()) {
    return result.varying();
  }
  std::vector<std::string> chosen;
  auto take = [&chosen](const std::string &c) {
    if (std::find(chosen.begin(), chosen.end(), c) == chosen.end()) {
      chosen.push_back(c);
    }
  };
  const std::vector<std::string> all = result.allOutputs();
  auto named = [](const std::string &output, const std::string &piece) {
    return output.find(piece) != std::string::npos ||
           Header(output).find(piece) != std::string::npos;
  };
  for (const std::string &piece : choice.columns) {
    // The output of that name, else those that differ and have the piece in
    // their name, else those that are the same everywhere and have it.
    bool found = false;
    for (const std::string &c : all) {  // a whole name takes that output alone
      if (c == piece || Header(c) == piece) {
        take(c);
        found = true;
      }
    }
    // The test stands before each group and not inside it, so a group with a match is taken whole
    // and the next one is skipped.
    for (const std::vector<std::string> *outputs : {&result.varying(), &all}) {
      if (found) {
        break;
      }
      for (const std::string &c : *outputs) {
        if (named(c, piece)) {
          take(c);
          found = true;
        }
      }
    }
    if (!found) {
      std::string names;
      for (const std::string &c : result.varying()) {
        names += "\n  " + Header(c);
      }
      throw SweepError("--columns " + piece + ": no output has this in its name; those that " +
                       "differ between combinations:" + (names.empty() ? " none" : names));
    }
  }
  for (const RegisterAddress &r : choice.registers) {
    bool found = false;
    // Searches all outputs, so a register that is the same in every combination can be shown too,
    // and one filter may take several.
    for (const std::string &c : all) {
      if (FilterMatches(r, c)) {
        take(c);
        found = true;
      }
    }
    if (!found) {
      throw SweepError("--register: no register of the final state matches it");
    }
  }
  // In table order.
  std::vector<std::string> ordered;
  for (const std::string &c : all) {
    if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) {
      ordered.push_back(c);
    }
  }
  return ordered;
}

}  // namespace

// The columns are settled first because everything after depends on them: outcomes are classed by
// their cell texts, and rows merge by class. Leaving out a column can therefore turn two outcomes
// into one class and join rows that differed only there.
SweepTable DecisionTable(const SweepResult &result, const ColumnChoice &choice) {
  SweepTable t;
  const SweepResult::State &s = *result.s;
  for (const SweepParameter &p : s.parameters) {
    t.parameters.push_back(p.name);
  }
  t.columns = ChosenColumns(result, choice);
  for (const std::string &c : t.columns) {
    t.headers.push_back(Header(c));
  }
  t.combinations = s.combinations;
  t.outcomes = s.outcomes.size();
  // Outcomes that look the same in the chosen columns are one class.
  std::map<std::vector<std::string>, uint32_t> classes;
  std::vector<uint32_t> kindOf(s.outcomes.size());
  std::vector<std::vector<std::string>> cellsOf;
  for (size_t o = 0; o < s.outcomes.size(); ++o) {
    std::vector<std::string> cells;
    for (const std::string &c : t.columns) {
      cells.push_back(SweepCellText(result, o, c));
    }
    // An existing entry keeps its number, so the number equals cellsOf.size() only when these
    // cells are new. Outcomes showing cells A, B, A get the classes 0, 1, 0.
    const auto it = classes.emplace(cells, static_cast<uint32_t>(cellsOf.size())).first;
    if (it->second == cellsOf.size()) {
      cellsOf.push_back(std::move(cells));
    }
    kindOf[o] = it->second;
  }
  std::vector<MergedRow> rows;
  if (s.hasDiagram) {
    Merger merger(s.diagram, kindOf);
    // Copied, because the rows belong to the merger's memo, which ends with this block.
    rows = merger.rows(0, s.diagram.root);
  } else {
    rows = ListedRows(result, kindOf);
    t.listed = true;
    t.notes = ListNotes(result);
  }
  // Compares the first range of each set, from the first parameter on, so rows follow the order in
  // which the values were given. Rows from a diagram cannot tie: with equal first ranges
  // throughout, both would contain the same combination. Every set must hold at least one range.
  std::sort(rows.begin(), rows.end(), [](const MergedRow &a, const MergedRow &b) {
    for (size_t i = 0; i < a.sets.size(); ++i) {
      if (a.sets[i].front() != b.sets[i].front()) {
        return a.sets[i].front() < b.sets[i].front();
      }
    }
    return false;
  });
  for (const MergedRow &m : rows) {
    SweepTable::Row row;
    row.combinations = m.combinations;
    for (size_t i = 0; i < m.sets.size(); ++i) {
      row.values.push_back(SetText(s.parameters[i], m.sets[i]));
      // A diagram row stands for the product of its set sizes, so sets of 24 and 2 values count as
      // 48. A list row already carries the number booted and is left alone.
      row.combinations *= t.listed ? 1 : SetSize(m.sets[i]);
    }
    row.cells = cellsOf[m.kind];
    t.rows.push_back(std::move(row));
  }
  return t;
}

namespace {

// Quotes only fields that need it and doubles the quotes inside them, so a field with a comma
// stays one field.
std::string CsvField(const std::string &s) {
  if (s.find_first_of(",\"\n") == std::string::npos) {
    return s;
  }
  std::string quoted = "\"";
  for (char c : s) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

// Display width: UTF-8 continuation bytes take no room.
size_t Width(const std::string &s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void PrintLines(std::ostream &out, const std::vector<std::vector<std::string>> &lines,
                size_t separatorAfter) {
  std::vector<size_t> width;
  // All lines are measured before the first is printed, since a column is as wide as its widest
  // cell. The separator position counts columns from 1, and no bar is drawn when nothing follows
  // that column.
  for (const auto &line : lines) {
    width.resize(std::max(width.size(), line.size()));
    for (size_t i = 0; i < line.size(); ++i) {
      width[i] = std::max(width[i], Width(line[i]));
    }
  }
  for (const auto &line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      out << line[i];
      if (i + 1 < line.size()) {
        out << std::string(width[i] - Width(line[i]), ' ')
            << (i + 1 == separatorAfter ? " | " : "  ");
      }
    }
    out << "\n";
  }
}

}  // namespace

void WriteSweepText(std::ostream &out, const SweepTable &t, bool transpose) {
  std::vector<std::vector<std::string>> lines;
  if (!transpose) {
    std::vector<std::string> header = t.parameters;
    header.insert(header.end(), t.headers.begin(), t.headers.end());
    lines.push_back(std::move(header));
    for (const SweepTable::Row &r : t.rows) {
      std::vector<std::string> line = r.values;
      line.insert(line.end(), r.cells.begin(), r.cells.end());
      lines.push_back(std::move(line));
    }
    PrintLines(out, lines, t.parameters.size());
  } else {
    // One line per setting, then one per column, so the table's rows run across. Past the
    // settings, c counts from 0 again: with 2 settings, i = 3 is column 1.
    for (size_t i = 0; i < t.parameters.size() + t.columns.size(); ++i) {
      const bool parameter = i < t.parameters.size();
      const size_t c = i - (parameter ? 0 : t.parameters.size());
      std::vector<std::string> line{parameter ? t.parameters[i] : t.headers[c]};
      for (const SweepTable::Row &r : t.rows) {
        line.push_back(parameter ? r.values[i] : r.cells[c]);
      }
      lines.push_back(std::move(line));
    }
    PrintLines(out, lines, 1);
  }
  if (t.columns.empty()) {
    out << "(every combination ends with the same registers)\n";
  }
  for (const std::string &note : t.notes) {
    out << note << "\n";
  }
  out << Counted(t.combinations, "combination") << (t.listed ? " booted" : "") << ", "
      << Counted(t.outcomes, "distinct outcome") << ", " << Counted(t.rows.size(), "row") << "\n";
}

void WriteSweepCsv(std::ostream &out, const SweepResult &result, const SweepTable &t) {
  std::vector<std::string> header = t.parameters;
  header.insert(header.end(), t.headers.begin(), t.headers.end());
  for (size_t i = 0; i < header.size(); ++i) {
    out << (i ? "," : "") << CsvField(header[i]);
  }
  out << "\n";
  const SweepResult::State &s = *result.s;
  // The cells of each outcome, joined once.
  std::vector<std::string> cells(s.outcomes.size());
  for (size_t o = 0; o < s.outcomes.size(); ++o) {
    for (const std::string &c : t.columns) {
      cells[o] += "," + CsvField(SweepCellText(result, o, c));
    }
  }
  if (!s.hasDiagram) {  // a list: its combinations in order
    for (size_t n = s.first; n < s.last; ++n) {
      const std::vector<size_t> values = result.valuesOf(n);
      for (size_t d = 0; d < values.size(); ++d) {
        out << (d ? "," : "") << CsvField(s.parameters[d].text(values[d]));
      }
      out << cells[result.outcomeOf(n)] << "\n";
    }
    return;
  }
  std::vector<size_t> values(s.parameters.size(), 0);
  for (size_t n = 0; n < s.combinations; ++n) {
    uint32_t node = s.diagram.root;
    for (size_t d = 0; d < values.size(); ++d) {
      out << (d ? "," : "") << CsvField(s.parameters[d].text(values[d]));
      // Goes down one level per setting. After the last one, node holds an outcome index, which is
      // why it can index cells below.
      node = s.diagram.child(d, node, values[d]);
    }
    out << cells[node] << "\n";
    // Counts up like an odometer with the last setting fastest. With sizes 2 and 3, indices (0,2)
    // wrap the last to 0 and carry, giving (1,0).
    for (size_t d = values.size(); d-- > 0;) {
      if (++values[d] < s.parameters[d].size()) {
        break;
      }
      values[d] = 0;
    }
  }
}

std::string ProgressLine(size_t done, size_t total, double seconds, size_t width) {
  // A total of 0 shows a full bar and avoids the division. Otherwise 4096 of 8192 at width 30
  // fills 15 places. Callers must keep done at or below total, because the remaining time uses
  // their unsigned difference.
  const size_t filled = total ? std::min(width, done * width / total) : width;
  char rate[32] = "-/s";
  char left[32] = "-:-- left";
  if (seconds > 0 && done > 0) {
    const double perSecond = static_cast<double>(done) / seconds;
    if (perSecond >= 1000) {
      std::snprintf(rate, sizeof rate, "%.1fk/s", perSecond / 1000);
    } else {
      std::snprintf(rate, sizeof rate, "%.0f/s", perSecond);
    }
    // Adding 0.5 rounds to the nearest second. With 4096 of 8192 done in 2 seconds the rate is
    // 2048 per second, so 2 seconds remain and the text is 0:02 left; 3725 seconds would read
    // 1:02:05 left.
    const auto rest =
        static_cast<unsigned long long>(static_cast<double>(total - done) / perSecond + 0.5);
    if (rest >= 3600) {
      std::snprintf(left, sizeof left, "%llu:%02llu:%02llu left", rest / 3600, rest / 60 % 60,
                    rest % 60);
    } else {
      std::snprintf(left, sizeof left, "%llu:%02llu left", rest / 60, rest % 60);
    }
  }
  return "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " +
         std::to_string(done) + "/" + std::to_string(total) + "  " + rate + "  " + left;
}

std::string SweepCellText(const sweep::SweepResult &result, size_t outcome,
                          const std::string &output) {
  using Kind = sweep::SweepResult::Cell::Kind;
  // DecisionTable classes outcomes by the text returned here, so a change of format can also
  // change which rows merge.
  const sweep::SweepResult::Cell c = result.cell(outcome, output);
  switch (c.kind) {
    case Kind::Outcome:
      return std::string(OutcomeName(c.outcome)) + (c.flagged ? ", flagged" : "");
    case Kind::Status:
      return c.status ? Hex(*c.status, 8) : std::string("none");
    case Kind::HobBytes:
      return Counted(c.value, "byte");
    case Kind::Ppis:
      return std::to_string(c.value);
    case Kind::Absent:
      return "-";
    case Kind::Unchanged:
      return "unchanged";
    case Kind::NotWritten:
      return "not written";
    case Kind::Register:
      return RegisterText(output, c.value);
  }
  return "-";
}

SweepReport ReportSweep(sweep::SweepResult result, const ColumnChoice &choice) {
  SweepReport report;
  // The table is built before the result is moved from. It holds its own strings and counts, so
  // the move does not affect it.
  report.table = DecisionTable(result, choice);
  report.result = std::move(result);
  return report;
}

void WriteSweepReport(std::ostream &out, const SweepCommand &command, const SweepReport &report) {
  if (command.format == "csv") {
    WriteSweepCsv(out, report.result, report.table);
    return;
  }
  out << "siliconinit sweep \u00b7 " << command.boardLabel << " \u00b7 host engine\n";
  WriteSweepText(out, report.table, command.transpose);
}

}  // namespace views
