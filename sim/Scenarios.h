// Named boards that between them take every branch of the module: the
// dual-engine test, the board files, fuzzing seeds and benchmarks run these.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/Board.h"

namespace sim {

// The rich default: revision 0x20 (ordinal 16), power-unit profile 8, the
// two-region SMRAM reservation, an add-in VGA controller behind a bridge on
// the first root port, and a product variable that allows the subsystem IDs.
Board DefaultBoard();

// Every scenario, the default first; names are unique and file-name safe.
std::vector<std::pair<std::string, Board>> ScenarioBoards();

// What a scenario changes from the default board, in one line; nullptr for
// a name that is no scenario's. DescribedScenarios() lists the names it knows.
const char *ScenarioDescription(const std::string &name);
std::vector<std::string> DescribedScenarios();

// The scenario of that name; throws std::invalid_argument when there is none.
Board ScenarioBoard(const std::string &name);

}  // namespace sim
