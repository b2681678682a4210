// The GPIO page.
#include <cstring>
#include <string>

#include "sim/Devices.h"
#include "sim/Text.h"

namespace sim {

namespace {

// GPIO words are named when they belong to the pad groups 0x000 and 0x400, or
// hold anything.
bool NamedGpioWord(uint32_t offset, uint32_t word) {
  return (offset & ~0x43Cu) == 0 || word != 0;
}

// The GPIO page is walked in runs of 64 bytes: a run outside the pad groups
// that holds only zeros names nothing.
constexpr uint32_t GpioRun = 64;
static_assert(256 % GpioRun == 0, "a run stays within one 64-word signature mask");

bool PadGroupRun(uint32_t offset) {
  return (offset & ~0x43Cu) == 0;  // the runs at 0x000 and 0x400
}

bool ZeroRun(const uint8_t *bytes) {
  uint64_t any = 0;
  for (uint32_t i = 0; i < GpioRun; i += 8) {
    uint64_t chunk = 0;
    std::memcpy(&chunk, bytes + i, sizeof chunk);
    any |= chunk;
  }
  return any == 0;
}

}  // namespace

Answer GpioPage::access(uint32_t address, unsigned width, bool write, uint32_t value) {
  uint8_t *bytes = &bytes_[address - Base];
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    if (write) {
      bytes[i] = static_cast<uint8_t>(value >> (8 * i));
      written_.set((address - Base + i) / 4);
    }
    v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  }
  return {v, 0};
}

void GpioPage::snapshot(SnapshotCollector &out) const {
  uint64_t named = 0;  // one bit per GPIO word, 64 words at a time
  for (uint32_t offset = 0; offset < Size; offset += 4) {
    if (offset % GpioRun == 0 && !PadGroupRun(offset) && ZeroRun(&bytes_[offset])) {
      offset += GpioRun - 4;  // nothing in these words is named
      if ((offset / 4) % 64 == 63) {
        out.sign(&named, sizeof named);
        named = 0;
      }
      continue;
    }
    uint32_t word = 0;
    std::memcpy(&word, &bytes_[offset], sizeof word);  // little-endian, as the bus
    const uint32_t bit = (offset / 4) % 64;
    if (NamedGpioWord(offset, word)) {
      named |= uint64_t{1} << bit;
      out.put(word, written_[offset / 4],
              [offset] { return "mmio " + HexDigits(Base + offset, 8); });
    }
    if (bit == 63) {
      out.sign(&named, sizeof named);
      named = 0;
    }
  }
}

}  // namespace sim
