// The text view of a boot: the decoded steps with their summary, the final
// state (PPIs, the HOB list decoded, CMOS 0x54, MSR 0x610 and the registers
// the boot changed), the raw trace and the bus tree.
#include "tools/views/TextView.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/views/Fold.h"
#include "tools/views/HobList.h"
#include "tools/views/OpText.h"
#include "tools/views/Outcome.h"
#include "tools/views/Style.h"
#include "tools/views/Wording.h"

namespace views {

namespace {

// The form for a single register key. With no filters the loop has nothing to try and the empty
// list takes every key; with filters, a key that none of them matches is refused.
bool Wanted(const std::vector<RegisterAddress> &filters, const std::string &key) {
  for (const RegisterAddress &f : filters) {
    if (FilterMatches(f, key)) {
      return true;
    }
  }
  return filters.empty();
}

// Which operations the filters take, each read with what the trace before it told.
std::vector<bool> Wanted(const std::vector<RegisterAddress> &filters,
                         const std::vector<sim::Op> &ops) {
  // One flag per operation, under the same index as in `ops`. Without filters all flags start true
  // and the loop below never runs.
  std::vector<bool> wanted(ops.size(), filters.empty());
  DecodeContext context;
  for (size_t i = 0; i < ops.size() && !filters.empty(); ++i) {
    for (const RegisterAddress &f : filters) {
      wanted[i] = wanted[i] || FilterMatches(f, ops[i], context);
    }
    // Learning comes after matching, so operation i is judged only by operations 0 to i-1. The
    // context must see unwanted operations too, as a later match may rest on them.
    context.Learn(ops[i]);
  }
  return wanted;
}

// Prints a unit's heading only when at least one of its changes passes the filter, so a narrow
// filter leaves no bare headings. The collected pointers refer into `groups`, which outlives them
// here.
std::string RenderRegisterChanges(const std::vector<RegisterGroup> &groups, bool colour,
                                  const std::vector<RegisterAddress> &filter) {
  std::ostringstream out;
  size_t shown = 0;
  for (const RegisterGroup &g : groups) {
    std::vector<const RegisterChange *> changes;
    for (const RegisterChange &c : g.changes) {
      if (Wanted(filter, c.key)) {
        changes.push_back(&c);
      }
    }
    if (changes.empty()) {
      continue;
    }
    out << "    " << Bold(colour) << g.unit << Reset(colour) << "\n";
    for (const RegisterChange *c : changes) {
      // Both values are printed with the label's digit count, so before and after line up digit
      // for digit.
      const int digits = c->label.digits;
      out << "      " << c->label.id << (c->label.name.empty() ? "" : " " + c->label.name) << "  "
          << (c->hadBefore ? Hex(c->before, digits) : std::string("(unset)")) << " \u2192 "
          << Hex(c->after, digits) << (c->note.empty() ? "" : "  \u2014 " + c->note) << "\n";
      ++shown;
    }
  }
  // Counted over all groups, so "none" stands both for a boot that changed nothing and for a
  // filter that took none of the changes.
  if (shown == 0) {
    out << "    none\n";
  }
  return out.str();
}

}  // namespace

// `registers` narrows only the list of changed registers at the end. The status, interrupts, PPIs
// and HOB list are printed whatever the filter says.
std::string RenderFinalState(const sim::BootResult &r, bool colour,
                             const std::vector<RegisterAddress> &registers) {
  const sim::FinalState &s = r.state;
  std::ostringstream out;
  out << Bold(colour) << "Final state" << Reset(colour) << "\n";
  out << "  " << StatusPhrase(r) << "\n";
  out << "  interrupts " << (s.interruptsEnabled ? "enabled" : "disabled") << "\n";
  out << "  PPIs installed:" << (s.ppis.empty() ? " none" : "") << "\n";
  for (const sim::InstalledPpi &p : s.ppis) {
    out << "    " << GuidName(p.guid) << " " << GuidText(p.guid) << " flags " << Hex(p.flags, 8)
        << (p.ppi ? " with an interface" : " no interface") << "\n";
  }
  out << "  HOB list:\n";
  for (const std::string &line : DescribeHobList(s.hobList, s.hobListAddress)) {
    out << "  " << line << "\n";
  }
  const std::vector<RegisterGroup> groups = ChangedRegisters(s);
  // CMOS 0x54 and MSR 0x610 are listed here when the boot left them alone,
  // with the changed registers when it did not.
  bool cmosChanged = false, msrChanged = false;
  // The search runs over the unfiltered groups, because "unchanged" below must speak of the boot
  // and not of what the filter shows. `|=` keeps a hit once found while the remaining changes are
  // compared.
  for (const RegisterGroup &g : groups) {
    for (const RegisterChange &c : g.changes) {
      cmosChanged |= c.label.id == "cmos2:0x54";
      msrChanged |= c.label.id == "msr:0x610";
    }
  }
  if (!cmosChanged) {
    out << "  cmos2:0x54 = " << Hex(s.cmos54, 2) << " (unchanged)\n";
  }
  if (!msrChanged) {
    out << "  msr:0x610 = " << Hex(s.msr610, 16) << " (unchanged)\n";
  }
  out << "  Registers the boot changed (before \u2192 after, host-bridge message registers left "
         "out):\n"
      << RenderRegisterChanges(groups, colour, registers);
  return out.str();
}

std::string RenderRaw(const sim::BootResult &r, const RenderOptions &o) {
  std::ostringstream out;
  // Prints the index in the whole trace, not a running number, so an entry keeps its number when
  // steps or registers are filtered.
  auto entry = [&](size_t i) { out << i << "  " << RawEntry(r.trace[i]) << "\n"; };
  // With nothing to filter, the trace is printed straight through and no model is built.
  if (o.steps.empty() && o.registers.empty()) {
    for (size_t i = 0; i < r.trace.size(); ++i) {
      entry(i);
    }
    return out.str();
  }
  const BootModel model = BuildBootModel(r, o.boardInputs, o.costs);
  const std::vector<bool> wanted = Wanted(o.registers, model.ops);
  for (const StepSummary &s : model.steps) {
    // A step that was never entered has nothing to print. An empty `steps` list takes every
    // entered step; otherwise the name must match exactly.
    if (!s.entered ||
        (!o.steps.empty() && std::find(o.steps.begin(), o.steps.end(), s.name) == o.steps.end())) {
      continue;
    }
    if (o.registers.empty()) {
      // The step's whole entry range, with `endEntry` one past the last. Going by entries instead
      // of operations is what keeps the step's marker in the output.
      for (size_t i = s.firstEntry; i < s.endEntry; ++i) {
        entry(i);
      }
      continue;
    }
    for (size_t op = s.firstOp; op < s.endOp; ++op) {
      // One operation can cover several trace entries: with first 10 and count 3, entries 10, 11
      // and 12 are printed. An unwanted operation fails the condition at once and prints none.
      for (size_t i = 0; wanted[op] && i < model.ops[op].count; ++i) {
        entry(model.ops[op].first + i);
      }
    }
  }
  return out.str();
}

std::vector<std::string> StepNames() {
  std::vector<std::string> names;
  // Starts at 1, so id 0 is not offered as a step name, and stops before `Count`, which is the
  // bound and not a step.
  for (uint32_t id = 1; id < static_cast<uint32_t>(sim::Step::Count); ++id) {
    names.push_back(sim::StepName(id));
  }
  return names;
}

std::string RenderBoot(const sim::BootResult &r, const RenderOptions &o) {
  std::ostringstream out;
  const BootModel model = BuildBootModel(r, o.boardInputs, o.costs);
  const bool c = o.colour;
  // Header and outcome first.
  out << Bold(c) << "siliconinit boot" << Reset(c) << " \u00b7 " << o.board << " \u00b7 "
      << o.engine << " engine";
  if (!o.foundation.empty()) {
    out << " under " << o.foundation;
  }
  if (!o.image.empty()) {
    out << " \u00b7 image " << o.image;
  }
  out << "\n";
  // Built once and printed twice, under the header and again after the steps, so the two lines
  // cannot differ.
  const std::string outcome = "Outcome: " + OutcomeWithWaits(r, model) + "; " + StatusPhrase(r) +
                              "; " + Counted(r.trace.size(), "trace entry", "trace entries") +
                              "; estimated " + Micros(model.total.totalUs());
  const bool bad = BootFlagged(r);
  out << (bad ? Red(c) : Bold(c)) << outcome << Reset(c) << "\n";
  // A count of zero drops the line, peak stack included.
  if (r.instructions) {
    out << r.instructions << " instructions, peak stack " << r.peakStack << " bytes\n";
  }
  out << "\n";
  // The tree is tested before `changedOnly`, so it wins when both are set. Either one returns
  // here, before the summary, the steps and the final state.
  if (o.tree) {
    out << RenderBusTree(model, c);
    return out.str();
  }
  if (o.changedOnly) {
    out << "Registers the boot changed (before \u2192 after, host-bridge message registers left "
           "out):\n"
        << RenderRegisterChanges(model.registers, c, o.registers);
    return out.str();
  }
  // The summary lists every step of the model; the step and register filters act only on the
  // operations printed below it.
  out << RenderStepSummary(model, c, o.sortByTime) << "\n";

  // Both vectors are made from the full operation list, so the indices collected for each step fit
  // `model.ops`, `described` and `wanted` alike.
  const DescribedOps described = DescribeAll(model.ops, r.trace);
  const std::vector<bool> wanted = Wanted(o.registers, model.ops);
  for (const StepSummary &s : model.steps) {
    if (!s.entered) {
      continue;
    }
    if (!o.steps.empty() && std::find(o.steps.begin(), o.steps.end(), s.name) == o.steps.end()) {
      continue;
    }
    std::vector<size_t> indices;
    for (size_t i = s.firstOp; i < s.endOp; ++i) {
      if (wanted[i]) {
        indices.push_back(i);
      }
    }
    // Under a register filter, a step without a match vanishes, heading and all. Without one, an
    // entered step with no operations still gets its heading and the reason it was skipped.
    if (indices.empty() && !o.registers.empty()) {
      continue;
    }
    out << Bold(c) << "\u2500\u2500 " << s.name << Reset(c) << Dim(c) << "  " << s.operations
        << (s.operations == 1 ? " operation" : " operations") << ", est. "
        << Micros(s.time.totalUs());
    // The dim colour opened in the heading stays on through the wait and poll counts and is reset
    // only after both.
    if (s.time.waits) {
      out << " (" << Counted(s.time.waits, "timer wait") << ": "
          << Counted(s.time.waitTicks, "tick") << ", " << Micros(s.time.waitUs) << ")";
    }
    if (s.time.polls) {
      out << " (" << Counted(s.time.polls, "poll read") << ")";
    }
    out << Reset(c) << "\n";
    if (!s.skipped.empty()) {
      out << Dim(c) << "        skipped: " << s.skipped << Reset(c) << "\n";
    }
    const std::vector<FoldedLine> lines = o.all ? PlainLines(model.ops, described, indices)
                                                : FoldLines(model.ops, described, indices);
    for (const FoldedLine &line : lines) {
      char index[16];
      // Six columns for the number and two spaces make eight, the width of the blank printed for a
      // repeat marker, so the texts line up. Entry 42 gives four spaces, "42" and two spaces.
      std::snprintf(index, sizeof index, "%6zu  ", line.firstEntry);
      out << Dim(c) << (line.repeatMarker ? "        " : index) << Reset(c);
      if (line.flags.empty()) {
        out << line.text << "\n";
      } else {
        out << Red(c) << line.text << "  !! " << line.flags << Reset(c) << "\n";
      }
    }
  }
  out << "\n" << (bad ? Red(c) : Bold(c)) << outcome << Reset(c) << "\n";
  out << "estimated silicon time " << Micros(model.total.totalUs()) << " (accesses "
      << Micros(model.total.accessUs) << ", " << Counted(model.total.waits, "timer wait") << " "
      << Micros(model.total.waitUs) << ", " << Counted(model.total.polls, "poll read") << " "
      << Micros(model.total.pollUs) << ")\n";
  out << "\n" << RenderFinalState(r, c, o.registers);
  return out.str();
}

namespace {

// Prints one item and then its children, depth first. `prefix` holds the rails of the levels
// above, and `last` picks the corner that ends a branch instead of the tee that continues it.
void TreeNode(std::ostringstream &out, const TreeItem &item, const std::string &prefix, bool last,
              bool colour) {
  out << prefix << (last ? "\u2514\u2500 " : "\u251c\u2500 ");
  // Three columns, as wide as the branch just drawn. Below a last item they are blank; below
  // another item they carry the rail down to its next sibling.
  const std::string inner = prefix + (last ? "   " : "\u2502  ");
  const BusNode *n = item.node;
  // An item without a node carries only its fold text. The rest of the function must keep testing
  // `n` before using it.
  if (n == nullptr) {
    out << Dim(colour) << item.fold << Reset(colour) << "\n";
  } else {
    const bool mark = n->onVgaPath && colour;
    out << (mark ? Bold(colour) : "") << BusNodeName(*n);
    const std::string ids = BusNodeIds(*n), buses = BusNodeBuses(*n);
    out << (ids.empty() ? "" : " " + ids) << (buses.empty() ? "" : " [" + buses + "]");
    if (n->unnumbered) {
      out << " [unnumbered: " << n->unnumberedWhy << "]";
    }
    if (n->onVgaPath && n->vga) {
      out << "  \u2190 decided legacy VGA";
    }
    out << (mark ? Reset(colour) : "") << "\n";
  }
  // The empty slots get a row of their own after the children, and the test for a null node must
  // come first.
  const bool slots = item.slots && n != nullptr && !n->absentDevices.empty();
  for (size_t i = 0; i < item.children.size(); ++i) {
    // When the slot row follows, even the last child gets a tee, since the corner belongs to that
    // row.
    TreeNode(out, item.children[i], inner, i + 1 == item.children.size() && !slots, colour);
  }
  if (slots) {
    // The cast makes the stream print the bus as a number even where the field is a
    // character-sized integer.
    out << inner << "\u2514\u2500 bus " << static_cast<unsigned>(n->secondary) << ": "
        << Counted(n->absentDevices.size(), "empty slot") << " (device " << Ranges(n->absentDevices)
        << ")\n";
  }
}

}  // namespace

std::string RenderStepSummary(const BootModel &m, bool colour, bool byTime) {
  std::ostringstream out;
  // Starts at the length of "step", so the heading fits even when there are no steps.
  size_t width = 4;
  for (const StepSummary &s : m.steps) {
    width = std::max(width, s.name.size());
  }
  out << Bold(colour) << Pad("step", width) << "  " << Pad("ops", 7) << Pad("time", 12)
      << Pad("share", 7) << Pad("waits (count)", 22) << "polls (reads)" << Reset(colour) << "\n";
  const double total = m.total.totalUs();
  // Sorting pointers leaves the model in module order for its other readers.
  std::vector<const StepSummary *> order;
  for (const StepSummary &s : m.steps) {
    order.push_back(&s);
  }
  if (byTime) {
    std::stable_sort(order.begin(), order.end(), [](const StepSummary *a, const StepSummary *b) {
      // Entered steps go before the others, then longer before shorter. Steps of 5 and 9 us and
      // one never entered come out as 9, 5, skipped; the stable sort keeps module order on ties.
      return a->entered != b->entered ? a->entered : a->time.totalUs() > b->time.totalUs();
    });
  }
  for (const StepSummary *step : order) {
    const StepSummary &s = *step;
    std::string line = Pad(s.name, width) + "  ";
    if (!s.entered) {
      out << line << Dim(colour) << "skipped: " << s.skipped << Reset(colour) << "\n";
      continue;
    }
    char share[16];
    // A total of zero would divide by zero, so the share is then 0%. Otherwise 30 us of 120 us
    // prints as 25%.
    std::snprintf(share, sizeof share, "%.0f%%",
                  total > 0 ? 100.0 * s.time.totalUs() / total : 0.0);
    line +=
        Pad(std::to_string(s.operations), 7) + Pad(Micros(s.time.totalUs()), 12) + Pad(share, 7);
    // A step without waits gets an empty cell, which is still padded so that the polls stay in
    // their column.
    const std::string waits =
        s.time.waits ? Micros(s.time.waitUs) + " (" + std::to_string(s.time.waits) + ")" : "";
    const std::string polls =
        s.time.polls ? Micros(s.time.pollUs) + " (" + std::to_string(s.time.polls) + ")" : "";
    line += Pad(waits, 22) + Pad(polls, 20);
    // An entered step can carry a skip reason as well, and that reason takes the place of its
    // note.
    if (!s.skipped.empty()) {
      line += "skipped: " + s.skipped;
    } else if (!s.note.empty()) {
      line += s.note;
    }
    // Drops the padding of empty last cells, so no line ends in blanks.
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    out << line << "\n";
  }
  // The share cell stays blank here, and the sums come from the model's total, not from adding up
  // the rows.
  out << Pad("total", width) << "  " << Pad(std::to_string(m.operations), 7)
      << Pad(Micros(total), 12) << Pad("", 7) << "accesses " << Micros(m.total.accessUs) << ", "
      << Counted(m.total.waits, "timer wait") << " " << Micros(m.total.waitUs) << ", "
      << Counted(m.total.polls, "poll read") << " " << Micros(m.total.pollUs) << "\n";
  return out.str();
}

std::string RenderBusTree(const BootModel &m, bool colour) {
  std::ostringstream out;
  const BusTree &t = m.bus;
  out << "0:28 root ports";
  if (!t.absentRootPorts.empty()) {
    out << " (" << Ranges(t.absentRootPorts) << " absent)";
  }
  out << "\n";
  const std::vector<TreeItem> items = TreeItems(t);
  for (size_t i = 0; i < items.size(); ++i) {
    // Top-level items start with an empty prefix, and only the last of them gets the corner.
    TreeNode(out, items[i], "", i + 1 == items.size(), colour);
  }
  if (t.rootPorts.empty()) {
    out << "\u2514\u2500 no root port answered\n";
  }
  out << "VGA: " << t.vga.text << "\n";
  if (!t.vga.path.empty()) {
    out << "     path " << VgaPathText(t.vga) << "\n";
  }
  return out.str();
}

}  // namespace views
