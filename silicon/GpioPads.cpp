// Fixed configuration of fourteen GPIO pads, written before anything else
// touches the hardware. Each word is replaced whole; nothing is read first.
#include "base/Attributes.h"
#include "platform/HwAccess.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

// A pad's configuration word as an offset into the GPIO page, and which of
// the two words it gets: three bytes a row.
struct __attribute__((packed)) GpioPadRow {
  uint16_t offset;
  bool strongPull;
};

constexpr uint32_t GpioPage = 0xFED85000;
constexpr uint32_t PadGroupLow = 0x000;
constexpr uint32_t PadGroupHigh = 0x400;
constexpr uint32_t PadPullStrong = 0x00C10300;
constexpr uint32_t PadDefault = 0x00910300;

// Configuration word of pad n of a group; the word at 8 * n + 4 is not ours.
constexpr GpioPadRow PadWord(uint32_t group, uint32_t pad, bool strongPull = false) {
  return {static_cast<uint16_t>(group + 8 * pad), strongPull};
}

constexpr GpioPadRow GpioPadTable[] = {
    PadWord(PadGroupHigh, 5, true), PadWord(PadGroupHigh, 1, true), PadWord(PadGroupHigh, 3),
    PadWord(PadGroupHigh, 0),       PadWord(PadGroupHigh, 6),       PadWord(PadGroupHigh, 2),
    PadWord(PadGroupHigh, 7),       PadWord(PadGroupHigh, 4),       PadWord(PadGroupLow, 5),
    PadWord(PadGroupLow, 1),        PadWord(PadGroupLow, 3),        PadWord(PadGroupLow, 0),
    PadWord(PadGroupLow, 6),        PadWord(PadGroupLow, 2),
};

static_assert(sizeof(GpioPadRow) == 3 && sizeof(GpioPadTable) == 3 * 14, "fourteen pads");
static_assert(GpioPage + GpioPadTable[0].offset == 0xFED85428u &&
                  GpioPage + GpioPadTable[13].offset == 0xFED85010u,
              "first and last pad words");

}  // namespace

SIP_STEP void ConfigureGpioPads() {
  for (const GpioPadRow &row : GpioPadTable) {
    MmioWrite32(GpioPage + row.offset, row.strongPull ? PadPullStrong : PadDefault);
  }
}

}  // namespace sip
