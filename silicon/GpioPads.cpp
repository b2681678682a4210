// Fixed configuration of fourteen GPIO pads, written before anything else
// touches the hardware. Each word is replaced whole; nothing is read first.
#include "HwAccess.h"
#include "ModuleConfig.h"
#include "Steps.h"

namespace sip {

namespace {

struct GpioPadRow {
  uint32_t address;
  uint32_t value;
};

constexpr uint32_t PadGroupLow = 0xFED85000;
constexpr uint32_t PadGroupHigh = 0xFED85400;
constexpr uint32_t PadPullStrong = 0x00C10300;
constexpr uint32_t PadDefault = 0x00910300;

// Configuration word of pad n of a group; the word at 8 * n + 4 is not ours.
constexpr uint32_t PadWord(uint32_t group, uint32_t pad) {
  return group + 8 * pad;
}

constexpr GpioPadRow GpioPadTable[] = {
    {PadWord(PadGroupHigh, 5), PadPullStrong}, {PadWord(PadGroupHigh, 1), PadPullStrong},
    {PadWord(PadGroupHigh, 3), PadDefault},    {PadWord(PadGroupHigh, 0), PadDefault},
    {PadWord(PadGroupHigh, 6), PadDefault},    {PadWord(PadGroupHigh, 2), PadDefault},
    {PadWord(PadGroupHigh, 7), PadDefault},    {PadWord(PadGroupHigh, 4), PadDefault},
    {PadWord(PadGroupLow, 5), PadDefault},     {PadWord(PadGroupLow, 1), PadDefault},
    {PadWord(PadGroupLow, 3), PadDefault},     {PadWord(PadGroupLow, 0), PadDefault},
    {PadWord(PadGroupLow, 6), PadDefault},     {PadWord(PadGroupLow, 2), PadDefault},
};

static_assert(sizeof(GpioPadTable) / sizeof(GpioPadTable[0]) == 14, "fourteen pads");
static_assert(GpioPadTable[0].address == 0xFED85428u && GpioPadTable[13].address == 0xFED85010u,
              "first and last pad words");

}  // namespace

SIP_STEP void ConfigureGpioPads() {
  for (const GpioPadRow &row : GpioPadTable) {
    MmioWrite32(row.address, row.value);
  }
}

}  // namespace sip
