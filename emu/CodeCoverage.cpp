// The image engine's coverage record (CodeCoverage.h).
#include "emu/CodeCoverage.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "emu/InstructionLength.h"

namespace emu {
namespace {

// The cast to a signed byte makes backward jumps negative: 0xFE gives -2.
int32_t Rel8(const uint8_t *p) {
  return static_cast<int8_t>(p[0]);
}

// Copied bytewise because a displacement inside code may lie at any alignment.
int32_t Rel32(const uint8_t *p) {
  int32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

void CodeCoverage::merge(const CodeCoverage &other) {
  const auto blockOrder = [](const Block &a, const Block &b) {
    return std::tie(a.rva, a.size) < std::tie(b.rva, b.size);
  };
  // The recorder delivers blocks in the order they were first seen, so a sorted copy is made. The
  // blocks already held must be in order, which each merge preserves.
  std::vector<Block> add = other.blocks;
  std::sort(add.begin(), add.end(), blockOrder);
  std::vector<Block> merged;
  merged.reserve(blocks.size() + add.size());
  size_t i = 0, j = 0;
  while (i < blocks.size() || j < add.size()) {
    if (j == add.size() || (i < blocks.size() && blockOrder(blocks[i], add[j]))) {
      merged.push_back(blocks[i++]);
    } else if (i == blocks.size() || blockOrder(add[j], blocks[i])) {
      merged.push_back(add[j++]);
    } else {
      // Same start and size in the same image means the same instructions, so the jump and its
      // target are kept from one side and only the counts add up: 3 runs and 2 runs give 5.
      Block b = blocks[i++];
      b.runs += add[j].runs;
      b.taken += add[j].taken;
      b.notTaken += add[j].notTaken;
      ++j;
      merged.push_back(b);
    }
  }
  blocks = std::move(merged);
  for (const Cut &c : other.cuts) {
    const auto found = std::find_if(cuts.begin(), cuts.end(), [&](const Cut &known) {
      return known.rva == c.rva && known.size == c.size && known.at == c.at;
    });
    if (found == cuts.end()) {
      cuts.push_back(c);
    } else {
      found->count += c.count;
    }
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut &a, const Cut &b) {
    return std::tie(a.rva, a.size, a.at) < std::tie(b.rva, b.size, b.at);
  });
  boots += other.boots;
}

void CoverageRecorder::reset(const uint8_t *code, uint32_t size) {
  // For the same buffer and size the decoded blocks are kept and only their counts cleared. This
  // relies on the code in that buffer being unchanged since the last boot.
  if (code_ != code || size_ != size) {
    code_ = code;
    size_ = size;
    entries_.assign(size, Entry{});
    seen_.clear();
  } else {
    for (uint32_t rva : seen_) {
      Entry &e = entries_[rva];
      e.runs = e.taken = e.notTaken = 0;
    }
  }
  others_.clear();
  cuts_.clear();
  // Both may point into the containers just cleared or refilled, and a jump must not be counted
  // across two boots.
  last_ = current_ = nullptr;
}

// The block's last instruction, decoded once: a conditional jump (Jcc rel8
// or rel32, JECXZ, LOOP/LOOPE/LOOPNE) gives the block its two successors.
CoverageRecorder::Entry *CoverageRecorder::first(uint32_t rva, uint32_t size) {
  Entry fresh;
  fresh.size = size;
  // Comparing with size_ - rva avoids the overflow that rva + size could have.
  if (rva < size_ && size <= size_ - rva) {
    const uint8_t *p = code_ + rva;
    uint32_t at = 0;
    uint32_t last = 0;
    bool decoded = true;
    // Instructions differ in length, so the last one can be found only by stepping from the start.
    // If one cannot be decoded, the block is still recorded, but without a conditional jump.
    while (at < size) {
      const unsigned length = InstructionLength(p + at, size - at);
      if (length == 0) {
        decoded = false;
        break;
      }
      last = at;
      at += length;
    }
    if (decoded && at == size) {
      const uint8_t *insn = p + last;
      const uint32_t next = rva + size;
      const unsigned length = size - last;
      if (length == 2 &&
          ((insn[0] >= 0x70 && insn[0] <= 0x7F) || (insn[0] >= 0xE0 && insn[0] <= 0xE3))) {
        fresh.conditional = true;
        // Displacements count from the end of the jump. A block at 0x1000 of 0x12 bytes ends at
        // 0x1012, so 0x10 leads to 0x1022 and 0xF0 back to 0x1002; the unsigned sum wraps to the
        // right address.
        fresh.target = next + static_cast<uint32_t>(Rel8(insn + 1));
      } else if (length == 6 && insn[0] == 0x0F && insn[1] >= 0x80 && insn[1] <= 0x8F) {
        fresh.conditional = true;
        fresh.target = next + static_cast<uint32_t>(Rel32(insn + 2));
      }
      if (fresh.conditional) {
        fresh.fallthrough = next;
      }
    }
  }
  // The first size seen at an RVA gets the indexed slot; later blocks of another size there go to
  // the slower list.
  if (rva < entries_.size() && entries_[rva].size == 0) {
    entries_[rva] = fresh;
    seen_.push_back(rva);
    return &entries_[rva];
  }
  for (Other &o : others_) {
    if (o.rva == rva && o.entry.size == size) {
      return &o.entry;
    }
  }
  others_.push_back({rva, fresh});
  return &others_.back().entry;
}

void CoverageRecorder::cut(uint32_t at) {
  // Only a stop strictly inside the block counts. For a block at 0x100 of 0x10 bytes that is 0x101
  // to 0x10F; at 0x110 it has run to its end.
  if (current_ == nullptr || at <= currentRva_ || at >= currentRva_ + current_->size) {
    return;
  }
  auto found = std::find_if(cuts_.begin(), cuts_.end(), [&](const CodeCoverage::Cut &c) {
    return c.rva == currentRva_ && c.size == current_->size && c.at == at;
  });
  if (found == cuts_.end()) {
    cuts_.push_back({currentRva_, current_->size, at, 1});
  } else {
    ++found->count;
  }
  last_ = nullptr;  // the jump at the block's end did not run
}

// Builds a record of one boot and merges it, which keeps `out` sorted. The recorder is not
// cleared, so a second call without reset() would add the same boot again.
void CoverageRecorder::addTo(CodeCoverage &out) const {
  CodeCoverage boot;
  boot.boots = 1;
  boot.blocks.reserve(seen_.size() + others_.size());
  auto add = [&](uint32_t rva, const Entry &e) {
    // Entries kept from an earlier boot may not have run in this one.
    if (e.runs == 0) {
      return;
    }
    CodeCoverage::Block b;
    b.rva = rva;
    b.size = e.size;
    b.runs = e.runs;
    b.conditional = e.conditional;
    b.target = e.conditional ? e.target : 0;
    b.taken = e.taken;
    b.notTaken = e.notTaken;
    boot.blocks.push_back(b);
  };
  for (uint32_t rva : seen_) {
    add(rva, entries_[rva]);
  }
  for (const Other &o : others_) {
    add(o.rva, o.entry);
  }
  boot.cuts = cuts_;
  out.merge(boot);
}

}  // namespace emu
