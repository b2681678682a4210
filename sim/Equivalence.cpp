// The rule two boots compare by, whichever foundation served them.
#include "sim/Equivalence.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/Pi.h"
#include "common/LittleEndian.h"
#include "sim/Board.h"
#include "sim/Foundation.h"
#include "sim/Text.h"

namespace sim {

namespace {

using sip::EFI_HOB_GENERIC_HEADER;
using sip::EFI_HOB_GUID_TYPE;
using sip::EFI_HOB_HANDOFF_INFO_TABLE;

// Decides whether two boots behaved alike and puts the differences into words, for trace entries
// and for HOB lists. Entries pass through Comparable, which strips what a foundation may choose
// freely, before SameEntry compares them or EntryDifference words them. Lists pass through
// ComparableHobs, which HobListSummary and HobListDifference both build on, so the two see the
// same HOBs. A summary becomes the data of a GetHobList entry, and EntryDifference later unpacks
// it with ReadSummary to name the HOB that differs; writer and reader must therefore keep one
// record layout.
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

// Type at offset 0, rounded length at 2, name at 4 and digest at 20. HobListSummary writes these
// offsets and ReadSummary reads them, so they change together.
constexpr size_t SummaryRecord = 2 + 2 + 16 + 8;
constexpr size_t SummaryHobs = 64;

// A running 64-bit digest that wraps on overflow. Each byte is mixed in before the multiply, so
// the order of bytes matters. Further calls to add carry on from the same state: adding two
// vectors in turn gives the digest of their concatenation.
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) {
      h = (h ^ b) * 1099511628211ull;
    }
  }
};

// The calls whose result is an address the foundation chose. Other services keep their result as a
// plain value; InstallPpi, for one, records the descriptor's flags there.
bool HandedOutAddress(const Access &a) {
  return a.kind == Kind::PeiCall &&
         (a.service == Service::CreateHob || a.service == Service::GetHobList ||
          a.service == Service::LocatePpi);
}

using common::Get16;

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

namespace {

// An address a foundation hands out: what counts is whether it was given.
uint32_t Given(uint32_t address) {
  return address != 0;
}

// The entry as it compares: handed-out addresses reduced to given or not,
// and what the call handed left out when `handed` is false.
Access Comparable(const Access &a, bool handed) {
  // Entries of other kinds hold no foundation addresses, so they stay as recorded.
  if (a.kind != Kind::PeiCall) {
    return a;
  }
  Access c = a;
  if (HandedOutAddress(c)) {
    c.result = Given(c.result);
  }
  // For LocatePpi arg1 is the descriptor's address. For other services it can be a length or a
  // size, which must still compare by value.
  if (c.service == Service::LocatePpi) {
    c.arg1 = Given(c.arg1);
  }
  // The data goes for every service, but a CreateHob or GetHobList result still compares as given
  // or not.
  if (!handed) {
    c.data.clear();
    if (c.service == Service::LocatePpi) {
      c.arg1 = c.result = 0;
    }
  }
  return c;
}

// The first byte where two byte strings part: "bytes from offset 0x12
// differ (0x08 vs 0x01)".
std::string FirstByteDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  // The four-iterator form stops at the end of the shorter string, and the side that ran out reads
  // "none". Bytes 01 02 against 01 02 03 part at offset 2, with none against 0x03.
  const auto [p, q] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return "bytes from offset " + Hex(static_cast<size_t>(p - a.begin()), 2) + " differ (" +
         (p == a.end() ? std::string("none") : Hex(*p, 2)) + " vs " +
         (q == b.end() ? std::string("none") : Hex(*q, 2)) + ")";
}

// The first byte where two configuration records part, by its field's
// name when it is one: "IgdPunitBitOff (offset 0x2E) 0x00 vs 0x01".
std::string RecordDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  const auto [p, q] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const size_t at = static_cast<size_t>(p - a.begin());
  // One record is a prefix of the other, or empty because the call handed none, so there is no
  // pair of bytes to show under a field name.
  if (p == a.end() || q == b.end()) {
    return FirstByteDifference(a, b);
  }
  for (const PlatformConfigRow &row : PlatformConfigRows) {
    if (row.offset == at) {
      return std::string(row.name) + " (offset " + Hex(at, 2) + ") " + Hex(*p, 2) + " vs " +
             Hex(*q, 2);
    }
  }
  // The byte belongs to no named field, so its offset has to do.
  return FirstByteDifference(a, b);
}

struct SummaryHob {
  uint16_t type = 0, length = 0;
  Guid name{};
  uint64_t digest = 0;
};

std::vector<SummaryHob> ReadSummary(const std::vector<uint8_t> &s) {
  std::vector<SummaryHob> hobs;
  // Stops before a trailing piece shorter than one record; empty input gives no HOBs.
  for (size_t at = 0; at + SummaryRecord <= s.size(); at += SummaryRecord) {
    SummaryHob h;
    // Copied rather than read through a pointer, as a record may start at an address not aligned
    // for these types. The byte order is the host's, the same as when HobListSummary wrote it.
    std::memcpy(&h.type, &s[at], 2);
    std::memcpy(&h.length, &s[at + 2], 2);
    std::copy(s.begin() + static_cast<long>(at + 4), s.begin() + static_cast<long>(at + 20),
              h.name.begin());
    std::memcpy(&h.digest, &s[at + 20], 8);
    hobs.push_back(h);
  }
  return hobs;
}

std::string SummaryName(const SummaryHob &h) {
  ComparableHob c;
  c.type = h.type;
  c.name = h.name;
  // Type 0 marks the folded record that HobListSummary appends. Other records borrow HobName
  // through a ComparableHob holding just the type and name.
  return h.type == 0 ? "the HOBs past the 64th" : HobName(c);
}

// Two summaries of HOB lists: the first HOB that differs.
std::string SummaryDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  const std::vector<SummaryHob> x = ReadSummary(a), y = ReadSummary(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const std::string at = "HOB " + std::to_string(i) + " (" + SummaryName(x[i]) + ")";
    // Names can be compared for every type here, since a HOB without a GUID name has an all-zero
    // one. Type and name come first because a length or digest says little between different HOBs.
    if (x[i].type != y[i].type || x[i].name != y[i].name) {
      return at + " vs " + SummaryName(y[i]);
    }
    if (x[i].length != y[i].length) {
      return at + ": lengths " + Hex(x[i].length, 2) + " vs " + Hex(y[i].length, 2);
    }
    if (x[i].digest != y[i].digest) {
      return at + ": its data differ";
    }
  }
  // Every record both sides have agrees, so what is left to differ is the count.
  return std::to_string(x.size()) + " HOBs vs " + std::to_string(y.size());
}

}  // namespace

bool SameEntry(const Access &a, const Access &b, bool handed) {
  // With a kind other than PeiCall on either side, the entries compare in full and `handed` has no
  // effect.
  if (a.kind != Kind::PeiCall || b.kind != Kind::PeiCall) {
    return a == b;
  }
  return Comparable(a, handed) == Comparable(b, handed);
}

long FirstDifferentEntry(const Trace &a, const Trace &b, bool handed) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (!SameEntry(a[i], b[i], handed)) {
      return static_cast<long>(i);
    }
  }
  // When one trace is the start of the other, the first extra entry is the difference: lengths 5
  // and 7 give 5.
  return a.size() == b.size() ? -1 : static_cast<long>(common);
}

std::string EntryDifference(const Access &ea, const Access &eb, bool handed) {
  if (SameEntry(ea, eb, handed)) {
    return {};
  }
  // The wording works on the reduced copies too, so it cannot report an address that SameEntry
  // disregards.
  const Access a = Comparable(ea, handed), b = Comparable(eb, handed);
  std::vector<std::string> parts;
  const auto differs = [&](bool d, const std::string &what, const std::string &x,
                           const std::string &y) {
    if (d) {
      parts.push_back(what + " " + x + " vs " + y);
    }
  };
  const auto given = [](uint32_t v) { return std::string(v ? "given" : "none"); };
  differs(a.kind != b.kind, "kind", std::to_string(static_cast<int>(a.kind)),
          std::to_string(static_cast<int>(b.kind)));
  differs(a.service != b.service, "service", std::to_string(static_cast<int>(a.service)),
          std::to_string(static_cast<int>(b.service)));
  differs(a.width != b.width, "width", std::to_string(a.width), std::to_string(b.width));
  differs(a.address != b.address, "address", Hex(a.address), Hex(b.address));
  differs(a.value != b.value, "value", Hex(a.value), Hex(b.value));
  differs(a.flags != b.flags, "flags", FlagsText(a.flags), FlagsText(b.flags));
  // The fields below have a meaning for PEI calls alone. The side `a` picks the labels; if the
  // kinds or services differ, an earlier part already says so.
  if (a.kind == Kind::PeiCall) {
    differs(a.status != b.status, "status", StatusText(a.status), StatusText(b.status));
    differs(a.guid != b.guid, "GUID", GuidName(a.guid), GuidName(b.guid));
    differs(a.text != b.text, "name", "\"" + a.text + "\"", "\"" + b.text + "\"");
    differs(a.arg0 != b.arg0, a.service == Service::CreateHob ? "type" : "argument", Hex(a.arg0),
            Hex(b.arg0));
    if (a.service == Service::LocatePpi) {
      differs(a.arg1 != b.arg1, "descriptor", given(a.arg1), given(b.arg1));
    } else {
      differs(a.arg1 != b.arg1, a.service == Service::GetVariable ? "size out" : "length",
              Hex(a.arg1), Hex(b.arg1));
    }
    // Comparable has reduced these results to 0 or 1, so they are worded as given or none, not as
    // numbers.
    if (HandedOutAddress(a)) {
      differs(a.result != b.result,
              a.service == Service::LocatePpi   ? "interface"
              : a.service == Service::CreateHob ? "HOB"
                                                : "list",
              given(a.result), given(b.result));
    } else {
      differs(a.result != b.result, "result", Hex(a.result), Hex(b.result));
    }
    // The service decides what the data are: a HobListSummary for GetHobList, the configuration
    // record for LocatePpi, and otherwise bytes shown as they are.
    if (a.data != b.data) {
      if (a.service == Service::GetHobList) {
        parts.push_back("the HOB list it pointed at: " + SummaryDifference(a.data, b.data));
      } else if (a.service == Service::LocatePpi) {
        parts.push_back("the configuration record it found: " + RecordDifference(a.data, b.data));
      } else {
        parts.push_back("the data it returned " + BytesText(a.data) + " vs " + BytesText(b.data));
      }
    }
  }
  std::string text;
  for (const std::string &p : parts) {
    text += (text.empty() ? "" : "; ") + p;
  }
  return text;
}

std::vector<ComparableHob> ComparableHobs(const std::vector<uint8_t> &list) {
  std::vector<ComparableHob> hobs;
  for (size_t at = 0; at + HobHeaderSize <= list.size();) {
    ComparableHob h;
    h.offset = at;
    h.type = Get16(list, at + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    h.length = Get16(list, at + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    // The end HOB is kept with no data, so its type and length still take part in the comparison.
    if (h.type == HobTypeEnd) {
      hobs.push_back(std::move(h));
      break;
    }
    // A length below the header size could be 0 and hold the loop in place forever, and one past
    // the end would read outside the list. This HOB and whatever follows are dropped, and the
    // result then has no end HOB.
    if (h.length < HobHeaderSize || at + h.length > list.size()) {
      break;
    }
    // Sets the bytes that compare, as offsets within the HOB. The std::max turns a range that ends
    // before it starts into an empty one.
    const auto body = [&](size_t from, size_t to) {
      h.dataOffset = from;
      h.data.assign(list.begin() + static_cast<long>(at + from),
                    list.begin() + static_cast<long>(at + std::max(from, to)));
    };
    // Rounds down to a multiple of 8: of a HOB of length 0x2C, the bytes up to 0x27 compare and
    // the last four do not.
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
    // A pool HOB is left out only after `at` has moved past it, so the walk goes on and later HOBs
    // are numbered as if it were absent.
    if (h.type != HobTypeMemoryPool) {
      hobs.push_back(std::move(h));
    }
  }
  return hobs;
}

std::vector<uint8_t> HobListSummary(const std::vector<uint8_t> &list) {
  std::vector<uint8_t> out;
  Fnv rest;
  size_t count = 0;
  for (const ComparableHob &h : ComparableHobs(list)) {
    // The first 64 HOBs get a record each; from the 65th on, type, length, name and data all run
    // into the one digest `rest`.
    if (++count > SummaryHobs) {
      rest.add({static_cast<uint8_t>(h.type), static_cast<uint8_t>(h.type >> 8),
                static_cast<uint8_t>((h.length + 7) / 8)});
      rest.add(std::vector<uint8_t>(h.name.begin(), h.name.end()));
      rest.add(h.data);
      continue;
    }
    Fnv digest;
    digest.add(h.data);
    // Rounds up to a multiple of 8, so 0x2C is recorded as 0x30.
    const uint16_t rounded = static_cast<uint16_t>((h.length + 7u) & ~7u);
    uint8_t record[SummaryRecord];
    std::memcpy(record, &h.type, 2);
    std::memcpy(record + 2, &rounded, 2);
    std::memcpy(record + 4, h.name.data(), 16);
    std::memcpy(record + 20, &digest.h, 8);
    out.insert(out.end(), record, record + SummaryRecord);
  }
  // Everything but the digest stays zero, and the zero type is how SummaryName knows this record.
  // A list of 70 HOBs gives 65 records, the last one covering six HOBs.
  if (count > SummaryHobs) {
    uint8_t record[SummaryRecord] = {};
    std::memcpy(record + 20, &rest.h, 8);
    out.insert(out.end(), record, record + SummaryRecord);
  }
  return out;
}

namespace {

// An S3 descriptor HOB whose body is still the simulated foundation's fill:
// the module published no descriptor in it (the reservation it found holds
// none to take). It did not on the other side either, as the traces are the
// same, so each side's body is what its CreateHob left.
bool Unwritten(const ComparableHob &h) {
  // The check for empty data is needed because std::all_of is true for an empty range.
  return h.type == HobTypeGuid && h.name == S3SmramDescriptorHobGuid && !h.data.empty() &&
         std::all_of(h.data.begin(), h.data.end(), [](uint8_t b) { return b == HobBodyFill; });
}

}  // namespace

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
    // Compares in units of 8 bytes: 0x2C and 0x30 both come to 6 and pass this check. The message
    // shows the lengths as the lists hold them.
    if ((x.length + 7) / 8 != (y.length + 7) / 8) {
      return at + ": lengths " + Hex(x.length, 2) + " vs " + Hex(y.length, 2);
    }
    // The fill on one side is enough to skip the body, as the other foundation may have left
    // different bytes there.
    if (x.data != y.data && !Unwritten(x) && !Unwritten(y)) {
      const auto [p, q] = std::mismatch(x.data.begin(), x.data.end(), y.data.begin(), y.data.end());
      // Turns an index into the compared data into an offset within the HOB. In a GUID HOB the
      // data start at 24, so index 16 is reported as 0x28.
      const size_t byte = x.dataOffset + static_cast<size_t>(p - x.data.begin());
      return at + ": bytes from offset " + Hex(byte, 2) + " differ (" +
             (p == x.data.end() ? std::string("none") : Hex(*p, 2)) + " vs " +
             (q == y.data.end() ? std::string("none") : Hex(*q, 2)) + ")";
    }
  }
  // The HOBs both lists have agree, so one list has more. The counts leave out the pool HOBs.
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " HOBs vs " + std::to_string(b.size());
  }
  return {};
}

}  // namespace sim
