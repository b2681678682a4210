// Power-unit settings of revision ordinal 8 and above: four registers written
// and read back, the fixed package power limit below ordinal 16, and bit 7 of
// register 0x06 when the integrated graphics device is there.
#include "base/Attributes.h"
#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint32_t FirstOrdinal = OrdinalBand1;
constexpr uint32_t MergedPowerLimitOrdinal = OrdinalBand2;
constexpr uint64_t FixedPackagePowerLimit = 0x00148271000281D4ull;
constexpr uint32_t IgdVendorId = PciAddress(0, IgdDevice, 0, PciVendorId);

constexpr SidebandRow RevisionRows[] = {
    {0x04, SidebandOp::Write, 0x00000000},  {0x04, SidebandOp::ReadBack, 0},
    {0x0A, SidebandOp::Write, 0x00000106},  {0x0A, SidebandOp::ReadBack, 0},
    {0x155, SidebandOp::Write, 0x02300230}, {0x155, SidebandOp::ReadBack, 0},
    {0x156, SidebandOp::Write, 0x02300230}, {0x156, SidebandOp::ReadBack, 0},
};

constexpr uint32_t IgdPunitBit = 0x00000080;
constexpr SidebandRow IgdBitSetRows[] = {
    {0x06, SidebandOp::SetBits, IgdPunitBit},
    {0x06, SidebandOp::ReadBack, 0},
};
constexpr SidebandRow IgdBitClearRows[] = {
    {0x06, SidebandOp::ClearBits, IgdPunitBit},
    {0x06, SidebandOp::ReadBack, 0},
};

}  // namespace

SIP_STEP void ApplyPunitRevisionSettings(const PlatformConfig *config) {
  if (RevisionOrdinal() < FirstOrdinal) {
    return;
  }
  ApplyPunitRows(RevisionRows);
  if (RevisionOrdinal() < MergedPowerLimitOrdinal) {
    WriteMsr(PackagePowerLimitMsr, FixedPackagePowerLimit);
  }
  if (MmioRead16(IgdVendorId) == PciAbsentVendorId) {
    return;
  }
  if (IgdPunitBitOff(config) == 0) {
    ApplyPunitRows(IgdBitSetRows);
  } else {
    ApplyPunitRows(IgdBitClearRows);
  }
}

}  // namespace sip
