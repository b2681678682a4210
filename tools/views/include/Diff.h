// Comparing two boots: the first trace entry that differs, with its
// neighbours decoded, then what differs in the final state register by register.
#pragma once

#include <string>

#include "Engine.h"

namespace views {

struct DiffSide {
  std::string label;  // "board.toml (host)", "saved.json"
  sim::BootResult result;
};

struct DiffReport {
  bool equal = true;
  std::string text;
};

DiffReport DiffBoots(const DiffSide &a, const DiffSide &b, bool colour = false,
                     size_t neighbours = 4);

}  // namespace views
