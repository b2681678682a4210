// Text of numbers, GUIDs, statuses and flags.
#include "sim/Text.h"

#include <cstdio>
#include <utility>

#include "sim/Foundation.h"

namespace sim {

// Turns raw trace values into display text, keeping no state between calls. GUIDs are looked up in
// a table of names first and fall back to the registry form. That form prints its first three
// fields high byte first from low-byte-first storage, so 01 02 03 04 becomes 04030201, and its 38
// characters and terminating 0 fit the 40 bytes.
std::string GuidText(const Guid &g) {
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return text;
}

std::string BytesText(const std::vector<uint8_t> &bytes) {
  constexpr size_t Shown = 16;
  if (bytes.empty()) {
    return "none";
  }
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < Shown; ++i) {
    text += (i ? " " : "") + HexDigits(bytes[i], 2);
  }
  // The count is of the whole vector: 17 bytes show 16 and then "(17 bytes)", while exactly 16 get
  // no suffix.
  if (bytes.size() > Shown) {
    text += " \u2026 (" + std::to_string(bytes.size()) + " bytes)";
  }
  return text;
}

// Compares by value; the name returned is a string literal, so it outlives the call.
const char *KnownGuidName(const Guid &guid) {
  const std::pair<const Guid *, const char *> known[] = {
      {&PlatformConfigPpiGuid, "PlatformConfigPpi"},
      {&ReadOnlyVariable2PpiGuid, "ReadOnlyVariable2Ppi"},
      {&SiliconInitDonePpiGuid, "SiliconInitDonePpi"},
      {&InitMarkerHobGuid, "InitMarkerHob"},
      {&SmramReserveHobGuid, "SmramReserveHob"},
      {&S3SmramDescriptorHobGuid, "S3SmramDescriptorHob"},
      {&ProductVariableGuid, "ProductVariableGuid"},
  };
  for (const auto &[g, name] : known) {
    if (*g == guid) {
      return name;
    }
  }
  return nullptr;
}

std::string GuidName(const Guid &guid) {
  const char *name = KnownGuidName(guid);
  return name != nullptr ? name : GuidText(guid);
}

std::string StatusName(uint32_t status) {
  switch (status) {
    case 0:
      return "ok";
    case 0x80000002:
      return "invalid parameter";
    case 0x80000003:
      return "unsupported";
    case 0x80000005:
      return "buffer too small";
    case 0x80000009:
      return "out of resources";
    case 0x8000000E:
      return "not found";
    case 0x80000012:
      return "timeout";
    default:
      return "status " + Hex(status, 8);
  }
}

// Unlike StatusName, this keeps the code visible: 0x80000005 stays hex instead of "buffer too
// small".
std::string StatusText(uint32_t status) {
  return status == 0 ? "ok" : Hex(status, 8);
}

// Each tag brings its own leading space, so the result can be appended straight to a line; it is
// empty when none of the four flags is set.
std::string FlagsText(uint8_t flags) {
  std::string text;
  if (flags & FlagUnclaimed) {
    text += " [unclaimed]";
  }
  if (flags & FlagWindowClosed) {
    text += " [window closed]";
  }
  if (flags & FlagForbidden) {
    text += " [forbidden]";
  }
  if (flags & FlagFault) {
    text += " [fault]";
  }
  return text;
}

}  // namespace sim
