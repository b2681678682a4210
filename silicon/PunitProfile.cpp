// The power-unit profile in register 0x104, and under profile 8 the level
// value and the ten-register profile-8 table.
#include "base/Attributes.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

// Decides what register 0x104 ends up holding from the configuration record and the revision
// ordinal, in at most two writes. The off setting writes 0 and ends the step. Otherwise the value
// for the profile goes out from ordinal 3 on, and profile 8 then replaces it with the level value
// before its table is sent through ApplyPunitRows.
constexpr uint32_t ProfileRegister = 0x104;
constexpr uint32_t ProfileWriteOrdinal = 3;
constexpr uint8_t ProfileLow = 1;
constexpr uint8_t ProfileMid = 3;
constexpr uint8_t ProfileTable = 8;
constexpr uint32_t ProfileLowValue = 0x000D8000;
constexpr uint32_t ProfileMidValue = 0x00090000;
constexpr uint32_t ProfileNone = 0x00000000;
constexpr uint32_t ProfileLevelBase = 0x000D5100;
constexpr uint8_t ProfileLevelMask = 0x07;

constexpr SidebandRow PunitProfile8Table[] = {
    {0x105, SidebandOp::Write, 0x5E005E5E}, {0x106, SidebandOp::Write, 0x21002220},
    {0x107, SidebandOp::Write, 0x60780119}, {0x108, SidebandOp::Write, 0x60F10133},
    {0x109, SidebandOp::Write, 0x60F10133}, {0x10A, SidebandOp::Write, 0x002A2A2A},
    {0x10B, SidebandOp::Write, 0x00202020}, {0x10C, SidebandOp::Write, 0x20242023},
    {0x10D, SidebandOp::Write, 0x00000000}, {0x10E, SidebandOp::Write, 0x00000000},
};

// Profile 8 has no case here and yields 0, so from ordinal 3 on the register holds 0 briefly until
// the level value is written.
constexpr uint32_t ProfileValue(uint8_t profile) {
  if (profile == ProfileLow) {
    return ProfileLowValue;
  }
  if (profile == ProfileMid) {
    return ProfileMidValue;
  }
  return ProfileNone;
}

// Level 1 to 8 from bits 2:0; it fills bits 3:0, which the base leaves clear.
constexpr uint32_t ProfileLevelValue(uint8_t level) {
  // The mask is applied before the 1 is added, so level 0x0A becomes 2, then 3, giving 0x000D5103.
  return ProfileLevelBase | (static_cast<uint32_t>(level & ProfileLevelMask) + 1);
}

static_assert(ProfileLevelValue(0x00) == 0x000D5101u, "lowest level");
static_assert(ProfileLevelValue(0x07) == 0x000D5108u && ProfileLevelValue(0xFF) == 0x000D5108u,
              "only bits 2:0 of the level count");
static_assert(ProfileLevelValue(0x08) == 0x000D5101u, "bit 3 of the level is ignored");

}  // namespace

SIP_STEP void ApplyPunitProfile(const PlatformConfig *config) {
  if (PunitProfileOff(config) != 0) {
    PunitWrite(ProfileRegister, ProfileNone);
    return;
  }
  // Below ordinal 3 a profile other than 8 leaves the register untouched, while profile 8 still
  // gets its level value and table.
  if (RevisionOrdinal() >= ProfileWriteOrdinal) {
    PunitWrite(ProfileRegister, ProfileValue(PunitProfile(config)));
  }
  if (PunitProfile(config) != ProfileTable) {
    return;
  }
  PunitWrite(ProfileRegister, ProfileLevelValue(ProfileLevel(config)));
  static_cast<void>(PunitRead(ProfileRegister));
  ApplyPunitRows(PunitProfile8Table);
}

}  // namespace sip
