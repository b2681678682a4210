// The comparison of two boots that diff and the compare page render.
#include "tools/views/Compare.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "sim/Equivalence.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/views/Outcome.h"
#include "tools/views/Wording.h"

namespace views {
namespace {

// One boot as the helpers below take it. Every member is a reference, so a Side owns nothing: the
// result, the model and the descriptions must outlive it and stay where they are.
struct Side {
  const CompareSide &input;
  const sim::Trace &trace;
  const BootModel &model;
  const DescribedOps &described;
};

// The entries of two operations, pair by pair: the first pair that differs
// by the rule, or -1 when every pair is the same and the counts agree.
long FirstDifferentEntryOf(const Side &a, const sim::Op &x, const Side &b, const sim::Op &y,
                           bool handed) {
  for (size_t k = 0; k < x.count && k < y.count; ++k) {
    if (!sim::SameEntry(a.trace[x.first + k], b.trace[y.first + k], handed)) {
      return static_cast<long>(k);
    }
  }
  // When one operation is a prefix of the other, the shorter count is returned: 2 and 3 entries
  // with equal pairs give 2. That index is past the end of one operation, so a caller must check
  // it before indexing.
  return x.count == y.count ? -1 : static_cast<long>(std::min(x.count, y.count));
}

// Here i and j index the decoded operations of the whole boot, not trace entries and not positions
// within a step.
bool SameOp(const Side &a, size_t i, const Side &b, size_t j, bool handed) {
  return FirstDifferentEntryOf(a, a.model.ops[i], b, b.model.ops[j], handed) < 0;
}

// A skip reason wins over a note; the text is empty when the step has neither.
std::string Reason(const StepSummary &s) {
  return s.skipped.empty() ? s.note : "skipped: " + s.skipped;
}

// When present is false, op is still stored but points one past the step's last operation, so test
// present before using it.
OpAt Line(const Side &s, const StepSummary &step, size_t op, bool present) {
  OpAt at;
  at.present = present;
  at.op = op;
  if (!present) {
    at.line = step.entered ? "(step ends)" : "(step not run: " + step.skipped + ")";
    return at;
  }
  // Descriptions are made only on request. Without them the line stays empty and the operation
  // index alone identifies the operation.
  if (op < s.described.text.size()) {
    const std::string &flags = s.described.flags[op];
    at.line = s.described.text[op] + (flags.empty() ? "" : "  !! " + flags);
  }
  return at;
}

// What differs between two operations when their lines read the same.
std::string Detail(const Side &a, const OpAt &x, const Side &b, const OpAt &y, bool handed) {
  // Two lines left empty because no descriptions were made also count as reading the same, so the
  // detail is still worked out then.
  if (!x.present || !y.present || x.line != y.line) {
    return {};
  }
  const sim::Op &p = a.model.ops[x.op], &q = b.model.ops[y.op];
  const long k = FirstDifferentEntryOf(a, p, b, q, handed);
  if (k < 0) {
    return {};
  }
  const auto at = static_cast<size_t>(k);
  // The pairs agree and only the lengths differ, so there is no second entry to compare: 2 and 3
  // entries read "2 vs 3 trace entries".
  if (at >= p.count || at >= q.count) {
    return std::to_string(p.count) + " vs " + std::to_string(q.count) + " trace entries";
  }
  return sim::EntryDifference(a.trace[p.first + at], b.trace[q.first + at], handed);
}

// The operations of a step that act, in order.
std::vector<size_t> Effects(const Side &s, const StepSummary &step) {
  std::vector<size_t> effects;
  for (size_t i = step.firstOp; i < step.endOp; ++i) {
    if (Acts(s.model.ops[i], s.trace)) {
      effects.push_back(i);
    }
  }
  return effects;
}

// Stands in for the missing side when one boot has run out of acting operations in this step. Only
// the line is set; present and op keep their defaults.
OpAt NoEffect(const StepSummary &step) {
  OpAt at;
  if (!step.entered) {
    at.line = "none (step not run: " + step.skipped + ")";
  } else if (!step.skipped.empty()) {
    at.line = "none (skipped: " + step.skipped + ")";
  } else {
    at.line = "none (no more writes)";
  }
  return at;
}

// Compares a step twice: by all its operations, trimmed to the stretch between a common start and
// a common end, then by the operations that act alone. The second pass tells a change in what was
// done from a change in reads or polls.
void CompareStep(const Side &a, const StepSummary &sa, const Side &b, const StepSummary &sb,
                 bool handed, StepComparison &c) {
  const size_t na = sa.endOp - sa.firstOp, nb = sb.endOp - sb.firstOp;
  size_t prefix = 0;
  while (prefix < na && prefix < nb &&
         SameOp(a, sa.firstOp + prefix, b, sb.firstOp + prefix, handed)) {
    ++prefix;
  }
  // The entered flags must agree too: a step never run and a step run without operations both have
  // zero operations and would otherwise pass as equal.
  const bool sameOps = sa.entered == sb.entered && prefix == na && prefix == nb;
  c.decisionA = Reason(sa);
  c.decisionB = Reason(sb);
  if (sameOps) {
    // With equal operations only the skip reasons are compared; differing notes do not mark the
    // step as different.
    c.differs = sa.skipped != sb.skipped;
    c.decided = c.differs;
    c.why = c.differs ? "the reason differs" : "";
    return;
  }
  c.differs = true;
  if (sa.entered != sb.entered) {
    c.why = sa.entered ? "only A ran it" : "only B ran it";
  } else {
    c.why = na == nb ? "operations differ"
                     : std::to_string(sa.operations) + " vs " + std::to_string(sb.operations) +
                           " operations";
  }
  size_t suffix = 0;
  // The common end may only use what the common start left over, so no operation is counted twice.
  // For A = x x and B = x x x the start takes 2, the end 0, and the stretches are 0 and 1.
  while (suffix < na - prefix && suffix < nb - prefix &&
         SameOp(a, sa.endOp - 1 - suffix, b, sb.endOp - 1 - suffix, handed)) {
    ++suffix;
  }
  c.first = prefix;
  c.stretchA = na - prefix - suffix;
  c.stretchB = nb - prefix - suffix;
  c.firstA = Line(a, sa, sa.firstOp + prefix, prefix < na);
  c.firstB = Line(b, sb, sb.firstOp + prefix, prefix < nb);
  c.detail = Detail(a, c.firstA, b, c.firstB, handed);

  // If A reads and writes X while B reads twice and writes X, the first difference is A's write
  // against B's second read, yet the effects match and none is reported.
  const std::vector<size_t> ea = Effects(a, sa), eb = Effects(b, sb);
  size_t k = 0;
  while (k < ea.size() && k < eb.size() && SameOp(a, ea[k], b, eb[k], handed)) {
    ++k;
  }
  if (k < ea.size() || k < eb.size()) {
    c.effect = true;
    c.effectA = k < ea.size() ? Line(a, sa, ea[k], true) : NoEffect(sa);
    c.effectB = k < eb.size() ? Line(b, sb, eb[k], true) : NoEffect(sb);
    c.effectDetail = Detail(a, c.effectA, b, c.effectB, handed);
    // True when the first differing operations are also the first differing effects. The indices
    // are compared only for a present side, because an absent one holds no real operation.
    c.effectIsFirst = c.firstA.present == c.effectA.present &&
                      c.firstB.present == c.effectB.present &&
                      (!c.firstA.present || c.firstA.op == c.effectA.op) &&
                      (!c.firstB.present || c.firstB.op == c.effectB.op);
  } else {
    // The operations differ but the effects do not; decided then tells whether the reasons or
    // notes differ.
    c.decided = c.decisionA != c.decisionB;
  }
}

// Rows follow A's step order, with the steps found only in B appended in B's order.
std::vector<StepComparison> AlignSteps(const Side &a, const Side &b, bool handed) {
  std::vector<StepComparison> rows;
  std::vector<bool> usedB(b.model.steps.size(), false);
  for (size_t i = 0; i < a.model.steps.size(); ++i) {
    const StepSummary &sa = a.model.steps[i];
    StepComparison c;
    c.name = sa.name;
    c.a = static_cast<int>(i);
    for (size_t j = 0; j < b.model.steps.size(); ++j) {
      if (!usedB[j] && b.model.steps[j].step == sa.step && b.model.steps[j].name == sa.name) {
        // Each step of B is paired once, so repeated steps match in order: if A has a step twice
        // and B once, A's second becomes "only in A".
        usedB[j] = true;
        c.b = static_cast<int>(j);
        break;
      }
    }
    if (c.b < 0) {
      c.differs = true;
      c.why = "only in A";
    } else {
      CompareStep(a, sa, b, b.model.steps[static_cast<size_t>(c.b)], handed, c);
    }
    rows.push_back(std::move(c));
  }
  for (size_t j = 0; j < b.model.steps.size(); ++j) {
    if (!usedB[j]) {
      StepComparison c;
      c.name = b.model.steps[j].name;
      c.b = static_cast<int>(j);
      c.differs = true;
      c.why = "only in B";
      rows.push_back(std::move(c));
    }
  }
  return rows;
}

// Both boards must be non-null. Keys keep the order of A's board, followed by those only B has.
std::vector<Difference> BoardChanges(const CompareSide &a, const CompareSide &b) {
  std::map<std::string, std::pair<std::string, std::string>> inputs;
  std::vector<std::string> order;
  for (const auto &[key, value] : boardfile::BoardValues(*a.board)) {
    if (!inputs.count(key)) {
      order.push_back(key);
    }
    inputs[key].first = value;
  }
  for (const auto &[key, value] : boardfile::BoardValues(*b.board)) {
    if (!inputs.count(key)) {
      order.push_back(key);
    }
    inputs[key].second = value;
  }
  std::vector<Difference> changes;
  for (const std::string &key : order) {
    const auto &[va, vb] = inputs[key];
    // A key one board lacks has an empty value here and is shown as "(absent)". The board's name
    // alone is not reported as a change.
    if (va != vb && key != "name") {
      changes.push_back({key, va.empty() ? "(absent)" : va, vb.empty() ? "(absent)" : vb});
    }
  }
  return changes;
}

std::string PpiList(const sim::FinalState &s) {
  std::string text = std::to_string(s.ppis.size()) + " installed";
  for (size_t i = 0; i < s.ppis.size(); ++i) {
    const sim::InstalledPpi &p = s.ppis[i];
    text += (i ? ", " : ": ") + GuidName(p.guid) + " flags " + Hex(p.flags, 8) +
            (p.ppi == 0 ? " (no interface)" : "");
  }
  return text;
}

std::vector<Difference> StateChanges(const sim::BootResult &ra, const sim::BootResult &rb) {
  std::vector<Difference> out;
  const sim::FinalState &sa = ra.state, &sb = rb.state;
  if (ra.outcome != rb.outcome) {
    out.push_back({"outcome", OutcomeName(ra.outcome), OutcomeName(rb.outcome)});
  }
  if (sa.status != sb.status) {
    out.push_back({"status", StatusValue(ra), StatusValue(rb)});
  }
  if (sa.interruptsEnabled != sb.interruptsEnabled) {
    out.push_back(
        {"interrupts", sa.interruptsEnabled ? "on" : "off", sb.interruptsEnabled ? "on" : "off"});
  }
  if (!(sa.ppis == sb.ppis)) {
    out.push_back({"PPIs", PpiList(sa), PpiList(sb)});
  }
  // The board's file handle; the real core's own handle is no board input.
  using From = sim::EntryCall::From;
  if (ra.entry.from == From::Board && rb.entry.from == From::Board &&
      ra.entry.fileHandle != rb.entry.fileHandle) {
    out.push_back(
        {"the entry point's FileHandle", Hex(ra.entry.fileHandle, 8), Hex(rb.entry.fileHandle, 8)});
  }
  // The whole difference is one text, so it goes in the first value and the second stays empty.
  const std::string hobs = sim::HobListDifference(sa.hobList, sb.hobList);
  if (!hobs.empty()) {
    out.push_back({"HOB list", hobs, ""});
  }
  return out;
}

// Keeps a register missing from a snapshot apart from one whose value is 0.
struct Found {
  bool present = false;
  uint64_t value = 0;
};

Found Find(const sim::RegisterSnapshot &snapshot, const std::string &key) {
  const auto it = snapshot.find(key);
  return it == snapshot.end() ? Found{} : Found{true, it->second};
}

// Values count only when both are present; two missing registers are the same.
bool Same(bool hadA, uint64_t a, bool hadB, uint64_t b) {
  return hadA == hadB && (!hadA || a == b);
}

// Goes through the union of the keys in all four snapshots, so a register seen in only one of them
// is still compared. Within a unit, registers come out in key order.
std::vector<RegisterUnitDifferences> RegisterChanges(const sim::FinalState &sa,
                                                     const sim::FinalState &sb, size_t *count) {
  std::set<std::string> keys;
  for (const sim::RegisterSnapshot *m : {&sa.before, &sa.after, &sb.before, &sb.after}) {
    for (const auto &kv : *m) {
      keys.insert(kv.first);
    }
  }
  std::vector<RegisterUnitDifferences> units;
  std::vector<int> order;
  *count = 0;
  for (const std::string &key : keys) {
    if (sim::IsSidebandTransport(key)) {
      continue;
    }
    RegisterDifference d;
    d.key = key;
    // The first letter is before or after, the second the boot: ab is the value after boot B.
    const Found ba = Find(sa.before, key), aa = Find(sa.after, key);
    const Found bb = Find(sb.before, key), ab = Find(sb.after, key);
    d.hadBeforeA = ba.present, d.beforeA = ba.value, d.hadAfterA = aa.present, d.afterA = aa.value;
    d.hadBeforeB = bb.present, d.beforeB = bb.value, d.hadAfterB = ab.present, d.afterB = ab.value;
    // A register that starts as 1 in A and 2 in B but ends as 3 in both is listed; one that both
    // boots changed alike is not.
    if (!d.beforeDiffers() && !d.afterDiffers()) {
      continue;
    }
    ++*count;
    d.label = LabelOfKey(key);
    const std::string unit = d.label.unit.empty() ? "other" : d.label.unit;
    auto it = std::find_if(units.begin(), units.end(),
                           [&](const RegisterUnitDifferences &u) { return u.unit == unit; });
    if (it == units.end()) {
      units.push_back({unit, {}});
      // Runs parallel to units: order[i] is the sort rank of units[i], so both must grow together.
      order.push_back(UnitOrder(d.label.id));
      it = units.end() - 1;
    }
    it->registers.push_back(std::move(d));
  }
  // Sorts indices because sorting units directly would break their link to order. Ranks 5, 2, 5
  // give indices 1, 0, 2; equal ranks keep the order in which they were found.
  std::vector<size_t> index(units.size());
  for (size_t i = 0; i < index.size(); ++i) {
    index[i] = i;
  }
  std::stable_sort(index.begin(), index.end(),
                   [&](size_t x, size_t y) { return order[x] < order[y]; });
  std::vector<RegisterUnitDifferences> sorted;
  for (size_t i : index) {
    sorted.push_back(std::move(units[i]));
  }
  return sorted;
}

}  // namespace

bool RegisterDifference::beforeDiffers() const {
  return !Same(hadBeforeA, beforeA, hadBeforeB, beforeB);
}

bool RegisterDifference::afterDiffers() const {
  return !Same(hadAfterA, afterA, hadAfterB, afterB);
}

// Both results must be non-null, while either board may be null. The models and descriptions are
// filled in before the Sides refer to them.
BootComparison CompareBoots(const CompareSide &ia, const CompareSide &ib,
                            const CompareOptions &options) {
  BootComparison c;
  const sim::BootResult &ra = *ia.result, &rb = *ib.result;
  c.modelA = BuildBootModel(ra, ia.board, options.costs);
  c.modelB = BuildBootModel(rb, ib.board, options.costs);
  if (options.lines) {
    c.describedA = DescribeAll(c.modelA.ops, ra.trace);
    c.describedB = DescribeAll(c.modelB.ops, rb.trace);
  }
  const Side a{ia, ra.trace, c.modelA, c.describedA};
  const Side b{ib, rb.trace, c.modelB, c.describedB};
  // The handed rule applies only when both boots recorded that data.
  const bool handed = ra.handedRecorded && rb.handedRecorded;

  c.firstEntry = sim::FirstDifferentEntry(ra.trace, rb.trace, handed);
  if (c.firstEntry >= 0) {
    const auto at = static_cast<size_t>(c.firstEntry);
    // If one trace is a prefix of the other, the index equals the shorter length, so the longer
    // trace is searched.
    const sim::Trace &t = at < ra.trace.size() ? ra.trace : rb.trace;
    c.firstStep = "(entry)";
    // Walks back from the differing entry itself, so a differing step marker names its own step.
    // For index 7, i starts at 8 and entry 7 is read first. With no marker found, "(entry)" stays.
    for (size_t i = std::min(at + 1, t.size()); i-- > 0;) {
      if (t[i].kind == sim::Kind::StepEnter) {
        c.firstStep = sim::StepName(t[i].address);
        break;
      }
    }
  }
  c.steps = AlignSteps(a, b, handed);
  for (const StepComparison &s : c.steps) {
    c.differingSteps += s.differs;
  }
  c.inputsKnown = ia.board != nullptr && ib.board != nullptr;
  if (c.inputsKnown) {
    c.inputs = BoardChanges(ia, ib);
  } else {
    // When both boards are missing, only A's label is given.
    c.inputsUnknown = ia.board == nullptr ? ia.label : ib.label;
  }
  c.state = StateChanges(ra, rb);
  c.registers = RegisterChanges(ra.state, rb.state, &c.registerCount);
  // Differing board inputs do not count here: two boards may differ and still give equal boots.
  c.bootsEqual =
      c.firstEntry < 0 && c.state.empty() && c.registerCount == 0 && c.differingSteps == 0;
  return c;
}

}  // namespace views
