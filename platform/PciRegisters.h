// PCI configuration registers the module touches, each named once: the
// standard header's by offset, the values the steps compare them with, and
// the SoC's functions on bus 0 with their own registers. The simulator names
// the same registers on its side, on purpose apart from these: a constant
// both used would hide a wrong one.
#pragma once

#include <stdint.h>

namespace sip {

// The standard header (type 0 and, from 0x18, type 1).
constexpr uint32_t PciVendorId = 0x00;        // 16 bits
constexpr uint32_t PciIdWord = 0x00;          // 32 bits: device ID << 16 | vendor ID
constexpr uint32_t PciCommand = 0x04;         // 8 or 32 bits
constexpr uint32_t PciRevisionId = 0x08;      // 8 bits
constexpr uint32_t PciClassWord = 0x0A;       // 16 bits: base class << 8 | sub-class
constexpr uint32_t PciHeaderType = 0x0E;      // 8 bits
constexpr uint32_t PciBar0 = 0x10;            // 32 bits
constexpr uint32_t PciBar1 = 0x14;            // 32 bits
constexpr uint32_t PciBusNumbers = 0x18;      // 32 bits: primary, secondary, subordinate, latency
constexpr uint32_t PciPrimaryBus = 0x18;      // 8 bits
constexpr uint32_t PciSecondaryBus = 0x19;    // 8 bits
constexpr uint32_t PciSubordinateBus = 0x1A;  // 8 bits
constexpr uint32_t PciSubsystemIds = 0x2C;    // 32 bits: subsystem ID << 16 | subsystem vendor ID

// Values read from the header.
constexpr uint16_t PciAbsentVendorId = 0xFFFF;  // where no function answers
constexpr uint32_t PciAbsentIdWord = 0xFFFFFFFF;
constexpr uint16_t PciClassBridge = 0x0604;  // PCI-to-PCI bridge
constexpr uint16_t PciClassVga = 0x0300;     // VGA-compatible display controller
constexpr uint8_t PciMultiFunction = 0x80;   // header type bit 7
constexpr uint8_t PciCommandMemorySpace = 0x02;
constexpr uint8_t PciCommandBusMaster = 0x04;
constexpr uint16_t SocVendorId = 0x8086;  // the SoC's vendor ID, on each of its functions

// The SoC's functions on bus 0, by device number.
constexpr uint32_t HostBridgeDevice = 0;  // function 0
constexpr uint32_t IgdDevice = 2;         // integrated graphics, function 0
constexpr uint32_t Device3 = 3;           // function 0
constexpr uint32_t Device11 = 11;         // function 0
constexpr uint32_t SerialIoDevice = 24;   // functions 1 to 7
constexpr uint32_t RootPortDevice = 28;   // functions 0 to 3
constexpr uint32_t PmcBridgeDevice = 31;  // function 0

// Registers of those functions beyond the standard header, each with the bits
// the steps use right after it.
constexpr uint32_t HostBridgeSbControl = 0xD0;  // sideband message: opcode, port, register
constexpr uint32_t HostBridgeSbData = 0xD4;
constexpr uint32_t HostBridgeSbAddrExt = 0xD8;   // register number bits 31:8
constexpr uint32_t HostBridgeSbAddrExt2 = 0xDC;  // second extension
constexpr uint32_t HostBridgeReg10C = 0x10C;
constexpr uint32_t HostBridgeLegacyVgaDecode = 0x00040000;  // bit 18
constexpr uint32_t IgdLegacyVga = 0x50;                     // 16 bits
constexpr uint16_t IgdLeavesLegacyVga = 0x0002;     // bit 1: the device leaves legacy VGA alone
constexpr uint32_t PmcBridgeAcpiBase = 0x40;        // 16 bits
constexpr uint32_t PmcBridgeAcpiBaseMask = 0xFF80;  // bits 15:7, the ACPI I/O base
constexpr uint32_t PmcBridgePmcBase = 0x44;         // 32 bits
constexpr uint32_t PmcBridgePmcBaseMask = ~0x1FFu;  // bits 31:9, the PMC block's base

}  // namespace sip
