// Folding a step's decoded lines: a run of operations on one register (timer
// reads in a wait, acknowledge polls) or a scan of one offset over a bus
// (vendor IDs of absent devices) becomes one line with the count and the
// first and last values; a block of lines that repeats (the checks of a
// bounded wait) is shown first and last with the count between.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/Decode.h"
#include "tools/views/Registers.h"

namespace views {

// Every operation of a trace described once, in trace order, with the
// register it touches (the context of each as the trace had built it).
struct DescribedOps {
  std::vector<std::string> text;   // DescribeOp of each operation
  std::vector<std::string> flags;  // FlagNames of each operation
  std::vector<RegisterLabel> labels;
};
DescribedOps DescribeAll(const std::vector<sim::Op> &ops, const sim::Trace &trace);

struct FoldedLine {
  size_t firstEntry = 0;  // trace entries the line stands for
  size_t lastEntry = 0;
  size_t operations = 1;  // operations folded into it (1: an ordinary line)
  std::string text;
  std::string flags;
  bool repeatMarker = false;  // "the N lines above repeat ..."
};

// The lines of the operations `indices` (ascending), folded. Runs fold from
// three operations on.
std::vector<FoldedLine> FoldLines(const std::vector<sim::Op> &ops, const DescribedOps &described,
                                  const std::vector<size_t> &indices);
// The same lines, one per operation.
std::vector<FoldedLine> PlainLines(const std::vector<sim::Op> &ops, const DescribedOps &described,
                                   const std::vector<size_t> &indices);

}  // namespace views
