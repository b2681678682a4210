// Comparing two boots: the one comparison the text diff and the compare page
// both render. Steps align by name; a step differs when any of its trace
// entries differs by the rule of sim/Equivalence.h (addresses a foundation
// hands out compare as given or not), or when only one side ran it, or when
// the reason it did nothing differs. For each differing step the comparison
// finds the first operation that differs and the first differing effect (a
// write, a change of the interrupt flag, a HOB or PPI made, or the decision
// to do nothing), and says what differs where the two lines read the same.
// Then the board inputs that differ (always, even between equal boots), the
// final state by the same rule, and the registers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/Board.h"
#include "sim/BootResult.h"
#include "tools/views/BootModel.h"
#include "tools/views/Fold.h"
#include "tools/views/TimeModel.h"

namespace views {

// One side: a boot and, when known, the board it ran.
struct CompareSide {
  std::string label;
  const sim::BootResult *result = nullptr;
  // The board it ran (null when not known, a saved boot without its board
  // file): the board inputs are compared from it, as the board file reader
  // read it, and it makes the reasons for skipped steps sharper.
  const sim::Board *board = nullptr;
};

// One operation of a differing step, on one side.
struct OpAt {
  bool present = false;  // false: the side has no such operation
  size_t op = 0;         // index into the side's model.ops
  std::string line;      // as the decoded view says it, or why there is none
};

struct StepComparison {
  std::string name;
  int a = -1, b = -1;  // index into each side's model.steps; -1: no such step
  bool differs = false;
  std::string why;  // "14 vs 1 operations", "operations differ", "only A ran it", ...
  // The first operation that differs, its index within the step, and how
  // many operations the differing stretch holds on each side.
  size_t first = 0;
  size_t stretchA = 0, stretchB = 0;
  OpAt firstA, firstB;
  // What differs between the two first operations when their lines read the
  // same (what a service call handed the module, an address handed out).
  std::string detail;
  // The first differing effect: `effect` false when both sides made the same
  // writes and calls; then `decided` tells whether the decision differs.
  bool effect = false;
  OpAt effectA, effectB;
  std::string effectDetail;
  bool decided = false;
  std::string decisionA, decisionB;  // the step's reason or note, as each side gives it
  // The first differing effect is the first difference itself.
  bool effectIsFirst = false;
};

struct Difference {
  std::string what;
  std::string a, b;
};

struct RegisterDifference {
  std::string key;  // snapshot key
  RegisterLabel label;
  bool hadBeforeA = false, hadAfterA = false, hadBeforeB = false, hadAfterB = false;
  uint64_t beforeA = 0, afterA = 0, beforeB = 0, afterB = 0;
  bool beforeDiffers() const;
  bool afterDiffers() const;
};

struct RegisterUnitDifferences {
  std::string unit;
  std::vector<RegisterDifference> registers;
};

struct BootComparison {
  BootModel modelA, modelB;
  DescribedOps describedA, describedB;  // empty unless lines were asked for
  long firstEntry = -1;                 // first trace entry that differs by the rule
  std::string firstStep;                // the step it lies in
  std::vector<StepComparison> steps;    // every step, aligned
  size_t differingSteps = 0;
  // Board inputs: known only when both sides carry their board file.
  bool inputsKnown = false;
  std::string inputsUnknown;  // the label of a side without its board file
  std::vector<Difference> inputs;
  std::vector<Difference> state;  // outcome, status, interrupts, PPIs, entry, HOB list
  std::vector<RegisterUnitDifferences> registers;
  size_t registerCount = 0;
  bool bootsEqual = true;
  bool equal() const { return bootsEqual && inputs.empty(); }
};

struct CompareOptions {
  bool lines = true;  // describe operations (the first differing ones, the effects)
  AccessCosts costs;
};

BootComparison CompareBoots(const CompareSide &a, const CompareSide &b,
                            const CompareOptions &options = {});

}  // namespace views
