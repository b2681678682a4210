// Diff of two boots.
#include "Diff.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "Describe.h"
#include "Layout.h"

namespace views {
namespace {

// The decoded line of every trace entry: the operation's line for its first
// entry, "(part of the operation above)" for the rest.
std::vector<std::string> EntryLines(const sim::Trace &trace) {
  std::vector<std::string> lines(trace.size());
  DecodeContext context;
  for (const sim::Op &op : sim::Decode(trace)) {
    for (size_t i = op.first; i < op.first + op.count && i < trace.size(); ++i) {
      lines[i] = i == op.first ? DescribeOp(op, trace, context) : "  \u2026 (same operation)";
    }
  }
  return lines;
}

std::string StepAt(const sim::Trace &trace, size_t index) {
  for (size_t i = std::min(index + 1, trace.size()); i-- > 0;) {
    if (trace[i].kind == sim::Kind::StepEnter) {
      return sim::StepName(trace[i].address);
    }
  }
  return "(entry)";
}

void Neighbourhood(std::ostream &out, const DiffSide &side, const std::vector<std::string> &lines,
                   size_t at, size_t neighbours, bool colour) {
  out << "  " << side.label << ":\n";
  const size_t from = at > neighbours ? at - neighbours : 0;
  const size_t to = std::min(lines.size(), at + neighbours + 1);
  for (size_t i = from; i < to; ++i) {
    const bool mark = i == at;
    out << (mark && colour ? "\033[1;31m" : "") << (mark ? "  > " : "    ") << i << "  " << lines[i]
        << (mark && colour ? "\033[0m" : "") << "\n";
  }
  if (at >= lines.size()) {
    out << "  > " << at << "  (trace ends)\n";
  }
}

}  // namespace

DiffReport DiffBoots(const DiffSide &a, const DiffSide &b, bool colour, size_t neighbours) {
  DiffReport report;
  std::ostringstream out;
  const sim::BootResult &ra = a.result;
  const sim::BootResult &rb = b.result;
  out << "a: " << a.label << "\nb: " << b.label << "\n";
  const long first = sim::FirstDifference(ra.trace, rb.trace);
  if (first >= 0) {
    report.equal = false;
    const size_t at = static_cast<size_t>(first);
    out << "Traces differ first at entry " << at << " (step "
        << StepAt(at < ra.trace.size() ? ra.trace : rb.trace, at) << "); " << ra.trace.size()
        << " vs " << rb.trace.size() << " entries.\n";
    Neighbourhood(out, a, EntryLines(ra.trace), at, neighbours, colour);
    Neighbourhood(out, b, EntryLines(rb.trace), at, neighbours, colour);
  } else {
    out << "Traces are equal (" << ra.trace.size() << " entries).\n";
  }
  std::ostringstream state;
  if (ra.outcome != rb.outcome) {
    state << "  outcome: " << OutcomeName(ra.outcome) << " vs " << OutcomeName(rb.outcome) << "\n";
  }
  const sim::FinalState &sa = ra.state;
  const sim::FinalState &sb = rb.state;
  if (sa.status != sb.status) {
    state << "  status: " << Hex(sa.status, 8) << " vs " << Hex(sb.status, 8) << "\n";
  }
  if (sa.cmos54 != sb.cmos54) {
    state << "  CMOS 0x54: " << Hex(sa.cmos54, 2) << " vs " << Hex(sb.cmos54, 2) << "\n";
  }
  if (sa.msr610 != sb.msr610) {
    state << "  MSR 0x610: " << Hex(sa.msr610, 16) << " vs " << Hex(sb.msr610, 16) << "\n";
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
        state << "    - " << x << "\n    + " << y << "\n";
      }
    }
  }
  std::set<std::string> names;
  for (const auto &m : {sa.before, sa.after, sb.before, sb.after}) {
    for (const auto &kv : m) {
      names.insert(kv.first);
    }
  }
  auto text = [](const sim::RegisterSnapshot &m, const std::string &name) {
    const auto it = m.find(name);
    return it == m.end() ? std::string("(unset)") : RegisterText(name, it->second);
  };
  for (const std::string &name : names) {
    const std::string beforeA = text(sa.before, name), beforeB = text(sb.before, name);
    const std::string afterA = text(sa.after, name), afterB = text(sb.after, name);
    if (afterA != afterB || beforeA != beforeB) {
      state << "  " << name << ": " << beforeA << " \u2192 " << afterA << "  vs  " << beforeB
            << " \u2192 " << afterB << "\n";
    }
  }
  if (!state.str().empty()) {
    report.equal = false;
    out << "Final state differs:\n" << state.str();
  } else {
    out << "Final states are equal.\n";
  }
  report.text = out.str();
  return report;
}

}  // namespace views
