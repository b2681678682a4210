// Reads typed values from a fuzz input; past its end every read gives 0, so
// every input, however short, describes a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return empty() ? 0 : size_ - pos_; }
  const uint8_t *here() const { return data_ + pos_; }
  void skip(size_t count) { pos_ = count > remaining() ? size_ : pos_ + count; }

  uint8_t u8() { return empty() ? 0 : data_[pos_++]; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// A broken invariant: print what and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void Check(bool condition, const char *what) {
  if (!condition) {
    Fail(what);
  }
}

}  // namespace fuzz
