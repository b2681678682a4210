// Coverage of the host build: clang's source-based coverage of the module
// (the coverage preset compiles base/, platform/, services/, silicon/ and module/
// with -fprofile-instr-generate -fcoverage-mapping), read in the process
// itself: the profile runtime's counters are taken as a raw profile, indexed
// and mapped to the sources through the executable's coverage mapping with
// LLVM's ProfileData library, and written in the image's tracefile shape.
//
// Lines are the regions' line counts; functions their entry counts; each
// condition of a decision (every leaf of && and ||) is a decision with two
// branches, 0 true and 1 false, on the condition's first line.
#pragma once

#include <string>

#include "coverage/Tracefile.h"

namespace cov {

// Whether this build's module is instrumented (the coverage preset).
bool HostCoverageBuilt();

// The counters of the whole process: every host boot adds to them.
class HostCollector {
 public:
  HostCollector();  // throws CoverageError when the build is not instrumented
  // Zeroes every counter.
  void reset();
  // What ran since the last reset, as a tracefile named `test`.
  Tracefile collect(const std::string &test) const;
};

}  // namespace cov
