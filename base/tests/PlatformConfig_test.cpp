// The configuration accessors: each reads its own offset, and without a
// record every field reads 0. The bench describes the same record in a table
// of its own; the two lists must name the same fields at the same offsets.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/PlatformConfig.h"
#include "sim/Board.h"

namespace {

struct FieldCase {
  const char *name;
  uint8_t (*read)(const sip::PlatformConfig *);
  uint32_t offset;
};

#define MODULE_FIELD_CASE(Field, Offset) FieldCase{#Field, sip::Field, Offset},
const FieldCase ModuleFields[] = {SIP_PLATFORM_CONFIG_FIELDS(MODULE_FIELD_CASE)};
#undef MODULE_FIELD_CASE

class ConfigField : public testing::TestWithParam<FieldCase> {};

TEST_P(ConfigField, ReadsItsOffsetOnly) {
  sip::PlatformConfig record{};
  for (uint32_t i = 0; i < sizeof record.Bytes; ++i) {
    record.Bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
  }
  EXPECT_EQ(GetParam().read(&record), static_cast<uint8_t>(GetParam().offset ^ 0x5A));
  record.Bytes[GetParam().offset] = 0xFF;
  EXPECT_EQ(GetParam().read(&record), 0xFF);
}

TEST_P(ConfigField, MissingRecordReadsZero) {
  EXPECT_EQ(GetParam().read(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, ConfigField, testing::ValuesIn(ModuleFields),
                         [](const testing::TestParamInfo<FieldCase> &p) { return p.param.name; });

// The module's list and the board files' list (sim/Board.h) are kept
// apart on purpose; here they meet. A field added to one and forgotten in the
// other, or an offset typed differently, fails this test.
TEST(ConfigFieldLists, ModuleAndBenchAgree) {
  std::map<std::string, uint32_t> module, bench;
  for (const FieldCase &f : ModuleFields) {
    module[f.name] = f.offset;
  }
  for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
    bench[row.name] = row.offset;
    EXPECT_LT(row.offset, sizeof(sip::PlatformConfig::Bytes)) << row.name;
  }
  EXPECT_EQ(module, bench);
}

}  // namespace
