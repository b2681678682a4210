// Power-unit register 0x142 chosen by the clock strap selector, bits 4:2 of
// port 0x14 register 0x08. Selector 4 writes only on a matching register 0x54.
#include "ModuleConfig.h"
#include "Revision.h"
#include "Sideband.h"
#include "Steps.h"

namespace sip {

namespace {

constexpr SidebandPort StrapPort = SidebandPort14;
constexpr uint32_t StrapRegister = 0x08;
constexpr uint32_t StrapMatchRegister = 0x54;
constexpr uint32_t StrapMatchMask = 0x3F;
constexpr uint32_t StrapMatchValue = 0x26;
constexpr uint32_t ClockRegister = 0x142;
constexpr uint32_t LateOrdinal = 16;

enum class StrapAction : uint8_t { None, Write, WriteOnMatch };

struct StrapRow {
  StrapAction action;
  uint16_t value;      // Write; WriteOnMatch below LateOrdinal
  uint32_t lateValue;  // WriteOnMatch at LateOrdinal and above
};
static_assert(sizeof(StrapRow) == 8, "a strap row is eight bytes");

constexpr StrapRow ClockStrapTable[8] = {
    {StrapAction::Write, 0x00003DA4, 0},
    {StrapAction::Write, 0x00003DA4, 0},
    {StrapAction::None, 0, 0},
    {StrapAction::Write, 0x000066BC, 0},
    {StrapAction::WriteOnMatch, 0x000062A0, 0x000812A0},
    {StrapAction::Write, 0x00007B48, 0},
    {StrapAction::None, 0, 0},
    {StrapAction::None, 0, 0},
};

}  // namespace

SIP_STEP void ApplyClockStrapSetting() {
  const uint32_t selector = (SidebandRead(StrapPort, StrapRegister) >> 2) & 7;
  const StrapRow &row = ClockStrapTable[selector];
  switch (row.action) {
    case StrapAction::None:
      return;
    case StrapAction::Write:
      PunitWrite(ClockRegister, row.value);
      return;
    case StrapAction::WriteOnMatch:
      if ((SidebandRead(StrapPort, StrapMatchRegister) & StrapMatchMask) != StrapMatchValue) {
        return;
      }
      PunitWrite(ClockRegister, RevisionOrdinal() < LateOrdinal ? row.value : row.lateValue);
      return;
  }
}

}  // namespace sip
