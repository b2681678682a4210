// The decoded view of a boot: every operation on one line with what it
// means (unit, register and field names), grouped under the step that made
// it, with the estimated silicon time of each step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Text.h"
#include "sim/Trace.h"
#include "tools/views/RegisterFilter.h"
#include "tools/views/Registers.h"
#include "tools/views/TimeModel.h"

namespace views {

// One operation as a line of the decoded view. `context` carries what the
// trace so far has told (the PMC base and ACPI timer port read earlier); the
// call teaches it what this operation tells.
std::string DescribeOp(const sim::Op &op, const sim::Trace &trace, DecodeContext &context);

// Names of the flags set on any entry of the operation, empty when none.
std::string FlagNames(const sim::Op &op, const sim::Trace &trace);

// "MmioWrite" and so on; the names the JSON form uses.
const char *KindName(sim::Kind kind);
// One raw trace entry on one line: "4  MmioWrite/4 0xFED85428 0x00C10300".
std::string RawEntry(const sim::Access &entry);

using sim::Hex;
// A snapshot register value: 16 digits for MSRs, 8 for the rest.
std::string RegisterText(const std::string &name, uint64_t value);
// A register of the final state ("sb 04:000000D2", "pci 00:1F.0+044") named
// in the views' notation, id and name: "sb:0x04:0xD2 table value by revision"
// (LabelOfKey has the parts).
std::string SnapshotRegisterName(const std::string &name);
// GUID and status text come from the one place the bench makes them.
using sim::GuidName;
using sim::GuidText;
using sim::StatusName;
const char *OutcomeName(sim::Outcome outcome);

// What counts as a flag of a boot for the exit code: a flagged access, a
// forbidden service, a hang, a fault or the access limit.
bool BootFlagged(const sim::BootResult &result);

// "returned", "access limit: stopped after 101 hardware accesses (limit 100)".
std::string OutcomeText(const sim::BootResult &result);

// The status the module returned, as every view writes it: "0x00000000 (ok)";
// a boot whose module did not return (stopped, hung or faulted in it) or was
// never called has none: "none (the module did not return)", "none (the
// module was never called)".
std::string StatusValue(const sim::BootResult &result);
// The same as a phrase: "status 0x00000000 (ok)", "no status (the module did
// not return)".
std::string StatusPhrase(const sim::BootResult &result);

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

// A function's class as the bus walk read it: "PCI-to-PCI bridge",
// "class 0x0200 network controller", "class not read" for -1.
std::string ClassName(int classCode);
// Ascending numbers as runs: "1-31", "1, 3, 5-7".
std::string Ranges(const std::vector<uint8_t> &values);
// A count with its noun as a person writes it: "1 operation", "446
// operations", "1 entry", "2 entries" (`plural` when given, else the noun and
// an s).
std::string Counted(uint64_t n, const std::string &noun, const std::string &plural = "");
// A size in the largest binary unit that says it exactly in a few digits
// ("4 KiB", "4092 KiB", "127 MiB"), else to three figures ("1.92 GiB"); a
// size below 1 KiB in bytes ("1 byte", "24 bytes").
std::string SizeText(uint64_t bytes);

}  // namespace views
