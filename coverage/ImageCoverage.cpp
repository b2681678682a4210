// Coverage of the shipped image (ImageCoverage.h).
#include "coverage/ImageCoverage.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "common/Hex.h"

namespace cov {
namespace {

using common::Hex;

// Whether copy `inner` lies in copy `outer` (or is it).
bool Within(const ImageCode &code, uint32_t inner, uint32_t outer) {
  // Follows the callers outwards from `inner`; the climb ends at the out-of-line copy, whose
  // caller is -1.
  for (int32_t c = static_cast<int32_t>(inner); c >= 0; c = code.copies[c].caller) {
    if (static_cast<uint32_t>(c) == outer) {
      return true;
    }
  }
  return false;
}

// Where control goes from instruction `i` on, the first instruction with a
// source line: code the line table gives no line (a return value set, a
// jump to the shared epilogue) is followed through, within the function.
// Null when the function returns first.
const Instruction *WithLine(const ImageCode &code, long i) {
  // Callers may pass the -1 of a failed indexOf, or the index after the last instruction.
  if (i < 0 || static_cast<size_t>(i) >= code.instructions.size()) {
    return nullptr;
  }
  const uint32_t function = code.outermost(code.instructions[static_cast<size_t>(i)].copy);
  // The step limit ends the walk when jumps without a line form a loop.
  for (int steps = 0; steps < 64 && i >= 0 && static_cast<size_t>(i) < code.instructions.size();
       ++steps) {
    const Instruction &insn = code.instructions[static_cast<size_t>(i)];
    if (code.outermost(insn.copy) != function) {
      return nullptr;
    }
    if (insn.file >= 0 && insn.line != 0) {
      return &insn;
    }
    if (insn.flow == Flow::Return || insn.flow == Flow::Stop ||
        (insn.flow == Flow::Jump && insn.target == 0)) {
      return nullptr;
    }
    // Calls are stepped over, and a conditional jump without a line is followed on its
    // fall-through side only. A jump to an address that is no instruction gives -1, which ends the
    // loop.
    i = insn.flow == Flow::Jump ? code.indexOf(insn.target) : i + 1;
  }
  return nullptr;
}

}  // namespace

// Spreads the engine's block counts over single instructions. The three vectors run parallel to
// code.instructions. Each block is checked against the disassembly on the way, so coverage
// recorded from another image tends to throw rather than give wrong counts.
ImageRuns Runs(const ImageCode &code, const emu::CodeCoverage &coverage) {
  ImageRuns r;
  const size_t n = code.instructions.size();
  r.runs.assign(n, 0);
  r.taken.assign(n, 0);
  r.notTaken.assign(n, 0);
  for (const emu::CodeCoverage::Block &b : coverage.blocks) {
    const long first = code.indexOf(b.rva);
    if (first < 0) {
      throw CoverageError("the image engine ran a block at RVA " + Hex(b.rva) +
                          " that does not start on an instruction of .text: the coverage is of "
                          "another image");
    }
    size_t i = static_cast<size_t>(first);
    const uint32_t end = b.rva + b.size;
    for (; i < n && code.instructions[i].rva < end; ++i) {
      // Added, not set, because blocks can overlap: one starting at 0x100 and one at 0x104 may end
      // at the same jump, which then ran as often as both together.
      r.runs[i] += b.runs;
    }
    const Instruction &last = code.instructions[i - 1];
    if (last.rva + last.size != end) {
      throw CoverageError("the block at RVA " + Hex(b.rva) + " (" + std::to_string(b.size) +
                          " bytes) does not end on an instruction of .text");
    }
    const bool conditional = last.flow == Flow::Conditional;
    // Both sides have to agree on whether the block ends in a conditional jump and where that jump
    // goes, or the taken counts would land on the wrong edge.
    if (conditional != b.conditional || (conditional && last.target != b.target)) {
      throw CoverageError("the block at RVA " + Hex(b.rva) +
                          " ends differently in the image engine's record than in the "
                          "disassembly (a conditional jump at " +
                          Hex(last.rva) + ")");
    }
    if (conditional) {
      r.taken[i - 1] += b.taken;
      r.notTaken[i - 1] += b.notTaken;
    }
  }
  // A cut takes `count` runs away from the instruction at c.at to the end of the block. A block
  // run 10 times and cut twice at its third instruction leaves 10 for the first two and 8 from
  // there on. The blocks have to be added first, and the min keeps the unsigned count from
  // wrapping.
  for (const emu::CodeCoverage::Cut &c : coverage.cuts) {
    const long at = code.indexOf(c.at);
    if (at < 0 || c.at < c.rva || c.at >= c.rva + c.size) {
      throw CoverageError("a cut at RVA " + Hex(c.at) + " that is not an instruction of its block");
    }
    for (size_t i = static_cast<size_t>(at); i < n && code.instructions[i].rva < c.rva + c.size;
         ++i) {
      r.runs[i] -= std::min(r.runs[i], c.count);
    }
  }
  return r;
}

Tracefile ImageTracefile(const ImageCode &code, const ImageRuns &runs, const std::string &test) {
  Tracefile trace;
  trace.test = test;
  // Lines: the most-run instruction of each copy, added over the copies.
  std::map<std::tuple<int32_t, uint32_t, uint32_t>, uint64_t> perCopy;
  // A line often has several instructions, so adding them up would count one pass many times. If a
  // line's instructions ran 5, 5 and 3 times in one copy and twice in another, it gets 5 + 2 = 7.
  for (size_t i = 0; i < code.instructions.size(); ++i) {
    const Instruction &insn = code.instructions[i];
    if (insn.file < 0 || insn.line == 0) {
      continue;
    }
    // The entry is made even when the count is 0, so a line with code that never ran is still
    // listed.
    uint64_t &most = perCopy[{insn.file, insn.line, insn.copy}];
    most = std::max(most, runs.runs[i]);
  }
  for (const auto &[key, most] : perCopy) {
    FileRecord &f = trace.files[code.files[static_cast<size_t>(std::get<0>(key))]];
    f.lines[std::get<1>(key)] += most;
  }

  // Functions: entries into each copy.
  std::vector<uint64_t> entries(code.functions.size(), 0);
  std::vector<bool> present(code.functions.size(), false);
  for (uint32_t c = 0; c < code.copies.size(); ++c) {
    const FunctionCopy &copy = code.copies[c];
    present[copy.function] = true;
    const long at = code.indexOf(copy.entry);
    if (at < 0) {
      continue;
    }
    // Runs of the first instruction include jumps back to it from a loop at the top of the
    // function. Those from within the copy, or from copies inlined into it, are taken off: 10 runs
    // with 9 jumps back is one entry. Calls take nothing off, so recursion counts as entering.
    uint64_t count = runs.runs[static_cast<size_t>(at)];
    for (size_t i = 0; i < code.instructions.size(); ++i) {
      const Instruction &insn = code.instructions[i];
      if (insn.target != copy.entry || !Within(code, insn.copy, c)) {
        continue;
      }
      const uint64_t back = insn.flow == Flow::Conditional ? runs.taken[i]
                            : insn.flow == Flow::Jump      ? runs.runs[i]
                                                           : 0;
      count -= std::min(count, back);
    }
    entries[copy.function] += count;
  }
  for (size_t fn = 0; fn < code.functions.size(); ++fn) {
    const SourceFunction &f = code.functions[fn];
    // A function whose file has no line record is left out.
    const auto file = trace.files.find(f.file);
    if (!present[fn] || file == trace.files.end()) {
      continue;
    }
    file->second.functions.push_back({f.name, f.line, entries[fn]});
  }
  // Branches: both edges of every conditional jump, numbered on their line.
  std::map<std::pair<int32_t, uint32_t>, uint32_t> decisions;
  for (size_t i = 0; i < code.instructions.size(); ++i) {
    const Instruction &insn = code.instructions[i];
    if (insn.flow != Flow::Conditional || insn.file < 0 || insn.line == 0) {
      continue;
    }
    // Jumps on one line are numbered in address order, across all copies of the code.
    const uint32_t block = decisions[{insn.file, insn.line}]++;
    FileRecord &f = trace.files[code.files[static_cast<size_t>(insn.file)]];
    const uint32_t outer = code.outermost(insn.copy);
    const std::string function = code.functions[code.copies[insn.copy].function].name;
    const std::string context = code.functions[code.copies[outer].function].name;
    for (uint32_t edge = 0; edge < 2; ++edge) {
      BranchRecord b;
      b.line = insn.line;
      b.block = block;
      b.branch = edge;
      b.reached = runs.runs[i] > 0;
      b.taken = edge == 0 ? runs.taken[i] : runs.notTaken[i];
      b.function = function;
      b.column = insn.column;
      // Names the out-of-line function the jump was inlined into; empty when that is the jump's
      // own function.
      b.context = context == function ? "" : context;
      b.edge = edge == 0 ? "jump" : "fall-through";
      // Finds the source line each edge leads to, past code without a line. toFile and toLine keep
      // their defaults when WithLine finds none.
      const Instruction *to =
          WithLine(code, edge == 0 ? code.indexOf(insn.target) : static_cast<long>(i + 1));
      if (to != nullptr) {
        b.toFile = code.files[static_cast<size_t>(to->file)];
        b.toLine = to->line;
      }
      f.branches.push_back(b);
    }
  }
  for (auto &[path, file] : trace.files) {
    Normalize(file);
  }
  return trace;
}

}  // namespace cov
