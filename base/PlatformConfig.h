// Read-only accessors of the platform configuration record located through
// PlatformConfigPpi. The record is owned by its producer; only the bytes
// listed below are read, and nothing is ever written.
#pragma once

#include <stdint.h>

namespace sip {

struct PlatformConfig {
  uint8_t Bytes[0xA1];
};

// The fields the module reads, one byte each: name and offset in the record.
// This list is the module's own; the bench's board files describe the same
// record in their own table (sim/Board.h), on purpose apart so that a
// wrong offset on one side shows up against the other in the tests instead
// of being shared by both. A new field is one row here, one there.
#define SIP_PLATFORM_CONFIG_FIELDS(FIELD) \
  FIELD(PreferAddInVga, 0x2B)             \
  FIELD(ManageIgdVgaDecode, 0x2D)         \
  FIELD(IgdPunitBitOff, 0x2E)             \
  FIELD(ProfileLevel, 0x8E)               \
  FIELD(PmcCommandByConfig, 0x93)         \
  FIELD(PmcCommandSelect, 0x94)           \
  FIELD(PunitProfile, 0x9A)               \
  FIELD(PunitProfileOff, 0x9B)            \
  FIELD(PunitReg07Low, 0xA0)

namespace PlatformConfigOffset {
#define SIP_CONFIG_OFFSET(Field, Offset) constexpr uint32_t Field = Offset;
SIP_PLATFORM_CONFIG_FIELDS(SIP_CONFIG_OFFSET)
#undef SIP_CONFIG_OFFSET
}  // namespace PlatformConfigOffset

// One accessor per field: the byte at the field's offset, 0 without a record.
#define SIP_CONFIG_ACCESSOR(Field, Offset) uint8_t Field(const PlatformConfig *config);
SIP_PLATFORM_CONFIG_FIELDS(SIP_CONFIG_ACCESSOR)
#undef SIP_CONFIG_ACCESSOR

}  // namespace sip
