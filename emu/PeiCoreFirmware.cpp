// Reads the PEI core out of a firmware file: firmware volumes, their files
// and sections, written from the public PI layouts; LZMA sections through
// liblzma.
#include <lzma.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "common/Hex.h"
#include "common/LittleEndian.h"
#include "emu/PeiCoreFirmware.h"
#include "image/PeImage.h"

namespace emu {
namespace {

// Looks for the PEI core by recursive descent and stops at the first one. device() steps through
// the flash for volumes, volume() through the files of one, and sections() through the sections of
// a file; sections() calls itself on decompressed data and volume() on a nested volume. A result
// of true means `found` is filled and unwinds the whole descent, false means the search goes on,
// and a damaged structure throws FirmwareError. FindPeiCore then checks that the result parses as
// an IA-32 image, and ReadPeiCore keeps it in a cache guarded by a mutex.
constexpr uint32_t FvSignature = 0x4856465F;  // "_FVH"
constexpr uint32_t FvMinHeader = 56;          // up to the block map
constexpr uint32_t FvAttributeErasePolarity = 0x00000800;
constexpr uint32_t FvAlignment = 0x1000;  // where a flash device's volumes start
constexpr uint32_t FileHeaderSize = 24;
constexpr uint32_t FileHeader2Size = 32;
constexpr uint8_t FileAttributeLarge = 0x01;
constexpr uint8_t FileStateDataValid = 0x04;
constexpr uint8_t FileStateDeleted = 0x10;
constexpr uint8_t FileTypeRaw = 0x01;
constexpr uint8_t FileTypePeiCore = 0x04;
constexpr uint8_t FileTypePad = 0xF0;
constexpr uint8_t SectionGuidDefined = 0x02;
constexpr uint8_t SectionPe32 = 0x10;
constexpr uint8_t SectionTe = 0x12;
constexpr uint8_t SectionFvImage = 0x17;
// Decompression and a nested volume each add one level, counted from 0 at the flash device; level
// 6 is still read, level 7 throws.
constexpr unsigned MaxDepth = 6;
// The decompressed main volume of the package is about 13 MiB.
constexpr size_t MaxDecompressed = 64u << 20;
// Bounds the decoder's own working memory, apart from the output, which MaxDecompressed bounds.
constexpr uint64_t LzmaMemoryLimit = 256u << 20;

using common::Get16;
using common::Get24;
using common::Get32;
using common::Get64;
using common::Hex;
// Rounds up to a multiple of `a`, which must not be 0: AlignUp(0x1234, 0x1000) is 0x2000, and a
// value already aligned stays as it is.
size_t AlignUp(size_t v, size_t a) {
  return (v + a - 1) / a * a;
}

class Search {
 public:
  explicit Search(std::string name) : name_(std::move(name)) {}

  // The volumes of a flash device, each starting on a block boundary.
  bool device(const uint8_t *p, size_t size) {
    // A valid volume is skipped whole, so its contents are not tried as further volumes of the
    // device; anything else moves the search on by one 4 KiB step. A length of 0x1800 advances
    // `at` by 0x2000.
    for (size_t at = 0; at + FvMinHeader <= size;) {
      uint64_t length = 0;
      if (isVolume(p + at, size - at, &length)) {
        if (volume(p + at, static_cast<size_t>(length), "volume at " + Hex(at), 0)) {
          return true;
        }
        at += AlignUp(static_cast<size_t>(length), FvAlignment);
      } else {
        at += FvAlignment;
      }
    }
    return false;
  }

  PeiCoreImage found;
  // Counts nested volumes too; FindPeiCore reports it when no core turns up.
  unsigned volumes = 0;

 private:
  [[noreturn]] void fail(const std::string &what) const {
    throw FirmwareError(name_ + ": " + what);
  }

  static bool isVolume(const uint8_t *p, size_t size, uint64_t *length) {
    if (size < FvMinHeader || Get32(p + 40) != FvSignature) {
      return false;
    }
    const uint32_t headerLength = Get16(p + 48);
    *length = Get64(p + 32);
    // These bounds come before the checksum because the loop below reads headerLength bytes, two
    // at a time: the header must lie inside the volume, the volume inside the buffer, and the
    // length must be even.
    if (headerLength < FvMinHeader || headerLength > *length || *length > size ||
        headerLength % 2 != 0) {
      return false;
    }
    // The header's 16-bit words, its checksum field among them, must add up to 0 modulo 0x10000; a
    // sum of 0x30000 passes, 0x30001 does not.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < headerLength; i += 2) {
      sum += Get16(p + i);
    }
    return (sum & 0xFFFF) == 0;
  }

  // Needs a volume that isVolume accepted, with `size` the length it gave; the header fields are
  // read here without another check.
  bool volume(const uint8_t *p, size_t size, const std::string &where, unsigned depth) {
    ++volumes;
    const uint32_t attributes = Get32(p + 44);
    // The value of an erased flash byte in this volume. It decides both what free space looks like
    // and whether a file's state bits are stored inverted.
    const uint8_t erased = (attributes & FvAttributeErasePolarity) != 0 ? 0xFF : 0x00;
    size_t at = Get16(p + 48);
    const uint32_t extOffset = Get16(p + 52);
    // With an extended header the files start after it, not after the block map. The 20 bytes
    // checked are its 16-byte name and the 4-byte size read below.
    if (extOffset != 0) {
      if (extOffset + 20u > size) {
        fail(where + ": extended header outside the volume");
      }
      at = extOffset + Get32(p + extOffset + 16);
    }
    // Files start at multiples of 8 counted from the start of the volume, not from the buffer's
    // address.
    for (at = AlignUp(at, 8); at + FileHeaderSize <= size; at = AlignUp(at, 8)) {
      const uint8_t *f = p + at;
      // A header made up wholly of erased bytes marks the start of free space, so no file follows
      // and the volume is done.
      bool free = true;
      for (uint32_t i = 0; i < FileHeaderSize && free; ++i) {
        free = f[i] == erased;
      }
      if (free) {
        return false;
      }
      const bool large = (f[19] & FileAttributeLarge) != 0;
      const uint32_t headerSize = large ? FileHeader2Size : FileHeaderSize;
      // A large file keeps a 64-bit size behind the usual header. When the volume ends before that
      // field, the 24-bit size is taken instead, and the check below rejects it: it cannot be both
      // at least 32 and within the fewer than 32 bytes left.
      const uint64_t fileSize =
          large && at + FileHeader2Size <= size ? Get64(f + 24) : Get24(f + 20);
      // Also rejects a size of 0, which would keep the loop on the same file forever.
      if (fileSize < headerSize || fileSize > size - at) {
        fail(where + ": file at " + Hex(at) + " has a size of " + Hex(fileSize) +
             " that does not fit the volume");
      }
      // After the inversion a set bit means the state was reached, whatever the polarity. With
      // erased bytes of 0xFF, a stored 0xF8 becomes 0x07: data valid is set and deleted is clear,
      // so the file is searched.
      const uint8_t state = erased != 0 ? static_cast<uint8_t>(~f[23]) : f[23];
      const bool hasSections = f[18] != FileTypeRaw && f[18] != FileTypePad;
      if (hasSections && (state & FileStateDataValid) != 0 && (state & FileStateDeleted) == 0) {
        const std::string here = where + ", file at " + Hex(at);
        if (sections(f + headerSize, static_cast<size_t>(fileSize) - headerSize, here,
                     f[18] == FileTypePeiCore, depth)) {
          return true;
        }
      }
      // Files that are deleted, raw or padding are stepped over by their size as well, since the
      // next header lies behind them.
      at += static_cast<size_t>(fileSize);
    }
    return false;
  }

  // `core` tells whether the enclosing file is of type PEI core. It is passed on into decompressed
  // data, while a nested volume sets it anew from the type of each of its own files.
  bool sections(const uint8_t *p, size_t size, const std::string &where, bool core,
                unsigned depth) {
    if (depth > MaxDepth) {
      fail(where + ": sections nested deeper than " + std::to_string(MaxDepth));
    }
    for (size_t at = 0; at + 4 <= size; at = AlignUp(at, 4)) {
      const uint8_t *s = p + at;
      uint32_t sectionSize = Get24(s);
      uint32_t headerSize = 4;
      // A 24-bit size of all ones says that the real size is in the 32-bit field that follows,
      // which makes the header 8 bytes long.
      if (sectionSize == 0xFFFFFF) {
        if (at + 8 > size) {
          fail(where + ": truncated section header at " + Hex(at));
        }
        sectionSize = Get32(s + 4);
        headerSize = 8;
      }
      // A size below the header's would make bodySize wrap around, and a size of 0 would never
      // advance the loop.
      if (sectionSize < headerSize || sectionSize > size - at) {
        fail(where + ": section at " + Hex(at) + " has a size of " + Hex(sectionSize) +
             " that does not fit its file");
      }
      const uint8_t type = s[3];
      const uint8_t *body = s + headerSize;
      const size_t bodySize = sectionSize - headerSize;
      const std::string here = where + ", section at " + Hex(at);
      if (core && (type == SectionPe32 || type == SectionTe)) {
        found.image.assign(body, body + bodySize);
        found.where = here;
        return true;
      }
      // The 20 bytes are the GUID, the data offset and the attributes. Sections with another GUID
      // are skipped without an error.
      if (type == SectionGuidDefined && bodySize >= 20 &&
          std::memcmp(body, LzmaSectionGuid, 16) == 0) {
        // The offset counts from the start of the section, header included, so with a 4-byte
        // header it is at least 24.
        const uint32_t dataOffset = Get16(body + 16);
        if (dataOffset < headerSize + 20 || dataOffset > sectionSize) {
          fail(here + ": LZMA section data offset " + Hex(dataOffset) + " is outside it");
        }
        const std::vector<uint8_t> inner = DecompressLzma(s + dataOffset, sectionSize - dataOffset,
                                                          MaxDecompressed, name_ + ": " + here);
        if (sections(inner.data(), inner.size(), here + " (decompressed)", core, depth + 1)) {
          return true;
        }
      } else if (type == SectionFvImage) {
        uint64_t length = 0;
        if (!isVolume(body, bodySize, &length)) {
          fail(here + ": volume image section does not hold a valid volume");
        }
        if (volume(body, static_cast<size_t>(length), here, depth + 1)) {
          return true;
        }
      }
      at += sectionSize;
    }
    return false;
  }

  std::string name_;
};

}  // namespace

std::string DefaultFirmwarePath() {
  return "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
}

std::vector<uint8_t> DecompressLzma(const uint8_t *data, size_t size, size_t limit,
                                    const std::string &what) {
  // The header must be complete before the size at offset 5 is read from it.
  if (size < 13) {
    throw FirmwareError(what + ": LZMA stream of " + std::to_string(size) +
                        " bytes is shorter than its header");
  }
  // The declared size is checked before the output is allocated, so a damaged header cannot ask
  // for a huge buffer. A stream of unknown size has all ones here and is refused by the same test.
  const uint64_t declared = Get64(data + 5);
  if (declared > limit) {
    throw FirmwareError(what + ": LZMA stream declares " + std::to_string(declared) +
                        " bytes, more than the limit of " + std::to_string(limit));
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, LzmaMemoryLimit) != LZMA_OK) {
    throw FirmwareError(what + ": the LZMA decoder cannot be set up");
  }
  // Releases the decoder on each way out from here, including a failed allocation of `out`.
  std::unique_ptr<lzma_stream, void (*)(lzma_stream *)> end(&stream, lzma_end);
  std::vector<uint8_t> out(static_cast<size_t>(declared));
  stream.next_in = data;
  stream.avail_in = size;
  stream.next_out = out.data();
  stream.avail_out = out.size();
  // One call is enough: the whole input and room for the whole output are there, so anything but
  // LZMA_STREAM_END is a failure.
  const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  if (ret != LZMA_STREAM_END || stream.total_out != declared) {
    const char *cause = ret == LZMA_DATA_ERROR       ? "corrupt data"
                        : ret == LZMA_FORMAT_ERROR   ? "not an LZMA stream"
                        : ret == LZMA_BUF_ERROR      ? "truncated stream"
                        : ret == LZMA_STREAM_END     ? "shorter than its declared size"
                        : ret == LZMA_MEMLIMIT_ERROR ? "needs too much memory"
                                                     : "decoder error";
    throw FirmwareError(what + ": LZMA stream does not decompress (" + cause + " after " +
                        std::to_string(stream.total_out) + " of " + std::to_string(declared) +
                        " bytes)");
  }
  return out;
}

PeiCoreImage FindPeiCore(const std::vector<uint8_t> &firmware, const std::string &name) {
  Search search(name);
  if (!search.device(firmware.data(), firmware.size())) {
    throw FirmwareError(name + ": no PEI core in it (" + std::to_string(search.volumes) +
                        " firmware volumes searched)");
  }
  img::Image image;
  std::string error;
  if (!img::ParseImage(search.found.image, &image, &error)) {
    throw FirmwareError(name + ": the PEI core image (" + search.found.where +
                        ") is not readable: " + error);
  }
  // Parsing alone would let an image for another processor through.
  if (image.machine != img::MachineI386) {
    throw FirmwareError(name + ": the PEI core (" + search.found.where + ") is not an IA-32 image");
  }
  // `found` is a member of a local object, so without std::move the image would be copied.
  return std::move(search.found);
}

const PeiCoreImage &ReadPeiCore(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw FirmwareError(
        path + ": cannot be read: " +
        (stat(path.c_str(), &st) != 0 ? std::strerror(errno) : std::string("not a regular file")));
  }
  using Key = std::tuple<std::string, off_t, int64_t, int64_t>;
  static std::mutex lock;
  static std::map<Key, std::unique_ptr<PeiCoreImage>> cache;
  // A file changed on disk gets a new key. Its old entry stays in the map, so references handed
  // out earlier remain valid.
  const Key key{path, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec),
                static_cast<int64_t>(st.st_mtim.tv_nsec)};
  // Held through the read and the search, so threads asking for the same file do the work once;
  // requests for other files wait too.
  std::lock_guard<std::mutex> hold(lock);
  auto &slot = cache[key];
  if (!slot) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!img::ReadFile(path, &bytes, &error)) {
      // operator[] has already made an empty slot; removing it leaves no trace of the failure, and
      // the next call tries again.
      cache.erase(key);
      throw FirmwareError(path + ": cannot be read: " + error);
    }
    try {
      slot = std::make_unique<PeiCoreImage>(FindPeiCore(bytes, path));
    } catch (...) {
      cache.erase(key);
      throw;
    }
  }
  return *slot;
}

}  // namespace emu
