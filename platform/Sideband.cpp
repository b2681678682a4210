// Sideband message-bus access through the four host-bridge registers of
// 0:0.0. One access is one message; every access writes the extension
// register afresh and polls nothing.
#include "platform/Sideband.h"

#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"

namespace sip {

namespace {

// These four resolve to 0xE00000D0 through 0xE00000DC, so they answer only once the configuration
// window is open; until then SidebandWriteLegacy is the way in.
constexpr uint32_t SbControl = PciAddress(0, HostBridgeDevice, 0, HostBridgeSbControl);
constexpr uint32_t SbData = PciAddress(0, HostBridgeDevice, 0, HostBridgeSbData);
constexpr uint32_t SbAddrExt = PciAddress(0, HostBridgeDevice, 0, HostBridgeSbAddrExt);
constexpr uint32_t SbAddrExt2 = PciAddress(0, HostBridgeDevice, 0, HostBridgeSbAddrExt2);

// The same control and data registers in 0xCF8 form: 0x800000D0 and 0x800000D4.
constexpr uint32_t LegacySbControl = LegacyPciAddress(0, HostBridgeDevice, 0, HostBridgeSbControl);
constexpr uint32_t LegacySbData = LegacyPciAddress(0, HostBridgeDevice, 0, HostBridgeSbData);

// Bits 31:8 stay in place rather than being shifted down. Register 0x165 splits into 0x100 here
// and 0x65 in bits 15:8 of the control word.
constexpr uint32_t ExtensionOf(uint32_t reg) {
  return reg & 0xFFFFFF00u;
}

static_assert(SidebandReadControl(SidebandPortPunit, 0x165) == 0x060465F0u,
              "power-unit read of 0x165");
static_assert(SidebandReadControl(SidebandPortPunit, 0x100) == 0x060400F0u,
              "low byte only in the control word");
static_assert(SidebandWriteControl(SidebandPortPunit, 0x148) == 0x070448F0u,
              "power-unit write of 0x148");
static_assert(SidebandReadControl(SidebandPort1B, 0x04) == 0x061B04F0u, "port 0x1B read");
static_assert(SidebandWriteControl(SidebandPort1B, 0x04) == 0x071B04F0u, "port 0x1B write");
static_assert(SidebandReadControl(SidebandPortStrap, 0x08) == 0x101408F0u, "port 0x14 read");
static_assert(SidebandReadControl(SidebandPort1C, 0xFC) == 0x101CFCF0u, "port 0x1C read");
// The write opcode is the read opcode plus one: 0x10 becomes 0x11 in bits 31:24.
static_assert(SidebandWriteControl(SidebandPortWindow, 0x27) == 0x110327F0u,
              "legacy write of port 0x03");
static_assert(SidebandWriteControl(SidebandPort00, 0x21) == 0x110021F0u &&
                  SidebandWriteControl(SidebandPort02, 0x03) == 0x110203F0u,
              "writes of ports 0x00 and 0x02");
static_assert(ExtensionOf(0xFF) == 0 && ExtensionOf(0x100) == 0x100, "extension split");

}  // namespace

uint32_t SidebandRead(SidebandPort port, uint32_t reg, bool clearExt2) {
  if (clearExt2) {
    MmioWrite32(SbAddrExt2, 0);
  }
  // Written even when it is zero, since a value left by an earlier access to a register above 0xFF
  // would redirect this one.
  MmioWrite32(SbAddrExt, ExtensionOf(reg));
  // Writing the control word sends the message, so the extension must already be set and the data
  // register holds the answer only afterwards.
  MmioWrite32(SbControl, SidebandReadControl(port, reg));
  return MmioRead32(SbData);
}

void SidebandWrite(SidebandPort port, uint32_t reg, uint32_t value, bool clearExt2) {
  if (clearExt2) {
    MmioWrite32(SbAddrExt2, 0);
  }
  MmioWrite32(SbAddrExt, ExtensionOf(reg));
  // The value has to be in place before the control write below sends it.
  MmioWrite32(SbData, value);
  MmioWrite32(SbControl, SidebandWriteControl(port, reg));
}

void SidebandModify(SidebandPort port, uint32_t reg, uint32_t clearMask, uint32_t setMask,
                    bool clearExt2) {
  const uint32_t value = SidebandRead(port, reg, clearExt2);
  // Setting comes after clearing, so a bit in both masks ends up set: 0x0F with clear 0x03 and set
  // 0x01 gives 0x0D. Read and write are separate messages, so the pair is not atomic.
  SidebandWrite(port, reg, (value & ~clearMask) | setMask, clearExt2);
}

// Before the configuration window exists the message goes out over the
// legacy configuration ports; it touches neither extension register.
void SidebandWriteLegacy(SidebandPort port, uint32_t reg, uint32_t value) {
  // Each register takes an address write, then a data write, with the control word last because it
  // sends the message. Only the low byte of `reg` reaches that word, so callers must stay below
  // 0x100.
  IoWrite32(LegacyConfigAddressPort, LegacySbData);
  IoWrite32(LegacyConfigDataPort, value);
  IoWrite32(LegacyConfigAddressPort, LegacySbControl);
  IoWrite32(LegacyConfigDataPort, SidebandWriteControl(port, reg));
}

uint32_t PunitRead(uint32_t reg) {
  return SidebandRead(SidebandPortPunit, reg);
}

void PunitWrite(uint32_t reg, uint32_t value) {
  SidebandWrite(SidebandPortPunit, reg, value);
}

void PunitModify(uint32_t reg, uint32_t clearMask, uint32_t setMask) {
  SidebandModify(SidebandPortPunit, reg, clearMask, setMask);
}

}  // namespace sip
