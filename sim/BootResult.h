// What a boot produces, whichever engine ran it: the outcome, the trace and
// the final state of the platform and foundation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Foundation.h"
#include "sim/Layout.h"
#include "sim/Platform.h"
#include "sim/Trace.h"

namespace sim {

struct FinalState {
  uint32_t status = 0;  // returned by _ModuleEntryPoint, as 32 bits
  std::vector<InstalledPpi> ppis;
  std::vector<uint8_t> hobList;
  uint32_t hobListAddress = HobListAddress;  // guest address of its first byte, not compared
  uint8_t cmos54 = 0;
  uint64_t msr610 = 0;
  bool interruptsEnabled = false;
  RegisterSnapshot before;
  RegisterSnapshot after;
  bool operator==(const FinalState &o) const;
  bool operator!=(const FinalState &o) const { return !(*this == o); }
};

// NotDispatched: a foundation that ended its dispatch without calling the
// module (its dependency was never met).
enum class Outcome : uint8_t { Returned, Hang, Fault, AccessLimit, NotDispatched };

struct BootResult {
  Outcome outcome = Outcome::Returned;
  std::string error;  // for Hang/Fault: what and where
  Trace trace;
  FinalState state;
  // Image engine only.
  uint64_t instructions = 0;
  uint32_t peakStack = 0;
};

// Collects the final state from the models after a boot (`before` is moved in).
FinalState CollectFinalState(uint32_t status, const Platform &platform,
                             const Foundation &foundation, RegisterSnapshot before);
// The same, for a foundation that is not the simulated one: its PPIs and HOB
// list as read from it.
FinalState CollectFinalState(uint32_t status, const Platform &platform,
                             std::vector<InstalledPpi> ppis, std::vector<uint8_t> hobList,
                             RegisterSnapshot before);

}  // namespace sim
