// Hardware accesses of a trace as short text lines, for tests that check the
// exact register order of an operation (what the decoder folds together).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/Trace.h"

namespace sip_test {

// "w32 E00000D8 00000100", "r32 E00000D4", "in32 0CF8", "out32 0CF8 8000F840",
// "cli 1", "sti". Reads carry no value, so a line says what was asked, not
// what the model answered. Step markers and service calls are skipped.
inline std::vector<std::string> RawAccesses(const sim::Trace &trace, size_t from = 0) {
  std::vector<std::string> lines;
  for (size_t i = from; i < trace.size(); ++i) {
    const sim::Access &a = trace[i];
    char text[64];
    const unsigned bits = a.width * 8u;
    const unsigned value = static_cast<unsigned>(a.value);
    switch (a.kind) {
      case sim::Kind::MmioRead:
        std::snprintf(text, sizeof text, "r%u %08X", bits, a.address);
        break;
      case sim::Kind::MmioWrite:
        std::snprintf(text, sizeof text, "w%u %08X %08X", bits, a.address, value);
        break;
      case sim::Kind::IoRead:
        std::snprintf(text, sizeof text, "in%u %04X", bits, a.address);
        break;
      case sim::Kind::IoWrite:
        std::snprintf(text, sizeof text, "out%u %04X %08X", bits, a.address, value);
        break;
      case sim::Kind::InterruptsOff:
        std::snprintf(text, sizeof text, "cli %u", value);
        break;
      case sim::Kind::InterruptsOn:
        std::snprintf(text, sizeof text, "sti");
        break;
      default:
        continue;
    }
    lines.emplace_back(text);
  }
  return lines;
}

}  // namespace sip_test
