// The text diff of two boots, as it renders the comparison of Compare.h:
// every step aligned with its counterpart (a step whose operations differ
// shows its first difference, what differs where the lines read the same,
// its first differing effect and how many operations differ; equal steps
// fold), the per-step change in operations and time, the board inputs that
// differ, then the final state and the registers.
#pragma once

#include <string>

#include "sim/Board.h"
#include "sim/BootResult.h"
#include "tools/views/Compare.h"

namespace views {

struct DiffSide {
  std::string label;  // "board.toml (host)", "saved.json (saved, image)"
  sim::BootResult result;
  // The board it ran, when known (null for a saved boot that carries no board
  // file): the board inputs are compared from it.
  const sim::Board *board = nullptr;
};

struct DiffOptions {
  bool colour = false;
  bool stat = false;  // the summary alone: the outcome, the per-step change and the counts
};

struct DiffReport {
  // The boots did the same, and their boards (when both are known) are the
  // same: anything compared that differs makes this false, as git's exit
  // code does.
  bool equal = true;
  bool bootsEqual = true;  // the boots alone, whatever the boards
  std::string text;
};

DiffReport DiffBoots(const DiffSide &a, const DiffSide &b, const DiffOptions &options = {});

}  // namespace views
