// The SMRAM reservation of a final state's HOB list before and after the
// module rebuilt it: the regions of the retired HOB, those of the rebuilt
// one, which were kept, split or dropped, and the 4 KiB S3 block with the
// descriptor published for it.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/views/HobList.h"

namespace views {

struct SmramMap {
  enum class Fate : uint8_t { Kept, Split, Dropped };
  std::vector<HobRecord> hobs;  // the list's records (ReadHobList)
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

// `hobList` as the final state holds it, `base` its address.
SmramMap BuildSmramMap(const std::vector<uint8_t> &hobList, uint32_t base);

}  // namespace views
