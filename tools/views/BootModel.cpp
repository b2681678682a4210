// The boot model: step summaries with their reasons, the bus tree of the
// legacy-VGA walk and the changed registers.
#include "tools/views/BootModel.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "sim/Decode.h"
#include "sim/Devices.h"
#include "sim/Foundation.h"
#include "sim/Layout.h"
#include "sim/PlatformPci.h"
#include "sim/SidebandMap.h"
#include "tools/views/Outcome.h"
#include "tools/views/Registers.h"
#include "tools/views/Wording.h"

namespace views {
namespace {

using K = sim::OpKind;

bool IsPci(const sim::Op &op) {
  return op.kind == K::PciRead || op.kind == K::PciWrite;
}

bool IsRevisionRead(const sim::Op &op) {
  return (op.kind == K::PciRead || op.kind == K::LegacyPciRead) && op.bus == 0 &&
         op.device == sim::PmcBridgeDevice && op.function == 0 &&
         op.offset == sim::RevisionIdOffset;
}

bool IsSidebandRead(const sim::Op &op, uint8_t port, uint32_t reg) {
  return op.kind == K::SidebandRead && op.port == port && op.reg == reg;
}

bool IsSidebandWrite(const sim::Op &op, uint8_t port, uint32_t reg) {
  return (op.kind == K::SidebandWrite || op.kind == K::SidebandWriteLegacy) && op.port == port &&
         op.reg == reg;
}

// An operation that changes something outside the processor's registers.
const sim::Access *FindCall(const std::vector<sim::Op> &ops, size_t from, size_t to,
                            const sim::Trace &trace, sim::Service service) {
  // Searches operations from `from` up to but not including `to`, and hands back the trace entry
  // because the callers need its status. Null means that the service was not called in that range.
  for (size_t i = from; i < to; ++i) {
    if (ops[i].kind == K::PeiCall && trace[ops[i].first].service == service) {
      return &trace[ops[i].first];
    }
  }
  return nullptr;
}

const sim::Op *FindOp(const std::vector<sim::Op> &ops, size_t from, size_t to,
                      bool (*match)(const sim::Op &)) {
  for (size_t i = from; i < to; ++i) {
    if (match(ops[i])) {
      return &ops[i];
    }
  }
  return nullptr;
}

// Why the first SMRAM reservation of a HOB list cannot be rebuilt: empty
// when there is none or nothing is wrong with it. The module rebuilds a block
// that holds the regions it counts (1 to 2045) and whose last region holds
// the 4 KiB S3 block.
std::string ReservationProblem(const std::vector<uint8_t> &hobs, bool *found) {
  *found = false;
  for (const HobRecord &h : ReadHobList(hobs, 0)) {
    // Only the first reservation is judged: once one is found, every path below returns.
    if (h.kind != HobRecord::Kind::Reservation) {
      continue;
    }
    *found = true;
    if (!h.hasBlock) {
      return "its HOB is too short for a descriptor block";
    }
    const uint64_t count = h.block.count;
    if (count == 0) {
      return "it counts no region";
    }
    if (count > 2045) {
      return "it counts " + std::to_string(count) + " regions, more than 2045";
    }
    if (count > h.block.room) {
      return "it counts " + std::to_string(count) + " regions, more than its length holds";
    }
    // The count has been checked against 0, 2045 and the room in the HOB by now; without that,
    // regions[count - 1] could reach outside the block. A count of 3 reads regions[2].
    const uint64_t lastSize = h.block.regions[count - 1].size;
    if (lastSize < 0x1000) {
      return "its last region (" + Hex(lastSize) + " bytes) is smaller than the 4 KiB S3 block";
    }
    return "";
  }
  return "";
}

// The trace tells whether the module found the configuration record; the
// board tells the field's value.
std::string ConfigField(const sim::Board *board, bool missing, const char *field, int value) {
  // A missing record comes before the board's value, because the module then had no fields to go
  // by, whatever the board holds. With no board, or none configured, the text is empty and nothing
  // is claimed.
  if (missing) {
    return " (no platform configuration: every field reads 0)";
  }
  if (board == nullptr || !board->platformConfig) {
    return "";
  }
  return std::string(" (") + field + " = " + std::to_string(value) + ")";
}

// What the explaining functions share for one step. It holds references, so the result, the
// operations and the summary must outlive it. `step` is the same StepSummary that Explain() writes
// through its other parameter.
struct StepContext {
  const sim::BootResult &result;
  const sim::Board *board;
  const std::vector<sim::Op> &ops;
  const StepSummary &step;
  bool configMissing;  // LocatePpi gave no configuration record (no PPI, or no interface)
  bool acts = false;   // the step changed something
};

// Gives a reason only when the step's own revision read shows an ordinal smaller than `below`.
// With no such read, or an ordinal high enough, the text is empty and `skipped` stays empty too.
std::string RevisionReason(const StepContext &c, unsigned below) {
  const sim::Op *rev = FindOp(c.ops, c.step.firstOp, c.step.endOp, IsRevisionRead);
  if (rev == nullptr) {
    return "";
  }
  const unsigned ordinal = sim::RevisionOrdinalOf(rev->value);
  if (ordinal < below) {
    return "revision ordinal " + std::to_string(ordinal) + " is below " + std::to_string(below);
  }
  return "";
}

std::string CreateHobFailure(const StepContext &c) {
  const sim::Access *call =
      FindCall(c.ops, c.step.firstOp, c.step.endOp, c.result.trace, sim::Service::CreateHob);
  // The top bit of a 32-bit EFI status marks an error: 0x8000000E is a failure, 0 is success.
  if (call != nullptr && (call->status & 0x80000000u)) {
    return "CreateHob failed (" + StatusName(call->status) + ")";
  }
  return "";
}

// Why ReserveS3Smram left the list as it was; empty when it rebuilt it.
std::string ReservationReason(const StepContext &c) {
  const sim::Access *list =
      FindCall(c.ops, c.step.firstOp, c.step.endOp, c.result.trace, sim::Service::GetHobList);
  if (list != nullptr && (list->status & 0x80000000u)) {
    return "GetHobList failed (" + StatusName(list->status) + ")";
  }
  const std::string hob = CreateHobFailure(c);
  if (!hob.empty()) {
    return hob + "; the reservation stays as it was";
  }
  // A successful CreateHob counts as an act, so past this point the list was not rebuilt and the
  // HOB list itself has to tell why.
  if (c.acts) {
    return "";
  }
  bool found = false;
  const std::string problem = ReservationProblem(c.result.state.hobList, &found);
  if (!found) {
    return "the HOB list holds no SMRAM reservation";
  }
  return "the SMRAM reservation cannot be rebuilt: " +
         (problem.empty() ? std::string("the module refused it") : problem);
}

// Works out the outcome from the step's operations: first a closed gate, then which path ran, then
// what the last polls saw. The board only supplies a configuration value for the text. At most one
// of `skipped` and `note` is set, and both stay empty when none of the cases fits.
void ExplainPmcCommand(const StepContext &c, StepSummary &s) {
  const size_t from = c.step.firstOp, to = c.step.endOp;
  if (from == to) {
    return;
  }
  const sim::Op &gate = c.ops[from];
  if (IsSidebandRead(gate, sim::PunitPort, sim::PunitGateRegister) &&
      (gate.value & sim::PunitGateClosed)) {
    s.skipped = "power-unit register " + Hex(sim::PunitGateRegister, 2) + " " +
                BitRuns(sim::PunitGateClosed) + " = 1 (the gate is closed)";
    return;
  }
  // The fixed path starts with the settling read; the configured one reads
  // the PMC base first.
  const bool fixed =
      from + 1 < to && IsSidebandRead(c.ops[from + 1], sim::SettlingPort, sim::SettlingRegister);
  bool enable = false, handshake = false, issued = false;
  size_t handshakePolls = 0;
  uint64_t lastCommand = 0;
  bool commandRead = false;
  uint32_t command = 0;  // the PMC command register, once the PMC base is read
  for (size_t i = from; i < to; ++i) {
    const sim::Op &op = c.ops[i];
    // `command` is carried from one operation to the next. While it is 0 atCommand is false, so an
    // MMIO access before the base is known is not taken for the command register.
    command = PmcCommandRegisterFrom(op, command);
    const bool atCommand = command != 0 && op.address == command;
    enable |= IsSidebandWrite(op, sim::PunitPort, sim::PunitCommandRegister);
    handshake |= IsSidebandWrite(op, sim::PunitPort, sim::PunitGateRegister);
    // Gate reads count as polls only once the handshake register was written, so the gate read
    // that opens the step is left out.
    handshakePolls += handshake && IsSidebandRead(op, sim::PunitPort, sim::PunitGateRegister);
    issued |= op.kind == K::MmioWrite && atCommand;
    // Each 32-bit read replaces the one before, so lastCommand ends as what the final poll saw.
    // Running still set there means that the wait ran out.
    if (op.kind == K::MmioRead && op.width == 4 && atCommand) {
      lastCommand = op.value;
      commandRead = true;
    }
  }
  const sim::PlatformConfigFields fields = c.board != nullptr && c.board->platformConfig
                                               ? *c.board->platformConfig
                                               : sim::PlatformConfigFields{};
  if (!fixed && !enable && !handshake) {
    s.skipped = "the configuration selects neither the PMC command nor the handshake" +
                ConfigField(c.board, c.configMissing, "PmcCommandSelect", fields.PmcCommandSelect);
    return;
  }
  // Both PMC messages need commandRead: without a read of the register there is nothing to show
  // the state it was in.
  if ((enable || fixed) && !issued && commandRead) {
    s.note = "the PMC stayed busy (" + BitRuns(sim::PmcBlock::Busy) + " of PMC +" +
             Hex(sim::PmcBlock::CommandRegister, 2) + " never cleared): no command issued";
  } else if (issued && commandRead && (lastCommand & sim::PmcBlock::Running)) {
    s.note = "the PMC never finished the command (" + BitRuns(sim::PmcBlock::Running) +
             " of PMC +" + Hex(sim::PmcBlock::CommandRegister, 2) + " stayed set)";
  } else if (handshake && handshakePolls > 0) {
    const sim::Op *last = nullptr;
    for (size_t i = from; i < to; ++i) {
      if (IsSidebandRead(c.ops[i], sim::PunitPort, sim::PunitGateRegister)) {
        last = &c.ops[i];
      }
    }
    // The handshake counts as given up only when all of its bits are still set in the last read;
    // if even one has cleared, the note stays empty.
    if (last != nullptr && (last->value & sim::PunitHandshakeBits) == sim::PunitHandshakeBits) {
      s.note = "the handshake gave up: " + BitRuns(sim::PunitHandshakeBits) + " of " +
               Hex(sim::PunitGateRegister, 2) + " stayed set over " +
               Counted(handshakePolls, "read");
    }
  }
}

// Tests the ways the step can end early in the order it meets them: no variable PPI, a failed
// GetVariable, IDs not allowed, no device answering. The two failed calls are reported before
// c.acts is looked at; the last two only for a step that changed nothing.
std::string SubsystemReason(const StepContext &c) {
  const sim::Trace &t = c.result.trace;
  const sim::Access *locate =
      FindCall(c.ops, c.step.firstOp, c.step.endOp, t, sim::Service::LocatePpi);
  if (locate != nullptr && (locate->status & 0x80000000u)) {
    return "no read-only variable PPI (" + StatusName(locate->status) + ")";
  }
  const sim::Access *get =
      FindCall(c.ops, c.step.firstOp, c.step.endOp, t, sim::Service::GetVariable);
  if (get != nullptr && (get->status & 0x80000000u)) {
    return "GetVariable failed (" + StatusName(get->status) + ")";
  }
  if (c.acts) {
    return "";
  }
  bool targetRead = false;
  for (size_t i = c.step.firstOp; i < c.step.endOp; ++i) {
    // An access at offset 0 on bus 0 is taken as the look at a target's vendor ID. With none, the
    // step turned back before it reached the devices, which leaves the product byte as the reason.
    targetRead |= IsPci(c.ops[i]) && c.ops[i].offset == 0 && c.ops[i].bus == 0;
  }
  if (!targetRead) {
    std::string product;
    if (c.board != nullptr && c.board->productVariable && c.board->productVariable->size() >= 2) {
      product = " (" + Hex((*c.board->productVariable)[1], 2) + ")";
    }
    return "the product byte" + product + " does not allow the IDs";
  }
  return "0:11.0, 0:3.0 and 0:2.0 do not answer with the SoC's vendor ID";
}

// Sets `skipped` or `note` from what the step's operations show. c.acts must be complete before
// the call, since several cases take a step that changed something as done and give no reason. The
// operation ranges in `s` are only read.
void Explain(const StepContext &c, StepSummary &s) {
  const sim::PlatformConfigFields fields = c.board != nullptr && c.board->platformConfig
                                               ? *c.board->platformConfig
                                               : sim::PlatformConfigFields{};
  switch (static_cast<sim::Step>(s.step)) {
    case sim::Step::ApplyPunitRevisionSettings:
    case sim::Step::ApplyPort1BSetting:
      if (!c.acts) {
        s.skipped = RevisionReason(c, sim::RevisionSettingsFromOrdinal);
      }
      return;
    case sim::Step::SetPackagePowerLimit:
      if (!c.acts) {
        s.skipped = RevisionReason(c, sim::PowerLimitFromOrdinal);
      }
      return;
    case sim::Step::EnableSerialIoControllers:
      if (s.operations == 0) {
        s.skipped = "the power-unit profile is not 8" +
                    ConfigField(c.board, c.configMissing, "PunitProfile", fields.PunitProfile);
      } else {
        unsigned enabled = 0;
        std::string absent, decoding;
        for (size_t i = s.firstOp; i < s.endOp; ++i) {
          const sim::Op &op = c.ops[i];
          const std::string device = DeviceText(op.bus, op.device, op.function);
          // Offset 0x04 is the PCI command register, and a write to it counts as one controller
          // enabled. All ones at offset 0x00 means that no device answers. Bit 1 of the command
          // register is memory decoding, so a read of 0x0006 lists the device as already decoding.
          if (op.kind == K::PciWrite && op.offset == 0x04) {
            ++enabled;
          } else if (op.kind == K::PciRead && op.offset == 0x00 && op.value == 0xFFFFFFFF) {
            absent += (absent.empty() ? "" : ", ") + device;
          } else if (op.kind == K::PciRead && op.offset == 0x04 && (op.value & 2)) {
            decoding += (decoding.empty() ? "" : ", ") + device;
          }
        }
        if (enabled < sim::SerialIoControllers) {
          s.note = std::to_string(enabled) + " of " + std::to_string(sim::SerialIoControllers) +
                   " controllers enabled" + (absent.empty() ? "" : "; absent: " + absent) +
                   (decoding.empty() ? "" : "; already decoding: " + decoding);
        }
        // This can stand beside the note: the note then lists the devices, and `skipped` gives the
        // short reason.
        if (enabled == 0 && !c.acts) {
          s.skipped = "no serial-IO controller needed enabling (absent or already decoding)";
        }
      }
      return;
    case sim::Step::ApplyPunitProfile:
      // Exactly one operation, a write of 0 to the profile register, is taken as switching off;
      // other sequences leave the note empty.
      if (s.operations == 1 &&
          IsSidebandWrite(c.ops[s.firstOp], sim::PunitPort, sim::PunitProfileRegister) &&
          c.ops[s.firstOp].value == 0) {
        s.note = "profile switched off" +
                 ConfigField(c.board, c.configMissing, "PunitProfileOff", fields.PunitProfileOff);
      }
      return;
    case sim::Step::ApplyClockStrapSetting: {
      // The first operation is taken as the strap read below, so a step without operations has to
      // leave here.
      if (c.acts || s.operations == 0) {
        return;
      }
      const sim::Op &strap = c.ops[s.firstOp];
      // The count minus one works as a mask only while StrapSelectors is a power of two: 8
      // selectors would give the mask 7 and the values 0 to 7.
      const unsigned selector =
          static_cast<unsigned>(strap.value >> sim::StrapSelectorShift) & (sim::StrapSelectors - 1);
      // A compare read in second place tells the two reasons apart: with it the strap compare did
      // not match, without it the selector had no value.
      if (s.operations > 1 &&
          IsSidebandRead(c.ops[s.firstOp + 1], sim::StrapPort, sim::StrapCompareRegister)) {
        s.skipped = "strap compare " + BitRuns(sim::StrapCompareMask) + " = " +
                    Hex(c.ops[s.firstOp + 1].value & sim::StrapCompareMask, 2) + ", not " +
                    Hex(sim::StrapCompareMatch, 2) + " (selector " + std::to_string(selector) + ")";
      } else {
        s.skipped = "clock-strap selector " + std::to_string(selector) + " has no value";
      }
      return;
    }
    case sim::Step::ApplyRevisionVariantBits: {
      if (c.acts) {
        return;
      }
      const sim::Op *rev = FindOp(c.ops, s.firstOp, s.endOp, IsRevisionRead);
      if (rev == nullptr) {
        return;
      }
      // The variant bits are tested before the ordinal, so the ordinal is named as the reason only
      // when the bits do match.
      if ((rev->value & sim::RevisionVariantBits) != sim::RevisionVariant) {
        s.skipped = "revision " + BitRuns(sim::RevisionVariantBits) + " = " +
                    std::to_string(rev->value & sim::RevisionVariantBits) + ", not " +
                    std::to_string(sim::RevisionVariant);
      } else {
        s.skipped = "revision ordinal " + std::to_string(sim::RevisionOrdinalOf(rev->value)) +
                    " is " + std::to_string(sim::RevisionVariantBelowOrdinal) + " or above";
      }
      return;
    }
    case sim::Step::WaitPunitAcknowledge: {
      unsigned reads = 0;
      const sim::Op *last = nullptr;
      for (size_t i = s.firstOp; i < s.endOp; ++i) {
        if (IsSidebandRead(c.ops[i], sim::PunitPort, sim::PunitAckRegister)) {
          ++reads;
          last = &c.ops[i];
        }
      }
      // The first read is the one of the read-modify-write request.
      if (last != nullptr && reads > 1 && !(last->value & sim::PunitAckBit)) {
        // Five reads make four polls. The bit in the last read chooses between the two notes, and
        // a single read gives neither.
        s.note = "never acknowledged: gave up after " + Counted(reads - 1, "poll");
      } else if (reads > 1) {
        s.note = "acknowledged after " + Counted(reads - 1, "poll");
      }
      return;
    }
    case sim::Step::CreateInitMarkerHob:
    case sim::Step::PublishS3SmramDescriptor:
      s.skipped = CreateHobFailure(c);
      return;
    case sim::Step::ReserveS3Smram:
      s.skipped = ReservationReason(c);
      return;
    case sim::Step::RunPmcCommand:
      ExplainPmcCommand(c, s);
      return;
    case sim::Step::ProgramSubsystemIds:
      s.skipped = SubsystemReason(c);
      return;
    case sim::Step::InstallSiliconInitDonePpi: {
      const sim::Access *call =
          FindCall(c.ops, s.firstOp, s.endOp, c.result.trace, sim::Service::InstallPpi);
      if (call != nullptr && (call->status & 0x80000000u)) {
        s.note = "InstallPpi failed (" + StatusName(call->status) + ")";
      }
      return;
    }
    // Steps that always do the same: nothing to say of them here (the legacy-VGA
    // decision is told from the bus tree, below). No default: a step added to
    // the list does not compile (-Wswitch) until it has its case.
    case sim::Step::ConfigureGpioPads:
    case sim::Step::SiliconInitMain:
    case sim::Step::EnableConfigWindow:
    case sim::Step::ProgramSidebandDefaults:
    case sim::Step::SetPunit165Bit0:
    case sim::Step::ApplyPunitDefaults:
    case sim::Step::ApplyPunitTables:
    case sim::Step::RouteLegacyVga:
    case sim::Step::SetCmosInitFlag:
    case sim::Step::None:
    case sim::Step::Count:
      return;
  }
}

// ---- The bus tree ----

struct Node {
  BusNode node;
  // Index into nodes_, or -1 for a root port. Indices are used because nodes_ grows during the
  // walk, which can leave pointers into it dangling.
  int parent = -1;
  std::vector<int> children;
  // A set lists a device once however often it was probed, and gives Build() the numbers in
  // ascending order.
  std::set<uint8_t> absent;
};

// Rebuilds the bus tree from the PCI operations of the legacy-VGA search. Walk() has to run before
// Finish() and needs the operations in trace order, since a bus gets its parent from the earlier
// access that numbered it. Finish() nests the flat node list, works out the decision, and last
// fills in device IDs from the board.
class TreeBuilder {
 public:
  TreeBuilder(const sim::Board *board, bool configMissing)
      : board_(board), configMissing_(configMissing) {}

  void Walk(const std::vector<sim::Op> &ops, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const sim::Op &op = ops[i];
      if (!IsPci(op)) {
        continue;
      }
      // 0:2.0 stays out of the tree: its accesses tell only whether the graphics is present and
      // where legacy VGA goes.
      if (op.bus == 0 && op.device == sim::IgdDevice && op.function == 0) {
        Graphics(op);
        continue;
      }
      if (op.bus == 0 && op.device != sim::RootPortDevice) {
        continue;
      }
      // rootPort_ and rootPortAbsent_ have 4 places, so a function above 3 on bus 0 would index
      // past them.
      if (op.bus == 0 && op.function > 3) {
        continue;
      }
      Access(op);
    }
  }

  BusTree Finish() {
    BusTree tree;
    for (int port = 0; port < 4; ++port) {
      // A port with neither a node nor an absent answer was not probed and goes into neither list.
      if (rootPort_[port] >= 0) {
        tree.rootPorts.push_back(Build(rootPort_[port]));
      } else if (rootPortAbsent_[port]) {
        tree.absentRootPorts.push_back(static_cast<uint8_t>(port));
      }
    }
    // Decide() marks the VGA path on tree.rootPorts, so the ports have to be built first.
    Decide(tree);
    if (board_ != nullptr) {
      for (BusNode &port : tree.rootPorts) {
        const sim::RootPort &board = board_->rootPorts[port.function & 3];
        // A negative device ID means that it was not read, as when a 16-bit read at offset 0 gives
        // the vendor alone. The board fills that gap; an ID the walk did read is kept.
        if (port.deviceId < 0 && port.vendor != 0) {
          port.deviceId = board.deviceId;
        }
        BoardIds(port.children, board.children);
      }
    }
    return tree;
  }

 private:
  // The device IDs the walk did not read, from the board's functions.
  static void BoardIds(std::vector<BusNode> &nodes, const std::vector<sim::PciFunction> &board) {
    for (BusNode &n : nodes) {
      for (const sim::PciFunction &f : board) {
        if (f.device == n.device && f.function == n.function) {
          if (n.deviceId < 0 && n.vendor == f.vendorId) {
            n.deviceId = f.deviceId;
          }
          BoardIds(n.children, f.children);
        }
      }
    }
  }

  void Graphics(const sim::Op &op) {
    // Once Access() has run, reads of 0:2.0 no longer change igdPresent_. An absent device reads
    // as 0xFFFF in 16 bits and 0xFFFFFFFF in 32, so the width picks the comparison.
    if (op.offset == 0x00 && op.kind == K::PciRead && !walkStarted_) {
      igdPresent_ = op.width == 2 ? op.value != 0xFFFF : op.value != 0xFFFFFFFF;
      igdRead_ = true;
    }
    // A write to +0x50 counts as the decision only after the last root port was cleared. Bit 1 set
    // gives legacy VGA to the add-in controller.
    if (op.offset == 0x50 && op.kind == K::PciWrite && walkDone_) {
      decided_ = true;
      addInGetsVga_ = (op.value & 2) != 0;
    }
  }

  // Finds or creates the node for an address. It returns -1 when the node is unknown and `create`
  // is false, or when no bridge owns the bus, so callers must test the result. A new node is
  // entered in byAddress_ and linked to its parent or rootPort_ in the same call, which keeps them
  // in step.
  int NodeFor(const sim::Op &op, bool create) {
    // Bus in bits 15:8, device in 7:3, function in 2:0: 2:3.1 gives 0x0200 | 0x18 | 1 = 0x0219.
    const uint32_t key = static_cast<uint32_t>(op.bus) << 8 | op.device << 3 | op.function;
    const auto it = byAddress_.find(key);
    if (it != byAddress_.end()) {
      return it->second;
    }
    if (!create) {
      return -1;
    }
    int parent = -1;
    if (op.bus != 0) {
      const auto owner = busOwner_.find(op.bus);
      if (owner == busOwner_.end()) {
        return -1;  // a bus nobody numbered
      }
      parent = owner->second;
    }
    Node n;
    n.node.bus = op.bus;
    n.node.device = op.device;
    n.node.function = op.function;
    n.node.kind = op.bus == 0 ? BusNode::Kind::RootPort : BusNode::Kind::Endpoint;
    n.parent = parent;
    // The path is also what MarkPath() compares, so it has to name one node alone; device and
    // function are added to the parent's path for that.
    n.node.path = parent < 0 ? DeviceText(op.bus, op.device, op.function)
                             : nodes_[static_cast<size_t>(parent)].node.path + "/" +
                                   std::to_string(op.device) + "." + std::to_string(op.function);
    nodes_.push_back(n);
    const int index = static_cast<int>(nodes_.size() - 1);
    if (parent >= 0) {
      nodes_[static_cast<size_t>(parent)].children.push_back(index);
    } else {
      rootPort_[op.function] = index;
    }
    byAddress_[key] = index;
    return index;
  }

  // Takes in one configuration access of the walk: 0x00 holds the IDs, 0x0A the class, 0x18 to
  // 0x1A the bus numbers. Only a vendor ID read that finds a device may create a node; other
  // accesses to an unknown address change no node.
  void Access(const sim::Op &op) {
    walkStarted_ = true;
    const bool read = op.kind == K::PciRead;
    if (read && op.offset == 0x00) {
      const bool absent = op.width == 2 ? op.value == 0xFFFF : op.value == 0xFFFFFFFF;
      if (absent) {
        if (op.bus == 0) {
          rootPortAbsent_[op.function] = true;
        } else if (op.function == 0) {
          // An absent function 0 is recorded as an empty slot under the bridge that owns the bus.
          // A missing higher function says nothing about the slot and is dropped, and a function 0
          // that already has a node has answered before.
          const auto owner = busOwner_.find(op.bus);
          if (owner != busOwner_.end() && NodeFor(op, false) < 0) {
            nodes_[static_cast<size_t>(owner->second)].absent.insert(op.device);
          }
        }
        return;
      }
      const int n = NodeFor(op, true);
      if (n >= 0) {
        BusNode &node = nodes_[static_cast<size_t>(n)].node;
        node.vendor = static_cast<uint16_t>(op.value);
        if (op.width == 4) {
          // A 32-bit read holds both IDs: 0x5678ABCD gives vendor 0xABCD and device 0x5678.
          node.deviceId = static_cast<int>(op.value >> 16);
        }
      }
      return;
    }
    // This has to be seen before the node lookup below, which returns early for an absent port.
    // Without walkDone_, Graphics() would not take the later write to 0:2.0 as the decision.
    if (!read && op.offset == 0x18 && op.width == 4 && op.value == 0 && op.bus == 0 &&
        op.function == 3) {
      walkDone_ = true;  // the last root port is cleared last, present or not
    }
    const int n = NodeFor(op, false);
    if (n < 0) {
      return;
    }
    BusNode &node = nodes_[static_cast<size_t>(n)].node;
    if (read && op.offset == 0x0A) {
      // The word at 0x0A is base class and subclass: 0x0604 is a PCI-to-PCI bridge, 0x0300 a VGA
      // controller. A root port keeps its own kind even when it reads 0x0604.
      node.classCode = static_cast<int>(op.value & 0xFFFF);
      if (node.classCode == 0x0604 && node.kind == BusNode::Kind::Endpoint) {
        node.kind = BusNode::Kind::Bridge;
      }
      if (node.classCode == 0x0300) {
        node.vga = true;
        // The first VGA controller in trace order is the one the decision is about; later ones are
        // marked but do not replace it.
        if (firstVga_ < 0) {
          firstVga_ = n;
        }
      }
      return;
    }
    if (read && op.offset == 0x19 && op.width == 1) {
      // Reading the secondary bus number also makes this node the bus's owner, so devices below
      // find their parent even if no write of the number was seen. `numbered` stays as it is,
      // since only writes set it.
      node.secondary = static_cast<uint8_t>(op.value);
      busOwner_[node.secondary] = n;
      return;
    }
    if (read) {
      return;
    }
    if (op.offset == 0x18 && op.width == 4) {
      if (op.value == 0) {
        return;  // the clearing after the search
      }
      // 0x00040201 splits into primary 1, secondary 2 and subordinate 4; the top byte is not a bus
      // number and is left out.
      node.numbered = true;
      node.primary = static_cast<uint8_t>(op.value);
      node.secondary = static_cast<uint8_t>(op.value >> 8);
      node.subordinate = static_cast<uint8_t>(op.value >> 16);
      busOwner_[node.secondary] = n;
      return;
    }
    if (op.width != 1) {
      return;
    }
    node.numbered = true;
    if (op.offset == 0x18) {
      node.primary = static_cast<uint8_t>(op.value);
    } else if (op.offset == 0x19) {
      node.secondary = static_cast<uint8_t>(op.value);
      busOwner_[node.secondary] = n;
      highest_ = std::max<unsigned>(highest_, node.secondary);
    } else if (op.offset == 0x1A) {
      node.subordinate = static_cast<uint8_t>(op.value);
    }
  }

  // Copies a node and, by recursion, what lies below it into the nested form the views use.
  // Children keep the order in which the walk found them.
  BusNode Build(int index) {
    Node &n = nodes_[static_cast<size_t>(index)];
    BusNode out = n.node;
    if ((out.kind == BusNode::Kind::Bridge || out.kind == BusNode::Kind::RootPort) &&
        !out.numbered) {
      out.unnumbered = true;
      out.unnumberedWhy = highest_ == 0xFF ? "bus numbers exhausted" : "not numbered by the walk";
    }
    for (const int child : n.children) {
      out.children.push_back(Build(child));
    }
    out.absentDevices.assign(n.absent.begin(), n.absent.end());
    return out;
  }

  // Searches depth first for the node whose path is `target`. Marks are set on the way back up:
  // the target is pushed first and each parent is inserted before it, so `path` runs from the root
  // port to the controller. Branches without the target stay unmarked.
  static bool MarkPath(BusNode &node, const std::string &target, std::vector<std::string> &path) {
    if (node.path == target) {
      node.onVgaPath = true;
      path.push_back(node.path);
      return true;
    }
    for (BusNode &child : node.children) {
      if (MarkPath(child, target, path)) {
        node.onVgaPath = true;
        path.insert(path.begin(), node.path);
        return true;
      }
    }
    return false;
  }

  // Turns the walk's flags into the decision and its sentence. The branches go from the earliest
  // way out to the latest: not run, no integrated graphics, not decided, then the value of bit 1.
  // Each relies on the ones before it having failed, so their order matters.
  void Decide(BusTree &tree) {
    VgaDecision &v = tree.vga;
    v.walked = walkStarted_ || igdRead_;
    v.igdPresent = igdPresent_;
    v.addInFound = firstVga_ >= 0;
    v.decided = decided_;
    v.addInGetsVga = addInGetsVga_;
    std::string controller;
    if (firstVga_ >= 0) {
      controller = nodes_[static_cast<size_t>(firstVga_)].node.path;
    }
    // The controller decided only when the module made the decision.
    if (firstVga_ >= 0 && decided_) {
      for (BusNode &port : tree.rootPorts) {
        if (MarkPath(port, controller, v.path)) {
          break;
        }
      }
    }
    const sim::PlatformConfigFields fields = board_ != nullptr && board_->platformConfig
                                                 ? *board_->platformConfig
                                                 : sim::PlatformConfigFields{};
    if (!v.walked) {
      v.text = "the legacy-VGA step did not run";
    } else if (!igdPresent_) {
      v.text = "no decision: the integrated graphics 0:2.0 is absent";
    } else if (!decided_) {
      v.text =
          "no decision: the graphics decode is not managed" +
          ConfigField(board_, configMissing_, "ManageIgdVgaDecode", fields.ManageIgdVgaDecode) +
          "; 0:2.0 +0x50 bit 1 stays set";
    } else if (addInGetsVga_) {
      v.text =
          "legacy VGA goes to the add-in controller " + controller + " (0:2.0 +0x50 bit 1 = 1)";
    } else if (v.addInFound) {
      v.text = "legacy VGA stays with the integrated graphics: the add-in controller " +
               controller + " is not preferred" +
               ConfigField(board_, configMissing_, "PreferAddInVga", fields.PreferAddInVga) +
               " (0:2.0 +0x50 bit 1 = 0)";
    } else {
      v.text =
          "legacy VGA stays with the integrated graphics: no add-in VGA controller found "
          "(0:2.0 +0x50 bit 1 = 0)";
    }
  }

  const sim::Board *board_;
  bool configMissing_;
  std::vector<Node> nodes_;
  std::map<uint32_t, int> byAddress_;
  // From a secondary bus number to the index of the node above that bus; a number given out again
  // belongs to its latest owner.
  std::map<uint8_t, int> busOwner_;
  int rootPort_[4] = {-1, -1, -1, -1};
  bool rootPortAbsent_[4] = {};
  int firstVga_ = -1;
  unsigned highest_ = 0;
  // walkStarted_ ends the presence reads of 0:2.0 and walkDone_ opens the decision writes; between
  // the two, accesses to 0:2.0 are not used.
  bool walkStarted_ = false, walkDone_ = false;
  bool igdRead_ = false, igdPresent_ = false;
  bool decided_ = false, addInGetsVga_ = false;
};

// ---- Registers ----

std::string ChangedBits(bool hadBefore, uint64_t before, uint64_t after) {
  if (!hadBefore) {
    return "";
  }
  // Going from 0b0110 to 0b0011, after & ~before leaves bit 0 as set, and before & ~after leaves
  // bit 2 as cleared.
  const std::string set = BitRuns(after & ~before);
  const std::string cleared = BitRuns(before & ~after);
  // If BitRuns gives no text for a mask that is not 0, the whole note is dropped: naming the other
  // half alone would hide part of the change.
  if ((after & ~before) != 0 && set.empty()) {
    return "";
  }
  if ((before & ~after) != 0 && cleared.empty()) {
    return "";
  }
  std::string text;
  if (!set.empty()) {
    text = set + " set";
  }
  if (!cleared.empty()) {
    text += (text.empty() ? "" : "; ") + cleared + " cleared";
  }
  return text;
}

// The size test comes first, because the subtraction would wrap round for a string shorter than
// the suffix.
bool EndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---- The bus tree as the views draw it ----

namespace {

// Chains of at least this many like levels fold.
constexpr size_t FoldChainsOf = 8;

// Whether `b` is one more level like `a`: a bridge that is the one function
// on its bus, above one function, and looks the same.
bool LikeLevel(const BusNode &a, const BusNode &b) {
  // Bus numbers are not compared, since they differ from level to level; Item() prints them as a
  // range in the fold's text.
  return a.kind == BusNode::Kind::Bridge && b.kind == a.kind && a.children.size() == 1 &&
         b.children.size() == 1 && b.device == a.device && b.function == a.function &&
         b.classCode == a.classCode && b.vendor == a.vendor && b.deviceId == a.deviceId &&
         b.numbered == a.numbered && b.unnumbered == a.unnumbered && b.onVgaPath == a.onVgaPath &&
         !a.vga && b.absentDevices == a.absentDevices;
}

// Collects the chain of like levels that starts at `n`. A chain shorter than FoldChainsOf is drawn
// level by level; a longer one becomes two levels, a fold line, two levels and what is below the
// last. The items point to the BusNodes, so the tree has to outlive them.
TreeItem Item(const BusNode &n) {
  std::vector<const BusNode *> chain{&n};
  // The first test makes sure that the last level has exactly one child before children[0] is
  // read. Levels are compared with `n`, not with their neighbour, so the whole chain looks like
  // its top.
  while (LikeLevel(n, *chain.back()) && LikeLevel(n, chain.back()->children[0])) {
    chain.push_back(&chain.back()->children[0]);
  }
  auto plain = [](const BusNode &node) {
    TreeItem item;
    item.node = &node;
    item.slots = true;
    return item;
  };
  const size_t k = chain.size();
  if (k < FoldChainsOf) {
    TreeItem item = plain(n);
    for (const BusNode &child : n.children) {
      item.children.push_back(Item(child));
    }
    return item;
  }
  // The first two levels, the fold, the last two and what is below them.
  TreeItem last = plain(*chain[k - 1]);
  for (const BusNode &child : chain[k - 1]->children) {
    last.children.push_back(Item(child));
  }
  TreeItem beforeLast = plain(*chain[k - 2]);
  beforeLast.children.push_back(std::move(last));
  TreeItem fold;
  // Ten like levels fold 6, chain[2] to chain[7], between the two shown at each end. k is at least
  // 8 here, so the subtractions cannot wrap.
  fold.folded = k - 4;
  const BusNode &first = *chain[2], &end = *chain[k - 3];
  std::string ids = BusNodeIds(first);
  fold.fold = "\u22ee " + Counted(fold.folded, "more level") + " alike, on buses " +
              std::to_string(first.bus) + "-" + std::to_string(end.bus) + ": " +
              BusNodeName(first) + (ids.empty() ? "" : " " + ids);
  if (first.numbered) {
    fold.fold += " [" + BusNodeBuses(first) + " \u2026 " + BusNodeBuses(end) + "]";
  }
  if (!first.absentDevices.empty()) {
    fold.fold += ", each with " + Counted(first.absentDevices.size(), "empty slot") + " (device " +
                 Ranges(first.absentDevices) + ")";
  }
  fold.children.push_back(std::move(beforeLast));
  TreeItem second = plain(*chain[1]);
  second.children.push_back(std::move(fold));
  TreeItem top = plain(n);
  top.children.push_back(std::move(second));
  return top;
}

}  // namespace

std::vector<TreeItem> TreeItems(const BusTree &tree) {
  std::vector<TreeItem> items;
  for (const BusNode &port : tree.rootPorts) {
    items.push_back(Item(port));
  }
  return items;
}

std::string BusNodeName(const BusNode &n) {
  if (n.kind == BusNode::Kind::RootPort) {
    return DeviceText(n.bus, n.device, n.function) + " root port " + std::to_string(n.function);
  }
  return std::to_string(n.device) + "." + std::to_string(n.function) + " " + ClassName(n.classCode);
}

std::string BusNodeIds(const BusNode &n) {
  if (n.vendor == 0) {
    return "";
  }
  char text[16];
  if (n.deviceId < 0) {
    std::snprintf(text, sizeof text, "%04X:????", n.vendor);
  } else {
    std::snprintf(text, sizeof text, "%04X:%04X", n.vendor, static_cast<unsigned>(n.deviceId));
  }
  return text;
}

// Secondary 2 with subordinate 4 gives "bus 2-4", and equal numbers just "bus 2". The primary is
// added only when it differs from the bus the node sits on.
std::string BusNodeBuses(const BusNode &n) {
  if (!n.numbered) {
    return "";
  }
  std::string text = "bus " + std::to_string(n.secondary);
  if (n.subordinate != n.secondary) {
    text += "-" + std::to_string(n.subordinate);
  }
  if (n.primary != n.bus) {
    text += ", primary " + std::to_string(n.primary);
  }
  return text;
}

// Takes the last part of each path and joins them with arrows. Runs are shortened from the same
// length as the tree's chains, but here only the device and function text has to be equal.
std::string VgaPathText(const VgaDecision &vga) {
  std::vector<std::string> levels;
  for (const std::string &p : vga.path) {
    const size_t slash = p.rfind('/');
    levels.push_back(slash == std::string::npos ? p : p.substr(slash + 1));
  }
  std::string text;
  auto add = [&text](const std::string &piece) {
    text += (text.empty() ? "" : " \u2192 ") + piece;
  };
  for (size_t i = 0; i < levels.size();) {
    size_t j = i;
    while (j < levels.size() && levels[j] == levels[i]) {
      ++j;
    }
    if (j - i >= FoldChainsOf) {
      add(levels[i]);
      add(levels[i]);
      // A run of 10 prints two levels, "6 more" and two levels again.
      add("\u2026 " + std::to_string(j - i - 4) + " more " + levels[i] + " \u2026");
      add(levels[i]);
      add(levels[i]);
    } else {
      for (size_t x = i; x < j; ++x) {
        add(levels[x]);
      }
    }
    i = j;
  }
  return text;
}

// Decides whether an operation changed something; BuildBootModel combines the answers of a step
// into StepContext::acts. Of the PEI calls only a successful CreateHob or InstallPpi counts. A new
// operation kind falls into the default and counts as no change until it gets a case here.
bool Acts(const sim::Op &op, const sim::Trace &trace) {
  switch (op.kind) {
    case K::SidebandWrite:
    case K::SidebandWriteLegacy:
    case K::PciWrite:
    case K::LegacyPciWrite:
    case K::MmioWrite:
    case K::MsrWrite:
      return true;
    case K::IoWrite:
      return op.address != 0xCF8;  // the ACPI base read puts 0xCF8 back
    case K::PeiCall: {
      const sim::Access &a = trace[op.first];
      return (a.service == sim::Service::CreateHob || a.service == sim::Service::InstallPpi) &&
             !(a.status & 0x80000000u);
    }
    default:
      return false;
  }
}

// Puts a register's value into words, chosen by the label's id, so the ids here must match the
// labels' spelling exactly. Single registers are tested before the general PCI offsets at the end.
// An id without a rule gives an empty text, and ChangedRegisters() then shows the changed bits
// alone.
std::string RegisterNote(const RegisterLabel &label, uint64_t v) {
  const std::string &id = label.id;
  auto bit = [v](int n) { return std::to_string((v >> n) & 1); };
  if (id == "sb:0x04:0x104") {
    // The low 4 bits are the level and are masked out of the comparison: 0x000D5103 reads as
    // profile 8, level 3.
    if ((v & ~0xFull) == 0x000D5100) {
      return "profile 8, level " + std::to_string(v & 0xF);
    }
    if (v == 0x000D8000) {
      return "profile 1";
    }
    if (v == 0x00090000) {
      return "profile 3";
    }
    return v == 0 ? "no profile" : "";
  }
  if (id == "sb:0x14:0x08") {
    return "selector " + std::to_string((v >> 2) & 7);
  }
  if (id == "sb:0x14:0x54") {
    return "bits 5:0 = " + Hex(v & 0x3F, 2);
  }
  if (id == "sb:0x04:0x05") {
    return "request bits 1:0 = " + std::to_string(v & 3) + ", ack bit 8 = " + bit(8);
  }
  if (id == "sb:0x04:0x39") {
    return "bit 26 = " + bit(26) + ", bits 25:24 = " + std::to_string((v >> 24) & 3);
  }
  if (id == "sb:0x03:0x27") {
    // The low 12 bits are not part of the address: 0xFE000001 gives a window at 0xFE000000,
    // enabled.
    return "window at " + Hex(v & ~0xFFFull, 8) + ((v & 1) ? ", enabled" : ", disabled");
  }
  if (id == "sb:0x04:0x36") {
    return "bits 1:0 = " + std::to_string(v & 3);
  }
  if (id == "pci:0:2.0+0x50") {
    return (v & 2) ? "bit 1 = 1: legacy VGA left to an add-in controller"
                   : "bit 1 = 0: the integrated graphics decodes legacy VGA";
  }
  if (id == "pci:0:0.0+0x10C") {
    return "bit 18 = " + bit(18);
  }
  if (id == "pmc:0xEC") {
    return "bit 31 = " + bit(31) + ", bit 15 = " + bit(15);
  }
  if (id == "cmos2:0x54") {
    return "bit 1 = " + bit(1) + " (initialized), bit 0 = " + bit(0);
  }
  if (id == "msr:0x610") {
    char buf[160];
    // Bits 14:0 hold limit 1, bit 15 its enable and 23:17 its window. Limit 2 has the same layout
    // 32 bits higher, at 46:32, 47 and 55:49, and bit 63 is the lock.
    std::snprintf(
        buf, sizeof buf, "limit 1 0x%03llX%s window 0x%02llX, limit 2 0x%03llX%s window 0x%02llX%s",
        static_cast<unsigned long long>(v & 0x7FFF), (v >> 15 & 1) ? " enabled," : ",",
        static_cast<unsigned long long>(v >> 17 & 0x7F),
        static_cast<unsigned long long>(v >> 32 & 0x7FFF), (v >> 47 & 1) ? " enabled," : ",",
        static_cast<unsigned long long>(v >> 49 & 0x7F), (v >> 63) ? ", locked" : "");
    return buf;
  }
  // Registers behind a BAR also have ids that start with "pci:", but their offsets are not
  // configuration offsets: +0x04 there is not the command register.
  if (id.rfind("pci:", 0) == 0 && id.find("/bar0") == std::string::npos) {
    if (EndsWith(id, "+0x04")) {
      std::string text;
      if (v & 2) {
        text = "memory decoding";
      }
      if (v & 4) {
        text += (text.empty() ? "" : ", ") + std::string("bus mastering");
      }
      return text;
    }
    if (EndsWith(id, "+0x10") || EndsWith(id, "+0x14")) {
      return "range at " + Hex(v & ~0xFull, 8);
    }
    if (EndsWith(id, "+0x2C")) {
      return "subsystem vendor " + Hex(v & 0xFFFF, 4) + ", subsystem " + Hex(v >> 16 & 0xFFFF, 4);
    }
    if (EndsWith(id, "+0x18")) {
      return "primary " + std::to_string(v & 0xFF) + ", secondary " +
             std::to_string(v >> 8 & 0xFF) + ", subordinate " + std::to_string(v >> 16 & 0xFF);
    }
  }
  if (id == "sb:0x04:0x148") {
    return "subsystem vendor " + Hex(v & 0xFFFF, 4) + ", subsystem " + Hex(v >> 16 & 0xFFFF, 4);
  }
  return "";
}

// Compares the state before and after, notes each difference, sorts by unit and then groups. A
// register with its old value drops out; one without an earlier value is kept, with hadBefore
// false and `before` 0. Groups follow the order of their first change after the sort.
std::vector<RegisterGroup> ChangedRegisters(const sim::FinalState &state) {
  std::vector<RegisterGroup> groups;
  std::map<std::string, size_t> groupOf;
  std::vector<RegisterChange> changes;
  for (const auto &[key, after] : state.after) {
    if (sim::IsSidebandTransport(key)) {
      continue;
    }
    const auto it = state.before.find(key);
    if (it != state.before.end() && it->second == after) {
      continue;
    }
    RegisterChange c;
    c.key = key;
    c.label = LabelOfKey(key);
    c.hadBefore = it != state.before.end();
    c.before = c.hadBefore ? it->second : 0;
    c.after = after;
    const std::string fields = RegisterNote(c.label, after);
    const std::string bits = ChangedBits(c.hadBefore, c.before, after);
    c.note = fields.empty() ? bits : bits.empty() ? fields : fields + "; " + bits;
    changes.push_back(std::move(c));
  }
  // The stable sort keeps changes of equal order in the sequence state.after gave them.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const RegisterChange &a, const RegisterChange &b) {
                     return UnitOrder(a.label.id) < UnitOrder(b.label.id);
                   });
  for (RegisterChange &c : changes) {
    const std::string unit = c.label.unit.empty() ? "other" : c.label.unit;
    const auto found = groupOf.find(unit);
    if (found == groupOf.end()) {
      groupOf[unit] = groups.size();
      groups.push_back({unit, {}});
    }
    // groupOf holds indices because `groups` may move as it grows. It is looked up again since
    // `found` is still end() for a group just added.
    groups[groupOf[unit]].changes.push_back(std::move(c));
  }
  return groups;
}

// Builds the model in passes that depend on each other: decode, cut into steps, charge the waits,
// explain each step, put in the steps that did not run, then the bus tree and the registers.
// `board` may be null; the texts then leave out what only the board can tell.
BootModel BuildBootModel(const sim::BootResult &result, const sim::Board *board,
                         const AccessCosts &costs) {
  BootModel model;
  model.ops = sim::Decode(result.trace);
  const std::vector<sim::Op> &ops = model.ops;
  const std::vector<TimerWait> waits = FindTimerWaits(ops);
  const std::vector<bool> polls = FindPolls(ops);

  bool configMissing = false;
  // The first LocatePpi for the configuration GUID decides. If there is none, configMissing stays
  // false and ConfigField() goes on to the board's value.
  for (const sim::Access &a : result.trace) {
    if (a.kind == sim::Kind::PeiCall && a.service == sim::Service::LocatePpi &&
        a.guid == sim::PlatformConfigPpiGuid) {
      // Not found, or found with no interface: either way no record.
      configMissing = (a.status & 0x80000000u) != 0 || a.result == 0;
      break;
    }
  }

  // Entered steps, in trace order.
  std::vector<StepSummary> entered;
  std::vector<size_t> stepOfOp(ops.size(), 0);
  StepSummary pending;
  pending.name = "(entry)";
  pending.entered = true;
  bool marked = false;  // `pending` began at a step marker
  for (size_t i = 0; i < ops.size(); ++i) {
    const sim::Op &op = ops[i];
    if (op.kind == K::StepEnter) {
      // A step that began at a marker is kept even if it did nothing, while the opening "(entry)"
      // part is kept only if it holds operations.
      if (marked || pending.operations != 0) {
        entered.push_back(pending);
      }
      marked = true;
      pending = StepSummary{};
      pending.step = op.address;
      pending.name = sim::StepName(op.address);
      pending.entered = true;
      pending.firstEntry = op.first;
      // The range starts after the marker and is empty until an operation follows. endOp moves
      // with each one, so the range from firstOp to before endOp holds no marker.
      pending.firstOp = i + 1;
      pending.endOp = i + 1;
      pending.endEntry = op.first + op.count;
      // entered.size() is the index `pending` gets once it is pushed, so it has to be taken after
      // the step before was pushed.
      stepOfOp[i] = entered.size();
      continue;
    }
    stepOfOp[i] = entered.size();
    ++pending.operations;
    pending.endOp = i + 1;
    pending.endEntry = op.first + op.count;
    if (polls[i]) {
      pending.time.pollUs += OpCost(op, costs);
      ++pending.time.polls;
    } else {
      pending.time.accessUs += OpCost(op, costs);
    }
  }
  if (marked || pending.operations != 0) {
    entered.push_back(pending);
  }
  for (const TimerWait &w : waits) {
    // A wait is charged whole to the step that holds its first operation. The last step must be in
    // `entered` by now, or its index would be past the end.
    StepTime &t = entered[stepOfOp[w.firstOp]].time;
    t.waitTicks += w.ticks;
    t.waitUs += WaitMicros(w, costs);
    ++t.waits;
  }

  for (StepSummary &s : entered) {
    StepContext c{result, board, ops, s, configMissing};
    for (size_t i = s.firstOp; i < s.endOp; ++i) {
      c.acts |= Acts(ops[i], result.trace);
    }
    Explain(c, s);
    model.total.Add(s.time);
    model.operations += s.operations;
  }

  // Steps the module never started, where the module would have run them.
  uint32_t lastEntered = 0;
  std::set<uint32_t> seen;
  for (const StepSummary &s : entered) {
    seen.insert(s.step);
    // This is the highest step id entered, not the latest in the trace, because it is compared
    // with ids below.
    lastEntered = std::max(lastEntered, s.step);
  }
  std::string reservation;
  // The reason is copied now because the summaries in `entered` are moved out further down.
  for (const StepSummary &s : entered) {
    if (s.step == static_cast<uint32_t>(sim::Step::ReserveS3Smram)) {
      reservation = s.skipped;
    }
  }
  std::vector<StepSummary> missing;
  for (uint32_t id = 1; id < static_cast<uint32_t>(sim::Step::Count); ++id) {
    if (seen.count(id)) {
      continue;
    }
    StepSummary s;
    s.step = id;
    s.name = sim::StepName(id);
    // An empty range at the end of the trace keeps loops over the step valid while they find
    // nothing.
    s.firstEntry = s.endEntry = result.trace.size();
    s.firstOp = s.endOp = ops.size();
    // The first reason that fits is used. In a stopped boot only a step with an id above
    // lastEntered is called not reached; one with a lower id was already passed and gets one of
    // the later reasons.
    if (result.outcome == sim::Outcome::NotDispatched) {
      s.skipped = "not reached: the foundation did not dispatch the module";
    } else if (result.outcome != sim::Outcome::Returned && id > lastEntered) {
      s.skipped =
          std::string("not reached: the boot stopped (") + OutcomeName(result.outcome) + ")";
    } else if (id == static_cast<uint32_t>(sim::Step::PublishS3SmramDescriptor)) {
      s.skipped = "ReserveS3Smram did not succeed" +
                  (reservation.empty() ? std::string() : ": " + reservation);
    } else if (seen.size() == seen.count(0) && !ops.empty()) {  // only what came before any marker
      s.skipped = "not told: the trace has no step markers (an image booted without its map)";
    } else {
      s.skipped = "not called";
    }
    missing.push_back(std::move(s));
  }
  for (StepSummary &s : entered) {
    // Missing steps go before the first entered step with a higher id: with 1, 2 and 5 entered and
    // 3, 4 and 6 missing, 3 and 4 are put before 5, and 6 is left for the loop below. erase()
    // returns the next iterator, so only the other branch advances.
    for (auto it = missing.begin(); it != missing.end();) {
      if (s.step != 0 && it->step < s.step) {
        model.steps.push_back(std::move(*it));
        it = missing.erase(it);
      } else {
        ++it;
      }
    }
    model.steps.push_back(std::move(s));
  }
  for (StepSummary &s : missing) {
    model.steps.push_back(std::move(s));
  }
  // This has to use model.steps and come after the merge, since the summaries in `entered` have
  // been moved from.
  model.gaveUp = WaitsThatGaveUp(result, ops, model.steps, costs);

  // The walk is the legacy-VGA step's.
  TreeBuilder tree(board, configMissing);
  for (const StepSummary &s : model.steps) {
    if (s.step == static_cast<uint32_t>(sim::Step::RouteLegacyVga) && s.entered) {
      tree.Walk(ops, s.firstOp, s.endOp);
    }
  }
  model.bus = tree.Finish();
  for (StepSummary &s : model.steps) {
    if (s.step == static_cast<uint32_t>(sim::Step::RouteLegacyVga) && s.entered) {
      // The note can be set only now, because its text comes from the finished tree.
      s.note = model.bus.vga.text;
    }
  }

  model.registers = ChangedRegisters(result.state);
  for (const RegisterGroup &g : model.registers) {
    model.changedRegisters += g.changes.size();
  }
  model.smram = BuildSmramMap(result.state.hobList, sim::HobListAddress);
  return model;
}

}  // namespace views
