// The silicon revision ordinal: the revision ID of 0:31.0 folded into 0..31,
// or 32 for an unrecognized revision. Read afresh on every call.
#include "platform/Revision.h"

#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"

namespace sip {

namespace {

constexpr uint32_t RevisionIdAddress = PciAddress(0, PmcBridgeDevice, 0, PciRevisionId);
constexpr uint32_t UnrecognizedOrdinal = 32;

// Bits 1:0 do not count. Bit 6 marks an unrecognized revision; otherwise
// bits 5:4 weigh 8, bit 7 weighs 4 and bits 3:2 weigh 1.
constexpr uint32_t OrdinalOf(uint8_t revisionId) {
  const uint32_t r = revisionId & 0xFCu;
  if ((r & 0x40u) != 0) {
    return UnrecognizedOrdinal;
  }
  return OrdinalBandWeight * ((r >> 4) & 3) + 4 * ((r >> 7) & 1) + ((r >> 2) & 3);
}

static_assert(OrdinalOf(0x03) == 0 && OrdinalOf(0x0C) == 3 && OrdinalOf(0x80) == 4, "low rows");
static_assert(OrdinalOf(0x10) == OrdinalBand1 && OrdinalOf(0x9C) == OrdinalBand2 - 1 &&
                  OrdinalOf(0x20) == OrdinalBand2,
              "bands");
static_assert(OrdinalOf(0x30) == OrdinalBand3 && OrdinalOf(0xBF) == 31, "top row");
static_assert(OrdinalOf(0x40) == 32 && OrdinalOf(0xFF) == 32, "unrecognized");

}  // namespace

uint8_t ReadRevisionId() {
  return MmioRead8(RevisionIdAddress);
}

uint32_t RevisionOrdinal() {
  return OrdinalOf(ReadRevisionId());
}

}  // namespace sip
