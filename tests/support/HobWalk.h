// Reads a HOB list as the foundation holds it, for checks on HOBs by name.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/Pi.h"
#include "common/LittleEndian.h"
#include "sim/Layout.h"
#include "sim/Trace.h"

namespace sip_test {

struct HobView {
  uint32_t address = 0;  // guest address of the header
  uint16_t type = 0;
  uint16_t length = 0;
  sim::Guid name{};           // GUID HOBs only
  std::vector<uint8_t> data;  // GUID HOBs: the bytes after the name
};

// Every HOB from the first through the end-of-list HOB (excluded). Stops at
// a length shorter than a header, so a broken list cannot loop.
inline std::vector<HobView> WalkHobs(const std::vector<uint8_t> &bytes,
                                     uint32_t base = sim::HobListAddress) {
  std::vector<HobView> hobs;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    HobView h;
    h.address = base + static_cast<uint32_t>(at);
    h.type = common::Get16(bytes, at);
    h.length = common::Get16(bytes, at + 2);
    if (h.type == sip::EFI_HOB_TYPE_END_OF_HOB_LIST || h.length < 8 ||
        at + h.length > bytes.size()) {
      break;
    }
    if (h.type == sip::EFI_HOB_TYPE_GUID_EXTENSION && h.length >= 24) {
      std::memcpy(h.name.data(), &bytes[at + 8], 16);
      h.data.assign(bytes.begin() + static_cast<long>(at) + 24,
                    bytes.begin() + static_cast<long>(at) + h.length);
    }
    hobs.push_back(h);
    at += h.length;
  }
  return hobs;
}

inline std::vector<HobView> HobsNamed(const std::vector<HobView> &hobs, const sim::Guid &name) {
  std::vector<HobView> named;
  for (const HobView &h : hobs) {
    if (h.type == sip::EFI_HOB_TYPE_GUID_EXTENSION && h.name == name) {
      named.push_back(h);
    }
  }
  return named;
}

using common::Get32;
using common::Get64;

}  // namespace sip_test
