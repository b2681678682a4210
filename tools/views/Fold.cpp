// Folding runs and repeated blocks of decoded lines.
#include "tools/views/Fold.h"

#include "tools/views/OpText.h"
#include "tools/views/Wording.h"

namespace views {
namespace {

// Two alike lines stay as they are; the third makes a fold worthwhile.
constexpr size_t MinRun = 3;           // shorter runs print line by line
// Also bounds the search in FoldLines, which tries each length up to this one at every line.
constexpr size_t MaxBlock = 12;        // longest block of lines looked for repeats
// The first and last copies are printed, so four copies leave at least two for the marker line to
// stand for.
constexpr size_t MinBlockRepeats = 4;  // a block shown first and last needs this many copies

// Kinds not listed here count as writes in Pair and fold only when their values are equal.
bool IsReadKind(sim::OpKind k) {
  using K = sim::OpKind;
  return k == K::SidebandRead || k == K::PciRead || k == K::LegacyPciRead || k == K::MmioRead ||
         k == K::IoRead || k == K::MsrRead;
}

enum class Run { None, SameRegister, Scan };

// Decides whether two operations may share a folded line, and as which sort of run. Kind, width
// and flags must match, so a flagged access is not hidden among unflagged ones, and an operation
// without a register id does not fold.
Run Pair(const sim::Op &a, const sim::Op &b, const DescribedOps &d, size_t ia, size_t ib) {
  if (a.kind != b.kind || a.width != b.width || d.flags[ia] != d.flags[ib] ||
      d.labels[ia].id.empty()) {
    return Run::None;
  }
  if (d.labels[ia].id == d.labels[ib].id) {
    // Reads of one register may change value; writes fold only when equal.
    return IsReadKind(a.kind) || a.value == b.value ? Run::SameRegister : Run::None;
  }
  // The ids differ by now, so with the same bus and offset it is the device or function that
  // changed. Equal values are required because the folded line shows one value for all of them,
  // such as all ones from absent devices.
  if (a.kind == sim::OpKind::PciRead && a.bus == b.bus && a.offset == b.offset &&
      a.value == b.value) {
    return Run::Scan;
  }
  return Run::None;
}

// The value token after the arrow of a line, as [begin, end).
bool ValueSpan(const std::string &text, size_t &begin, size_t &end) {
  // The arrows take several bytes in UTF-8, so the length is taken from the string and not
  // assumed. In a line with "→ 0x12 ready" the span covers just "0x12".
  for (const char *arrow : {" \u2192 ", " \u2190 "}) {
    const size_t at = text.find(arrow);
    if (at != std::string::npos) {
      begin = at + std::string(arrow).size();
      end = text.find(' ', begin);
      if (end == std::string::npos) {
        end = text.size();
      }
      return true;
    }
  }
  return false;
}

std::string FoldedText(const sim::Op &first, const sim::Op &last, const DescribedOps &d, size_t fi,
                       size_t li, Run run, size_t count) {
  std::string text = d.text[fi];
  if (run == Run::Scan) {
    const std::string device = DeviceText(first.bus, first.device, first.function);
    const size_t at = text.find("pci:" + device);
    if (at != std::string::npos) {
      // The 4 is the length of "pci:". The last device goes in right after the first, ahead of the
      // offset: "pci:0:1.0+0x00" becomes "pci:0:1.0 … 0:31.0+0x00".
      text.insert(at + 4 + device.size(),
                  " \u2026 " + DeviceText(last.bus, last.device, last.function));
    }
    // The role of the first device is not the role of the run.
    const std::string role = " (" + d.labels[fi].role + ")";
    // Searched for after the insertion above, which shifted the text. An empty role is skipped, as
    // there is nothing to remove.
    const size_t r = d.labels[fi].role.empty() ? std::string::npos : text.find(role);
    if (r != std::string::npos) {
      text.erase(r, role.size());
    }
  } else if (first.value != last.value) {
    // Only reads get here, since writes fold on equal values. The last value is placed straight
    // after the first, before any decoded text that follows it.
    size_t begin = 0, end = 0;
    std::string lastText = d.text[li];
    size_t lb = 0, le = 0;
    if (ValueSpan(text, begin, end) && ValueSpan(lastText, lb, le)) {
      text.insert(end, " \u2026 " + lastText.substr(lb, le - lb));
    }
  }
  return text + "  (\u00d7" + std::to_string(count) + ")";
}

// What must match for two lines to count as the same line of a repeated
// block: the operation kind and register, and whether it is a fold.
std::string Shape(const FoldedLine &line, const std::vector<sim::Op> &ops, const DescribedOps &d,
                  size_t op) {
  // Values and run lengths are left out on purpose of the match: a wait that polled 5 times and
  // one that polled 7 times have the same shape, and so do timer reads with different results.
  return std::to_string(static_cast<int>(ops[op].kind)) + " " + d.labels[op].id + " " +
         (line.operations > 1 ? "run" : "one") + " " + line.flags;
}

}  // namespace

DescribedOps DescribeAll(const std::vector<sim::Op> &ops, const sim::Trace &trace) {
  DescribedOps d;
  d.text.reserve(ops.size());
  d.flags.reserve(ops.size());
  d.labels.reserve(ops.size());
  // One context serves the whole trace, so the operations must be described in trace order.
  // DescribeOp comes before LabelOfOp because it teaches the context what the operation tells, and
  // the label is made from that.
  DecodeContext context;
  for (const sim::Op &op : ops) {
    d.text.push_back(DescribeOp(op, trace, context));
    d.flags.push_back(FlagNames(op, trace));
    d.labels.push_back(LabelOfOp(op, context));
  }
  return d;
}

std::vector<FoldedLine> PlainLines(const std::vector<sim::Op> &ops, const DescribedOps &d,
                                   const std::vector<size_t> &indices) {
  std::vector<FoldedLine> lines;
  lines.reserve(indices.size());
  for (const size_t i : indices) {
    FoldedLine line;
    line.firstEntry = ops[i].first;
    // Both ends are inclusive: an operation of 3 entries starting at 10 covers 10 to 12.
    line.lastEntry = ops[i].first + ops[i].count - 1;
    line.text = d.text[i];
    line.flags = d.flags[i];
    lines.push_back(std::move(line));
  }
  return lines;
}

// Works in two passes: neighbouring operations are folded into runs, then the resulting lines are
// searched for repeated blocks. The order matters, as a block may itself contain runs.
std::vector<FoldedLine> FoldLines(const std::vector<sim::Op> &ops, const DescribedOps &d,
                                  const std::vector<size_t> &indices) {
  // Runs.
  std::vector<FoldedLine> lines;
  std::vector<size_t> firstOpOf;  // the operation each line starts with
  for (size_t i = 0; i < indices.size();) {
    size_t j = i + 1;
    Run run = Run::None;
    if (j < indices.size()) {
      run = Pair(ops[indices[i]], ops[indices[j]], d, indices[i], indices[j]);
    }
    if (run != Run::None) {
      // Each operation must pair with its neighbour in the same way as the first two did. A scan
      // is also checked against its first operation: devices 1, 2, 1 pair up as neighbours, but
      // the third returns to the first register and ends the run.
      while (j < indices.size() &&
             Pair(ops[indices[j - 1]], ops[indices[j]], d, indices[j - 1], indices[j]) == run &&
             (run != Run::Scan ||
              Pair(ops[indices[i]], ops[indices[j]], d, indices[i], indices[j]) == Run::Scan)) {
        ++j;
      }
    }
    // Only the first operation is emitted and the search moves on by one, so the next operation
    // can still start a run of its own.
    if (run == Run::None || j - i < MinRun) {
      std::vector<FoldedLine> one = PlainLines(ops, d, {indices[i]});
      lines.push_back(std::move(one[0]));
      firstOpOf.push_back(indices[i]);
      ++i;
      continue;
    }
    const size_t fi = indices[i], li = indices[j - 1];
    FoldedLine line;
    line.firstEntry = ops[fi].first;
    line.lastEntry = ops[li].first + ops[li].count - 1;
    line.operations = j - i;
    line.text = FoldedText(ops[fi], ops[li], d, fi, li, run, j - i);
    line.flags = d.flags[fi];
    lines.push_back(std::move(line));
    firstOpOf.push_back(fi);
    i = j;
  }

  // Repeated blocks: shown first and last, the count between.
  std::vector<std::string> shapes;
  shapes.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    shapes.push_back(Shape(lines[i], ops, d, firstOpOf[i]));
  }
  std::vector<FoldedLine> out;
  for (size_t i = 0; i < lines.size();) {
    size_t bestBlock = 0, bestCopies = 0;
    // Blocks start at two lines because repeats of a single operation are the first pass's work.
    // The bound asks for room for at least two copies.
    for (size_t k = 2; k <= MaxBlock && i + 2 * k <= lines.size(); ++k) {
      size_t copies = 1;
      while (i + (copies + 1) * k <= lines.size()) {
        bool same = true;
        for (size_t x = 0; x < k && same; ++x) {
          same = shapes[i + x] == shapes[i + copies * k + x];
        }
        if (!same) {
          break;
        }
        ++copies;
      }
      // The block that covers the most lines wins. On a tie the shorter one stays: 8 copies of 2
      // lines beat 4 copies of 4.
      if (copies >= MinBlockRepeats && copies * k > bestCopies * bestBlock) {
        bestBlock = k;
        bestCopies = copies;
      }
    }
    if (bestBlock == 0) {
      out.push_back(lines[i]);
      ++i;
      continue;
    }
    for (size_t x = 0; x < bestBlock; ++x) {
      out.push_back(lines[i + x]);
    }
    const size_t hiddenFirst = i + bestBlock;
    const size_t hiddenEnd = i + (bestCopies - 1) * bestBlock;
    FoldedLine marker;
    marker.repeatMarker = true;
    marker.firstEntry = lines[hiddenFirst].firstEntry;
    marker.lastEntry = lines[hiddenEnd - 1].lastEntry;
    for (size_t x = hiddenFirst; x < hiddenEnd; ++x) {
      marker.operations += lines[x].operations;
    }
    // A FoldedLine starts with one operation, which the sum above has counted on top of the hidden
    // ones.
    marker.operations -= 1;
    marker.text = "\u22ee the " + Counted(bestBlock, "line") + " above repeat " +
                  Counted(bestCopies - 2, "more time") + " (entries " +
                  std::to_string(marker.firstEntry) + "-" + std::to_string(marker.lastEntry) +
                  "), then once more:";
    out.push_back(std::move(marker));
    for (size_t x = hiddenEnd; x < hiddenEnd + bestBlock; ++x) {
      out.push_back(lines[x]);
    }
    i += bestCopies * bestBlock;
  }
  return out;
}

}  // namespace views
