// The text diff of two boots: the comparison of Compare.h, step by step.
#include "tools/views/Diff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tools/views/BootModel.h"
#include "tools/views/Style.h"
#include "tools/views/Wording.h"

namespace views {
namespace {

// " operations" after "a vs b", " operation" only when both are one.
const char *Operations(size_t a, size_t b) {
  // Two boots with one operation each read "1 vs 1 operation"; 1 vs 0 and 0 vs 0 take the plural.
  return a == 1 && b == 1 ? " operation" : " operations";
}

// std::to_string already writes a minus, so only a gain needs its sign added: 3 gives "+3", -3
// gives "-3" and zero stays a bare "0".
std::string Signed(long long v) {
  return (v > 0 ? "+" : "") + std::to_string(v);
}

// Micros is handed the magnitude and the sign goes in front here, so -2.5 becomes "-" and the text
// for 2.5. Zero is marked with a plus-minus sign, where Signed leaves it bare.
std::string SignedMicros(double us) {
  return (us > 0 ? "+" : us < 0 ? "-" : "\u00b1") + Micros(us < 0 ? -us : us);
}

// "a     48  pci:0:31.0+0x08/8 ...": the side, the trace entry, the line.
std::string OpLine(const char *side, const OpAt &at, const BootModel &model) {
  // Eight blanks match the width of "%6zu  " for numbers up to six digits, so the line text keeps
  // its column when this side has no operation. The buffer also holds a 20-digit number with its
  // two spaces and the terminator.
  char entry[24] = "        ";
  if (at.present) {
    // The number shown is the trace entry at which the operation starts, not its index among the
    // operations. `at.op` is used as an index only when `present` is set.
    std::snprintf(entry, sizeof entry, "%6zu  ", model.ops[at.op].first);
  }
  return std::string("      ") + side + " " + entry + at.line + "\n";
}

// Renders one differing step. The cases run from the least to compare to the most: a step only one
// boot has, a step whose reason alone differs, then the operations with their first difference and
// first differing effect.
std::string StepBlock(const BootComparison &c, const StepComparison &s, bool colour) {
  std::ostringstream out;
  // A negative index means that boot has no such step; the pointer stays null and only `why` is
  // printed below.
  const StepSummary *sa = s.a >= 0 ? &c.modelA.steps[static_cast<size_t>(s.a)] : nullptr;
  const StepSummary *sb = s.b >= 0 ? &c.modelB.steps[static_cast<size_t>(s.b)] : nullptr;
  out << Bold(colour) << "  \u2260 " << s.name << Reset(colour) << "  ";
  if (sa == nullptr || sb == nullptr) {
    out << s.why << "\n";
    return out.str();
  }
  // This compares the exact text of `why`, so the wording here and where the comparison sets it
  // must change together. If they drift apart, the step falls through to the operation form below.
  if (s.why == "the reason differs") {
    out << "the same operations; the reason differs\n"
        << Red(colour) << "      a " << s.decisionA << "\n      b " << s.decisionB << Reset(colour)
        << "\n";
    return out.str();
  }
  out << sa->operations << " vs " << sb->operations << Operations(sa->operations, sb->operations);
  if (sa->entered && sb->entered) {
    // `first` counts from zero, so a difference at index 4 is shown as operation 5.
    out << "; first difference at operation " << s.first + 1 << ", then " << s.stretchA << " vs "
        << s.stretchB << Operations(s.stretchA, s.stretchB)
        << (s.stretchA + s.stretchB == 2 ? " differs" : " differ");
  } else {
    out << "; " << s.why;
  }
  out << "\n"
      << Red(colour) << OpLine("a", s.firstA, c.modelA) << OpLine("b", s.firstB, c.modelB)
      << Reset(colour);
  if (!s.detail.empty()) {
    out << "      differs: " << s.detail << "\n";
  }
  // When the first difference is itself the first differing effect, the pair of lines above
  // already shows it and nothing more is printed.
  if (s.effect && !s.effectIsFirst) {
    out << "    first differing effect:\n"
        << Red(colour) << OpLine("a", s.effectA, c.modelA) << OpLine("b", s.effectB, c.modelB)
        << Reset(colour);
    if (!s.effectDetail.empty()) {
      out << "      differs: " << s.effectDetail << "\n";
    }
  } else if (!s.effect && s.decided) {
    // With no differing effect, a difference in what the step decided is the most telling thing
    // left, so it is shown before falling back to the remark about reads.
    out << "    the same writes; the decision differs:\n"
        << Red(colour) << "      a " << s.decisionA << "\n      b " << s.decisionB << Reset(colour)
        << "\n";
  } else if (!s.effect) {
    out << "    the same writes: only what was read differs\n";
  }
  return out.str();
}

// Walks the steps in order and holds back the names of equal ones until a differing step or the
// end comes. Five equal steps in a row become one line with the first name, the last name and "(5
// equal steps)"; a lone one reads "(equal)".
std::string Aligned(const BootComparison &c, bool colour) {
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
  for (const StepComparison &s : c.steps) {
    if (!s.differs) {
      equalRun.push_back(s.name);
      continue;
    }
    // The pending equal steps come before this one, so they must be written first to keep the step
    // order.
    flush();
    out << StepBlock(c, s, colour);
  }
  // Equal steps after the last differing one are still held back here and would otherwise be lost.
  flush();
  return out.str();
}

// Builds the table of steps whose operation count, time or entered state changed, followed by a
// total row. Differences are b minus a, so a plus means b did more or took longer.
std::string StepChanges(const BootComparison &c) {
  std::ostringstream out;
  // Five is the length of "total", the label of the last row; longer step names widen the column.
  size_t width = 5;
  for (const StepComparison &s : c.steps) {
    width = std::max(width, s.name.size());
  }
  bool any = false;
  for (const StepComparison &s : c.steps) {
    // Stands in for a step that one boot lacks, so that its row compares against a default
    // summary. The references below may bind to it, which is fine as they end with the same loop
    // pass.
    const StepSummary none;
    const StepSummary &sa = s.a >= 0 ? c.modelA.steps[static_cast<size_t>(s.a)] : none;
    const StepSummary &sb = s.b >= 0 ? c.modelB.steps[static_cast<size_t>(s.b)] : none;
    const double ta = sa.time.totalUs(), tb = sb.time.totalUs();
    // The times are floating-point sums, so they count as equal within a tiny margin instead of
    // exactly. `entered` is compared too, which keeps a step that only one boot entered in the
    // table even when counts and times agree.
    if (sa.operations == sb.operations && std::abs(ta - tb) < 1e-9 && sa.entered == sb.entered) {
      continue;
    }
    // The header waits for the first row, so a table without changes has none.
    if (!any) {
      out << "  " << Pad("step", width) << "  " << Pad("ops a", 7) << Pad("ops b", 7)
          << Pad("\u0394", 8) << Pad("time a", 12) << Pad("time b", 12) << "\u0394\n";
      any = true;
    }
    // The counts are unsigned; they are cast before subtracting so that 3 against 5 gives -2
    // instead of wrapping to a huge number.
    out << "  " << Pad(s.name, width) << "  " << Pad(std::to_string(sa.operations), 7)
        << Pad(std::to_string(sb.operations), 7)
        << Pad(Signed(static_cast<long long>(sb.operations) -
                      static_cast<long long>(sa.operations)),
               8)
        << Pad(Micros(ta), 12) << Pad(Micros(tb), 12) << SignedMicros(tb - ta) << "\n";
  }
  // The totals come from the models, not from adding up the rows, because unchanged steps have no
  // row.
  const size_t opsA = c.modelA.operations, opsB = c.modelB.operations;
  const double ta = c.modelA.total.totalUs(), tb = c.modelB.total.totalUs();
  if (!any) {
    out << "  every step has the same operations and time\n";
  }
  out << "  " << Pad("total", width) << "  " << Pad(std::to_string(opsA), 7)
      << Pad(std::to_string(opsB), 7)
      << Pad(Signed(static_cast<long long>(opsB) - static_cast<long long>(opsA)), 8)
      << Pad(Micros(ta), 12) << Pad(Micros(tb), 12) << SignedMicros(tb - ta) << "\n";
  return out.str();
}

std::string BoardChanges(const BootComparison &c) {
  std::ostringstream out;
  // Unknown inputs are kept apart from equal ones: without a board on both sides, "none" would
  // claim a match nobody checked.
  if (!c.inputsKnown) {
    out << "  (not known: " << c.inputsUnknown << " carries no board file)\n";
    return out.str();
  }
  for (const Difference &d : c.inputs) {
    out << "  " << d.what << ": " << d.a << " vs " << d.b << "\n";
  }
  if (c.inputs.empty()) {
    out << "  none\n";
  }
  return out.str();
}

// A register without a recorded value reads "(unset)", which keeps it distinct from one that holds
// zero.
std::string Value(bool present, uint64_t value, int digits) {
  return present ? Hex(value, digits) : std::string("(unset)");
}

// Returns an empty string when nothing differs; the caller relies on that to print "none".
std::string StateChanges(const BootComparison &c, bool colour) {
  std::ostringstream out;
  for (const Difference &d : c.state) {
    // An empty `b` means `a` carries the whole statement, so no "vs" follows.
    out << "  " << d.what << ": " << d.a << (d.b.empty() ? "" : " vs " + d.b) << "\n";
  }
  for (const RegisterUnitDifferences &u : c.registers) {
    out << "    " << Bold(colour) << u.unit << Reset(colour) << "\n";
    for (const RegisterDifference &r : u.registers) {
      const int digits = r.label.digits;
      out << "      " << r.label.id << (r.label.name.empty() ? "" : " " + r.label.name) << ": "
          << Value(r.hadBeforeA, r.beforeA, digits) << " \u2192 "
          << Value(r.hadAfterA, r.afterA, digits) << "  vs  "
          << Value(r.hadBeforeB, r.beforeB, digits) << " \u2192 "
          << Value(r.hadAfterB, r.afterB, digits) << "\n";
    }
  }
  return out.str();
}

}  // namespace

DiffReport DiffBoots(const DiffSide &a, const DiffSide &b, const DiffOptions &options) {
  CompareOptions compare;
  // The summary form prints no operation lines, so the comparison is asked for them only in the
  // full form.
  compare.lines = !options.stat;
  const BootComparison c =
      CompareBoots({a.label, &a.result, a.board}, {b.label, &b.result, b.board}, compare);
  const bool colour = options.colour;
  DiffReport report;
  report.equal = c.equal();
  report.bootsEqual = c.bootsEqual;

  std::ostringstream out;
  out << "a: " << a.label << "\n   " << OutcomeWithWaits(a.result, c.modelA) << "; "
      << Counted(a.result.trace.size(), "trace entry", "trace entries") << "; estimated "
      << Micros(c.modelA.total.totalUs()) << "\n";
  out << "b: " << b.label << "\n   " << OutcomeWithWaits(b.result, c.modelB) << "; "
      << Counted(b.result.trace.size(), "trace entry", "trace entries") << "; estimated "
      << Micros(c.modelB.total.totalUs()) << "\n\n";
  // Equal boots end here in both forms, with no step table. Trace a's entry count speaks for both
  // traces, since they are the same.
  if (c.bootsEqual) {
    const std::string traces = Counted(a.result.trace.size(), "entry", "entries");
    if (c.inputs.empty()) {
      out << "Equal: the traces (" << traces << ") and the final states are the same.\n";
    } else {
      out << "Equal boots of different boards: the traces (" << traces
          << ") and the final states are the same, but the boards differ in "
          << Counted(c.inputs.size(), "input") << ", which changed nothing the module did or was "
          << "handed:\n"
          << BoardChanges(c);
    }
    report.text = out.str();
    return report;
  }
  // A negative index means there is no differing trace entry to name. The boots still differ, as
  // equal ones have returned above.
  if (c.firstEntry >= 0) {
    out << "The traces differ first at entry " << c.firstEntry << " (step " << c.firstStep
        << ").\n\n";
  }
  if (!options.stat) {
    out << Bold(colour) << "Steps" << Reset(colour) << " (a and b aligned step by step)\n"
        << Aligned(c, colour) << "\n";
  }
  out << Bold(colour) << "Operations and estimated time per step" << Reset(colour) << "\n"
      << StepChanges(c) << "\n";
  if (!options.stat) {
    out << Bold(colour) << "Board inputs that differ" << Reset(colour) << "\n"
        << BoardChanges(c) << "\n";
    // Kept in a string first, because the heading is written either way and the text must be
    // tested for being empty.
    const std::string state = StateChanges(c, colour);
    out << Bold(colour) << "Final state and registers that differ" << Reset(colour)
        << " (before \u2192 after, a vs b)\n"
        << (state.empty() ? "  none\n" : state);
  } else {
    out << Counted(c.differingSteps, "step") << ", " << Counted(c.registerCount, "register")
        << " and " << Counted(c.inputs.size(), "board input") << " differ\n";
  }
  report.text = out.str();
  return report;
}

}  // namespace views
