// Power-unit table registers 0x130 to 0x134 and 0xD2; 0xD2 depends on the
// revision band. Nothing is read back.
#include "base/Attributes.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint32_t RegD2 = 0xD2;
constexpr uint32_t RegD2LateOrdinal = OrdinalBand2;
constexpr uint32_t RegD2Early = 0x000E57E0;
constexpr uint32_t RegD2Late = 0x000A66FF;

constexpr SidebandRow TablesBeforeD2[] = {
    {0x130, SidebandOp::SetBits, 0x00000002},
};

constexpr SidebandRow TablesAfterD2[] = {
    {0x131, SidebandOp::Write, 0x00200010},
    {0x132, SidebandOp::Write, 0x00400030},
    {0x133, SidebandOp::Write, 0x00600050},
    {0x134, SidebandOp::Write, 0x00FF0070},
};

}  // namespace

SIP_STEP void ApplyPunitTables() {
  ApplyPunitRows(TablesBeforeD2);
  const uint32_t valueD2 = RevisionOrdinal() < RegD2LateOrdinal ? RegD2Early : RegD2Late;
  PunitWrite(RegD2, valueD2);
  ApplyPunitRows(TablesAfterD2);
}

}  // namespace sip
