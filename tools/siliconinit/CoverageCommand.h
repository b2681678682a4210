// siliconinit coverage: which lines, functions and branches of the module a
// set of boards reaches, on the shipped image (through its debug companion)
// or on the host build (the coverage preset), as an LCOV tracefile and a
// per-step summary; the kept list of unreached branches checked against it;
// the two engines compared line by line. sweep --coverage and report
// --coverage collect the image's coverage the same way (Collector).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "tools/views/HtmlReport.h"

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

// The files image coverage reads besides the boards: the image (`image`, or
// the build's when empty), its linker map and debug companion, and under the
// real core the build's firmware file. An output must be none of them.
std::vector<std::string> ImageCoverageInputs(const std::string &image,
                                             const std::string &foundation);

// The image's coverage of many boots, from any number of threads.
class Collector {
 public:
  // `foundation` is "simulated" or "pei-core"; `image` another build's PE32
  // (empty: the build's). Reads the image and its companion; throws
  // UsageError when they do not match.
  Collector(const std::string &foundation, const std::string &firmware, const std::string &image,
            uint64_t accessLimit);
  ~Collector();
  Collector(const Collector &) = delete;
  Collector &operator=(const Collector &) = delete;

  void boot(const sim::Board &board);
  size_t boots() const;
  // The tracefile of every boot so far.
  std::string tracefile() const;
  // The per-step summary of them, headed `heading`; as the report page shows it.
  std::string summary(const std::string &heading) const;
  views::CoverageSection section(const std::string &heading) const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace cli
