// The HOB list of a final state as records, and the SMRAM reservation before
// and after the module rebuilt it: the regions of the retired HOB, those of
// the rebuilt one, which were kept, split or dropped, and the 4 KiB S3 block
// with the descriptor published for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace views {

struct SmramRegion {
  uint64_t start = 0;
  uint64_t cpuStart = 0;
  uint64_t size = 0;
  uint64_t state = 0;
  // One past the last byte, saturating at 2^64 - 1 for a region that wraps.
  uint64_t end() const { return start + size < start ? ~0ull : start + size; }
};

// A descriptor block: the count it claims and the regions the HOB holds room for.
struct SmramBlock {
  uint32_t count = 0;
  std::vector<SmramRegion> regions;  // min(count, room)
  size_t room = 0;                   // whole descriptors the HOB holds
};

struct HobRecord {
  enum class Kind : uint8_t {
    Handoff,       // PHIT, type 0x0001
    Reservation,   // GUID HOB named as the SMRAM reservation
    Retired,       // GUID HOB whose name the module cleared
    S3Descriptor,  // S3SmramDescriptorHob
    InitMarker,    // the module's marker HOB
    OtherGuid,     // any other GUID HOB
    Other,         // any other type
    EndOfList,     // type 0xFFFF
    Malformed,     // a length that runs outside the list; the walk stops here
  };
  Kind kind = Kind::Other;
  uint32_t address = 0;
  uint16_t type = 0;
  uint16_t length = 0;
  std::string name;       // "SmramReserveHob {6DADF1D1-...}", "PHIT version 0x9 boot mode 0x0"
  bool hasBlock = false;  // a descriptor block follows the GUID (reservation, retired)
  SmramBlock block;
  bool hasDescriptor = false;  // S3SmramDescriptorHob with its one descriptor
  SmramRegion descriptor;
};

struct SmramMap {
  enum class Fate : uint8_t { Kept, Split, Dropped };
  std::vector<HobRecord> hobs;  // in list order
  bool found = false;           // a reservation, retired or current, is in the list
  bool rebuilt = false;         // a retired block and the reservation that replaced it
  std::vector<SmramRegion> before;
  std::vector<Fate> fates;  // by region of `before`
  std::vector<SmramRegion> after;
  int s3Block = -1;               // index into `after` of the 4 KiB block, -1 when none
  bool published = false;         // S3SmramDescriptorHob holds a descriptor
  SmramRegion publishedBlock;     // that descriptor
  bool publishedMatches = false;  // it equals the block in `after`
};

// "closed|cacheable|allocated"; empty for 0.
std::string SmramStateText(uint64_t state);

// `hobList` as the final state holds it, `base` its address.
SmramMap BuildSmramMap(const std::vector<uint8_t> &hobList, uint32_t base);

}  // namespace views
