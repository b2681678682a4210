// The SMRAM reservation before and after, from the HOB list's records.
#include "tools/views/SmramMap.h"

#include "services/S3Smram.h"

namespace views {
namespace {

bool Same(const SmramRegion &a, const SmramRegion &b) {
  return a.start == b.start && a.cpuStart == b.cpuStart && a.size == b.size && a.state == b.state;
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

SmramMap BuildSmramMap(const std::vector<uint8_t> &b, uint32_t base) {
  SmramMap m;
  m.hobs = ReadHobList(b, base);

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
