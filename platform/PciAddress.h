// Addresses of PCI configuration registers in the memory-mapped window and in
// the legacy 0xCF8/0xCFC mechanism.
#pragma once

#include <stdint.h>

namespace sip {

constexpr uint32_t PciWindowBase = 0xE0000000u;

constexpr uint32_t PciAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset) {
  return PciWindowBase + (bus << 20) + (device << 15) + (function << 12) + offset;
}

constexpr uint32_t LegacyPciAddress(uint32_t bus, uint32_t device, uint32_t function,
                                    uint32_t offset) {
  return 0x80000000u | (bus << 16) | (device << 11) | (function << 8) | offset;
}

constexpr uint16_t LegacyConfigAddressPort = 0xCF8;
constexpr uint16_t LegacyConfigDataPort = 0xCFC;

static_assert(PciAddress(0, 31, 0, 0x08) == 0xE00F8008u, "revision ID of 0:31.0");
static_assert(LegacyPciAddress(0, 31, 0, 0x40) == 0x8000F840u, "ACPI base of 0:31.0");

}  // namespace sip
