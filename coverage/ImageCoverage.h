// Coverage of the shipped image: what the image engine recorded of its code
// (emu::CodeCoverage), taken to source lines, functions and branches through
// the debug companion (ImageCode).
//
// - An instruction ran as often as the blocks holding it ran (less the runs
//   that stopped before it).
// - A line's count is, for each copy of its code (the out-of-line function,
//   or each place it was inlined into), how often the copy's most-run
//   instruction of the line ran, added over the copies.
// - A function's count is how often one of its copies was entered: its first
//   instruction ran, other than by a jump back to it from inside the copy.
// - Each conditional jump is a decision with two branches: 0 the jump taken,
//   1 not taken (falling through), on the line of the jump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coverage/ImageCode.h"
#include "coverage/Tracefile.h"
#include "emu/CodeCoverage.h"

namespace cov {

// What the image's code ran, per instruction of ImageCode::instructions, and
// per conditional jump how often it was taken and not.
struct ImageRuns {
  std::vector<uint64_t> runs;
  std::vector<uint64_t> taken;
  std::vector<uint64_t> notTaken;
};

// Throws CoverageError when the record does not fit the code: a block that
// does not start and end on instructions of .text, a block the engine saw
// end in a conditional jump where the disassembly has none or another
// target (the record is of another image).
ImageRuns Runs(const ImageCode &code, const emu::CodeCoverage &coverage);

// The tracefile of the module's sources; `test` is its TN.
Tracefile ImageTracefile(const ImageCode &code, const ImageRuns &runs, const std::string &test);

}  // namespace cov
