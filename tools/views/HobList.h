// The HOB list of a final state, walked once into records: what each HOB is
// (the handoff HOB, the SMRAM reservation, the one the module retired, the
// S3 descriptor, the module's marker), with the fields the views show. The
// decoded view, the SMRAM map and the report page all read these records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Trace.h"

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

// The handoff (PHIT) HOB's fields.
struct Handoff {
  uint32_t version = 0;
  uint32_t bootMode = 0;
  uint64_t memoryTop = 0, memoryBottom = 0;
  uint64_t freeMemoryTop = 0, freeMemoryBottom = 0;
  uint64_t endOfHobList = 0;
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
  sim::Guid guid{};       // a GUID HOB's name
  Handoff handoff;        // Kind::Handoff
  bool hasBlock = false;  // a descriptor block follows the GUID (reservation, retired)
  SmramBlock block;
  bool hasDescriptor = false;  // S3SmramDescriptorHob with its one descriptor
  SmramRegion descriptor;
};

// The records of `hobList` (as the final state holds it, `base` its address)
// in list order, up to the end-of-list HOB or a malformed length.
std::vector<HobRecord> ReadHobList(const std::vector<uint8_t> &hobList, uint32_t base);

// "closed|cacheable|allocated"; empty for 0.
std::string SmramStateText(uint64_t state);

// The HOB list decoded for the text views, one HOB a block of lines.
std::vector<std::string> DescribeHobList(const std::vector<uint8_t> &hobList, uint32_t base);

}  // namespace views
