// Read-only accessors of the platform configuration record located through
// PlatformConfigPpi. The record is owned by its producer; only these nine
// bytes are read, and nothing is ever written.
#pragma once

#include <stdint.h>

namespace sip {

struct PlatformConfig {
  uint8_t Bytes[0xA1];
};

namespace PlatformConfigOffset {
constexpr uint32_t PreferAddInVga = 0x2B;
constexpr uint32_t ManageIgdVgaDecode = 0x2D;
constexpr uint32_t IgdPunitBitOff = 0x2E;
constexpr uint32_t ProfileLevel = 0x8E;
constexpr uint32_t PmcCommandByConfig = 0x93;
constexpr uint32_t PmcCommandSelect = 0x94;
constexpr uint32_t PunitProfile = 0x9A;
constexpr uint32_t PunitProfileOff = 0x9B;
constexpr uint32_t PunitReg07Low = 0xA0;
}  // namespace PlatformConfigOffset

uint8_t PreferAddInVga(const PlatformConfig *config);
uint8_t ManageIgdVgaDecode(const PlatformConfig *config);
uint8_t IgdPunitBitOff(const PlatformConfig *config);
uint8_t ProfileLevel(const PlatformConfig *config);
uint8_t PmcCommandByConfig(const PlatformConfig *config);
uint8_t PmcCommandSelect(const PlatformConfig *config);
uint8_t PunitProfile(const PlatformConfig *config);
uint8_t PunitProfileOff(const PlatformConfig *config);
uint8_t PunitReg07Low(const PlatformConfig *config);

}  // namespace sip
