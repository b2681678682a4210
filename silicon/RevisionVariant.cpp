// Bits 1 and 2 of power-unit register 0x166 on the revision variant whose
// revision ID ends in 01, below ordinal 24: two separate read-modify-writes.
#include "base/Attributes.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint8_t VariantMask = 0x03;
constexpr uint8_t VariantBits = 0x01;
constexpr uint32_t VariantOrdinalLimit = OrdinalBand3;

constexpr SidebandRow VariantRows[] = {
    {0x166, SidebandOp::SetBits, 0x00000002},
    {0x166, SidebandOp::SetBits, 0x00000004},
};

}  // namespace

SIP_STEP void ApplyRevisionVariantBits() {
  if ((ReadRevisionId() & VariantMask) != VariantBits) {
    return;
  }
  if (RevisionOrdinal() >= VariantOrdinalLimit) {
    return;
  }
  ApplyPunitRows(VariantRows);
}

}  // namespace sip
