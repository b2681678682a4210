// What a boot produces, whichever engine ran it: the outcome, the trace and
// the final state of the platform and foundation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Foundation.h"
#include "sim/Layout.h"
#include "sim/Platform.h"
#include "sim/Trace.h"

namespace sim {

struct FinalState {
  // What _ModuleEntryPoint returned, as 32 bits; none when it did not return
  // (a boot stopped, hung or faulted in the module, or never dispatched it).
  std::optional<uint32_t> status;
  std::vector<InstalledPpi> ppis;
  std::vector<uint8_t> hobList;
  uint32_t hobListAddress = HobListAddress;  // guest address of its first byte, not compared
  uint8_t cmos54 = 0;
  uint64_t msr610 = 0;
  bool interruptsEnabled = false;
  RegisterSnapshot before;
  RegisterSnapshot after;
  // Bit i: the module wrote register i of `after` (in its name order), so a
  // register written with the value it held tells from one never written.
  // Not saved with a boot and not part of ==: a saved boot has none.
  std::vector<uint64_t> written;
  bool wrote(size_t i) const {
    return i / 64 < written.size() && ((written[i / 64] >> (i % 64)) & 1);
  }
  bool operator==(const FinalState &o) const;
  bool operator!=(const FinalState &o) const { return !(*this == o); }
};

// NotDispatched: a foundation that ended its dispatch without calling the
// module (its dependency was never met). Detached: a debugger attached to the
// image engine left (detached, killed the boot or lost its connection) before
// the boot ended; the boot ends where it was.
enum class Outcome : uint8_t { Returned, Hang, Fault, AccessLimit, NotDispatched, Detached };

// What the entry point was called with besides the services pointer: the
// FileHandle. On the simulated foundation it is the board's file_handle; the
// real PEI core hands the module its own handle of the module's file (an
// address in the boot volume), which no board input reaches.
struct EntryCall {
  enum class From : uint8_t {
    Board,       // the board's file_handle
    Foundation,  // the foundation's own handle
    Unknown,     // not recorded (a boot saved before it was)
    NotCalled,   // the module was never dispatched
  };
  From from = From::Board;
  uint32_t fileHandle = 0;
};

struct BootResult {
  Outcome outcome = Outcome::Returned;
  std::string error;  // for Hang/Fault: what and where
  EntryCall entry;
  // False for a boot saved before the trace recorded what each service call
  // handed the module (Access::data, the descriptor and interface LocatePpi
  // handed back): comparisons then leave those out.
  bool handedRecorded = true;
  Trace trace;
  FinalState state;
  // Image engine only.
  uint64_t instructions = 0;
  uint32_t peakStack = 0;
};

// Collects the final state from the models after a boot (`before` is moved in).
FinalState CollectFinalState(std::optional<uint32_t> status, const Platform &platform,
                             const Foundation &foundation, RegisterSnapshot before);
// The same, for a foundation that is not the simulated one: its PPIs and HOB
// list as read from it.
FinalState CollectFinalState(std::optional<uint32_t> status, const Platform &platform,
                             std::vector<InstalledPpi> ppis, std::vector<uint8_t> hobList,
                             RegisterSnapshot before);

// What counts as a flag of a boot, for the exit code and the sweep's
// outcomes: a flagged access, a forbidden service, a hang, a fault, the
// access limit, or the module left undispatched.
bool BootFlagged(const BootResult &result);

}  // namespace sim
