// The nine configuration accessors: each reads its own offset, and without a
// record every field reads 0.
#include <gtest/gtest.h>

#include "PlatformConfig.h"

namespace {

// Pairs each accessor with its offset written as a literal, so a changed constant in the header
// fails here instead of moving the expectation along with it. Both tests run once per pair.
struct FieldCase {
  const char *name;
  uint8_t (*read)(const sip::PlatformConfig *);
  uint32_t offset;
};

class ConfigField : public testing::TestWithParam<FieldCase> {};

TEST_P(ConfigField, ReadsItsOffsetOnly) {
  sip::PlatformConfig record{};
  // The record is shorter than 256 bytes, so each byte gets a different value and a wrong offset
  // shows: 0x2B holds 0x71, 0x2D holds 0x77.
  for (uint32_t i = 0; i < sizeof record.Bytes; ++i) {
    record.Bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
  }
  EXPECT_EQ(GetParam().read(&record), static_cast<uint8_t>(GetParam().offset ^ 0x5A));
  // No byte of the pattern is 0xFF, as that would need offset 0xA5, past the end.
  record.Bytes[GetParam().offset] = 0xFF;
  EXPECT_EQ(GetParam().read(&record), 0xFF);
}

TEST_P(ConfigField, MissingRecordReadsZero) {
  EXPECT_EQ(GetParam().read(nullptr), 0);
}

// The field name becomes the test name suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConfigField,
    testing::Values(FieldCase{"PreferAddInVga", sip::PreferAddInVga, 0x2B},
                    FieldCase{"ManageIgdVgaDecode", sip::ManageIgdVgaDecode, 0x2D},
                    FieldCase{"IgdPunitBitOff", sip::IgdPunitBitOff, 0x2E},
                    FieldCase{"ProfileLevel", sip::ProfileLevel, 0x8E},
                    FieldCase{"PmcCommandByConfig", sip::PmcCommandByConfig, 0x93},
                    FieldCase{"PmcCommandSelect", sip::PmcCommandSelect, 0x94},
                    FieldCase{"PunitProfile", sip::PunitProfile, 0x9A},
                    FieldCase{"PunitProfileOff", sip::PunitProfileOff, 0x9B},
                    FieldCase{"PunitReg07Low", sip::PunitReg07Low, 0xA0}),
    [](const testing::TestParamInfo<FieldCase> &p) { return p.param.name; });

}  // namespace
