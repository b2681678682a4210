// The HOB list as records and the SMRAM reservation before and after.
#include "tools/views/SmramMap.h"

#include <cstddef>
#include <cstring>

#include "services/Pi.h"
#include "services/S3Smram.h"
#include "sim/Foundation.h"
#include "tools/views/Describe.h"

namespace views {
namespace {

uint64_t Little(const std::vector<uint8_t> &b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | b[at + static_cast<size_t>(i)];
  }
  return v;
}

// Field offsets of the PI structures, as the module lays them out.
using sip::EFI_HOB_GUID_TYPE;
using sip::EFI_SMRAM_DESCRIPTOR;
using sip::EFI_SMRAM_HOB_DESCRIPTOR_BLOCK;
constexpr size_t GuidHobHeader = sizeof(EFI_HOB_GUID_TYPE);
constexpr size_t BlockHeader = offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor);
constexpr size_t DescriptorBytes = sizeof(EFI_SMRAM_DESCRIPTOR);

SmramRegion RegionAt(const std::vector<uint8_t> &b, size_t at) {
  return {Little(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalStart), 8),
          Little(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, CpuStart), 8),
          Little(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize), 8),
          Little(b, at + offsetof(EFI_SMRAM_DESCRIPTOR, RegionState), 8)};
}

bool Same(const SmramRegion &a, const SmramRegion &b) {
  return a.start == b.start && a.cpuStart == b.cpuStart && a.size == b.size && a.state == b.state;
}

// The descriptor block from `at` to `end`, when there is room for its header.
bool ReadBlock(const std::vector<uint8_t> &b, size_t at, size_t end, SmramBlock &block) {
  if (at + BlockHeader > end) {
    return false;
  }
  block.count = static_cast<uint32_t>(
      Little(b, at + offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, NumberOfSmmReservedRegions), 4));
  block.room = (end - at - BlockHeader) / DescriptorBytes;
  const size_t n = block.count < block.room ? block.count : block.room;
  for (size_t i = 0; i < n; ++i) {
    block.regions.push_back(RegionAt(b, at + BlockHeader + DescriptorBytes * i));
  }
  return true;
}

void Classify(SmramMap &m) {
  m.fates.assign(m.before.size(), SmramMap::Fate::Kept);
  for (size_t i = 0; i < m.before.size(); ++i) {
    const SmramRegion &r = m.before[i];
    bool kept = false;
    for (const SmramRegion &a : m.after) {
      kept |= Same(a, r);
    }
    if (kept) {
      continue;
    }
    if (i + 1 == m.before.size() && m.s3Block >= 0 &&
        m.after[static_cast<size_t>(m.s3Block)].start == r.start) {
      m.fates[i] = SmramMap::Fate::Split;
    } else {
      m.fates[i] = SmramMap::Fate::Dropped;
    }
  }
}

// The block split off the last region: allocated, 4 KiB, directly before the
// region that remains.
int FindS3Block(const std::vector<SmramRegion> &after) {
  for (size_t i = 0; i + 1 < after.size(); ++i) {
    const SmramRegion &block = after[i];
    if (block.size == sip::S3SmramBlockSize && (block.state & 0x10) &&
        after[i + 1].start == block.start + block.size) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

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

SmramMap BuildSmramMap(const std::vector<uint8_t> &b, uint32_t base) {
  SmramMap m;
  size_t at = 0;
  while (at + 8 <= b.size()) {
    HobRecord h;
    h.address = base + static_cast<uint32_t>(at);
    h.type = static_cast<uint16_t>(Little(b, at, 2));
    h.length = static_cast<uint16_t>(Little(b, at + 2, 2));
    if (h.type == 0xFFFF) {
      h.kind = HobRecord::Kind::EndOfList;
      h.name = "end of list";
      m.hobs.push_back(h);
      break;
    }
    if (h.length < 8 || at + h.length > b.size()) {
      h.kind = HobRecord::Kind::Malformed;
      h.name = "malformed: length runs outside the list";
      m.hobs.push_back(h);
      break;
    }
    const size_t end = at + h.length;
    if (h.type == 0x0001 && h.length >= 56) {
      h.kind = HobRecord::Kind::Handoff;
      h.name = "PHIT version " +
               Hex(Little(b, at + offsetof(sip::EFI_HOB_HANDOFF_INFO_TABLE, Version), 4)) +
               " boot mode " +
               Hex(Little(b, at + offsetof(sip::EFI_HOB_HANDOFF_INFO_TABLE, BootMode), 4));
    } else if (h.type == 0x0004 && h.length >= GuidHobHeader) {
      sim::Guid name{};
      std::memcpy(name.data(), &b[at + offsetof(EFI_HOB_GUID_TYPE, Name)], 16);
      if (name == sim::Guid{}) {
        h.kind = HobRecord::Kind::Retired;
        h.name = "retired GUID HOB (name zeroed)";
        h.hasBlock = ReadBlock(b, at + GuidHobHeader, end, h.block);
      } else if (name == sim::SmramReserveHobGuid) {
        h.kind = HobRecord::Kind::Reservation;
        h.name = GuidName(name) + " " + GuidText(name);
        h.hasBlock = ReadBlock(b, at + GuidHobHeader, end, h.block);
      } else if (name == sim::S3SmramDescriptorHobGuid) {
        h.kind = HobRecord::Kind::S3Descriptor;
        h.name = "S3SmramDescriptorHob " + GuidText(name);
        h.hasDescriptor = end >= at + GuidHobHeader + DescriptorBytes;
        if (h.hasDescriptor) {
          h.descriptor = RegionAt(b, at + GuidHobHeader);
        }
      } else if (name == sim::InitMarkerHobGuid) {
        h.kind = HobRecord::Kind::InitMarker;
        h.name = "InitMarkerHob " + GuidText(name);
      } else {
        h.kind = HobRecord::Kind::OtherGuid;
        h.name = "GUID HOB " + GuidName(name);
      }
    } else {
      h.name = "type " + Hex(h.type, 4);
    }
    m.hobs.push_back(h);
    at = end;
  }

  // The module retires the first reservation and appends its successor, so a
  // rebuilt list holds the retired block first and the new one last.
  const HobRecord *retired = nullptr, *first = nullptr, *last = nullptr;
  for (const HobRecord &h : m.hobs) {
    if (h.kind == HobRecord::Kind::Retired && h.hasBlock && retired == nullptr) {
      retired = &h;
    }
    if (h.kind == HobRecord::Kind::Reservation && h.hasBlock) {
      first = first == nullptr ? &h : first;
      last = &h;
    }
    if (h.kind == HobRecord::Kind::S3Descriptor && h.hasDescriptor && !m.published) {
      m.published = true;
      m.publishedBlock = h.descriptor;
    }
  }
  m.found = retired != nullptr || first != nullptr;
  m.rebuilt = retired != nullptr && last != nullptr && last->address > retired->address;
  if (m.rebuilt) {
    m.before = retired->block.regions;
    m.after = last->block.regions;
  } else if (first != nullptr) {
    m.before = m.after = first->block.regions;
  }
  if (m.rebuilt) {
    m.s3Block = FindS3Block(m.after);
  }
  if (m.s3Block >= 0 && m.published) {
    m.publishedMatches = Same(m.publishedBlock, m.after[static_cast<size_t>(m.s3Block)]);
  }
  Classify(m);
  return m;
}

}  // namespace views
