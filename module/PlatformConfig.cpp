// Read-only accessors of the platform configuration record. Without a record
// every field reads 0, so the boot behaves as on an all-zero record.
#include "PlatformConfig.h"

namespace sip {

namespace {

uint8_t ConfigByte(const PlatformConfig *config, uint32_t offset) {
  if (config == nullptr) {
    return 0;
  }
  return config->Bytes[offset];
}

static_assert(PlatformConfigOffset::PunitReg07Low < sizeof(PlatformConfig::Bytes),
              "every field lies inside the record");

}  // namespace

// One accessor per field, each returning the byte at the field's offset.
#define SIP_CONFIG_FIELD(Field)                             \
  uint8_t Field(const PlatformConfig *config) {             \
    return ConfigByte(config, PlatformConfigOffset::Field); \
  }

SIP_CONFIG_FIELD(PreferAddInVga)
SIP_CONFIG_FIELD(ManageIgdVgaDecode)
SIP_CONFIG_FIELD(IgdPunitBitOff)
SIP_CONFIG_FIELD(ProfileLevel)
SIP_CONFIG_FIELD(PmcCommandByConfig)
SIP_CONFIG_FIELD(PmcCommandSelect)
SIP_CONFIG_FIELD(PunitProfile)
SIP_CONFIG_FIELD(PunitProfileOff)
SIP_CONFIG_FIELD(PunitReg07Low)

#undef SIP_CONFIG_FIELD

}  // namespace sip
