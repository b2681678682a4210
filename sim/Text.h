// The one place the bench turns numbers, GUIDs, statuses and trace flags into
// text; the decoder, the snapshots, the engines, the board files and the views
// all call these, so equal values read the same everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Hex.h"
#include "sim/Trace.h"

namespace sim {

// Hex("0x" and at least so many digits) and HexDigits (no prefix), common/Hex.h.
using common::Hex;
using common::HexDigits;
// Bytes as two hex digits each, space-separated: "00 19"; past the first 16
// "… (N bytes)"; "none" for no bytes.
std::string BytesText(const std::vector<uint8_t> &bytes);
// The registry form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string GuidText(const Guid &guid);
// The bench's name of a GUID the module uses ("SmramReserveHob"), or null.
const char *KnownGuidName(const Guid &guid);
// The bench's name of a GUID, or its registry form when it has none.
std::string GuidName(const Guid &guid);
// "ok" for success, else the status as 0x%08X.
std::string StatusText(uint32_t status);
// The status said in words ("not found"), or "status 0x%08X" for one without a name.
std::string StatusName(uint32_t status);
// The entry flags as " [unclaimed] [window closed] [forbidden] [fault]", each when set.
std::string FlagsText(uint8_t flags);

}  // namespace sim
