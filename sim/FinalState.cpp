// The state a boot leaves behind, gathered the same way for both engines.
#include <stdexcept>
#include <utility>

#include "sim/BootResult.h"

namespace sim {

namespace {

// Gathers what a boot leaves behind into a FinalState, compares two such states and tells whether
// a boot needs attention. One CollectFinalState takes the PPIs and HOB list from a Foundation and
// hands them to the other, which snapshots the platform and looks up single registers through
// Named. A missing register throws, so a renamed key cannot pass as a zero value.
uint64_t Named(const RegisterSnapshot &snapshot, const char *key) {
  const auto it = snapshot.find(key);
  if (it == snapshot.end()) {
    throw std::logic_error(std::string("platform snapshot has no register \"") + key + "\"");
  }
  return it->second;
}

}  // namespace

FinalState CollectFinalState(std::optional<uint32_t> status, const Platform &platform,
                             const Foundation &foundation, RegisterSnapshot before) {
  return CollectFinalState(status, platform, foundation.installedPpis(), foundation.hobListBytes(),
                           std::move(before));
}

FinalState CollectFinalState(std::optional<uint32_t> status, const Platform &platform,
                             std::vector<InstalledPpi> ppis, std::vector<uint8_t> hobList,
                             RegisterSnapshot before) {
  FinalState s;
  s.status = status;
  s.ppis = std::move(ppis);
  s.hobList = std::move(hobList);
  s.before = std::move(before);
  // Must come before the lookups below, which read `after`; the same call fills `written`.
  s.after = platform.snapshot(&s.written);
  s.cmos54 = static_cast<uint8_t>(Named(s.after, "cmos2 54"));
  s.msr610 = Named(s.after, "msr 00000610");
  s.interruptsEnabled = Named(s.after, "cpu IF") != 0;
  return s;
}

// The HOB lists compare byte for byte here, without the allowances HobListDifference makes, and
// `written` takes no part.
bool FinalState::operator==(const FinalState &o) const {
  return status == o.status && ppis == o.ppis && hobList == o.hobList && cmos54 == o.cmos54 &&
         msr610 == o.msr610 && interruptsEnabled == o.interruptsEnabled && before == o.before &&
         after == o.after;
}

bool BootFlagged(const BootResult &result) {
  if (result.outcome != Outcome::Returned) {
    return true;
  }
  for (const Access &a : result.trace) {
    // FlagFault is not in the mask, so a failure the board injects does not by itself flag a boot
    // that returned.
    if (a.flags & (FlagUnclaimed | FlagWindowClosed | FlagForbidden)) {
      return true;
    }
  }
  return false;
}

}  // namespace sim
