/*
 * Turns PE32 and TE bytes into one Image and derives other forms from it: a TE file, a memory
 * picture, a symbol list and a copy rebased to run in place. ParseImage picks a header parser by
 * the first two bytes, bounds-checks the sections and reads base relocations last, since finding
 * them needs the section list. LoadImage, ReadSymbols and InPlaceBase take an Image that must come
 * from the same bytes, while MakeTe and RebaseInPlace parse their input themselves. Failures
 * return false through Fail, which fills the caller's message.
 */
#include "image/PeImage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace img {
namespace {

constexpr uint16_t DosMagic = 0x5A4D;     // "MZ"
constexpr uint32_t PeMagic = 0x00004550;  // "PE\0\0"
constexpr uint16_t Pe32Magic = 0x010B;
constexpr uint16_t TeMagic = 0x5A56;  // "VZ"
constexpr uint32_t CoffHeaderSize = 20;
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t RelocDirectoryIndex = 5;
constexpr uint32_t DebugDirectoryIndex = 6;
constexpr uint32_t SymbolSize = 18;

// True when `length` bytes starting at `at` lie inside the file. The length is compared with what
// remains after `at`, because a sum at + length could wrap for values taken from a file. The first
// test keeps the subtraction from going below zero.
bool Fits(const std::vector<uint8_t> &b, uint64_t at, uint64_t length) {
  return at <= b.size() && length <= b.size() - at;
}

// Always returns false, so a caller can report and leave in one statement. A null `error` drops
// the message.
bool Fail(std::string *error, const std::string &what) {
  if (error != nullptr) {
    *error = what;
  }
  return false;
}

// Appends `count` section headers read from `at`. The whole table is checked once up front, so the
// field reads in the loop need no check of their own.
bool ReadSections(const std::vector<uint8_t> &b, uint32_t at, unsigned count, Image *image,
                  std::string *error) {
  if (!Fits(b, at, static_cast<uint64_t>(count) * SectionHeaderSize)) {
    return Fail(error, "section table runs past the end of the file");
  }
  image->sectionTableOffset = at;
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t h = at + i * SectionHeaderSize;
    Section s;
    const char *name = reinterpret_cast<const char *>(&b[h]);
    // The name field is 8 bytes padded with NULs, and a name of exactly 8 characters has no
    // terminator, hence the bounded length.
    s.name.assign(name, strnlen(name, 8));
    s.virtualSize = Get32(b, h + 8);
    s.virtualAddress = Get32(b, h + 12);
    s.rawSize = Get32(b, h + 16);
    s.rawOffset = Get32(b, h + 20);
    s.characteristics = Get32(b, h + 36);
    image->sections.push_back(s);
  }
  return true;
}

// A name in the COFF string table, which follows the symbol table.
bool StringTableName(const std::vector<uint8_t> &b, const Image &image, uint32_t offset,
                     std::string *name) {
  // Computed in 64 bits, so a large symbol count cannot wrap the table's position back into the
  // file.
  const uint64_t table = image.symbolTableOffset + uint64_t{image.symbolCount} * SymbolSize;
  if (image.symbolTableOffset == 0 || !Fits(b, table, 4)) {
    return false;
  }
  const uint32_t size = Get32(b, table);
  // The table begins with its own 4-byte size, which counts those 4 bytes too, so the first
  // possible name is at offset 4. `name` is written only after this check passes.
  if (offset < 4 || offset >= size || !Fits(b, table, size)) {
    return false;
  }
  const char *text = reinterpret_cast<const char *>(&b[table + offset]);
  name->assign(text, strnlen(text, size - offset));
  return true;
}

// Replaces names such as "/4" by the string they refer to. The symbol table's place and count must
// already be in `image`. A lone "/" and ordinary names stay as they are.
bool ReadLongSectionNames(const std::vector<uint8_t> &b, Image *image, std::string *error) {
  for (Section &s : image->sections) {
    if (s.name.size() < 2 || s.name[0] != '/') {
      continue;
    }
    const std::string digits = s.name.substr(1);
    // A header name has at most 8 characters, so at most 7 digits reach stoul and the value fits
    // 32 bits. When the lookup fails, s.name still holds the "/4" form for the message.
    if (digits.find_first_not_of("0123456789") != std::string::npos ||
        !StringTableName(b, *image, static_cast<uint32_t>(std::stoul(digits)), &s.name)) {
      return Fail(error, "section name " + s.name + " is not in the string table");
    }
  }
  return true;
}

// Walks the directory block by block: an 8-byte head (page RVA, block size), then 2-byte entries.
// A directory of size 0 means an image without relocations and succeeds.
bool ReadRelocations(const std::vector<uint8_t> &b, Image *image, std::string *error) {
  const DataDirectory &dir = image->relocDirectory;
  if (dir.size == 0) {
    return true;
  }
  uint32_t at = 0;
  if (!image->fileOffset(dir.rva, &at) || !Fits(b, at, dir.size)) {
    return Fail(error, "base relocation directory lies outside the file");
  }
  uint32_t done = 0;
  while (done < dir.size) {
    if (dir.size - done < 8) {
      return Fail(error, "truncated base relocation block");
    }
    const uint32_t page = Get32(b, at + done);
    const uint32_t blockSize = Get32(b, at + done + 4);
    // A size of at least 8 guarantees that the outer loop advances. The upper limit and the even
    // size keep every 2-byte entry read inside the directory that was checked above.
    if (blockSize < 8 || blockSize > dir.size - done || blockSize % 2 != 0) {
      return Fail(error, "base relocation block of bad size " + std::to_string(blockSize));
    }
    for (uint32_t e = 8; e < blockSize; e += 2) {
      const uint16_t entry = Get16(b, at + done + e);
      // The top 4 bits are the type, the low 12 the offset in the page: entry 0x3014 in page
      // 0x1000 is type 3 at RVA 0x1014.
      const uint16_t type = static_cast<uint16_t>(entry >> 12);
      image->relocationTypes.push_back(type);
      if (type != RelocAbsolute) {
        image->relocations.push_back({page + (entry & 0x0FFFu), type});
      }
    }
    done += blockSize;
  }
  return true;
}

bool ParsePe32(const std::vector<uint8_t> &b, Image *image, std::string *error) {
  if (!Fits(b, 0x3C, 4)) {
    return Fail(error, "file too short for a DOS header");
  }
  // The DOS header holds the file offset of the PE signature at 0x3C. The COFF header follows the
  // signature and the optional header follows that.
  const uint32_t pe = Get32(b, 0x3C);
  if (!Fits(b, pe, 4 + CoffHeaderSize) || Get32(b, pe) != PeMagic) {
    return Fail(error, "no PE signature");
  }
  const uint32_t coff = pe + 4;
  image->format = Format::Pe32;
  image->machine = Get16(b, coff);
  const unsigned sectionCount = Get16(b, coff + 2);
  image->symbolTableOffset = Get32(b, coff + 8);
  image->symbolCount = Get32(b, coff + 12);
  const uint32_t optionalSize = Get16(b, coff + 16);
  const uint32_t opt = coff + CoffHeaderSize;
  image->optionalHeaderOffset = opt;
  // The fixed part of a PE32 optional header takes 96 bytes, and the data directories follow at 8
  // bytes each. With 16 directories that makes 96 + 128 = 224 bytes.
  if (optionalSize < 96 || !Fits(b, opt, optionalSize)) {
    return Fail(error, "optional header missing or truncated");
  }
  if (Get16(b, opt) != Pe32Magic) {
    return Fail(error, "optional header is not PE32 (magic 0x10B)");
  }
  image->entryPoint = Get32(b, opt + 16);
  image->baseOfCode = Get32(b, opt + 20);
  image->imageBase = Get32(b, opt + 28);
  image->sectionAlignment = Get32(b, opt + 32);
  image->fileAlignment = Get32(b, opt + 36);
  image->sizeOfImage = Get32(b, opt + 56);
  image->sizeOfHeaders = Get32(b, opt + 60);
  image->subsystem = Get16(b, opt + 68);
  const uint32_t directoryCount = Get32(b, opt + 92);
  if (96 + static_cast<uint64_t>(directoryCount) * 8 > optionalSize) {
    return Fail(error, "data directories run past the optional header");
  }
  // An index the header does not list gives an empty directory, so an image without a relocation
  // entry later reads as having no relocations.
  auto directory = [&](uint32_t index) {
    DataDirectory d;
    if (index < directoryCount) {
      d.rva = Get32(b, opt + 96 + index * 8);
      d.size = Get32(b, opt + 96 + index * 8 + 4);
    }
    return d;
  };
  image->relocDirectory = directory(RelocDirectoryIndex);
  image->debugDirectory = directory(DebugDirectoryIndex);
  // The section table is found by the optional header's stated size, not by the directory count.
  // Long names come second because they rewrite the sections just read.
  return ReadSections(b, opt + optionalSize, sectionCount, image, error) &&
         ReadLongSectionNames(b, image, error);
}

bool ParseTe(const std::vector<uint8_t> &b, Image *image, std::string *error) {
  if (!Fits(b, 0, TeHeaderSize)) {
    return Fail(error, "file too short for a TE header");
  }
  image->format = Format::Te;
  image->machine = Get16(b, 2);
  const unsigned sectionCount = b[4];
  image->subsystem = b[5];
  image->strippedSize = Get16(b, 6);
  image->entryPoint = Get32(b, 8);
  image->baseOfCode = Get32(b, 12);
  image->imageBase = Get64(b, 16);
  image->relocDirectory = {Get32(b, 24), Get32(b, 28)};
  image->debugDirectory = {Get32(b, 32), Get32(b, 36)};
  // Checked before any offset is adjusted: other methods subtract TeHeaderSize from strippedSize
  // and rely on the result not going below zero.
  if (image->strippedSize < TeHeaderSize) {
    return Fail(error, "TE StrippedSize smaller than the TE header");
  }
  if (!ReadSections(b, TeHeaderSize, sectionCount, image, error)) {
    return false;
  }
  // Section headers keep the PE32 file offsets; the TE file is shorter by
  // StrippedSize - 40 bytes.
  for (Section &s : image->sections) {
    // With StrippedSize 0x178, a section at PE32 offset 0x400 lies at 0x400 + 0x28 - 0x178 = 0x2B0
    // in the TE file. From here on rawOffset indexes the TE bytes directly.
    s.rawOffset = s.rawOffset + TeHeaderSize - image->strippedSize;
  }
  image->sizeOfHeaders = TeHeaderSize + sectionCount * SectionHeaderSize;
  return true;
}

}  // namespace

// The first section of that name wins; null when there is none.
const Section *Image::section(const std::string &name) const {
  for (const Section &s : sections) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

// Goes by the virtual size, so an RVA in a section's zero-filled tail is found here although
// fileOffset may have no byte for it.
const Section *Image::sectionAt(uint32_t rva) const {
  for (const Section &s : sections) {
    if (s.contains(rva)) {
      return &s;
    }
  }
  return nullptr;
}

// Goes by the raw size, since only those bytes exist in the file. Success vouches for the one byte
// at `rva`; a caller reading more checks the length itself. `offset` is untouched on failure.
bool Image::fileOffset(uint32_t rva, uint32_t *offset) const {
  for (const Section &s : sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
      *offset = s.rawOffset + (rva - s.virtualAddress);
      return true;
    }
  }
  return false;
}

// Starts from an empty Image, so one can be reused between calls. After a failure it may be partly
// filled and should not be used.
bool ParseImage(const std::vector<uint8_t> &bytes, Image *image, std::string *error) {
  *image = Image{};
  image->fileSize = static_cast<uint32_t>(bytes.size());
  bool ok = false;
  if (bytes.size() >= 2 && Get16(bytes, 0) == DosMagic) {
    ok = ParsePe32(bytes, image, error);
  } else if (bytes.size() >= 2 && Get16(bytes, 0) == TeMagic) {
    ok = ParseTe(bytes, image, error);
  } else {
    return Fail(error, "neither a PE32 (MZ) nor a TE (VZ) image");
  }
  if (!ok) {
    return false;
  }
  for (const Section &s : image->sections) {
    // A section without file bytes is exempt, as its raw offset then points at nothing that will
    // be read.
    if (s.rawSize != 0 && !Fits(bytes, s.rawOffset, s.rawSize)) {
      return Fail(error, "section " + s.name + " runs past the end of the file");
    }
  }
  if (image->format == Format::Te) {
    // The image ends at the highest section end. A section at 0x2000 with virtual size 0x80 and
    // raw size 0x200 gives at least 0x2200.
    for (const Section &s : image->sections) {
      image->sizeOfImage =
          std::max(image->sizeOfImage, s.virtualAddress + std::max(s.virtualSize, s.rawSize));
    }
  }
  return ReadRelocations(bytes, image, error);
}

bool ReadSymbols(const std::vector<uint8_t> &bytes, const Image &image,
                 std::vector<CoffSymbol> *symbols, std::string *error) {
  symbols->clear();
  if (image.symbolTableOffset == 0) {
    return true;
  }
  if (!Fits(bytes, image.symbolTableOffset, uint64_t{image.symbolCount} * SymbolSize)) {
    return Fail(error, "symbol table runs past the end of the file");
  }
  // Byte 17 of a record counts the auxiliary records behind it, and the step jumps over them. The
  // index counts them too, so the number in the error message is the record's place in the table.
  for (uint32_t i = 0; i < image.symbolCount;
       i += 1 + bytes[image.symbolTableOffset + i * SymbolSize + 17]) {
    const uint32_t at = image.symbolTableOffset + i * SymbolSize;
    CoffSymbol s;
    // Four zero bytes mark a long name whose string table offset is in the next four bytes.
    // Otherwise the 8 bytes are the name itself.
    if (Get32(bytes, at) == 0) {
      if (!StringTableName(bytes, image, Get32(bytes, at + 4), &s.name)) {
        return Fail(error,
                    "symbol " + std::to_string(i) + " has its name outside the string table");
      }
    } else {
      const char *name = reinterpret_cast<const char *>(&bytes[at]);
      s.name.assign(name, strnlen(name, 8));
    }
    s.value = Get32(bytes, at + 8);
    // The cast keeps the sign, so a stored 0xFFFF becomes section -1.
    s.section = static_cast<int16_t>(Get16(bytes, at + 12));
    s.type = Get16(bytes, at + 14);
    s.storageClass = bytes[at + 16];
    symbols->push_back(s);
  }
  return true;
}

// Checks everything before writing, so `te` is unchanged on failure. It must not be the same
// vector as `pe32`, which is copied from while `te` is filled.
bool MakeTe(const std::vector<uint8_t> &pe32, std::vector<uint8_t> *te, std::string *error) {
  Image image;
  if (!ParseImage(pe32, &image, error)) {
    return false;
  }
  if (image.format != Format::Pe32) {
    return Fail(error, "input is not a PE32 image");
  }
  if (image.sections.size() > 255 || image.subsystem > 255) {
    return Fail(error, "image does not fit the TE header");
  }
  const uint32_t stripped = image.sectionTableOffset - TeHeaderSize;
  if (image.sectionTableOffset < TeHeaderSize || stripped > 0xFFFF) {
    return Fail(error, "PE headers too small or too large to strip");
  }
  // Cuts the front so that exactly 40 bytes remain before the section table, room for the TE
  // header. For a table at 0x178, 0x150 bytes go. Section headers and data follow unaltered.
  te->assign(pe32.begin() + stripped, pe32.end());
  std::vector<uint8_t> &t = *te;
  std::fill(t.begin(), t.begin() + TeHeaderSize, 0);
  Put16(t, 0, TeMagic);
  Put16(t, 2, image.machine);
  t[4] = static_cast<uint8_t>(image.sections.size());
  t[5] = static_cast<uint8_t>(image.subsystem);
  // StrippedSize is the full offset of the section table, not the smaller number of bytes cut,
  // which is why readers add the 40 header bytes back.
  Put16(t, 6, static_cast<uint16_t>(image.sectionTableOffset));
  Put32(t, 8, image.entryPoint);
  Put32(t, 12, image.baseOfCode);
  Put64(t, 16, image.imageBase);
  Put32(t, 24, image.relocDirectory.rva);
  Put32(t, 28, image.relocDirectory.size);
  Put32(t, 32, image.debugDirectory.rva);
  Put32(t, 36, image.debugDirectory.size);
  return true;
}

bool LoadImage(const std::vector<uint8_t> &bytes, const Image &image, uint32_t loadBase,
               std::vector<uint8_t> *memory, std::string *error) {
  std::vector<uint8_t> &m = *memory;
  // Zero-filling first supplies the bytes a section has in memory but not in the file.
  m.assign(image.sizeOfImage, 0);
  if (image.format == Format::Pe32) {
    if (image.sizeOfHeaders > m.size() || image.sizeOfHeaders > bytes.size()) {
      return Fail(error, "headers larger than the image");
    }
    std::copy_n(bytes.begin(), image.sizeOfHeaders, m.begin());
  } else if (image.strippedSize - TeHeaderSize + image.sizeOfHeaders <= m.size()) {
    // The TE header sits just below where the section table was.
    std::copy_n(bytes.begin(), image.sizeOfHeaders,
                m.begin() + (image.strippedSize - TeHeaderSize));
  }
  for (const Section &s : image.sections) {
    // Raw bytes beyond the virtual size are file padding and are not copied.
    const uint32_t length = std::min(s.rawSize, s.virtualSize);
    if (s.virtualAddress > m.size() || length > m.size() - s.virtualAddress) {
      return Fail(error, "section " + s.name + " lies outside SizeOfImage");
    }
    std::copy_n(bytes.begin() + s.rawOffset, length, m.begin() + s.virtualAddress);
  }
  // The difference wraps modulo 2^32, so moving down works as well. From 0x10000000 to 0x00200000
  // the delta is 0xF0200000, and a site holding 0x10001234 becomes 0x00201234.
  const uint32_t delta = loadBase - static_cast<uint32_t>(image.imageBase);
  for (const Relocation &r : image.relocations) {
    if (r.type != RelocHighLow) {
      return Fail(error, "relocation type " + std::to_string(r.type) + " at RVA " +
                             std::to_string(r.rva) + " is not HIGHLOW");
    }
    if (r.rva > m.size() || m.size() - r.rva < 4) {
      return Fail(error, "relocation outside the image");
    }
    Put32(m, r.rva, Get32(m, r.rva) + delta);
  }
  return true;
}

// For a TE at 0xFFF00100 with StrippedSize 0x178 the result is 0xFFEFFFB0, below the file's first
// byte. A very low address wraps to a huge 64-bit value, which RebaseInPlace refuses.
uint64_t InPlaceBase(const Image &image, uint64_t dataAddress) {
  return image.format == Format::Te ? dataAddress + TeHeaderSize - image.strippedSize : dataAddress;
}

bool RebaseInPlace(std::vector<uint8_t> *bytes, uint32_t dataAddress, std::string *error) {
  Image image;
  if (!ParseImage(*bytes, &image, error)) {
    return false;
  }
  // File offset + bias = RVA for an image that runs where it lies.
  const uint32_t bias = image.format == Format::Te ? image.strippedSize - TeHeaderSize : 0;
  for (const Section &s : image.sections) {
    // Nothing copies or zero-fills an image that runs in place, so each section must already lie
    // at its RVA and have file bytes for its whole virtual size.
    if (s.rawOffset + bias != s.virtualAddress || s.virtualSize > s.rawSize) {
      return Fail(error, "section " + s.name +
                             " does not lie at its RVA with all its bytes: the image cannot "
                             "run in place");
    }
  }
  if (image.imageBase > 0xFFFFFFFFu) {
    return Fail(error, "image base beyond 32 bits");
  }
  const uint64_t base = InPlaceBase(image, dataAddress);
  if (base > 0xFFFFFFFFu) {
    return Fail(error, "image would run in place beyond 4 GiB");
  }
  // All fix-ups go into a copy that replaces the input only at the end, so a bad relocation found
  // midway leaves the caller's bytes as they were.
  std::vector<uint8_t> b = *bytes;
  const uint32_t delta = static_cast<uint32_t>(base) - static_cast<uint32_t>(image.imageBase);
  for (const Relocation &r : image.relocations) {
    uint32_t at = 0;
    if (r.type != RelocHighLow) {
      return Fail(error, "relocation type " + std::to_string(r.type) + " at RVA " +
                             std::to_string(r.rva) + " is not HIGHLOW");
    }
    if (!image.fileOffset(r.rva, &at) || !Fits(b, at, 4)) {
      return Fail(error, "relocation at RVA " + std::to_string(r.rva) +
                             " lies outside the sections' bytes");
    }
    Put32(b, at, Get32(b, at) + delta);
  }
  // The header must name the new base along with the patched sites: a later LoadImage or second
  // rebase computes its difference from it.
  if (image.format == Format::Te) {
    Put64(b, 16, base);
  } else {
    // The same field ParsePe32 reads as the image base, at offset 28 of the optional header.
    Put32(b, Get32(b, 0x3C) + 4 + CoffHeaderSize + 28, static_cast<uint32_t>(base));
  }
  *bytes = std::move(b);
  return true;
}

std::string SiblingPath(const std::string &path, const std::string &extension) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "out.d/sip" with ".map" gives
  // "out.d/sip.map", while "out/sip.efi" gives "out/sip.map".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + extension;
  }
  return path.substr(0, dot) + extension;
}

// Replaces what `bytes` held. An empty file succeeds with an empty vector and is left for the
// parser to reject.
bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(error, "cannot open " + path);
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state that the write keeps, so this one test
  // covers both.
  if (!out) {
    return Fail(error, "cannot write " + path);
  }
  return true;
}

}  // namespace img
