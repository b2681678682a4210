// siliconinit coverage: which lines, functions and branches of the module a
// set of boards reaches, on the shipped image (through its debug companion)
// or on the host build (the coverage preset), as an LCOV tracefile and a
// per-step summary; the kept list of unreached branches checked against it;
// the two engines compared line by line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Board.h"

namespace cli {

struct CoverageArguments {
  std::vector<std::string> boards;  // board files or scenario names
  bool scenarios = false;           // every scenario board
  std::string corpus;               // a directory of board files
  std::string engine;               // image (default) or host; empty: not given
  std::string foundation;           // simulated (default) or pei-core; empty: not given
  std::string firmware;
  std::string image;     // another build's PE32 (its .map and .debug beside it); empty: the build's
  std::string out;       // the tracefile
  bool compare = false;  // host against image, board by board
  std::string unreached;  // the kept list to check
  uint64_t accessLimit = 0;
  bool noPager = false;
};

int Coverage(const CoverageArguments &arguments);

}  // namespace cli
