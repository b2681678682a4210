// Boots as JSON (docs/json-schema.md): the trace entry by entry, the final
// state and, for people and other tools, the decoded lines and the time
// estimate. Reading gives back the trace and final state exactly.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/HostEngine.h"

namespace views {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SavedBoot {
  std::string board;   // board name
  std::string engine;  // "host", "image", or "image pei-core" (under the real PEI core)
  sim::BootResult result;
  // The complete board file the boot ran ("" when not known): diff boots it
  // afresh and compares its inputs.
  std::string boardFile;
};

std::string BootToJson(const SavedBoot &boot);
// Throws JsonError naming the file, where in it (line and column, or the
// entry such as "trace[12]") and what is wrong.
SavedBoot BootFromJson(const std::string &text, const std::string &fileName = "saved boot");

}  // namespace views
