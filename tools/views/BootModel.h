// What a boot did, as the views show it: a summary per step (operations,
// estimated time, waits and polls, why a step did nothing), the bus tree the
// legacy-VGA walk found, and the registers the boot changed grouped by unit.
// Computed from a boot result alone; the board, when known, makes the reasons
// for skipped steps name the configuration fields. The text views and the
// HTML report both render this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/BootResult.h"
#include "tools/views/Registers.h"
#include "tools/views/SmramMap.h"
#include "tools/views/TimeModel.h"

namespace views {

struct StepSummary {
  uint32_t step = 0;  // sim::Step id; 0 for what comes before the first marker
  std::string name;
  bool entered = false;   // false: the module never started the step
  size_t firstEntry = 0;  // trace entries [firstEntry, endEntry), the marker included
  size_t endEntry = 0;
  size_t firstOp = 0;  // decoded operations [firstOp, endOp), the marker excluded
  size_t endOp = 0;
  size_t operations = 0;
  StepTime time;
  // Why the step changed nothing, or why its main action did not run:
  // "revision ordinal 4 is below 8". Empty when it did its work.
  std::string skipped;
  // What else is worth knowing at a glance: "gave up after 20000 polls".
  std::string note;
};

struct BusNode {
  enum class Kind : uint8_t { RootPort, Bridge, Endpoint };
  Kind kind = Kind::Endpoint;
  // Where the walk addressed it; the path from bus 0 gives it a stable name.
  uint8_t bus = 0, device = 0, function = 0;
  std::string path;       // "0:28.0/0.0/0.0"
  uint16_t vendor = 0;    // as read; 0 when not read
  int deviceId = -1;      // read with the vendor, else the board's; -1 when not known
  int classCode = -1;     // offset 0x0A as read; -1 when not read
  bool numbered = false;  // a bridge or root port the walk gave bus numbers
  uint8_t primary = 0, secondary = 0, subordinate = 0;
  bool unnumbered = false;    // a bridge left without numbers
  std::string unnumberedWhy;  // "bus numbers exhausted"
  bool vga = false;           // class 0x0300
  bool onVgaPath = false;     // on the path to the controller that decided
  std::vector<BusNode> children;
  std::vector<uint8_t> absentDevices;  // device numbers read absent on the secondary bus
};

struct VgaDecision {
  bool walked = false;            // RouteLegacyVga ran
  bool igdPresent = false;        // 0:2.0 answered
  bool addInFound = false;        // a VGA controller behind a root port
  bool decided = false;           // the module wrote its decision to 0:2.0 +0x50
  bool addInGetsVga = false;      // bit 1 of 0:2.0 +0x50 set by the decision
  std::string text;               // one line: what was decided and why
  std::vector<std::string> path;  // root port .. controller, by path
};

struct BusTree {
  std::vector<BusNode> rootPorts;  // present ones, in function order
  std::vector<uint8_t> absentRootPorts;
  VgaDecision vga;
};

// The bus tree as the views draw it, `lspci -tv` style: each level names its
// own device.function. A long chain of like levels (a bridge that is the one
// function on its bus, above another such) folds into one item after its
// first two levels, with the last two levels and what is below them under it,
// so a chain of 254 bridges is a few lines, not 254 levels of indentation.
struct TreeItem {
  const BusNode *node = nullptr;  // null: a fold of `folded` levels, said in `fold`
  size_t folded = 0;
  std::string fold;
  std::vector<TreeItem> children;
  bool slots = false;  // the node's empty slots close its children
};
std::vector<TreeItem> TreeItems(const BusTree &tree);
// "0.0 PCI-to-PCI bridge", "0:28.0 root port 0": the device.function the
// level adds to the path (a root port its whole name) and what it is.
std::string BusNodeName(const BusNode &node);
// "8086:1234", "8086:????" when the device ID is not known, "" when the vendor
// was not read.
std::string BusNodeIds(const BusNode &node);
// "bus 2-255" (secondary-subordinate), "bus 3", with ", primary 5" when the
// primary bus is not the one the node sits on; "" when not numbered.
std::string BusNodeBuses(const BusNode &node);
// The VGA path as each level names itself: "0:28.0 → 0.0 → 1.0 → 2.3", a run
// of like levels folded ("0.0 → 0.0 → … 250 more 0.0 … → 0.0 → 0.0").
std::string VgaPathText(const VgaDecision &vga);

struct RegisterChange {
  std::string key;  // the snapshot key
  RegisterLabel label;
  bool hadBefore = false;
  uint64_t before = 0;
  uint64_t after = 0;
  std::string note;  // decoded fields of the new value, and which bits changed
};

struct RegisterGroup {
  std::string unit;
  std::vector<RegisterChange> changes;
};

// A bounded wait of the module that gave up, from the trace: the step it ran
// in, what it waited for, how many checks it made (or, for PM-timer delays
// that ran out of readings, how many delays) and how long that took on the
// time model. A wait cut short by the end of a boot that did not return did
// not give up and is not one.
struct WaitGaveUp {
  std::string step;
  std::string what;    // "pmc:0xEC bit 31 (PMC busy) still set"
  std::string checks;  // "100 checks"
  double us = 0;       // estimated time of the wait, its last delay included
  size_t firstOp = 0;  // where it began
  // "RunPmcCommand: pmc:0xEC bit 31 (PMC busy) still set after 100 checks, 10.696 ms"
  std::string text() const;
};

struct BootModel {
  std::vector<sim::Op> ops;        // every decoded operation, the step markers included
  std::vector<StepSummary> steps;  // in module order; steps never entered included
  // The boot's operations: the steps' operations added up, the step markers
  // left out. Every view that gives a count of operations takes it from here.
  size_t operations = 0;
  StepTime total;
  BusTree bus;
  std::vector<RegisterGroup> registers;
  size_t changedRegisters = 0;
  SmramMap smram;                  // the HOB list and the reservation before and after
  std::vector<WaitGaveUp> gaveUp;  // in trace order
};

// An operation that changes something: a write (the 0xCF8 address the ACPI
// base read puts back aside), or a CreateHob or InstallPpi that succeeded.
bool Acts(const sim::Op &op, const sim::Trace &trace);

// `board` may be null (a saved boot); with it, reasons name configuration
// fields and board values the trace cannot show.
BootModel BuildBootModel(const sim::BootResult &result, const sim::Board *board = nullptr,
                         const AccessCosts &costs = {});

// The bounded waits of a boot that gave up, from its decoded operations and
// steps (as BuildBootModel finds them).
std::vector<WaitGaveUp> WaitsThatGaveUp(const sim::BootResult &result,
                                        const std::vector<sim::Op> &ops,
                                        const std::vector<StepSummary> &steps,
                                        const AccessCosts &costs);
// For the outcome line: "1 bounded wait gave up (RunPmcCommand: ...)", "" for none.
std::string GaveUpText(const std::vector<WaitGaveUp> &gaveUp);
// The outcome with every wait that gave up: "returned, 1 bounded wait gave up (...)".
std::string OutcomeWithWaits(const sim::BootResult &result, const BootModel &model);

// The registers whose value after the boot differs from before, grouped by
// unit in the order units first appear in the snapshot, the host-bridge
// message registers left out.
std::vector<RegisterGroup> ChangedRegisters(const sim::FinalState &state);

// Decoded fields of a register value: "profile 8, level 3"; empty when
// there is nothing to say beyond the number.
std::string RegisterNote(const RegisterLabel &label, uint64_t value);

}  // namespace views
