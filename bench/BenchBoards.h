// Boards the benchmarks and the trace digest run: the scenarios, a board with
// the deepest bus hierarchy the walk can number, and the selector sweep.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/Board.h"

namespace bench {

// Root port 0 carries a chain of bridges, one below the other, deep enough
// that the walk runs out of bus numbers; the last bridge holds a VGA device.
sim::Board DeepHierarchyBoard();

// The default board with one revision ID, clock strap selector (0..7) and PMC
// command selector (0..3).
sim::Board SweepBoard(uint8_t revisionId, uint32_t strapSelector, uint8_t pmcSelector);

}  // namespace bench
