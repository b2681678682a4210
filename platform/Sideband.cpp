// Sideband message-bus access through the four host-bridge registers of
// 0:0.0. One access is one message; every access writes the extension
// register afresh and polls nothing.
#include "Sideband.h"

#include "HwAccess.h"
#include "PciAddress.h"

namespace sip {

namespace {

constexpr uint32_t SbControl = PciAddress(0, 0, 0, 0xD0);
constexpr uint32_t SbData = PciAddress(0, 0, 0, 0xD4);
constexpr uint32_t SbAddrExt = PciAddress(0, 0, 0, 0xD8);
constexpr uint32_t SbAddrExt2 = PciAddress(0, 0, 0, 0xDC);

constexpr uint32_t LegacySbControl = LegacyPciAddress(0, 0, 0, 0xD0);
constexpr uint32_t LegacySbData = LegacyPciAddress(0, 0, 0, 0xD4);

// Every message enables all four data bytes.
constexpr uint32_t ByteEnablesAll = 0xF0;
// A port that is only ever read has no write opcode.
constexpr uint8_t NoOpcode = 0x00;

struct SidebandPortRow {
  uint8_t port;
  uint8_t readOpcode;
  uint8_t writeOpcode;
};

// The opcode pair is a property of the port, not of the register.
constexpr SidebandPortRow SidebandPortTable[] = {
    {0x00, 0x10, 0x11},     {0x02, 0x10, 0x11}, {0x03, 0x10, 0x11},     {0x04, 0x06, 0x07},
    {0x14, 0x10, NoOpcode}, {0x1B, 0x06, 0x07}, {0x1C, 0x10, NoOpcode},
};

constexpr SidebandPortRow PortRow(uint8_t port) {
  for (const SidebandPortRow &row : SidebandPortTable) {
    if (row.port == port) {
      return row;
    }
  }
  return SidebandPortRow{port, NoOpcode, NoOpcode};
}

constexpr uint32_t ControlWord(uint8_t opcode, uint8_t port, uint32_t reg) {
  return (static_cast<uint32_t>(opcode) << 24) | (static_cast<uint32_t>(port) << 16) |
         ((reg & 0xFFu) << 8) | ByteEnablesAll;
}

constexpr uint32_t ReadControlWord(uint8_t port, uint32_t reg) {
  return ControlWord(PortRow(port).readOpcode, port, reg);
}

constexpr uint32_t WriteControlWord(uint8_t port, uint32_t reg) {
  return ControlWord(PortRow(port).writeOpcode, port, reg);
}

constexpr uint32_t ExtensionOf(uint32_t reg) {
  return reg & 0xFFFFFF00u;
}

static_assert(ReadControlWord(0x04, 0x165) == 0x060465F0u, "power-unit read of 0x165");
static_assert(ReadControlWord(0x04, 0x100) == 0x060400F0u, "low byte only in the control word");
static_assert(WriteControlWord(0x04, 0x148) == 0x070448F0u, "power-unit write of 0x148");
static_assert(ReadControlWord(0x1B, 0x04) == 0x061B04F0u, "port 0x1B read");
static_assert(WriteControlWord(0x1B, 0x04) == 0x071B04F0u, "port 0x1B write");
static_assert(ReadControlWord(0x14, 0x08) == 0x101408F0u, "port 0x14 read");
static_assert(ReadControlWord(0x1C, 0xFC) == 0x101CFCF0u, "port 0x1C read");
static_assert(WriteControlWord(0x03, 0x27) == 0x110327F0u, "legacy write of port 0x03");
static_assert(ExtensionOf(0xFF) == 0 && ExtensionOf(0x100) == 0x100, "extension split");

}  // namespace

uint32_t SidebandRead(uint8_t port, uint32_t reg, bool clearExt2) {
  if (clearExt2) {
    MmioWrite32(SbAddrExt2, 0);
  }
  MmioWrite32(SbAddrExt, ExtensionOf(reg));
  MmioWrite32(SbControl, ReadControlWord(port, reg));
  return MmioRead32(SbData);
}

void SidebandWrite(uint8_t port, uint32_t reg, uint32_t value, bool clearExt2) {
  if (clearExt2) {
    MmioWrite32(SbAddrExt2, 0);
  }
  MmioWrite32(SbAddrExt, ExtensionOf(reg));
  MmioWrite32(SbData, value);
  MmioWrite32(SbControl, WriteControlWord(port, reg));
}

void SidebandModify(uint8_t port, uint32_t reg, uint32_t clearMask, uint32_t setMask,
                    bool clearExt2) {
  const uint32_t value = SidebandRead(port, reg, clearExt2);
  SidebandWrite(port, reg, (value & ~clearMask) | setMask, clearExt2);
}

// Before the configuration window exists the message goes out over the
// legacy configuration ports; it touches neither extension register.
void SidebandWriteLegacy(uint8_t port, uint32_t reg, uint32_t value) {
  IoWrite32(LegacyConfigAddressPort, LegacySbData);
  IoWrite32(LegacyConfigDataPort, value);
  IoWrite32(LegacyConfigAddressPort, LegacySbControl);
  IoWrite32(LegacyConfigDataPort, WriteControlWord(port, reg));
}

}  // namespace sip
