// Which code of the image ran: the image engine's record for coverage
// (ImageOptions::coverage), kept by translated block. A block is the run of
// instructions the emulator translates at once; it ends at the first jump,
// call or return, so a block that ends in a conditional jump is followed by
// the block at the jump's target (taken) or the one right after it (not
// taken), and that is how both edges of every conditional jump are counted
// exactly, with no hook on any instruction.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace emu {

struct CodeCoverage {
  struct Block {
    uint32_t rva = 0;   // where the block starts, relative to the image base
    uint32_t size = 0;  // bytes
    uint64_t runs = 0;  // times it started
    // It ends in a conditional jump to `target` (an RVA): how often the next
    // block started there (taken) and right after the jump (not taken).
    bool conditional = false;
    uint32_t target = 0;
    uint64_t taken = 0;
    uint64_t notTaken = 0;
  };
  // Runs of a block that stopped before its end: the engine moved on at
  // `at` (it served an instruction there and continued after it), so the
  // block's instructions from `at` did not run in those runs (the block
  // starting at `at` ran them) and its jump was not reached.
  struct Cut {
    uint32_t rva = 0;  // the block's start
    uint32_t size = 0;
    uint32_t at = 0;
    uint64_t count = 0;
  };
  std::vector<Block> blocks;  // by rva, then size
  std::vector<Cut> cuts;      // by rva, size, at
  uint64_t boots = 0;         // boots recorded

  // Adds `other`'s counts (boots of the same image).
  void merge(const CodeCoverage &other);
};

// The engine's side: fed every block the image runs, in order. Kept per
// machine and indexed by offset in the image, so a block costs an increment
// and a compare; the jump that ends a block is decoded once, when the block
// is first seen.
class CoverageRecorder {
 public:
  // `code` is the loaded image (its bytes at RVA 0), `size` bytes of it.
  void reset(const uint8_t *code, uint32_t size);
  // A block of the image started (its RVA and size).
  void block(uint32_t rva, uint32_t size) {
    Entry *e = rva < entries_.size() ? &entries_[rva] : nullptr;
    if (e == nullptr || e->size != size) {
      e = first(rva, size);
    }
    if (last_ != nullptr) {
      if (rva == last_->target) {
        ++last_->taken;
      } else if (rva == last_->fallthrough) {
        ++last_->notTaken;
      }
    }
    ++e->runs;
    last_ = e->conditional ? e : nullptr;
    current_ = e;
    currentRva_ = rva;
  }
  // Code outside the image ran (a service, the PEI core).
  void outside() {
    last_ = nullptr;
    current_ = nullptr;
  }
  // The running block stopped before its end and execution goes on at `at`.
  void cut(uint32_t at);
  // Adds what was recorded since reset() to `out`, with one boot more.
  void addTo(CodeCoverage &out) const;

 private:
  struct Entry {
    uint32_t size = 0;  // 0: not seen
    bool conditional = false;
    uint32_t target = UINT32_MAX;
    uint32_t fallthrough = UINT32_MAX;
    uint64_t runs = 0;
    uint64_t taken = 0;
    uint64_t notTaken = 0;
  };
  Entry *first(uint32_t rva, uint32_t size);

  const uint8_t *code_ = nullptr;
  uint32_t size_ = 0;
  std::vector<Entry> entries_;  // by RVA: the block starting there
  struct Other {                // a block seen with another size than entries_ holds
    uint32_t rva;
    Entry entry;
  };
  std::deque<Other> others_;  // stable: last_ and current_ point into it
  std::vector<CodeCoverage::Cut> cuts_;
  std::vector<uint32_t> seen_;  // RVAs of entries_ in use
  Entry *last_ = nullptr;       // the block before, when it ends in a conditional jump
  Entry *current_ = nullptr;
  uint32_t currentRva_ = 0;
};

}  // namespace emu
