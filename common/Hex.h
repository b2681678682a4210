// Numbers as hex text, the one way every hosted part of the bench writes
// them (sim/Text.h gives them to the simulator and the views as sim::Hex).
#pragma once

#include <cstdint>
#include <string>

namespace common {

// At least `digits` upper-case hex digits, more when the value needs them,
// no prefix (as "%0*X"): snapshot keys such as "sb 04:00000104".
inline std::string HexDigits(uint64_t value, int digits) {
  std::string text;
  for (; value != 0 || digits > 0; value >>= 4, --digits) {
    text.insert(text.begin(), "0123456789ABCDEF"[value & 0xF]);
  }
  return text;
}

// The same after "0x" (as "0x%0*llX"); digits 0 gives as many as the value needs.
inline std::string Hex(uint64_t value, int digits = 0) {
  return "0x" + HexDigits(value, digits > 0 ? digits : 1);
}

}  // namespace common
