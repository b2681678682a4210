// Power-unit register 0x142 chosen by the clock strap selector, bits 4:2 of
// port 0x14 register 0x08. Selector 4 writes only on a matching register 0x54.
#include "base/Attributes.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "platform/SidebandRegisters.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint32_t StrapMatchValue = 0x26;
constexpr uint32_t LateOrdinal = OrdinalBand2;

enum class StrapAction : uint8_t { None, Write, WriteOnMatch };

// Selector 4 (WriteOnMatch) writes its value below LateOrdinal and this one
// from LateOrdinal on.
constexpr uint32_t WriteOnMatchLateValue = 0x000812A0;

struct StrapRow {
  StrapAction action;
  uint16_t value;
};
static_assert(sizeof(StrapRow) == 4, "a strap row is four bytes");

constexpr StrapRow ClockStrapTable[8] = {
    {StrapAction::Write, 0x3DA4},
    {StrapAction::Write, 0x3DA4},
    {StrapAction::None, 0},
    {StrapAction::Write, 0x66BC},
    {StrapAction::WriteOnMatch, 0x62A0},
    {StrapAction::Write, 0x7B48},
    {StrapAction::None, 0},
    {StrapAction::None, 0},
};

}  // namespace

SIP_STEP void ApplyClockStrapSetting() {
  const uint32_t selector =
      (SidebandRead(SidebandPortStrap, StrapRegister) >> StrapSelectorShift) & StrapSelectorMask;
  const StrapRow &row = ClockStrapTable[selector];
  switch (row.action) {
    case StrapAction::None:
      return;
    case StrapAction::Write:
      PunitWrite(PunitClockRegister, row.value);
      return;
    case StrapAction::WriteOnMatch:
      if ((SidebandRead(SidebandPortStrap, StrapMatchRegister) & StrapMatchMask) !=
          StrapMatchValue) {
        return;
      }
      PunitWrite(PunitClockRegister,
                 RevisionOrdinal() < LateOrdinal ? row.value : WriteOnMatchLateValue);
      return;
  }
}

}  // namespace sip
