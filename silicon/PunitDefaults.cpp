// Power-unit defaults that hold on every revision; register 0x07 takes its
// low byte from the configuration record.
#include "base/Attributes.h"
#include "platform/Sideband.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint32_t Reg07 = 0x07;
constexpr uint32_t Reg07Base = 0x000A0100;

constexpr SidebandRow DefaultsBeforeReg07[] = {
    {0xD5, SidebandOp::SetBits, 0x4F000000}, {0x06, SidebandOp::SetBits, 0x00000010},
    {0xD5, SidebandOp::ReadBack, 0},         {0x06, SidebandOp::ReadBack, 0},
    {0x08, SidebandOp::Write, 0x00000108},   {0x09, SidebandOp::Write, 0x00000110},
};

constexpr SidebandRow DefaultsAfterReg07[] = {
    {0x08, SidebandOp::ReadBack, 0},
    {0x09, SidebandOp::ReadBack, 0},
    {Reg07, SidebandOp::ReadBack, 0},
};

}  // namespace

SIP_STEP void ApplyPunitDefaults(const PlatformConfig *config) {
  ApplyPunitRows(DefaultsBeforeReg07);
  PunitWrite(Reg07, Reg07Base + PunitReg07Low(config));
  ApplyPunitRows(DefaultsAfterReg07);
}

}  // namespace sip
