// Host against image, line by line (Compare.h).
#include "coverage/Compare.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "coverage/ImageCode.h"

namespace cov {
namespace {

// The decisions on one line of one side's tracefile.
struct LineDecisions {
  std::set<uint32_t> blocks;   // decisions
  std::set<uint32_t> reached;  // decisions evaluated at all
  size_t edges = 0;
  size_t untaken = 0;
  // A decision with no taken edge still has an entry, with the value 0, because ByLine adds to it
  // for taken and untaken edges alike.
  std::map<uint32_t, int> takenEdges;  // by decision: how many of its edges were taken

  // How many decisions took no edge, one, or both: two sides with as many
  // decisions on a line agree when these agree.
  std::multiset<int> shape() const {
    // Block numbers are dropped because the two sides need not number their decisions alike: {5:
    // 2, 9: 1} and {1: 1, 2: 2} both give {1, 2}.
    std::multiset<int> s;
    for (const auto &[block, n] : takenEdges) {
      s.insert(n);
    }
    return s;
  }
};

// Groups a file's branch records by source line. A line without branches gets no entry, so callers
// must handle a failed lookup.
std::map<uint32_t, LineDecisions> ByLine(const FileRecord &f) {
  std::map<uint32_t, LineDecisions> lines;
  for (const BranchRecord &b : f.branches) {
    LineDecisions &l = lines[b.line];
    l.blocks.insert(b.block);
    if (b.reached) {
      l.reached.insert(b.block);
    }
    // A decision with one edge taken 3 times and the other 0 times ends as edges 2, untaken 1 and
    // takenEdges 1; how often an edge was taken doesn't matter.
    ++l.edges;
    l.untaken += b.taken == 0 ? 1 : 0;
    l.takenEdges[b.block] += b.taken > 0 ? 1 : 0;
  }
  return lines;
}

// With 4 hits, 4 edges and 1 untaken this gives "ran 4x, 3 of 4 jump edges taken"; with d null or
// without edges only the first part remains.
std::string Said(uint64_t hits, const LineDecisions *d, const char *what) {
  std::ostringstream out;
  out << (hits > 0 ? "ran " + std::to_string(hits) + "x" : std::string("never ran"));
  if (d != nullptr && d->edges > 0) {
    out << ", " << d->edges - d->untaken << " of " << d->edges << " " << what << " taken";
  }
  return out.str();
}

std::string Join(const std::set<std::string> &names) {
  std::string text;
  for (const std::string &n : names) {
    text += (text.empty() ? "" : ", ") + n;
  }
  return text;
}

// What the image's code says about its lines: which copies hold each line,
// which functions are inlined at each line, the copies of each function, and
// the decisions that lead into each instruction's block.
class ImageFacts {
 public:
  // Builds the tables in passes that depend on each other: decides must be complete before
  // decidingAt_ is filled, and the jump targets before the blocks are cut.
  explicit ImageFacts(const ImageCode &code) : code_(code) {
    const std::vector<Instruction> &insns = code.instructions;
    for (size_t i = 0; i < insns.size(); ++i) {
      const Instruction &insn = insns[i];
      // Instructions without a source position stay out of the line tables, but they still take
      // part in the block passes below.
      if (insn.file >= 0 && insn.line != 0) {
        lineCopies_[{insn.file, insn.line}].insert(insn.copy);
        lineInstructions_[{insn.file, insn.line}].push_back(i);
      }
    }
    // The copies that decide something: hold a conditional jump, or a copy
    // inlined into them does.
    std::vector<bool> decides(code.copies.size(), false);
    // Marks the whole chain of callers: a conditional jump in copy 7, inlined into 4, inlined into
    // 1, marks 7, 4 and 1. A negative caller ends the walk.
    for (const Instruction &insn : insns) {
      if (insn.flow == Flow::Conditional) {
        for (int32_t c = static_cast<int32_t>(insn.copy); c >= 0; c = code.copies[c].caller) {
          decides[static_cast<size_t>(c)] = true;
        }
      }
    }
    // Maps a declaration's file and line to the first function index seen there. If functions 3
    // and 8 share a declaration, both map to 3, and functionCopies_[3] holds the copies of both.
    std::map<std::pair<std::string, uint32_t>, uint32_t> byDeclaration;
    for (uint32_t c = 0; c < code.copies.size(); ++c) {
      const FunctionCopy &copy = code.copies[c];
      const SourceFunction &f = code.functions[copy.function];
      // Template instances are copies of one source function.
      const uint32_t declared =
          byDeclaration.emplace(std::make_pair(f.file, f.line), copy.function).first->second;
      declaration_[copy.function] = declared;
      functionCopies_[declared].insert(c);
      // A negative callFile means there is no call line to file the copy under. Copies that decide
      // nothing are left out, since they can't explain a difference in branches.
      if (copy.callFile >= 0 && decides[c]) {
        decidingAt_[{copy.callFile, copy.callLine}].insert(f.name);
      }
    }
    // Blocks: a block starts at a jump's target and after every jump,
    // return or stop; its entries are those jumps, and the instruction
    // before it when that one goes on.
    leader_.assign(insns.size(), 0);
    size_t current = 0;
    // Collected in a pass of its own because a backward jump makes an earlier instruction the
    // start of a block.
    std::set<uint32_t> targets;
    for (const Instruction &insn : insns) {
      if ((insn.flow == Flow::Conditional || insn.flow == Flow::Jump) && insn.target != 0) {
        targets.insert(insn.target);
      }
    }
    for (size_t i = 0; i < insns.size(); ++i) {
      const bool afterJump =
          i > 0 && insns[i - 1].flow != Flow::Next && insns[i - 1].flow != Flow::Call;
      // A call does not end a block. For the flows Next, Conditional, Next, Next with a jump to
      // the last one, the leaders are 0, 0, 2, 3.
      if (i == 0 || afterJump || targets.count(insns[i].rva) != 0) {
        current = i;
      }
      leader_[i] = current;
    }
    for (size_t i = 0; i < insns.size(); ++i) {
      const Instruction &insn = insns[i];
      if ((insn.flow == Flow::Conditional || insn.flow == Flow::Jump) && insn.target != 0) {
        // A target that matches no instruction gives a negative index, and that edge is dropped.
        const long to = code.indexOf(insn.target);
        if (to >= 0) {
          entries_[static_cast<size_t>(to)].push_back(i);
        }
      }
      // The way not jumped is an entry too. Like a jump's target, the next instruction leads a
      // block, so the keys of entries_ are leaders.
      if (insn.flow == Flow::Conditional && i + 1 < insns.size()) {
        entries_[i + 1].push_back(i);
      }
    }
  }

  const std::set<uint32_t> &copiesOf(int32_t file, uint32_t line) const {
    return Find(lineCopies_, {file, line});
  }
  // Functions the image inlined at a call on this line whose code decides
  // something there.
  const std::set<std::string> &decidingAt(int32_t file, uint32_t line) const {
    return Find(decidingAt_, {file, line});
  }
  // Copies of the line's functions that hold none of the line's code.
  std::set<std::string> copiesWithout(int32_t file, uint32_t line, size_t *without,
                                      size_t *all) const {
    // For a line held by copies 2 and 5 of a function whose copies are 2, 5 and 9, this sets *all
    // to 3 and *without to 1, and returns that function's name.
    const std::set<uint32_t> &holding = copiesOf(file, line);
    std::set<uint32_t> functions;
    for (uint32_t c : holding) {
      // at() finds an entry here because the constructor sets one for the function of each copy.
      functions.insert(declaration_.at(code_.copies[c].function));
    }
    std::set<std::string> names;
    *without = *all = 0;
    for (uint32_t f : functions) {
      const auto found = functionCopies_.find(f);
      if (found == functionCopies_.end()) {
        continue;
      }
      for (uint32_t c : found->second) {
        ++*all;
        if (holding.count(c) == 0) {
          ++*without;
          names.insert(code_.functions[f].name);
        }
      }
    }
    return names;
  }
  // The jumps that decide whether the line's code runs: in each copy, the
  // block that holds the line's first instruction is entered by conditional
  // jumps only (none runs into it from the instruction before). Empty when
  // one is not.
  std::vector<const Instruction *> deciders(int32_t file, uint32_t line) const {
    std::vector<const Instruction *> jumps;
    const auto found = lineInstructions_.find({file, line});
    if (found == lineInstructions_.end()) {
      return jumps;
    }
    std::map<uint32_t, size_t> firstOfCopy;
    for (size_t i : found->second) {
      firstOfCopy.emplace(code_.instructions[i].copy, i);  // in address order: the first stays
    }
    for (const auto &[copy, i] : firstOfCopy) {
      // The line's first instruction may lie in mid-block, so the question is how the block's
      // leader is entered.
      const size_t leader = leader_[i];
      const auto in = entries_.find(leader);
      // A conditional jump just before the leader also runs on into it, but the constructor has
      // already listed it as an entry, so it is not counted as falling in.
      const bool fallsIn = leader > 0 && code_.instructions[leader - 1].flow != Flow::Conditional &&
                           code_.instructions[leader - 1].flow != Flow::Jump &&
                           code_.instructions[leader - 1].flow != Flow::Return &&
                           code_.instructions[leader - 1].flow != Flow::Stop;
      // One copy that can be reached without a decision settles it for the whole line, so jumps
      // gathered from earlier copies are discarded too.
      if (in == entries_.end() || fallsIn) {
        return {};
      }
      for (size_t from : in->second) {
        const Instruction &jump = code_.instructions[from];
        if (jump.flow != Flow::Conditional) {
          return {};
        }
        // The pointers refer into code_.instructions and hold only while that vector is unchanged.
        jumps.push_back(&jump);
      }
    }
    return jumps;
  }

 private:
  template <typename K, typename V>
  static const V &Find(const std::map<K, V> &map, const K &key) {
    // Static, so the returned reference stays valid after a failed lookup and callers can bind to
    // it.
    static const V none{};
    const auto found = map.find(key);
    return found == map.end() ? none : found->second;
  }

  // Not a copy: the ImageCode must outlive this object.
  const ImageCode &code_;
  std::map<std::pair<int32_t, uint32_t>, std::set<uint32_t>> lineCopies_;
  std::map<std::pair<int32_t, uint32_t>, std::vector<size_t>> lineInstructions_;
  std::map<std::pair<int32_t, uint32_t>, std::set<std::string>> decidingAt_;
  std::map<uint32_t, uint32_t> declaration_;  // function -> the first of its declaration
  std::map<uint32_t, std::set<uint32_t>> functionCopies_;  // by declaration
  // By instruction index: the index of the first instruction of its block.
  std::vector<size_t> leader_;
  // By leader index: the indices of the jumps that lead there, taken or not.
  std::map<size_t, std::vector<size_t>> entries_;
};

// Looks at the first character only, so text with leading blanks would not match.
bool StartsWithBrace(const std::string &text) {
  return !text.empty() && text[0] == '}';
}

}  // namespace

const char *ReasonName(Reason reason) {
  switch (reason) {
    case Reason::Inlined:
      return "inlined";
    case Reason::CompilerBranch:
      return "compiler-made branch";
    case Reason::Moved:
      return "moved code";
    case Reason::SharedLine:
      return "shared line";
    case Reason::Real:
      return "real difference";
  }
  return "?";
}

// Walks the host's lines, keeps those where the engines disagree, and gives each the first reason
// in the chain below that fits. The order of the tests therefore decides the reason whenever
// several apply.
std::vector<Disagreement> CompareEngines(const Tracefile &host, const Tracefile &image,
                                         const ImageCode &code, const std::string &sourceRoot,
                                         SourceText &sources) {
  const ImageFacts facts(code);
  // Paths are matched as whole strings: a file missing from this index or from the image's
  // tracefile is skipped without a report.
  std::map<std::string, int32_t> fileIndex;
  for (size_t f = 0; f < code.files.size(); ++f) {
    fileIndex[code.files[f]] = static_cast<int32_t>(f);
  }
  std::vector<Disagreement> found;
  for (const auto &[path, h] : host.files) {
    const auto other = image.files.find(path);
    const auto index = fileIndex.find(path);
    if (other == image.files.end() || index == fileIndex.end()) {
      continue;
    }
    const int32_t file = index->second;
    const FileRecord &i = other->second;
    const std::map<uint32_t, LineDecisions> hostDecisions = ByLine(h);
    const std::map<uint32_t, LineDecisions> imageDecisions = ByLine(i);
    for (const auto &[line, hostHits] : h.lines) {
      const auto imageLine = i.lines.find(line);
      if (imageLine == i.lines.end()) {
        continue;  // no code of this line in the image
      }
      const uint64_t imageHits = imageLine->second;
      const auto hd = hostDecisions.find(line);
      const auto id = imageDecisions.find(line);
      const LineDecisions none;
      const LineDecisions &hostD = hd == hostDecisions.end() ? none : hd->second;
      const LineDecisions &imageD = id == imageDecisions.end() ? none : id->second;
      // Only whether the line ran matters, not how often: 5 hits against 1 is no difference.
      const bool linesDiffer = (hostHits > 0) != (imageHits > 0);
      // With as many decisions on both sides, each side's decisions must have
      // taken as many edges; else the line is whole on both or on neither.
      const bool branchesDiffer = !linesDiffer && hostHits > 0 &&
                                  (hostD.blocks.size() == imageD.blocks.size()
                                       ? hostD.shape() != imageD.shape()
                                       : (hostD.untaken > 0) != (imageD.untaken > 0));
      // At most one of the two flags is set. One host decision with both edges taken against two
      // image jumps with one edge untaken sets branchesDiffer, as the counts of decisions differ
      // and only the image has an untaken edge.
      if (!linesDiffer && !branchesDiffer) {
        continue;
      }
      Disagreement d;
      d.file = RelativePath(path, sourceRoot);
      d.line = line;
      d.text = sources.line(path, line);
      d.host =
          Said(hostHits, hd == hostDecisions.end() ? nullptr : &hd->second, "condition outcomes");
      d.image = Said(imageHits, id == imageDecisions.end() ? nullptr : &id->second, "jump edges");
      const std::set<std::string> &decidingHere = facts.decidingAt(file, line);
      const bool noDecisionRan = hostD.reached.empty() && imageD.reached.empty();
      size_t without = 0, all = 0;
      const std::set<std::string> partial = facts.copiesWithout(file, line, &without, &all);
      std::set<std::string> inlinedInto;  // where the line's inlined copies lie
      // A copy with a caller is named after the outermost function around it, where its code
      // really lies; copies that stand alone add no name.
      for (uint32_t c : facts.copiesOf(file, line)) {
        if (code.copies[c].caller >= 0) {
          inlinedInto.insert(code.functions[code.copies[code.outermost(c)].function].name);
        }
      }
      const auto count = [](size_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
      };
      // Stays in force when no test below matches, for example when the image ran a line that the
      // host did not and the shared-line test fails.
      d.reason = Reason::Real;
      d.why = "nothing in the two compilations explains it";
      if (linesDiffer && noDecisionRan && (StartsWithBrace(d.text) || !hostD.blocks.empty())) {
        d.reason = Reason::SharedLine;
        d.why = StartsWithBrace(d.text)
                    ? "the line closes a block: the host counts the brace with the code it "
                      "closes, the image has code there only where the compiler put a return "
                      "or a jump"
                    : "the host counts the line with the statement it continues; its condition "
                      "was evaluated on neither engine";
      } else if (branchesDiffer && !decidingHere.empty()) {
        d.reason = Reason::Inlined;
        d.why = "the line's conditions are decided in part by the code of " + Join(decidingHere) +
                ", inlined here, on its own lines: the jumps that carry this line are not the "
                "source's conditions one for one";
      } else if (branchesDiffer && without > 0) {
        d.reason = Reason::Inlined;
        d.why = "the image has this line's code in " + std::to_string(all - without) + " of " +
                std::to_string(all) + " copies of " + Join(partial) +
                " (the others fold it into their caller); the host counts every call, the image "
                "only those copies";
      } else if (branchesDiffer && !inlinedInto.empty() && facts.copiesOf(file, line).size() > 1) {
        d.reason = Reason::Inlined;
        d.why = "the image holds " + std::to_string(facts.copiesOf(file, line).size()) +
                " copies of this line's decisions, inlined into " + Join(inlinedInto) +
                "; each is decided apart (a caller's constants can take one way alone)";
      } else if (branchesDiffer && hostD.blocks.size() != imageD.blocks.size()) {
        // Reached only when the earlier inlining tests failed. Equal counts with different shapes
        // pass by this branch and stay Real.
        if (!inlinedInto.empty() && hostD.blocks.empty()) {
          d.reason = Reason::Inlined;
          d.why = "the image's " + count(imageD.blocks.size(), "jump", "jumps") +
                  " on this line lie in its copies inlined into " + Join(inlinedInto) +
                  ": the callers' conditions, decided on the inlined line";
        } else {
          d.reason = Reason::CompilerBranch;
          d.why = "the image makes " + count(imageD.blocks.size(), "jump", "jumps") +
                  " on this line where the source has " +
                  count(hostD.blocks.size(), "condition", "conditions") +
                  " (another line's decision, or one the compiler made, carries this line)";
        }
      } else if (linesDiffer && hostHits > 0) {
        // Here the host ran the line and the image did not, so the question is which jumps led
        // past its code.
        const std::vector<const Instruction *> jumps = facts.deciders(file, line);
        // An empty list means the code isn't governed by conditional jumps alone, so it can't
        // count as moved.
        bool later = !jumps.empty();
        std::set<std::string> inlinedDeciders;
        uint32_t into = 0;
        for (const Instruction *j : jumps) {
          // Moved needs all the jumps to lie in this file, below the line, and in code that is not
          // itself inlined.
          later = later && j->file == file && j->line > line && code.copies[j->copy].caller < 0;
          into = into == 0 ? j->line : std::min(into, j->line);
          if (code.copies[j->copy].caller >= 0) {
            // Names the function that holds the jump, unlike inlinedInto, which names the
            // outermost caller.
            inlinedDeciders.insert(code.functions[code.copies[j->copy].function].name);
          }
        }
        if (!decidingHere.empty()) {
          d.reason = Reason::Inlined;
          d.why = "the line calls " + Join(decidingHere) +
                  ", inlined here: where the inlined code decides the outcome itself, the image "
                  "jumps past this line's own code";
        } else if (without > 0) {
          d.reason = Reason::Inlined;
          d.why = "the image has code of this line in " + std::to_string(all - without) + " of " +
                  std::to_string(all) + " copies of " + Join(partial) +
                  "; the host counts every call, the image only those copies";
        } else if (later) {
          d.reason = Reason::Moved;
          d.why = "the compiler moved this line's code into the branch of line " +
                  std::to_string(into) + " that uses it";
        } else if (!jumps.empty() && !inlinedDeciders.empty()) {
          d.reason = Reason::Inlined;
          d.why = "whether this line's code runs is decided by the inlined code of " +
                  Join(inlinedDeciders) + ", which knows the outcome before the line does";
        }
      }
      found.push_back(std::move(d));
    }
  }
  return found;
}

std::string DisagreementText(const Disagreement &d) {
  // Gives three lines without a final newline, which is left to the caller.
  std::ostringstream out;
  out << d.file << ":" << d.line << "  `" << d.text << "`\n"
      << "      host: " << d.host << "; image: " << d.image << "\n"
      << "      " << ReasonName(d.reason) << ": " << d.why;
  return out.str();
}

}  // namespace cov
