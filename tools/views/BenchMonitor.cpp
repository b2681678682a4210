// The debugger's monitor commands in the bench's language.
#include "tools/views/BenchMonitor.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/Decode.h"
#include "tools/views/Fold.h"
#include "tools/views/OpText.h"
#include "tools/views/TextView.h"

namespace views {
namespace {

// Returned for `help` and for an empty line. Nothing parses this text, so a verb or argument
// changed in command() or addStop() has to be changed here by hand too.
const char *const Help =
    "siliconinit monitor commands. A stop holds the boot before the instruction that begins\n"
    "what it names: continue runs forward to the next one, reverse-continue back to the last.\n"
    "  stop step NAME                 at the start of step NAME, before its marker in the trace\n"
    "  stop REGISTER [reads|writes]   before the next operation on REGISTER (reads or writes\n"
    "                                 alone when given), the trace ending just before it;\n"
    "                                 REGISTER as every view prints it: sb:0x04:0x104,\n"
    "                                 pci:0:2.0+0x50, pci:0:24.1/bar0+0x804, pmc:0xEC,\n"
    "                                 mmio:0xFED85428, io:0x408, cmos2:0x54, msr:0x610, cpu:IF\n"
    "                                 (sb:0x04 or pci:0:2.0 the whole unit)\n"
    "  stops                          the stops set\n"
    "  unstop N | all                 delete stop N, or all of them\n"
    "  trace [N | all]                the last N trace entries (10), decoded as boot shows them\n"
    "  where                          the step, trace entry and instruction the boot is at\n"
    "  symbols                        the gdb command that loads the debug companion where the\n"
    "                                 module runs (siliconinit-connect does it)\n"
    "  help                           this text\n";

std::vector<std::string> Words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) {
    words.push_back(w);
  }
  return words;
}

std::string StepList() {
  std::string names;
  for (const std::string &n : StepNames()) {
    names += (names.empty() ? "" : ", ") + n;
  }
  return names;
}

// The line `boot --all` gives an operation.
std::string Line(const FoldedLine &line) {
  // The number with its two spaces normally takes 8 characters. The 24 bytes also hold a 20-digit
  // index with the spaces and the terminator, so a long trace widens the column instead of being
  // cut.
  char index[24];
  std::snprintf(index, sizeof index, "%6zu  ", line.firstEntry);
  return index + line.text + (line.flags.empty() ? "" : "  !! " + line.flags) + "\n";
}

}  // namespace

// Clears the read position and the decoding context together, because the context is what scan()
// learned from the entries before next_. The stops and their numbering stay, so they hold in the
// next boot too.
void BenchMonitor::restart() {
  next_ = 0;
  context_ = DecodeContext{};
}

// A step stop compares the marker's step id; a register stop filters by address, then by
// direction. The context must hold what the operations before `op` taught, not `op` itself, which
// is why scan() and describe() call this before Learn().
bool BenchMonitor::matches(const Stop &stop, const sim::Op &op, const sim::Trace &trace,
                           const DecodeContext &context) const {
  if (stop.step != 0) {
    return op.kind == sim::OpKind::StepEnter && op.address == stop.step;
  }
  if (!FilterMatches(stop.reg, op, context)) {
    return false;
  }
  return OpWrites(op, trace) ? stop.writes : stop.reads;
}

size_t BenchMonitor::scan(const sim::Trace &trace, bool ended, std::vector<size_t> *firsts) {
  // An operation at the end of a growing trace may still gain entries, so it is decoded only when
  // MaxOpEntries entries are there from its start, or when the boot has ended. Until then next_
  // stays put and the next call tries again.
  while (next_ < trace.size() && (ended || trace.size() - next_ >= sim::MaxOpEntries)) {
    const sim::Op op = sim::DecodeAt(trace, next_);
    for (const Stop &stop : stops_) {
      if (matches(stop, op, trace, context_)) {
        firsts->push_back(op.first);
        // One match is enough: a second stop on the same operation would push the same index
        // twice.
        break;
      }
    }
    context_.Learn(op);
    next_ += op.count;
  }
  return next_;
}

// Decodes the trace from its start and rebuilds the context up to `first`, leaving scan()'s own
// context alone. An index that is not the first entry of an operation falls through to the plain
// "trace entry N".
std::string BenchMonitor::describe(const sim::Trace &trace, size_t first) const {
  const std::vector<sim::Op> ops = sim::Decode(trace);
  DecodeContext context;
  for (const sim::Op &op : ops) {
    if (op.first == first) {
      std::string which;
      for (const Stop &s : stops_) {
        if (matches(s, op, trace, context)) {
          which = " (stop " + std::to_string(s.id) + ": " + s.text + ")";
          break;
        }
      }
      if (op.kind == sim::OpKind::StepEnter) {
        return std::string("the start of step ") + sim::StepName(op.address) + which;
      }
      DecodeContext before = context;
      return DescribeOp(op, trace, before) + which;
    }
    context.Learn(op);
  }
  return "trace entry " + std::to_string(first);
}

// Fills a local Stop and appends it only after the checks have passed, so a mistake returns its
// message without using up a number or touching the stops.
std::string BenchMonitor::addStop(const std::vector<std::string> &words) {
  Stop stop;
  if (words.size() >= 2 && words[1] == "step") {
    if (words.size() != 3) {
      return "stop step NAME: one step name (" + StepList() + ")\n";
    }
    stop.step = sim::StepIdForName(words[2]);
    if (stop.step == 0) {
      return "stop step " + words[2] + ": no such step (" + StepList() + ")\n";
    }
    stop.text = "step " + words[2];
  } else {
    if (words.size() < 2 || words.size() > 3) {
      return "stop REGISTER [reads|writes], or stop step NAME (monitor help)\n";
    }
    try {
      stop.reg = ParseRegisterFilter(words[1]);
    } catch (const RegisterFilterError &e) {
      std::string why = e.what();
      // The parser words its errors for a `--register` option; the prefix is cut off so that the
      // message reads as an answer to `stop`.
      const std::string prefix = "--register ";
      return "stop " + (why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why) + "\n";
    }
    stop.text = words[1];
    if (words.size() == 3) {
      if (words[2] != "reads" && words[2] != "writes") {
        return "stop " + words[1] + " " + words[2] + ": reads or writes (both when left out)\n";
      }
      // One word turns the other direction off: `writes` leaves reads false and writes true.
      // Without a third word both keep their default of true.
      stop.reads = words[2] == "reads";
      stop.writes = words[2] == "writes";
      stop.text += ", " + words[2];
    }
  }
  // Numbers only count up and are not given out again after unstop, so a number already shown does
  // not come to mean another stop.
  stop.id = nextId_++;
  stops_.push_back(stop);
  return "stop " + std::to_string(stop.id) + ": " +
         (stop.step != 0 ? "at the start of " + stop.text
                         : "before the next operation on " + stop.text) +
         "\n";
}

std::string BenchMonitor::command(const std::string &line, const Place &place) {
  const std::vector<std::string> words = Words(line);
  if (words.empty() || words[0] == "help") {
    return Help;
  }
  const std::string &verb = words[0];
  if (verb == "stop") {
    return addStop(words);
  }
  if (verb == "stops") {
    if (stops_.empty()) {
      return "no stops (monitor stop STEP-OR-REGISTER sets one)\n";
    }
    std::string out;
    for (const Stop &s : stops_) {
      out += "  " + std::to_string(s.id) + "  " +
             (s.step != 0 ? "at the start of " : "before operations on ") + s.text + "\n";
    }
    return out;
  }
  if (verb == "unstop") {
    if (words.size() == 2 && words[1] == "all") {
      stops_.clear();
      return "no stops\n";
    }
    if (words.size() == 2) {
      for (auto s = stops_.begin(); s != stops_.end(); ++s) {
        if (std::to_string(s->id) == words[1]) {
          stops_.erase(s);
          return "stop " + words[1] + " deleted\n";
        }
      }
    }
    return "unstop N | all: a stop's number from monitor stops\n";
  }
  if (verb == "trace") {
    size_t count = 10;
    if (words.size() == 2 && words[1] == "all") {
      count = place.trace.size();
    } else if (words.size() == 2) {
      char *end = nullptr;
      count = std::strtoul(words[1].c_str(), &end, 10);
      // strtoul takes a minus sign and wraps the value round, so a leading '-' is refused here. A
      // count larger than the trace is accepted, since `from` then becomes 0.
      if (*end != '\0' || words[1][0] == '-' || count == 0) {
        return "trace [N | all]: N is a count of entries, 1 or more\n";
      }
    } else if (words.size() > 2) {
      return "trace [N | all]\n";
    }
    const size_t size = place.trace.size();
    const size_t from = size > count ? size - count : 0;
    const std::vector<sim::Op> ops = sim::Decode(place.trace);
    const DescribedOps described = DescribeAll(ops, place.trace);
    std::vector<size_t> shown;
    for (size_t i = 0; i < ops.size(); ++i) {
      // An operation is shown whole when any of its entries is in the range: with 50 entries and a
      // count of 10, `from` is 40, and an operation of 3 entries starting at 38 still appears.
      if (ops[i].first + ops[i].count > from) {
        shown.push_back(i);
      }
    }
    std::string out = size == 0 ? "the trace is empty\n" : "";
    const std::vector<FoldedLine> lines = PlainLines(ops, described, shown);
    for (size_t i = 0; i < lines.size(); ++i) {
      // lines[i] is taken to belong to shown[i], so PlainLines has to give one line per shown
      // index, in the same order.
      const sim::Op &op = ops[shown[i]];
      out += op.kind == sim::OpKind::StepEnter
                 ? std::string("\u2500\u2500 ") + sim::StepName(op.address) + "\n"
                 : Line(lines[i]);
    }
    return out + "(" + std::to_string(size) + " entries so far; the next is entry " +
           std::to_string(size) + ")\n";
  }
  if (verb == "where") {
    std::string step;
    size_t at = 0;
    // Looks backwards for the latest step marker. The test comes before the decrement, so an empty
    // trace is skipped and entry 0 is still looked at.
    for (size_t i = place.trace.size(); i-- > 0;) {
      if (place.trace[i].kind == sim::Kind::StepEnter) {
        step = sim::StepName(place.trace[i].address);
        at = i;
        break;
      }
    }
    char eip[16];
    std::snprintf(eip, sizeof eip, "0x%08X", place.eip);
    std::string out = place.ended           ? "at the end of the boot: " + place.outcome
                      : place.position == 0 ? std::string("before the module's first instruction\n")
                                            : "";
    out += "instruction " + std::to_string(place.position) + ", EIP " + eip + "\n";
    out += step.empty()
               ? "step: none entered yet\n"
               : "step: " + step + " (its marker is trace entry " + std::to_string(at) + ")\n";
    out += "trace: " + std::to_string(place.trace.size()) + " entries so far; the next is entry " +
           std::to_string(place.trace.size()) + "\n";
    return out;
  }
  if (verb == "symbols") {
    return place.symbols.empty()
               ? "no debug companion beside the image: the build writes SiliconInitPei.debug\n"
               : place.symbols + "\n";
  }
  return "unknown monitor command \"" + verb + "\" (monitor help)\n";
}

}  // namespace views
