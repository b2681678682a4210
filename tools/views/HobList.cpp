// The HOB list walked once into records, and those records as text.
#include "tools/views/HobList.h"

#include <cstddef>
#include <cstring>

#include "base/Pi.h"
#include "common/LittleEndian.h"
#include "sim/Foundation.h"
#include "sim/Text.h"

namespace views {
namespace {

using sim::Hex;

// Field offsets of the PI structures the list holds, as the module lays them out.
using sip::EFI_HOB_GENERIC_HEADER;
using sip::EFI_HOB_GUID_TYPE;
using sip::EFI_HOB_HANDOFF_INFO_TABLE;
using sip::EFI_SMRAM_DESCRIPTOR;
using sip::EFI_SMRAM_HOB_DESCRIPTOR_BLOCK;
// The sizes and offsets come from the structures themselves, so the reader follows the module's
// layout if that changes.
constexpr size_t HeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr size_t GuidHobSize = sizeof(EFI_HOB_GUID_TYPE);
constexpr size_t DescriptorSize = sizeof(EFI_SMRAM_DESCRIPTOR);
// Measured up to the first descriptor, which takes in any padding after the count and leaves out
// the descriptor array.
constexpr size_t BlockHeaderSize = offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor);
constexpr uint16_t HandoffType = 0x0001;
constexpr uint16_t GuidExtensionType = 0x0004;
constexpr uint16_t EndOfListType = 0xFFFF;

using common::GetLe;

// Checks no bounds: the callers make sure a whole descriptor lies at `at`. The values are filled
// in by position, so their order must match the fields of SmramRegion.
SmramRegion RegionAt(const std::vector<uint8_t> &b, size_t at) {
  return {GetLe(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalStart), 8),
          GetLe(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, CpuStart), 8),
          GetLe(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize), 8),
          GetLe(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, RegionState), 8)};
}

// The descriptor block from `at` to `end`, when there is room for its header.
bool ReadBlock(const std::vector<uint8_t> &b, size_t at, size_t end, SmramBlock &block) {
  if (at + BlockHeaderSize > end) {
    return false;
  }
  // The count is kept as the HOB states it, even when it is larger than the room, so that
  // BlockLines can report the mismatch.
  block.count = static_cast<uint32_t>(
      GetLe(b, at + offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, NumberOfSmmReservedRegions), 4));
  // Whole descriptors only; leftover bytes too few for another one are ignored. The subtraction
  // cannot wrap because the header was found to fit.
  block.room = (end - at - BlockHeaderSize) / DescriptorSize;
  // Reads the smaller of count and room, which keeps a wrong count from leading past the end of
  // the HOB.
  const size_t n = block.count < block.room ? block.count : block.room;
  for (size_t i = 0; i < n; ++i) {
    block.regions.push_back(RegionAt(b, at + BlockHeaderSize + DescriptorSize * i));
  }
  return true;
}

// Relies on ReadHobList having checked that the HOB is long enough for the whole table.
Handoff ReadHandoff(const std::vector<uint8_t> &b, size_t at) {
  auto field = [&](size_t offset, int bytes) { return GetLe(b, at + offset, bytes); };
  Handoff h;
  h.version = static_cast<uint32_t>(field(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version), 4));
  h.bootMode = static_cast<uint32_t>(field(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode), 4));
  h.memoryTop = field(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop), 8);
  h.memoryBottom = field(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom), 8);
  h.freeMemoryTop = field(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop), 8);
  h.freeMemoryBottom = field(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom), 8);
  h.endOfHobList = field(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), 8);
  return h;
}

// The GUID HOB at `at`, its length checked to hold the GUID.
void ReadGuidHob(const std::vector<uint8_t> &b, size_t at, HobRecord &h) {
  // The end of this HOB, not of the list: data read below must not run into the next HOB.
  // ReadHobList has already checked that it lies within the buffer.
  const size_t end = at + h.length;
  std::memcpy(h.guid.data(), &b[at + offsetof(EFI_HOB_GUID_TYPE, Name)], h.guid.size());
  const sim::Guid &name = h.guid;
  if (name == sim::Guid{}) {
    // The zeroed name no longer says what the data was. It is read as a descriptor block, just
    // like a reservation, so the regions it may still hold stay visible.
    h.kind = HobRecord::Kind::Retired;
    h.name = "retired GUID HOB (name zeroed)";
    h.hasBlock = ReadBlock(b, at + GuidHobSize, end, h.block);
  } else if (name == sim::SmramReserveHobGuid) {
    h.kind = HobRecord::Kind::Reservation;
    h.name = sim::GuidName(name) + " " + sim::GuidText(name);
    h.hasBlock = ReadBlock(b, at + GuidHobSize, end, h.block);
  } else if (name == sim::S3SmramDescriptorHobGuid) {
    h.kind = HobRecord::Kind::S3Descriptor;
    h.name = "S3SmramDescriptorHob " + sim::GuidText(name);
    // The length was checked for the GUID alone, so the descriptor needs its own check. Without
    // room for it the record keeps its kind, and DescribeHobList falls back to a plain GUID line.
    h.hasDescriptor = end >= at + GuidHobSize + DescriptorSize;
    if (h.hasDescriptor) {
      h.descriptor = RegionAt(b, at + GuidHobSize);
    }
  } else if (name == sim::InitMarkerHobGuid) {
    h.kind = HobRecord::Kind::InitMarker;
    h.name = "InitMarkerHob " + sim::GuidText(name);
  } else {
    h.kind = HobRecord::Kind::OtherGuid;
    h.name = "GUID HOB " + sim::GuidName(name);
  }
}

// "[0] start 0x... cpu 0x... size 0x... state 0x... (closed|cacheable)".
std::string DescriptorLine(const std::string &label, const SmramRegion &r) {
  return "      " + label + " start " + Hex(r.start, 8) + " cpu " + Hex(r.cpuStart, 8) + " size " +
         Hex(r.size) + " state " + Hex(r.state) +
         (r.state ? " (" + SmramStateText(r.state) + ")" : "");
}

void BlockLines(std::vector<std::string> &out, const HobRecord &h) {
  if (!h.hasBlock) {
    out.push_back("      (data too short for a descriptor block)");
    return;
  }
  const SmramBlock &block = h.block;
  out.push_back("      NumberOfSmmReservedRegions " + std::to_string(block.count));
  // Goes by the regions actually read, not by the count, which may be larger.
  for (size_t i = 0; i < block.regions.size(); ++i) {
    out.push_back(DescriptorLine("[" + std::to_string(i) + "]", block.regions[i]));
  }
  // Nothing is added when count and room agree. A count of 5 with room for 3 gives "room for 3",
  // while a count of 2 with room for 4 gives "2 spare slots".
  if (block.count > block.room) {
    out.push_back("      (count exceeds the HOB: room for " + std::to_string(block.room) + ")");
  } else if (block.room > block.count) {
    const size_t spare = block.room - block.count;
    out.push_back("      (" + std::to_string(spare) + " spare slot" + (spare == 1 ? "" : "s") +
                  " beyond the count)");
  }
}

}  // namespace

// Walks the list from its first byte, each HOB's length leading to the next, and stops at the end
// marker, at a bad length or when no whole header is left. The last case adds no record, so a
// caller sees it by the missing end record.
std::vector<HobRecord> ReadHobList(const std::vector<uint8_t> &b, uint32_t base) {
  std::vector<HobRecord> hobs;
  size_t at = 0;
  while (at + HeaderSize <= b.size()) {
    HobRecord h;
    // The address is the list's base plus the offset: with base 0x1000, a first HOB of length 0x38
    // puts the second at 0x1038.
    h.address = base + static_cast<uint32_t>(at);
    h.type = static_cast<uint16_t>(GetLe(b, at + offsetof(EFI_HOB_GENERIC_HEADER, HobType), 2));
    h.length = static_cast<uint16_t>(GetLe(b, at + offsetof(EFI_HOB_GENERIC_HEADER, HobLength), 2));
    // Tested before the length, so an end marker closes the list whatever length it carries.
    if (h.type == EndOfListType) {
      h.kind = HobRecord::Kind::EndOfList;
      h.name = "end of list";
      hobs.push_back(h);
      break;
    }
    // A length below the header size must stop the walk: zero would keep it on the same HOB for
    // ever. A length past the buffer would let the readers below run outside it.
    if (h.length < HeaderSize || at + h.length > b.size()) {
      h.kind = HobRecord::Kind::Malformed;
      h.name = "malformed: length runs outside the list";
      hobs.push_back(h);
      break;
    }
    // A handoff or GUID HOB too short for its structure is not decoded; it is listed by type
    // alone, and the walk goes on by its length.
    if (h.type == HandoffType && h.length >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
      h.kind = HobRecord::Kind::Handoff;
      h.handoff = ReadHandoff(b, at);
      h.name = "PHIT version " + Hex(h.handoff.version) + " boot mode " + Hex(h.handoff.bootMode);
    } else if (h.type == GuidExtensionType && h.length >= GuidHobSize) {
      ReadGuidHob(b, at, h);
    } else {
      h.name = "type " + Hex(h.type, 4);
    }
    hobs.push_back(h);
    at += h.length;
  }
  return hobs;
}

// Joins the names of the set bits from the lowest up: 0x1A gives "closed|cacheable|allocated".
// Zero gives an empty string, and bits outside the table are left out.
std::string SmramStateText(uint64_t state) {
  std::string names;
  const std::pair<uint64_t, const char *> bits[] = {
      {0x1, "open"}, {0x2, "closed"}, {0x4, "locked"}, {0x8, "cacheable"}, {0x10, "allocated"}};
  for (const auto &[bit, name] : bits) {
    if (state & bit) {
      names += names.empty() ? name : std::string("|") + name;
    }
  }
  return names;
}

std::vector<std::string> DescribeHobList(const std::vector<uint8_t> &hobList, uint32_t base) {
  using Kind = HobRecord::Kind;
  std::vector<std::string> out;
  const std::vector<HobRecord> hobs = ReadHobList(hobList, base);
  for (const HobRecord &h : hobs) {
    // Ends in two spaces that separate it from the name; the last case below cuts them off again.
    const std::string head =
        "  " + Hex(h.address, 8) + " type " + Hex(h.type, 4) + " length " + Hex(h.length, 2) + "  ";
    switch (h.kind) {
      case Kind::EndOfList:
        out.push_back(head + h.name);
        // Returning here, and in the malformed case, is what reserves the closing remark after the
        // loop for a list that simply ran out.
        return out;
      case Kind::Malformed:
        out.push_back(head + h.name + "; decoding stops");
        return out;
      case Kind::Handoff: {
        const Handoff &p = h.handoff;
        out.push_back(head + h.name);
        out.push_back("      memory " + Hex(p.memoryBottom, 8) + ".." + Hex(p.memoryTop, 8) +
                      " free " + Hex(p.freeMemoryBottom, 8) + ".." + Hex(p.freeMemoryTop, 8) +
                      " end of list " + Hex(p.endOfHobList, 8));
        break;
      }
      case Kind::Retired:
      case Kind::Reservation:
        out.push_back(head + h.name);
        BlockLines(out, h);
        break;
      case Kind::S3Descriptor:
        if (h.hasDescriptor) {
          out.push_back(head + h.name);
          out.push_back(DescriptorLine("block", h.descriptor));
        } else {
          // The name set for this kind promises a descriptor, so a HOB without room for one is
          // shown under the general GUID wording.
          out.push_back(head + "GUID HOB " + sim::GuidName(h.guid));
        }
        break;
      case Kind::InitMarker:
        // Cannot wrap, as this kind is set only for HOBs at least as long as the GUID header.
        out.push_back(head + h.name + " (" + std::to_string(h.length - GuidHobSize) +
                      " data bytes, not written)");
        break;
      case Kind::OtherGuid:
        out.push_back(head + h.name);
        break;
      case Kind::Other:
        // The record's name would only repeat the type already in the head, so the head stands
        // alone without its trailing spaces.
        out.push_back(head.substr(0, head.size() - 2));
        break;
    }
  }
  // An empty list gets this line too, as its only one.
  out.push_back("  (list ends without an end-of-list HOB)");
  return out;
}

}  // namespace views
