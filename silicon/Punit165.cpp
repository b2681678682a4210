// The power unit must see bit 0 of register 0x165 before the profile is
// applied. This access also clears the second sideband extension register.
#include "base/Attributes.h"
#include "platform/Sideband.h"
#include "silicon/Steps.h"

namespace sip {

SIP_STEP void SetPunit165Bit0() {
  SidebandModify(SidebandPortPunit, 0x165, 0, 0x00000001, true);
}

}  // namespace sip
