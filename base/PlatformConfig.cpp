// Read-only accessors of the platform configuration record. Without a record
// every field reads 0, so the boot behaves as on an all-zero record.
#include "base/PlatformConfig.h"

namespace sip {

namespace {

uint8_t ConfigByte(const PlatformConfig *config, uint32_t offset) {
  if (config == nullptr) {
    return 0;
  }
  return config->Bytes[offset];
}

#define SIP_CONFIG_INSIDE(Field, Offset)                                     \
  static_assert(PlatformConfigOffset::Field < sizeof(PlatformConfig::Bytes), \
                #Field " lies inside the record");
SIP_PLATFORM_CONFIG_FIELDS(SIP_CONFIG_INSIDE)
#undef SIP_CONFIG_INSIDE

}  // namespace

#define SIP_CONFIG_FIELD(Field, Offset)                     \
  uint8_t Field(const PlatformConfig *config) {             \
    return ConfigByte(config, PlatformConfigOffset::Field); \
  }
SIP_PLATFORM_CONFIG_FIELDS(SIP_CONFIG_FIELD)
#undef SIP_CONFIG_FIELD

}  // namespace sip
