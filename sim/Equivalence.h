// When two boots did the same, whichever foundation served them: the one
// rule the engine-equality tests, `diff` and the compare page share.
//
// Trace entries compare field by field, except the addresses a foundation
// hands out (the HOB CreateHob made, the HOB list, the configuration record):
// each foundation places them where it likes, so they compare as given or
// not (null or not), never by value.
//
// HOB lists compare HOB by HOB, in list order, as the module can see them:
// the same types, the same lengths once rounded up to 8 (a PI core rounds
// what CreateHob is asked for) and the same bytes, except
// - the memory-pool HOBs, a foundation's own allocations (the real core
//   makes them, the simulated foundation does not): left out;
// - the PHIT's addresses (the memory it describes and the end of the list):
//   its version and boot mode compare;
// - the marker HOB's body, which the module never writes and each
//   foundation fills as it likes: its name and length compare;
// - the S3 descriptor HOB's body where the module published no descriptor
//   in it, which one side shows by holding the simulated foundation's
//   HobBodyFill throughout (HobListDifference: the HOB's name and length
//   compare);
// - the bytes past the last multiple of 8 of a HOB's length, which a core
//   that rounds lengths fills as it likes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Trace.h"

namespace sim {

// `handed` false leaves out what a call handed the module beyond its status
// and arguments (`data`, and the descriptor and interface of LocatePpi), for
// a boot saved before those were recorded.
bool SameEntry(const Access &a, const Access &b, bool handed = true);
// Index of the first entry where a and b differ by SameEntry, -1 when none.
long FirstDifferentEntry(const Trace &a, const Trace &b, bool handed = true);
// What differs between two entries, in words ("the data it returned: 00 19
// vs 00 1A"); empty when they are the same by SameEntry.
std::string EntryDifference(const Access &a, const Access &b, bool handed = true);

// One HOB of a list as it is compared.
struct ComparableHob {
  size_t offset = 0;  // from the start of the list
  uint16_t type = 0;
  uint16_t length = 0;        // as the list holds it
  Guid name{};                // GUID HOBs
  size_t dataOffset = 0;      // where `data` starts in the HOB
  std::vector<uint8_t> data;  // the bytes that compare (see above)
};

// The HOBs of a list that compare, up to the end-of-list HOB or the first
// HOB that is shorter than its header or runs past the bytes given.
std::vector<ComparableHob> ComparableHobs(const std::vector<uint8_t> &list);

// What a GetHobList entry records of the list the call pointed at: each HOB
// that compares, as its type, its length rounded up to 8, its name and a
// 64-bit digest of its data, 28 bytes a HOB; past 64 HOBs the rest are
// folded into one more record (type 0, the digest of them all). Two lists
// that compare equal give the same bytes; two that differ, different ones.
std::vector<uint8_t> HobListSummary(const std::vector<uint8_t> &list);

// Empty when the two lists hold the same HOBs, else the first difference in
// words: "3 HOBs vs 4", "HOB 2 (SmramReserveHob): lengths 0x60 vs 0x80",
// "HOB 1 (SmramReserveHob): bytes from offset 0x28 differ (0x0A vs 0x1A)".
std::string HobListDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

}  // namespace sim
