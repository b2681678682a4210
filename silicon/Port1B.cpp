// Port 0x1B register 0x04 on revision ordinal 8 and above: bits 3:0 cleared,
// bits 15, 13, 11 and 9 set, with the second extension register cleared.
#include "base/Attributes.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "platform/SidebandRegisters.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint32_t Port1BOrdinal = OrdinalBand1;
constexpr uint32_t Port1BClear = 0x0000000F;
constexpr uint32_t Port1BSet = 0x0000AA00;

static_assert((Port1BClear & Port1BSet) == 0, "the masks do not overlap");

}  // namespace

SIP_STEP void ApplyPort1BSetting() {
  if (RevisionOrdinal() < Port1BOrdinal) {
    return;
  }
  SidebandModify(SidebandPort1B, Port1BRegister, Port1BClear, Port1BSet, true);
}

}  // namespace sip
