// LCOV tracefiles (Tracefile.h).
#include "coverage/Tracefile.h"

#include <algorithm>
#include <sstream>
#include <tuple>

namespace cov {
namespace {

// Turns coverage records into LCOV text and back, and merges, tidies and totals them. Text enters
// through ReadLcov, which fills one record per SF path and sorts it at end_of_record; merge adds a
// second trace and sorts again, and WriteLcov sorts a copy before printing. The shared sort,
// functions by line then name and branches by line, block and branch, makes the output independent
// of the order in which records were collected. Totals are computed from the records themselves,
// never taken from a tracefile's own summary lines.
void SortFile(FileRecord &f) {
  std::sort(f.functions.begin(), f.functions.end(),
            [](const FunctionRecord &a, const FunctionRecord &b) {
              return std::tie(a.line, a.name) < std::tie(b.line, b.name);
            });
  std::sort(f.branches.begin(), f.branches.end());
}

// The digit check has to come before stoull, which would accept "-1" and wrap it round, and would
// read "12x" as 12. `where` is the name and line that lead the error message.
uint64_t Number(const std::string &text, const std::string &where) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw CoverageError(where + ": \"" + text + "\" is not a count");
  }
  return std::stoull(text);
}

// Splits at no more than count - 1 commas and leaves the rest in the last field, so a function
// name keeps its own commas: "12,f(int, char)" with count 2 gives "12" and "f(int, char)". Too few
// commas give fewer fields, which callers detect by the size; the result has at least one field,
// even for empty text.
std::vector<std::string> Fields(const std::string &text, size_t count) {
  std::vector<std::string> fields;
  size_t from = 0;
  while (fields.size() + 1 < count) {
    const size_t comma = text.find(',', from);
    if (comma == std::string::npos) {
      break;
    }
    fields.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  fields.push_back(text.substr(from));
  return fields;
}

}  // namespace

void Normalize(FileRecord &file) {
  SortFile(file);
  std::vector<FunctionRecord> merged;
  for (const FunctionRecord &f : file.functions) {
    if (!merged.empty() && merged.back().name == f.name && merged.back().line == f.line) {
      merged.back().count += f.count;
    } else {
      merged.push_back(f);
    }
  }
  // Counted after the merge, so several instances at one line are a single use and keep their
  // plain name.
  std::map<std::string, int> uses;
  for (const FunctionRecord &f : merged) {
    ++uses[f.name];
  }
  for (FunctionRecord &f : merged) {
    if (uses[f.name] > 1) {
      f.name += ":" + std::to_string(f.line);
    }
  }
  file.functions = std::move(merged);
}

void Tracefile::merge(const Tracefile &other) {
  for (const auto &[path, theirs] : other.files) {
    FileRecord &mine = files[path];
    for (const auto &[line, hits] : theirs.lines) {
      // A line with zero hits is still entered here, which keeps it in the total of lines with
      // code.
      mine.lines[line] += hits;
    }
    for (const FunctionRecord &f : theirs.functions) {
      const auto found = std::find_if(
          mine.functions.begin(), mine.functions.end(),
          [&](const FunctionRecord &m) { return m.name == f.name && m.line == f.line; });
      if (found == mine.functions.end()) {
        mine.functions.push_back(f);
      } else {
        found->count += f.count;
      }
    }
    for (const BranchRecord &b : theirs.branches) {
      // A match adds only to the counts: the names and edge target already in `mine` stay. An
      // unmatched branch is copied whole.
      const auto found =
          std::find_if(mine.branches.begin(), mine.branches.end(), [&](const BranchRecord &m) {
            return m.line == b.line && m.block == b.block && m.branch == b.branch;
          });
      if (found == mine.branches.end()) {
        mine.branches.push_back(b);
      } else {
        found->reached = found->reached || b.reached;
        found->taken += b.taken;
      }
    }
    // New functions and branches were appended at the end, so the order must be restored.
    SortFile(mine);
  }
}

// A line, function or edge with count zero adds to the total but not to the hits. An edge whose
// decision was reached but which was not taken is therefore a miss, the same as one never reached.
Totals Count(const FileRecord &file) {
  Totals t;
  for (const auto &[line, hits] : file.lines) {
    ++t.lines;
    t.linesHit += hits > 0 ? 1 : 0;
  }
  for (const FunctionRecord &f : file.functions) {
    ++t.functions;
    t.functionsHit += f.count > 0 ? 1 : 0;
  }
  for (const BranchRecord &b : file.branches) {
    ++t.branches;
    t.branchesHit += b.taken > 0 ? 1 : 0;
  }
  return t;
}

Totals Count(const Tracefile &trace) {
  Totals t;
  for (const auto &[path, file] : trace.files) {
    const Totals f = Count(file);
    t.lines += f.lines;
    t.linesHit += f.linesHit;
    t.branches += f.branches;
    t.branchesHit += f.branchesHit;
    t.functions += f.functions;
    t.functionsHit += f.functionsHit;
  }
  return t;
}

std::string WriteLcov(const Tracefile &trace) {
  std::ostringstream out;
  for (const auto &[path, unsorted] : trace.files) {
    FileRecord file = unsorted;
    SortFile(file);
    const Totals t = Count(file);
    out << "TN:" << trace.test << "\n"
        << "SF:" << path << "\n";
    // The FN lines all come before the FNDA lines because ReadLcov rejects an FNDA whose function
    // it has not yet seen.
    for (const FunctionRecord &f : file.functions) {
      out << "FN:" << f.line << "," << f.name << "\n";
    }
    for (const FunctionRecord &f : file.functions) {
      out << "FNDA:" << f.count << "," << f.name << "\n";
    }
    out << "FNF:" << t.functions << "\n"
        << "FNH:" << t.functionsHit << "\n";
    for (const BranchRecord &b : file.branches) {
      out << "BRDA:" << b.line << "," << b.block << "," << b.branch << ",";
      // "-" means that the decision never ran, while 0 means that it ran and went the other way;
      // ReadLcov restores `reached` from this difference.
      if (b.reached) {
        out << b.taken;
      } else {
        out << "-";
      }
      out << "\n";
    }
    out << "BRF:" << t.branches << "\n"
        << "BRH:" << t.branchesHit << "\n";
    for (const auto &[line, hits] : file.lines) {
      out << "DA:" << line << "," << hits << "\n";
    }
    out << "LF:" << t.lines << "\n"
        << "LH:" << t.linesHit << "\n"
        << "end_of_record\n";
  }
  return out.str();
}

// `file` is the reader's state: null between records, otherwise the record that the SF line
// opened. Only TN, SF and blank lines are accepted while it is null.
Tracefile ReadLcov(const std::string &text, const std::string &name) {
  Tracefile trace;
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  FileRecord *file = nullptr;
  std::map<std::string, uint32_t> functionLines;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so messages give the line as an editor shows it,
    // from 1.
    ++number;
    const std::string where = name + ":" + std::to_string(number);
    if (line.empty()) {
      continue;
    }
    if (line == "end_of_record") {
      if (file == nullptr) {
        throw CoverageError(where + ": end_of_record outside a record");
      }
      SortFile(*file);
      file = nullptr;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      throw CoverageError(where + ": not a tracefile line: " + line);
    }
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    if (key == "TN") {
      trace.test = value;
      continue;
    }
    if (key == "SF") {
      // The pointer stays valid as files are added, since a std::map does not move its elements. A
      // path seen before continues its existing record.
      file = &trace.files[value];
      functionLines.clear();
      continue;
    }
    if (file == nullptr) {
      throw CoverageError(where + ": " + key + " outside a record (no SF before it)");
    }
    if (key == "DA") {
      const std::vector<std::string> f = Fields(value, 3);
      if (f.size() < 2) {
        throw CoverageError(where + ": DA needs a line and a count");
      }
      file->lines[static_cast<uint32_t>(Number(f[0], where))] += Number(f[1], where);
    } else if (key == "FN") {
      const std::vector<std::string> f = Fields(value, 2);
      if (f.size() != 2) {
        throw CoverageError(where + ": FN needs a line and a name");
      }
      functionLines[f[1]] = static_cast<uint32_t>(Number(f[0], where));
      file->functions.push_back({f[1], functionLines[f[1]], 0});
    } else if (key == "FNDA") {
      const std::vector<std::string> f = Fields(value, 2);
      if (f.size() != 2) {
        throw CoverageError(where + ": FNDA needs a count and a name");
      }
      const auto found = std::find_if(file->functions.begin(), file->functions.end(),
                                      [&](const FunctionRecord &r) { return r.name == f[1]; });
      if (found == file->functions.end()) {
        throw CoverageError(where + ": FNDA of " + f[1] + " without its FN");
      }
      found->count += Number(f[0], where);
    } else if (key == "BRDA") {
      const std::vector<std::string> f = Fields(value, 4);
      if (f.size() != 4) {
        throw CoverageError(where + ": BRDA needs line, block, branch and taken");
      }
      BranchRecord b;
      b.line = static_cast<uint32_t>(Number(f[0], where));
      b.block = static_cast<uint32_t>(Number(f[1], where));
      b.branch = static_cast<uint32_t>(Number(f[2], where));
      b.reached = f[3] != "-";
      b.taken = b.reached ? Number(f[3], where) : 0;
      file->branches.push_back(b);
    } else if (key != "FNF" && key != "FNH" && key != "BRF" && key != "BRH" && key != "LF" &&
               key != "LH") {
      // The six totals keys are let through without reading their values.
      throw CoverageError(where + ": unknown record " + key);
    }
  }
  // Text that was cut off inside a record is refused rather than returned as smaller coverage.
  if (file != nullptr) {
    throw CoverageError(name + ": the last record has no end_of_record");
  }
  return trace;
}

}  // namespace cov
