// Trace entries, step names and trace comparison.
#include "sim/Trace.h"

#include <algorithm>

namespace sim {

// Compares traces entry by entry and maps step ids to names and back. Equality covers every field
// of Access, so a field added there must be added here too, or FirstDifference will not notice it.
bool Access::operator==(const Access &other) const {
  return kind == other.kind && width == other.width && flags == other.flags &&
         service == other.service && address == other.address && value == other.value &&
         status == other.status && arg0 == other.arg0 && arg1 == other.arg1 &&
         result == other.result && guid == other.guid && text == other.text && data == other.data;
}

const char *StepName(uint32_t id) {
  // Ids start at 1 and the name table at 0, hence the id - 1 below; 0, or Count and above, would
  // index outside it.
  if (id == 0 || id >= static_cast<uint32_t>(Step::Count)) {
    return "?";
  }
  return sip::StepNames[id - 1];
}

uint32_t StepIdForName(const std::string &functionName) {
  for (uint32_t id = 1; id < static_cast<uint32_t>(Step::Count); ++id) {
    if (functionName == sip::StepNames[id - 1]) {
      return id;
    }
  }
  return 0;
}

long FirstDifference(const Trace &a, const Trace &b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) {
      return static_cast<long>(i);
    }
  }
  // When the common entries are equal, the traces differ where the shorter one ends: sizes 3 and 2
  // give 2.
  if (a.size() != b.size()) {
    return static_cast<long>(common);
  }
  return -1;
}

}  // namespace sim
