// The one place the bench turns numbers, GUIDs, statuses and trace flags into
// text; the decoder, the snapshots, the engines, the board files and the views
// all call these, so equal values read the same everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Trace.h"

namespace sim {

// At least `digits` upper-case hex digits, more when the value needs them,
// no prefix (as "%0*X"): snapshot keys such as "sb 04:00000104".
std::string HexDigits(uint64_t value, int digits);
// The same after "0x" (as "0x%0*llX"); digits 0 gives as many as the value needs.
std::string Hex(uint64_t value, int digits = 0);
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
