// Request bits 1:0 of power-unit register 0x05 and wait for the power unit
// to acknowledge in bit 8. The wait counts whole reads, no timer, so a
// power unit that answers sees the same accesses as an unbounded wait; one
// that never answers costs PunitAckPollLimit reads and the boot goes on.
#include "base/Attributes.h"
#include "platform/Sideband.h"
#include "platform/SidebandRegisters.h"
#include "silicon/Steps.h"

namespace sip {

SIP_STEP void WaitPunitAcknowledge() {
  PunitModify(PunitAckRegister, 0, PunitAckRequest);
  for (uint32_t poll = 0; poll < PunitAckPollLimit; ++poll) {
    if ((PunitRead(PunitAckRegister) & PunitAckBit) != 0) {
      return;
    }
  }
}

}  // namespace sip
