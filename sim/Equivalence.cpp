// The rule two boots compare by, whichever foundation served them.
#include "sim/Equivalence.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "services/Pi.h"
#include "sim/Foundation.h"
#include "sim/Text.h"

namespace sim {

namespace {

using sip::EFI_HOB_GENERIC_HEADER;
using sip::EFI_HOB_GUID_TYPE;
using sip::EFI_HOB_HANDOFF_INFO_TABLE;

constexpr uint16_t HobTypeHandoff = sip::EFI_HOB_TYPE_HANDOFF;
constexpr uint16_t HobTypeGuid = sip::EFI_HOB_TYPE_GUID_EXTENSION;
constexpr uint16_t HobTypeEnd = sip::EFI_HOB_TYPE_END_OF_HOB_LIST;
// A foundation's own pool allocations (PI: EFI_HOB_TYPE_MEMORY_POOL).
constexpr uint16_t HobTypeMemoryPool = 0x0007;
constexpr size_t HobHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr size_t GuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
// The PHIT's fields that are no addresses: its version and boot mode.
constexpr size_t PhitVersion = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version);
constexpr size_t PhitFirstAddress = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop);

bool HandedOutAddress(const Access &a) {
  return a.kind == Kind::PeiCall &&
         (a.service == Service::CreateHob || a.service == Service::GetHobList ||
          a.service == Service::LocatePpi);
}

uint16_t Get16(const std::vector<uint8_t> &bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::string HobName(const ComparableHob &h) {
  if (h.type == HobTypeGuid) {
    return GuidName(h.name);
  }
  if (h.type == HobTypeHandoff) {
    return "PHIT";
  }
  if (h.type == HobTypeEnd) {
    return "end of list";
  }
  return "type " + Hex(h.type, 4);
}

}  // namespace

bool SameEntry(const Access &a, const Access &b) {
  if (!HandedOutAddress(a) || !HandedOutAddress(b)) {
    return a == b;
  }
  if ((a.result == 0) != (b.result == 0)) {
    return false;
  }
  Access x = a, y = b;
  x.result = y.result = 0;
  return x == y;
}

long FirstDifferentEntry(const Trace &a, const Trace &b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (!SameEntry(a[i], b[i])) {
      return static_cast<long>(i);
    }
  }
  return a.size() == b.size() ? -1 : static_cast<long>(common);
}

std::vector<ComparableHob> ComparableHobs(const std::vector<uint8_t> &list) {
  std::vector<ComparableHob> hobs;
  for (size_t at = 0; at + HobHeaderSize <= list.size();) {
    ComparableHob h;
    h.offset = at;
    h.type = Get16(list, at + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    h.length = Get16(list, at + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    if (h.type == HobTypeEnd) {
      hobs.push_back(std::move(h));
      break;
    }
    if (h.length < HobHeaderSize || at + h.length > list.size()) {
      break;
    }
    const auto body = [&](size_t from, size_t to) {
      h.dataOffset = from;
      h.data.assign(list.begin() + static_cast<long>(at + from),
                    list.begin() + static_cast<long>(at + std::max(from, to)));
    };
    const size_t compared = h.length & ~size_t{7};
    if (h.type == HobTypeHandoff) {
      body(PhitVersion, std::min(compared, PhitFirstAddress));
    } else if (h.type == HobTypeGuid && h.length >= GuidHobHeaderSize) {
      std::copy(list.begin() + static_cast<long>(at + offsetof(EFI_HOB_GUID_TYPE, Name)),
                list.begin() + static_cast<long>(at + GuidHobHeaderSize), h.name.begin());
      if (h.name != InitMarkerHobGuid) {
        body(GuidHobHeaderSize, compared);
      }
    } else {
      body(HobHeaderSize, compared);
    }
    at += h.length;
    if (h.type != HobTypeMemoryPool) {
      hobs.push_back(std::move(h));
    }
  }
  return hobs;
}

std::string HobListDifference(const std::vector<uint8_t> &listA,
                              const std::vector<uint8_t> &listB) {
  const std::vector<ComparableHob> a = ComparableHobs(listA);
  const std::vector<ComparableHob> b = ComparableHobs(listB);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const ComparableHob &x = a[i], &y = b[i];
    const std::string at = "HOB " + std::to_string(i) + " (" + HobName(x) + ")";
    if (x.type != y.type || (x.type == HobTypeGuid && x.name != y.name)) {
      return at + " vs " + HobName(y);
    }
    if ((x.length + 7) / 8 != (y.length + 7) / 8) {
      return at + ": lengths " + Hex(x.length, 2) + " vs " + Hex(y.length, 2);
    }
    if (x.data != y.data) {
      const auto [p, q] = std::mismatch(x.data.begin(), x.data.end(), y.data.begin(), y.data.end());
      const size_t byte = x.dataOffset + static_cast<size_t>(p - x.data.begin());
      return at + ": bytes from offset " + Hex(byte, 2) + " differ (" +
             (p == x.data.end() ? std::string("none") : Hex(*p, 2)) + " vs " +
             (q == y.data.end() ? std::string("none") : Hex(*q, 2)) + ")";
    }
  }
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " HOBs vs " + std::to_string(b.size());
  }
  return {};
}

}  // namespace sim
