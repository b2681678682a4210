// The sideband registers the steps address by name, port by port, each with
// the bits the steps use right after it: the sideband counterpart of
// PciRegisters.h. Registers that only appear as rows of a table (defaults,
// profiles, revision settings) are named by their rows. The simulator names
// the same registers on its side (sim/SidebandMap.h), on purpose apart from
// these: a constant both used would hide a wrong one.
#pragma once

#include <stdint.h>

namespace sip {

// SidebandPortWindow
constexpr uint32_t WindowRegister = 0x27;           // configuration window base and enable
constexpr uint32_t WindowBaseEnabled = 0xE0000001;  // base 0xE0000000, bit 0 enables

// SidebandPortPunit, the power unit
constexpr uint32_t PunitAckRegister = 0x05;
constexpr uint32_t PunitAckRequest = 0x00000003;  // bits 1:0, the request
constexpr uint32_t PunitAckBit = 0x00000100;      // bit 8, the power unit's acknowledge
constexpr uint32_t PunitCommandEnableRegister = 0x1D;
constexpr uint32_t PunitCommandEnable = 0x00000001;  // bit 0, the configured PMC command
constexpr uint32_t PunitVgaRegister = 0x36;
constexpr uint32_t PunitVgaBits = 0x00000003;  // bits 1:0, legacy VGA
constexpr uint32_t PunitGateRegister = 0x39;
constexpr uint32_t PunitHandshakeRequest = 0x00000003;  // bits 1:0, cleared to start the handshake
constexpr uint32_t PunitHandshakeBusy = 0x03000000;     // bits 25:24, both set while busy
constexpr uint32_t PunitGateSkip = 0x04000000;          // bit 26, no PMC handshake at all
constexpr uint32_t PunitClosingRegister = 0x3A;
constexpr uint32_t PunitClockRegister = 0x142;

// SidebandPortStrap, only ever read
constexpr uint32_t StrapRegister = 0x08;
constexpr uint32_t StrapSelectorShift = 2;  // bits 4:2, the clock strap selector
constexpr uint32_t StrapSelectorMask = 7;
constexpr uint32_t StrapMatchRegister = 0x54;
constexpr uint32_t StrapMatchMask = 0x3F;  // bits 5:0, compared

// SidebandPort1B
constexpr uint32_t Port1BRegister = 0x04;

// SidebandPort1C, only ever read
constexpr uint32_t SettleRegister = 0xFC;  // read and discarded before the settling delay

}  // namespace sip
