// Trace entries, step names and trace comparison.
#include "Trace.h"

#include <algorithm>

namespace sim {

namespace {

// Names indexed by step id; index 0 is no step.
constexpr const char *StepNames[] = {
    "",
    "ConfigureGpioPads",
    "SiliconInitMain",
    "EnableConfigWindow",
    "ProgramSidebandDefaults",
    "ApplyPunitRevisionSettings",
    "SetPunit165Bit0",
    "ApplyPunitProfile",
    "ApplyPunitDefaults",
    "ApplyPunitTables",
    "EnableSerialIoControllers",
    "ApplyClockStrapSetting",
    "ApplyRevisionVariantBits",
    "WaitPunitAcknowledge",
    "SetPackagePowerLimit",
    "CreateInitMarkerHob",
    "ReserveS3Smram",
    "PublishS3SmramDescriptor",
    "RunPmcCommand",
    "ApplyPort1BSetting",
    "RouteLegacyVga",
    "ProgramSubsystemIds",
    "SetCmosInitFlag",
    "InstallSiliconInitDonePpi",
};
static_assert(sizeof(StepNames) / sizeof(StepNames[0]) == static_cast<size_t>(Step::Count),
              "one name per step");

}  // namespace

bool Access::operator==(const Access &other) const {
  return kind == other.kind && width == other.width && flags == other.flags &&
         service == other.service && address == other.address && value == other.value &&
         status == other.status && arg0 == other.arg0 && arg1 == other.arg1 &&
         result == other.result && guid == other.guid && text == other.text;
}

const char *StepName(uint32_t id) {
  if (id == 0 || id >= static_cast<uint32_t>(Step::Count)) {
    return "?";
  }
  return StepNames[id];
}

uint32_t StepIdForName(const std::string &functionName) {
  for (uint32_t id = 1; id < static_cast<uint32_t>(Step::Count); ++id) {
    if (functionName == StepNames[id]) {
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
  if (a.size() != b.size()) {
    return static_cast<long>(common);
  }
  return -1;
}

}  // namespace sim
