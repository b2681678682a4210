// The per-step summary of a tracefile (Summary.h).
#include "coverage/Summary.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>

#include "coverage/ImageCode.h"
#include "sim/Trace.h"

namespace cov {

// Groups the image's functions by the step that reaches them, counts a tracefile's lines and
// branches per group, and prints the result. GroupByStep builds a call graph from the image's code
// and maps function names to groups; Summarize uses that map to sort each record into a group and
// collects the unreached ones; SummaryText lays them out. The two names here are the groups for
// functions reached by more than one step and by none. Describe and SourceText supply the source
// text, and the kept list uses them too, so both tell a branch alike.
const char *const SharedGroup = "shared by several steps";
const char *const OtherGroup = "_ModuleEntryPoint";

namespace {

std::string Pad(const std::string &s, size_t width) {
  // Text that fills or exceeds the column still gets two spaces, so it never runs into the next
  // one.
  return s.size() >= width ? s + "  " : s + std::string(width - s.size(), ' ');
}

std::string Fraction(size_t part, size_t whole) {
  return std::to_string(part) + "/" + std::to_string(whole) + " " + Percent(part, whole);
}

}  // namespace

std::string RelativePath(const std::string &path, const std::string &root) {
  // The prefix is made to end in a slash so that root "/src" does not match "/src2/a.cpp". An
  // empty root matches everything and strips nothing.
  std::string prefix = root;
  if (!prefix.empty() && prefix.back() != '/') {
    prefix += '/';
  }
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::string TrimBlanks(const std::string &s) {
  const size_t from = s.find_first_not_of(" \t\r");
  if (from == std::string::npos) {
    return "";
  }
  const size_t to = s.find_last_not_of(" \t\r");
  return s.substr(from, to - from + 1);
}

UnreachedBranch Describe(const BranchRecord &b, const std::string &path, uint32_t column,
                         const std::string &sourceRoot, SourceText &sources) {
  UnreachedBranch u;
  u.file = RelativePath(path, sourceRoot);
  u.line = b.line;
  u.column = column;
  u.text = sources.line(path, b.line);
  u.function = b.function;
  u.context = b.context;
  u.decisionReached = b.reached;
  u.edge = b.edge;
  u.block = b.block;
  u.branch = b.branch;
  // Without a target line the three `to` fields stay empty or 0, which BranchText words as the
  // function's return.
  if (b.toLine != 0) {
    u.toFile = RelativePath(b.toFile, sourceRoot);
    u.toLine = b.toLine;
    u.toText = sources.line(b.toFile, b.toLine);
  }
  return u;
}

std::string Percent(size_t part, size_t whole) {
  // Keeps the division below from dividing by zero. Otherwise 2 of 3 gives "66.7%", and a full
  // count gives "100%" without a decimal.
  if (whole == 0) {
    return "-";
  }
  if (part == whole) {
    return "100%";
  }
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / whole);
  return text;
}

// Collects who calls whom, then walks from each step function through its callees and notes the
// step's name on every function met. The number of names a function ends up with decides its
// group.
StepGroups GroupByStep(const ImageCode &code) {
  const size_t n = code.functions.size();
  std::vector<std::set<size_t>> callees(n);
  std::map<uint32_t, size_t> outOfLine;  // entry RVA -> function
  for (const FunctionCopy &c : code.copies) {
    // A copy without a caller is the out-of-line one, found later by its entry address. An inlined
    // copy has no call instruction to find, so its edge comes from the copy it sits in.
    if (c.caller < 0) {
      outOfLine[c.entry] = c.function;
    } else {
      callees[code.copies[static_cast<size_t>(c.caller)].function].insert(c.function);
    }
  }
  for (const Instruction &insn : code.instructions) {
    // Jumps count as well as calls, since a tail call leaves by a jump to another function's
    // entry. Jumps inside a function drop out below: their target is no entry, or is the
    // function's own.
    if ((insn.flow != Flow::Call && insn.flow != Flow::Jump) || insn.target == 0) {
      continue;
    }
    const auto callee = outOfLine.find(insn.target);
    const size_t caller = code.copies[insn.copy].function;
    if (callee != outOfLine.end() && callee->second != caller) {
      callees[caller].insert(callee->second);
    }
  }
  StepGroups groups;
  std::map<std::string, size_t> byName;
  for (size_t f = 0; f < n; ++f) {
    byName.emplace(code.functions[f].name, f);
  }
  std::vector<std::set<std::string>> reachedBy(n);
  std::set<size_t> steps;
  std::vector<std::pair<size_t, std::string>> stepList;
  for (uint32_t id = 1; id < static_cast<uint32_t>(sim::Step::Count); ++id) {
    const std::string name = sim::StepName(id);
    const auto found = byName.find("sip::" + name);
    // The step keeps its place in the order even when the image has no function of that name;
    // Summarize skips groups without records.
    groups.order.push_back(name);
    if (found != byName.end()) {
      steps.insert(found->second);
      stepList.emplace_back(found->second, name);
    }
  }
  for (const auto &[start, name] : stepList) {
    std::deque<size_t> todo{start};
    std::set<size_t> seen{start};
    while (!todo.empty()) {
      const size_t f = todo.front();
      todo.pop_front();
      reachedBy[f].insert(name);
      for (size_t callee : callees[f]) {
        // The walk stops at other steps, so what only they call is not counted to this one, and a
        // step function keeps its own name alone. `seen` ends the walk on recursion.
        if (steps.count(callee) == 0 && seen.insert(callee).second) {
          todo.push_back(callee);
        }
      }
    }
  }
  for (size_t f = 0; f < n; ++f) {
    const std::set<std::string> &by = reachedBy[f];
    // One name gives that step, none the entry point's group, several the shared group: a helper
    // called by two steps has two names and is shared.
    groups.groupOf[code.functions[f].name] = by.size() == 1 ? *by.begin()
                                             : by.empty()   ? OtherGroup
                                                            : SharedGroup;
  }
  groups.order.push_back(SharedGroup);
  groups.order.push_back(OtherGroup);
  return groups;
}

// Line numbers start at 1. The reference leads into the cache, whose entries are not changed once
// stored, so it stays valid over later calls for as long as this object lives.
const std::string &SourceText::line(const std::string &path, uint32_t number) {
  auto found = files_.find(path);
  if (found == files_.end()) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
      lines.push_back(TrimBlanks(text));
    }
    // A file that cannot be opened is stored with no lines, so each of its lines reads as empty
    // and it is not tried again.
    found = files_.emplace(path, std::move(lines)).first;
  }
  static const std::string none;
  return number == 0 || number > found->second.size() ? none : found->second[number - 1];
}

Summary Summarize(const Tracefile &trace, const StepGroups &groups, const std::string &sourceRoot,
                  SourceText &sources) {
  Summary summary;
  summary.totals = Count(trace);
  std::map<std::string, GroupSummary> byGroup;
  const auto groupOf = [&](const std::string &function) {
    const auto found = groups.groupOf.find(function);
    // Names the image's code does not know, the empty one included, count to the entry point's
    // group.
    return found == groups.groupOf.end() ? std::string(OtherGroup) : found->second;
  };
  for (const auto &entry : trace.files) {
    const std::string &path = entry.first;
    const FileRecord &file = entry.second;
    const std::string relative = RelativePath(path, sourceRoot);
    std::map<uint32_t, std::set<uint32_t>> decisions;  // by line
    for (const BranchRecord &b : file.branches) {
      decisions[b.line].insert(b.block);
    }
    // The function a line lies in: the nearest one starting at or above it.
    const auto functionAt = [&](uint32_t line) {
      const FunctionRecord *best = nullptr;
      for (const FunctionRecord &f : file.functions) {
        if (f.line <= line && (best == nullptr || f.line > best->line)) {
          best = &f;
        }
      }
      return best == nullptr ? std::string() : best->name;
    };
    for (const FunctionRecord &f : file.functions) {
      Totals &t = byGroup[groupOf(f.name)].totals;
      ++t.functions;
      t.functionsHit += f.count > 0 ? 1 : 0;
    }
    for (const auto &[line, hits] : file.lines) {
      GroupSummary &g = byGroup[groupOf(functionAt(line))];
      ++g.totals.lines;
      if (hits > 0) {
        ++g.totals.linesHit;
      } else {
        g.lines.push_back({relative, line, sources.line(path, line)});
      }
    }
    for (const BranchRecord &b : file.branches) {
      // The branch's own function comes first; the position in the file is only the fallback when
      // the record names none.
      const std::string function = b.function.empty() ? functionAt(b.line) : b.function;
      GroupSummary &g = byGroup[groupOf(function)];
      ++g.totals.branches;
      if (b.taken > 0) {
        ++g.totals.branchesHit;
        continue;
      }
      UnreachedBranch u =
          Describe(b, path, decisions[b.line].size() > 1 ? b.column : 0, sourceRoot, sources);
      // Describe copied the record's name, which may be empty; this puts in the one the group was
      // chosen by.
      u.function = function;
      g.branches.push_back(std::move(u));
    }
  }
  for (const std::string &name : groups.order) {
    const auto found = byGroup.find(name);
    if (found == byGroup.end()) {
      continue;
    }
    found->second.name = name;
    summary.groups.push_back(std::move(found->second));
    // Taking each group out as it is placed leaves only those missing from the order, which the
    // loop below appends by name.
    byGroup.erase(found);
  }
  for (auto &[name, g] : byGroup) {
    g.name = name;
    summary.groups.push_back(std::move(g));
  }
  return summary;
}

std::string BranchText(const UnreachedBranch &b) {
  std::ostringstream out;
  out << b.file << ":" << b.line;
  if (b.column != 0) {
    out << ":" << b.column;
  }
  out << "  `" << b.text << "`";
  // Both edges of such a decision would read the same, so the text speaks for the pair and names
  // no edge.
  if (!b.decisionReached) {
    out << " never reached (neither edge taken)";
    return out.str();
  }
  out << " — " << b.edge;
  if (b.edge != "jump" && b.edge != "fall-through") {
    // a condition's outcome: it leads where the source says
  } else if (b.toLine != 0) {
    out << " to " << (b.toFile == b.file ? "line " : b.toFile + ":") << b.toLine << " `" << b.toText
        << "`";
  } else {
    out << " to the function's return";
  }
  out << " never taken";
  return out.str();
}

std::string SummaryText(const Summary &summary, const std::string &heading) {
  std::ostringstream out;
  const Totals &t = summary.totals;
  out << heading << "\n"
      << "Lines " << t.linesHit << " of " << t.lines << " (" << Percent(t.linesHit, t.lines)
      << "), branches " << t.branchesHit << " of " << t.branches << " ("
      << Percent(t.branchesHit, t.branches) << "), functions " << t.functionsHit << " of "
      << t.functions << " (" << Percent(t.functionsHit, t.functions) << ")\n\n";
  // Starts at the length of the heading "step", so the column fits it even when the group names
  // are shorter.
  size_t width = 4;
  for (const GroupSummary &g : summary.groups) {
    width = std::max(width, g.name.size());
  }
  width += 2;
  out << Pad("step", width) << Pad("lines", 16) << "branches\n";
  for (const GroupSummary &g : summary.groups) {
    out << Pad(g.name, width) << Pad(Fraction(g.totals.linesHit, g.totals.lines), 16)
        << Fraction(g.totals.branchesHit, g.totals.branches) << "\n";
  }
  bool any = false;
  for (const GroupSummary &g : summary.groups) {
    // A group with everything reached shows in the table only, and the heading below is held back
    // until some group has something to list.
    if (g.lines.empty() && g.branches.empty()) {
      continue;
    }
    if (!any) {
      out << "\nUnreached lines and branches, by step\n";
      any = true;
    }
    out << "  " << g.name << "\n";
    for (const UnreachedLine &l : g.lines) {
      out << "    " << l.file << ":" << l.line << "  `" << l.text << "` never ran\n";
    }
    for (const UnreachedBranch &b : g.branches) {
      if (!b.decisionReached && b.branch != 0) {
        continue;  // said with the decision's first edge
      }
      out << "    " << BranchText(b) << "\n";
    }
  }
  return out.str();
}

}  // namespace cov
