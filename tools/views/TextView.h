// The text view of a boot, as `siliconinit boot` prints it: a header, the
// outcome, the per-step summary, every step with its operations, and the
// final state; or the raw trace, the bus tree or the changed registers
// alone. (The HTML page of `report` is HtmlReport.h.)
#pragma once

#include <string>
#include <vector>

#include "sim/BootResult.h"
#include "tools/views/BootModel.h"
#include "tools/views/RegisterFilter.h"
#include "tools/views/TimeModel.h"

namespace views {

struct RenderOptions {
  bool colour = false;
  AccessCosts costs;
  // The header: what ran where.
  std::string board;                        // "default board", "boards/x.toml"
  std::string engine;                       // "host" or "image"
  std::string foundation;                   // "" for the simulated one, else what served the boot
  std::string image;                        // the image file, for the image engine
  const sim::Board *boardInputs = nullptr;  // sharper reasons for skipped steps
  bool all = false;                         // every operation on its own line
  std::vector<std::string> steps;           // only these steps' operations (empty: all)
  std::vector<RegisterAddress> registers;   // only operations and changes of these (any)
  bool changedOnly = false;                 // the register changes alone
  bool tree = false;                        // the bus tree alone
  bool sortByTime = false;                  // the summary longest step first
};

// The decoded report: a header, the outcome, the per-step summary, the
// steps with their operations (runs folded unless `all`), the outcome again
// and the final state. `steps` must name steps (see StepNames).
std::string RenderBoot(const sim::BootResult &result, const RenderOptions &options);
// The plain trace, one entry a line ("4  MmioWrite/4 0xFED85428 0x00C10300");
// with `options.steps`, only those steps' entries (their markers included),
// with `options.registers` only the entries of the operations on them.
std::string RenderRaw(const sim::BootResult &result, const RenderOptions &options);
// The names --step accepts, in module order.
std::vector<std::string> StepNames();
// A boot's final state alone: status (or why it has none), PPIs, HOB list,
// CMOS 0x54, MSR 0x610 and the registers the boot changed.
std::string RenderFinalState(const sim::BootResult &result, bool colour,
                             const std::vector<RegisterAddress> &registers = {});

// The per-step summary as a table, as `systemd-analyze blame` lists units:
// operations, time, waits, polls and why a step did nothing. In module order,
// or `byTime`: the longest estimated time first (equal times in module order,
// the steps never entered last).
std::string RenderStepSummary(const BootModel &model, bool colour, bool byTime = false);
// The walk's bus tree, one function a line, `lspci -tv` style, then the
// VGA decision and the path to the controller that decided it.
std::string RenderBusTree(const BootModel &model, bool colour);

}  // namespace views
