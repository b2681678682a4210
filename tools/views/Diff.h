// Comparing two boots: every step aligned with its counterpart (a step whose
// operations differ shows its first difference and how many differ; equal
// steps fold), the per-step change in operations and time, the board inputs
// that differ, then the final state and the registers.
#pragma once

#include <string>

#include "sim/Engine.h"

namespace views {

struct DiffSide {
  std::string label;  // "board.toml (host)", "saved.json (saved, image)"
  sim::BootResult result;
  // The board file it ran, when known ("" for a saved boot that carries none):
  // the board inputs are compared from it.
  std::string boardText;
  const sim::Board *board = nullptr;  // sharper reasons for skipped steps
};

struct DiffOptions {
  bool colour = false;
  bool stat = false;  // the summary alone: the outcome, the per-step change and the counts
};

struct DiffReport {
  bool equal = true;
  std::string text;
};

DiffReport DiffBoots(const DiffSide &a, const DiffSide &b, const DiffOptions &options = {});

// The key = value lines of a board file by their full key
// ("soc.revision_id", "root_port[0].device[0].class"), for comparing boards.
std::vector<std::pair<std::string, std::string>> BoardInputs(const std::string &boardText);

}  // namespace views
