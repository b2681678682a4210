// Package power limit of revision ordinal 16 and above: the fixed upper part
// merged with bits 11:0 of what MSR 0x610 holds, or 0xBC when those are 0.
#include "base/Attributes.h"
#include "platform/HwAccess.h"
#include "platform/Revision.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint32_t MergedOrdinal = OrdinalBand2;
constexpr uint64_t PowerLimitUpper = 0x001481D500388000ull;
constexpr uint64_t PowerLimitLowMask = 0xFFF;
constexpr uint64_t PowerLimitLowDefault = 0xBC;

constexpr uint64_t MergedPowerLimit(uint64_t current) {
  const uint64_t low = current & PowerLimitLowMask;
  return PowerLimitUpper + (low == 0 ? PowerLimitLowDefault : low);
}

static_assert(MergedPowerLimit(0) == 0x001481D5003880BCull, "default low part");
static_assert(MergedPowerLimit(0xFFFFFFFFFFFFFFFFull) == 0x001481D500388FFFull,
              "only bits 11:0 are kept");

}  // namespace

SIP_STEP void SetPackagePowerLimit() {
  if (RevisionOrdinal() < MergedOrdinal) {
    return;
  }
  WriteMsr(PackagePowerLimitMsr, MergedPowerLimit(ReadMsr(PackagePowerLimitMsr)));
}

}  // namespace sip
