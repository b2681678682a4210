// The module names its GUIDs (module/SiliconInit.h, silicon/Steps.h,
// services/Hob.h) and the product variable's name, and the bench names the
// same in sim/pi/Guids.h, kept apart on purpose; here they meet. A GUID typed
// differently on one side fails this test; one the bench names that the
// module does not fails to compile it.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "module/Dependency.h"
#include "module/SiliconInit.h"
#include "services/Hob.h"
#include "silicon/Steps.h"
#include "sim/Foundation.h"
#include "sim/pi/Guids.h"

namespace {

sim::Guid BytesOf(const sip::EFI_GUID &guid) {
  sim::Guid bytes{};
  for (uint32_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = sip::GuidByte(guid, i);
  }
  return bytes;
}

struct GuidPair {
  const char *name;
  sim::Guid module;
  sim::Guid bench;
};

TEST(GuidLists, ModuleAndBenchAgree) {
#define GUID_PAIR(name, ...) GuidPair{#name, BytesOf(sip::name), sim::name},
  const GuidPair pairs[] = {SIM_BENCH_GUIDS(GUID_PAIR)};
#undef GUID_PAIR
  for (const GuidPair &p : pairs) {
    EXPECT_EQ(p.module, p.bench) << p.name;
  }
  // The name the product variable goes by, with the GUID that qualifies it.
  const std::u16string bench = {SIM_PRODUCT_VARIABLE_NAME};
  EXPECT_EQ(
      std::u16string(std::begin(sip::ProductVariableName), std::end(sip::ProductVariableName)),
      bench);
}

}  // namespace
