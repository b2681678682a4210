// The host build's coverage against the image's, for the same board, line by
// line: where the two disagree, and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coverage/Summary.h"
#include "coverage/Tracefile.h"

namespace cov {

class ImageCode;

// Why the two disagree on a line, each from what the image's code and the
// source show:
enum class Reason : uint8_t {
  Inlined,         // the line's code is copies inlined elsewhere, or it calls inlined code
                   // that decides for it
  CompilerBranch,  // the image makes another number of jumps on the line than the source has
                   // conditions
  Moved,           // the compiler moved the line's code into a later line's branch
  SharedLine,      // the line closes a block, or continues a statement, and its own
                   // condition ran on neither engine
  Real,            // nothing in the two compilations explains it: a bug to find
};
const char *ReasonName(Reason reason);

struct Disagreement {
  std::string file;  // relative to the source root
  uint32_t line = 0;
  std::string text;
  Reason reason = Reason::Real;
  std::string host;  // what each side says of the line
  std::string image;
  std::string why;  // the reason, told
};

std::vector<Disagreement> CompareEngines(const Tracefile &host, const Tracefile &image,
                                         const ImageCode &code, const std::string &sourceRoot,
                                         SourceText &sources);

std::string DisagreementText(const Disagreement &d);

}  // namespace cov
