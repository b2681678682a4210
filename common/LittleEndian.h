// Little-endian fields of byte buffers: the one reader (and writer) of the
// bench's hosted parts, the image's build tools, the simulator, the engines,
// the views, the tests and the fuzzers. The caller checks the bounds. The
// module reads its own (services/S3Smram.cpp), freestanding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

// The `size`-byte field at `p`, size 1 to 8.
inline uint64_t GetLe(const uint8_t *p, size_t size) {
  uint64_t v = 0;
  for (size_t i = size; i-- > 0;) {
    v = v << 8 | p[i];
  }
  return v;
}
inline uint16_t Get16(const uint8_t *p) {
  return static_cast<uint16_t>(GetLe(p, 2));
}
inline uint32_t Get24(const uint8_t *p) {
  return static_cast<uint32_t>(GetLe(p, 3));
}
inline uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(GetLe(p, 4));
}
inline uint64_t Get64(const uint8_t *p) {
  return GetLe(p, 8);
}

inline void PutLe(uint8_t *p, size_t size, uint64_t v) {
  for (size_t i = 0; i < size; ++i, v >>= 8) {
    p[i] = static_cast<uint8_t>(v);
  }
}
inline void Put16(uint8_t *p, uint16_t v) {
  PutLe(p, 2, v);
}
inline void Put24(uint8_t *p, uint32_t v) {
  PutLe(p, 3, v);
}
inline void Put32(uint8_t *p, uint32_t v) {
  PutLe(p, 4, v);
}
inline void Put64(uint8_t *p, uint64_t v) {
  PutLe(p, 8, v);
}

// The same at offset `at` of a buffer.
inline uint64_t GetLe(const std::vector<uint8_t> &b, size_t at, size_t size) {
  return GetLe(b.data() + at, size);
}
inline uint16_t Get16(const std::vector<uint8_t> &b, size_t at) {
  return Get16(b.data() + at);
}
inline uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  return Get32(b.data() + at);
}
inline uint64_t Get64(const std::vector<uint8_t> &b, size_t at) {
  return Get64(b.data() + at);
}
inline void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  Put16(b.data() + at, v);
}
inline void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  Put32(b.data() + at, v);
}
inline void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
  Put64(b.data() + at, v);
}

}  // namespace common
