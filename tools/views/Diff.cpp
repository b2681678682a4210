// Diff of two boots, step by step.
#include "tools/views/Diff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "sim/Layout.h"
#include "tools/views/BootModel.h"
#include "tools/views/Describe.h"
#include "tools/views/Fold.h"
#include "tools/views/Style.h"

namespace views {
namespace {

// " operations" after "a vs b", " operation" only when both are one.
const char *Operations(size_t a, size_t b) {
  return a == 1 && b == 1 ? " operation" : " operations";
}

struct Side {
  const DiffSide &input;
  BootModel model;
  DescribedOps described;
};

// The trace entries of operation `i` equal on both sides.
bool SameOp(const Side &a, size_t i, const Side &b, size_t j) {
  const sim::Op &x = a.model.ops[i];
  const sim::Op &y = b.model.ops[j];
  if (x.count != y.count) {
    return false;
  }
  for (size_t k = 0; k < x.count; ++k) {
    if (a.input.result.trace[x.first + k] != b.input.result.trace[y.first + k]) {
      return false;
    }
  }
  return true;
}

struct StepDiff {
  bool equal = true;
  size_t first = 0;    // operation index within the step of the first difference
  size_t differA = 0;  // operations of the differing stretch on each side
  size_t differB = 0;
};

StepDiff CompareStep(const Side &a, const StepSummary &sa, const Side &b, const StepSummary &sb) {
  StepDiff d;
  if (sa.entered != sb.entered) {
    d.equal = false;
    d.differA = sa.operations;
    d.differB = sb.operations;
    return d;
  }
  const size_t na = sa.endOp - sa.firstOp, nb = sb.endOp - sb.firstOp;
  size_t prefix = 0;
  while (prefix < na && prefix < nb && SameOp(a, sa.firstOp + prefix, b, sb.firstOp + prefix)) {
    ++prefix;
  }
  if (prefix == na && prefix == nb) {
    return d;
  }
  size_t suffix = 0;
  while (suffix < na - prefix && suffix < nb - prefix &&
         SameOp(a, sa.endOp - 1 - suffix, b, sb.endOp - 1 - suffix)) {
    ++suffix;
  }
  d.equal = false;
  d.first = prefix;
  d.differA = na - prefix - suffix;
  d.differB = nb - prefix - suffix;
  return d;
}

std::string OpLineAt(const Side &s, const StepSummary &step, size_t index) {
  const size_t op = step.firstOp + index;
  if (!step.entered) {
    return "(step not run: " + step.skipped + ")";
  }
  if (op >= step.endOp) {
    return "(step ends)";
  }
  char entry[16];
  std::snprintf(entry, sizeof entry, "%6zu  ", s.model.ops[op].first);
  const std::string &flags = s.described.flags[op];
  return entry + s.described.text[op] + (flags.empty() ? "" : "  !! " + flags);
}

std::string Signed(long long v) {
  return (v > 0 ? "+" : "") + std::to_string(v);
}

std::string SignedMicros(double us) {
  return (us > 0 ? "+" : us < 0 ? "-" : "\u00b1") + Micros(us < 0 ? -us : us);
}

std::string Aligned(const Side &a, const Side &b, bool colour) {
  std::ostringstream out;
  std::vector<std::string> equalRun;
  auto flush = [&]() {
    if (equalRun.empty()) {
      return;
    }
    out << Dim(colour) << "  = " << equalRun.front();
    if (equalRun.size() > 1) {
      out << " \u2026 " << equalRun.back() << " (" << equalRun.size() << " equal steps)";
    } else {
      out << " (equal)";
    }
    out << Reset(colour) << "\n";
    equalRun.clear();
  };
  for (size_t i = 0; i < a.model.steps.size() && i < b.model.steps.size(); ++i) {
    const StepSummary &sa = a.model.steps[i];
    const StepSummary &sb = b.model.steps[i];
    const StepDiff d = CompareStep(a, sa, b, sb);
    if (d.equal) {
      equalRun.push_back(sa.name);
      continue;
    }
    flush();
    out << Bold(colour) << "  \u2260 " << sa.name << Reset(colour) << "  " << sa.operations
        << " vs " << sb.operations << Operations(sa.operations, sb.operations);
    if (sa.entered && sb.entered) {
      out << "; first difference at operation " << d.first + 1 << ", then " << d.differA << " vs "
          << d.differB << Operations(d.differA, d.differB)
          << (d.differA + d.differB == 2 ? " differs" : " differ");
    }
    out << "\n";
    out << Red(colour) << "      a " << OpLineAt(a, sa, d.first) << "\n"
        << "      b " << OpLineAt(b, sb, d.first) << Reset(colour) << "\n";
  }
  flush();
  return out.str();
}

std::string StepChanges(const Side &a, const Side &b) {
  std::ostringstream out;
  size_t width = 5;
  for (const StepSummary &s : a.model.steps) {
    width = std::max(width, s.name.size());
  }
  bool any = false;
  for (size_t i = 0; i < a.model.steps.size() && i < b.model.steps.size(); ++i) {
    const StepSummary &sa = a.model.steps[i];
    const StepSummary &sb = b.model.steps[i];
    const double ta = sa.time.totalUs(), tb = sb.time.totalUs();
    if (sa.operations == sb.operations && std::abs(ta - tb) < 1e-9 && sa.entered == sb.entered) {
      continue;
    }
    if (!any) {
      out << "  " << Pad("step", width) << "  " << Pad("ops a", 7) << Pad("ops b", 7)
          << Pad("\u0394", 8) << Pad("time a", 12) << Pad("time b", 12) << "\u0394\n";
      any = true;
    }
    out << "  " << Pad(sa.name, width) << "  " << Pad(std::to_string(sa.operations), 7)
        << Pad(std::to_string(sb.operations), 7)
        << Pad(Signed(static_cast<long long>(sb.operations) -
                      static_cast<long long>(sa.operations)),
               8)
        << Pad(Micros(ta), 12) << Pad(Micros(tb), 12) << SignedMicros(tb - ta) << "\n";
  }
  const size_t opsA = a.model.operations, opsB = b.model.operations;
  const double ta = a.model.total.totalUs(), tb = b.model.total.totalUs();
  if (!any) {
    out << "  every step has the same operations and time\n";
  }
  out << "  " << Pad("total", width) << "  " << Pad(std::to_string(opsA), 7)
      << Pad(std::to_string(opsB), 7)
      << Pad(Signed(static_cast<long long>(opsB) - static_cast<long long>(opsA)), 8)
      << Pad(Micros(ta), 12) << Pad(Micros(tb), 12) << SignedMicros(tb - ta) << "\n";
  return out.str();
}

std::string BoardChanges(const DiffSide &a, const DiffSide &b, size_t *count) {
  std::ostringstream out;
  *count = 0;
  if (a.boardText.empty() || b.boardText.empty()) {
    out << "  (not known: " << (a.boardText.empty() ? a.label : b.label)
        << " carries no board file)\n";
    return out.str();
  }
  std::map<std::string, std::pair<std::string, std::string>> inputs;
  std::vector<std::string> order;
  for (const auto &[key, value] : BoardInputs(a.boardText)) {
    if (!inputs.count(key)) {
      order.push_back(key);
    }
    inputs[key].first = value;
  }
  for (const auto &[key, value] : BoardInputs(b.boardText)) {
    if (!inputs.count(key)) {
      order.push_back(key);
    }
    inputs[key].second = value;
  }
  for (const std::string &key : order) {
    const auto &[va, vb] = inputs[key];
    if (va == vb || key == "name") {
      continue;
    }
    ++*count;
    out << "  " << key << ": " << (va.empty() ? "(absent)" : va) << " vs "
        << (vb.empty() ? "(absent)" : vb) << "\n";
  }
  if (*count == 0) {
    out << "  none\n";
  }
  return out.str();
}

std::string Value(const sim::RegisterSnapshot &m, const std::string &key, int digits) {
  const auto it = m.find(key);
  return it == m.end() ? std::string("(unset)") : Hex(it->second, digits);
}

std::string StateChanges(const sim::BootResult &ra, const sim::BootResult &rb, bool colour,
                         size_t *registers) {
  std::ostringstream state;
  const sim::FinalState &sa = ra.state;
  const sim::FinalState &sb = rb.state;
  if (ra.outcome != rb.outcome) {
    state << "  outcome: " << OutcomeName(ra.outcome) << " vs " << OutcomeName(rb.outcome) << "\n";
  }
  if (sa.status != sb.status) {
    state << "  status: " << StatusValue(ra) << " vs " << StatusValue(rb) << "\n";
  }
  if (sa.interruptsEnabled != sb.interruptsEnabled) {
    state << "  interrupts: " << (sa.interruptsEnabled ? "on" : "off") << " vs "
          << (sb.interruptsEnabled ? "on" : "off") << "\n";
  }
  if (!(sa.ppis == sb.ppis)) {
    state << "  PPIs: " << sa.ppis.size() << " vs " << sb.ppis.size()
          << " installed, or different\n";
  }
  if (sa.hobList != sb.hobList) {
    state << "  HOB list differs:\n";
    const auto la = DescribeHobList(sa.hobList, sa.hobListAddress);
    const auto lb = DescribeHobList(sb.hobList, sb.hobListAddress);
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
      const std::string x = i < la.size() ? la[i] : "";
      const std::string y = i < lb.size() ? lb[i] : "";
      if (x != y) {
        state << "    a " << x << "\n    b " << y << "\n";
      }
    }
  }
  // Registers, grouped by unit, the message registers left out.
  std::set<std::string> keys;
  for (const auto &m : {sa.before, sa.after, sb.before, sb.after}) {
    for (const auto &kv : m) {
      keys.insert(kv.first);
    }
  }
  std::map<std::string, std::vector<std::string>> byUnit;
  std::vector<std::pair<int, std::string>> units;  // order, unit
  *registers = 0;
  for (const std::string &key : keys) {
    if (IsSidebandTransport(key)) {
      continue;
    }
    const RegisterLabel label = LabelOfKey(key);
    const int d = label.digits;
    const std::string beforeA = Value(sa.before, key, d), beforeB = Value(sb.before, key, d);
    const std::string afterA = Value(sa.after, key, d), afterB = Value(sb.after, key, d);
    if (afterA == afterB && beforeA == beforeB) {
      continue;
    }
    ++*registers;
    const std::string unit = label.unit.empty() ? "other" : label.unit;
    if (!byUnit.count(unit)) {
      units.emplace_back(UnitOrder(label.id), unit);
    }
    byUnit[unit].push_back("      " + label.id + (label.name.empty() ? "" : " " + label.name) +
                           ": " + beforeA + " \u2192 " + afterA + "  vs  " + beforeB + " \u2192 " +
                           afterB);
  }
  std::stable_sort(units.begin(), units.end(),
                   [](const auto &x, const auto &y) { return x.first < y.first; });
  for (const auto &[order, unit] : units) {
    state << "    " << Bold(colour) << unit << Reset(colour) << "\n";
    for (const std::string &line : byUnit[unit]) {
      state << line << "\n";
    }
  }
  return state.str();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> BoardInputs(const std::string &text) {
  std::vector<std::pair<std::string, std::string>> inputs;
  std::string prefix;
  std::map<std::string, int> arrays;           // occurrences of each array path under its parent
  std::map<std::string, std::string> current;  // array name -> its current prefix
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos && line.find('"') > hash) {
      line.resize(hash);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    if (line.rfind("[[", 0) == 0) {
      const std::string path = line.substr(2, line.size() - 4);
      const size_t dot = path.rfind('.');
      const std::string parent = dot == std::string::npos ? "" : current[path.substr(0, dot)];
      const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
      const std::string base = (parent.empty() ? "" : parent + ".") + name;
      const int index = arrays[base]++;
      prefix = base + "[" + std::to_string(index) + "]";
      current[path] = prefix;
      continue;
    }
    if (line[0] == '[') {
      prefix = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') {
      key.pop_back();
    }
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(' '));
    inputs.emplace_back(prefix.empty() ? key : prefix + "." + key, value);
  }
  return inputs;
}

DiffReport DiffBoots(const DiffSide &a, const DiffSide &b, const DiffOptions &options) {
  DiffReport report;
  const bool c = options.colour;
  Side sa{a, BuildBootModel(a.result, a.board), {}};
  Side sb{b, BuildBootModel(b.result, b.board), {}};
  if (!options.stat) {
    sa.described = DescribeAll(sa.model.ops, a.result.trace);
    sb.described = DescribeAll(sb.model.ops, b.result.trace);
  }
  const bool traceEqual = sim::FirstDifference(a.result.trace, b.result.trace) < 0;
  size_t registers = 0;
  const std::string state = StateChanges(a.result, b.result, c, &registers);
  report.equal = traceEqual && state.empty() && a.result.state == b.result.state;

  std::ostringstream out;
  out << "a: " << a.label << "\n   " << OutcomeWithWaits(a.result, sa.model) << "; "
      << Counted(a.result.trace.size(), "trace entry", "trace entries") << "; estimated "
      << Micros(sa.model.total.totalUs()) << "\n";
  out << "b: " << b.label << "\n   " << OutcomeWithWaits(b.result, sb.model) << "; "
      << Counted(b.result.trace.size(), "trace entry", "trace entries") << "; estimated "
      << Micros(sb.model.total.totalUs()) << "\n\n";
  if (report.equal) {
    out << "Equal: the traces (" << Counted(a.result.trace.size(), "entry", "entries")
        << ") and the final states are the same.\n";
    report.text = out.str();
    return report;
  }
  const long first = sim::FirstDifference(a.result.trace, b.result.trace);
  if (first >= 0) {
    const size_t at = static_cast<size_t>(first);
    std::string step = "(entry)";
    const sim::Trace &t = at < a.result.trace.size() ? a.result.trace : b.result.trace;
    for (size_t i = std::min(at + 1, t.size()); i-- > 0;) {
      if (t[i].kind == sim::Kind::StepEnter) {
        step = sim::StepName(t[i].address);
        break;
      }
    }
    out << "The traces differ first at entry " << at << " (step " << step << ").\n\n";
  }
  size_t differing = 0;
  for (size_t i = 0; i < sa.model.steps.size() && i < sb.model.steps.size(); ++i) {
    differing += !CompareStep(sa, sa.model.steps[i], sb, sb.model.steps[i]).equal;
  }
  if (!options.stat) {
    const std::string aligned = Aligned(sa, sb, c);
    out << Bold(c) << "Steps" << Reset(c) << " (a and b aligned step by step)\n" << aligned << "\n";
  }
  out << Bold(c) << "Operations and estimated time per step" << Reset(c) << "\n"
      << StepChanges(sa, sb) << "\n";
  size_t inputs = 0;
  const std::string boards = BoardChanges(a, b, &inputs);
  if (!options.stat) {
    out << Bold(c) << "Board inputs that differ" << Reset(c) << "\n" << boards << "\n";
    out << Bold(c) << "Final state and registers that differ" << Reset(c)
        << " (before \u2192 after, a vs b)\n"
        << (state.empty() ? "  none\n" : state);
  } else {
    out << differing << " step" << (differing == 1 ? "" : "s") << ", " << registers << " register"
        << (registers == 1 ? "" : "s") << " and " << inputs << " board input"
        << (inputs == 1 ? "" : "s") << " differ\n";
  }
  report.text = out.str();
  return report;
}

}  // namespace views
