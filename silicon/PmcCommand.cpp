// The one handshake with the power-management controller or the power unit,
// gated by power-unit register 0x39 bit 26. The fixed path issues the PMC
// command; the configured path picks the command, the register 0x39
// handshake or neither, and closes with register 0x3A from ordinal 16 on.
#include "base/Attributes.h"
#include "platform/Delay.h"
#include "platform/HwAccess.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "platform/SidebandRegisters.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint8_t ConfiguredPath = 1;

constexpr uint32_t PmcCommandOffset = 0xEC;
constexpr uint32_t PmcBusyBit = 0x80000000;
constexpr uint16_t PmcIssueBits = 0x8010;
constexpr uint32_t PmcDoneBit = 0x00008000;

constexpr uint32_t SettleMicroseconds = 10;

constexpr uint8_t SelectCommand = 1;
constexpr uint8_t SelectCommandAlias = 3;
constexpr uint8_t SelectPunitHandshake = 2;
constexpr uint32_t HandshakePolls = 10;
constexpr uint32_t HandshakeIntervalMicroseconds = 20;

constexpr uint32_t ClosingOrdinal = OrdinalBand2;
constexpr uint32_t ClosingClear = 0x00000010;
constexpr uint32_t ClosingSet = 0x0000008F;

// Discarded read of port 0x1C register 0xFC and the settling delay after it.
void SettlePmc() {
  static_cast<void>(SidebandRead(SidebandPort1C, SettleRegister));
  MicroDelay(SettleMicroseconds);
}

// The register 0x39 handshake: true once bit 24 or bit 25 reads 0.
bool RunPunitHandshake() {
  PunitModify(PunitGateRegister, PunitHandshakeRequest, 0);
  for (uint32_t poll = 0; poll < HandshakePolls; ++poll) {
    if ((PunitRead(PunitGateRegister) & PunitHandshakeBusy) != PunitHandshakeBusy) {
      return true;
    }
    MicroDelay(HandshakeIntervalMicroseconds);
  }
  return false;
}

void ApplyClosingChange() {
  if (RevisionOrdinal() < ClosingOrdinal) {
    return;
  }
  static_cast<void>(PunitRead(PunitClosingRegister));
  PunitModify(PunitClosingRegister, ClosingClear, ClosingSet);
  static_cast<void>(PunitRead(PunitClosingRegister));
}

}  // namespace

SIP_HELPER EFI_STATUS SendPmcCommand(uint32_t commandRegister) {
  if (EfiError(WaitBitsClear(commandRegister, PmcBusyBit))) {
    return EFI_TIMEOUT;
  }
  MmioWrite16(commandRegister, static_cast<uint16_t>(MmioRead16(commandRegister) | PmcIssueBits));
  return WaitBitsClear(commandRegister, PmcDoneBit);
}

SIP_HELPER void RunPmcCommandFixed() {
  SettlePmc();
  static_cast<void>(SendPmcCommand(ReadPmcBase() + PmcCommandOffset));
}

SIP_HELPER void RunPmcCommandConfigured(const PlatformConfig *config) {
  const uint32_t commandRegister = ReadPmcBase() + PmcCommandOffset;
  const uint8_t select = PmcCommandSelect(config);
  if (select == SelectCommand || select == SelectCommandAlias) {
    PunitModify(PunitCommandEnableRegister, 0, PunitCommandEnable);
    if (EfiError(SendPmcCommand(commandRegister))) {
      return;
    }
    SettlePmc();
  } else if (select == SelectPunitHandshake) {
    if (!RunPunitHandshake()) {
      return;
    }
  }
  ApplyClosingChange();
}

SIP_STEP void RunPmcCommand(const PlatformConfig *config) {
  if ((PunitRead(PunitGateRegister) & PunitGateSkip) != 0) {
    return;
  }
  if (PmcCommandByConfig(config) == ConfiguredPath) {
    RunPmcCommandConfigured(config);
  } else {
    RunPmcCommandFixed();
  }
}

}  // namespace sip
