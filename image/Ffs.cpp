/*
 * Builds UEFI PI firmware files and volumes and reads them back. MakePeimFfs wraps an image in
 * sections, with a raw section before it where its alignment needs one, and MakeFfsFile adds the
 * header and checksums. MakeFirmwareVolume lines such files up behind a volume header, with pad
 * files where a file asks for more alignment. Given a base address, it finds the images again
 * through ReadVolume, rebases them and reseals their files. ReadFileAt is the parser that
 * ReadVolume and ReadPeimDependency share.
 */
#include "image/Ffs.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "common/Hex.h"
#include "image/PeImage.h"
#include "module/Dependency.h"

namespace img {
namespace {

constexpr uint32_t FvSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t FvRevision = 2;
// Read and write enabled and on, sticky write, memory mapped, erase polarity
// 1; the volume's alignment goes in bits 20:16 (EFI_FVB2_ALIGNMENT).
constexpr uint32_t FvAttributes =
    0x00000002 | 0x00000004 | 0x00000010 | 0x00000020 | 0x00000200 | 0x00000400 | 0x00000800;
constexpr uint32_t FvAttributeErasePolarity = 0x00000800;
constexpr unsigned FvAlignmentShift = 16;
constexpr uint32_t FileAlignment = 8;
constexpr uint32_t SectionAlignment = 4;
// Largest value of a 24-bit size field; in a section header it also marks that a 32-bit size
// follows.
constexpr uint32_t MaxSize24 = 0xFFFFFF;
constexpr uint8_t FfsAttribLargeFile = 0x01;
constexpr uint8_t FfsAttribDataAlignment2 = 0x02;
constexpr uint32_t FfsLargeFileHeaderSize = 32;
constexpr uint32_t SectionHeaderSize = 4;
constexpr uint32_t LargeSectionHeaderSize = 8;
// Alignments FFS_ATTRIB_DATA_ALIGNMENT can state, by field value.
constexpr uint32_t FfsAlignments[] = {8, 16, 128, 512, 1024, 4096, 32768, 65536};

void Append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}
// Divides instead of masking, so `a` may be other than a power of two, as a block size may be, but
// not 0. AlignUp(25, 8) is 32 and AlignUp(32, 8) stays 32.
uint64_t AlignUp(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}
bool PowerOfTwo(uint32_t v) {
  // v & (v - 1) clears the lowest set bit, which leaves 0 when there was just one: 8 & 7 is 0, 12
  // & 11 is 8.
  return v != 0 && (v & (v - 1)) == 0;
}
uint8_t Sum8(const uint8_t *b, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    sum = static_cast<uint8_t>(sum + b[i]);
  }
  return sum;
}
bool Fail(std::string *error, const std::string &what) {
  if (error != nullptr) {
    *error = what;
  }
  return false;
}
using common::Hex;

// The header sums to zero with State and the file checksum counted as 0.
void SetHeaderChecksum(uint8_t *file) {
  // Byte 16 is the checksum itself, so it is cleared before the sum is taken. Bytes 17 and 23 are
  // put back afterwards; keeping them out of the sum lets SealFfsFile change the file checksum
  // later without touching this one.
  file[16] = 0;
  const uint8_t state = file[23];
  const uint8_t fileChecksum = file[17];
  file[17] = 0;
  file[23] = 0;
  // Brings the sum to 0 modulo 256: a sum of 0xF0 gives 0x10, and for a sum of 0 the cast turns
  // 0x100 into 0.
  file[16] = static_cast<uint8_t>(0x100 - Sum8(file, FfsFileHeaderSize));
  file[17] = fileChecksum;
  file[23] = state;
}

// A pad file of `size` bytes (header included): no attributes, data of
// erased flash.
std::vector<uint8_t> MakePadFile(uint32_t size) {
  // `size` must be at least the header size, or clearing the header would run past the vector;
  // MakeFirmwareVolume leaves a gap that large.
  std::vector<uint8_t> f(size, 0xFF);
  std::fill(f.begin(), f.begin() + FfsFileHeaderSize, 0);
  f[18] = FileTypePad;
  Put24(&f[20], size);
  // The checksum attribute is clear, so the field takes the fixed value that SealFfsFile also
  // gives such files.
  f[17] = FfsFileChecksumNone;
  f[23] = FfsStateWritten;
  SetHeaderChecksum(f.data());
  return f;
}

// The file whose header is at `at` in `v` (`length` bytes in all) and its
// leaf sections; `within` names what its size must fit.
bool ReadFileAt(const uint8_t *v, uint64_t at, uint64_t length, VolumeFile *f, std::string *error,
                const char *within) {
  // The caller must have made sure that an ordinary header fits at `at`, since it is read before a
  // size is checked; it also keeps length - at below from wrapping.
  const uint8_t *h = v + at;
  f->offset = static_cast<uint32_t>(at);
  std::copy(h, h + 16, f->name.begin());
  f->type = h[18];
  f->attributes = h[19];
  const bool large = (f->attributes & FfsAttribLargeFile) != 0;
  const uint32_t header = large ? FfsLargeFileHeaderSize : FfsFileHeaderSize;
  f->headerSize = header;
  // A large file has its size right after the ordinary header. If that field would lie past the
  // end, the size becomes 0, which the next check refuses.
  f->size = large ? (at + header <= length ? Get32(h + FfsFileHeaderSize) : 0) : Get24(h + 20);
  if (f->size < header || f->size > length - at) {
    return Fail(error, "file at " + Hex(at) + " states a size that does not fit " + within);
  }
  // Works on a copy, so the two bytes that SetHeaderChecksum leaves out can be cleared without
  // writing to the input.
  std::vector<uint8_t> check(h, h + FfsFileHeaderSize);
  check[17] = 0;
  check[23] = 0;
  if (Sum8(check.data(), check.size()) != 0) {
    return Fail(error, "file at " + Hex(at) + ": header checksum does not sum to zero");
  }
  // The body adds the section's size and the loop step rounds up to 4: after 7 bytes at 24 the
  // next section is at 32. Fewer than four bytes left over hold no header and end the walk. A pad
  // file has no sections to look for.
  for (uint64_t s = at + header; f->type != FileTypePad && s + SectionHeaderSize <= at + f->size;
       s = AlignUp(s, SectionAlignment)) {
    VolumeSection section;
    section.offset = static_cast<uint32_t>(s);
    section.type = v[s + 3];
    uint32_t size = Get24(v + s);
    section.headerSize = SectionHeaderSize;
    if (size == MaxSize24 && s + LargeSectionHeaderSize <= at + f->size) {
      size = Get32(v + s + SectionHeaderSize);
      section.headerSize = LargeSectionHeaderSize;
    }
    // The lower bound refuses a size of 0 too, which would keep the walk in one place.
    if (size < section.headerSize || size > at + f->size - s) {
      return Fail(error, "section at " + Hex(s) + " states a size that does not fit its file");
    }
    section.size = size;
    f->sections.push_back(section);
    s += size;
  }
  return true;
}

}  // namespace

// The first three fields are stored little-endian and `d4` in the order given: 0x5B2B6E2A becomes
// 2A 6E 2B 5B.
FfsGuid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  FfsGuid g{};
  for (int i = 0; i < 4; ++i) {
    g[i] = static_cast<uint8_t>(d1 >> (8 * i));
  }
  g[4] = static_cast<uint8_t>(d2);
  g[5] = static_cast<uint8_t>(d2 >> 8);
  g[6] = static_cast<uint8_t>(d3);
  g[7] = static_cast<uint8_t>(d3 >> 8);
  for (int i = 0; i < 8; ++i) {
    g[8 + i] = d4[i];
  }
  return g;
}

const FfsGuid ModuleFileGuid =
    MakeGuid(0x5B2B6E2A, 0x0C4D, 0x4E7B, {0x9F, 0x3A, 0x1D, 0x6C, 0x2E, 0x8B, 0x7A, 0x41});
// MakeFirmwareVolume writes it at offset 16 of the volume and ReadVolume refuses a volume without
// it.
const FfsGuid Ffs2FileSystemGuid =
    MakeGuid(0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3});

// Gives the field value of the smallest alignment in the table that is not below the one asked
// for: 32 becomes 128, value 2, and 4096 is value 5. A larger power of two is a multiple of a
// smaller one, so rounding up keeps the request. 131072 is beyond the table and gives nullopt.
std::optional<uint8_t> FfsAlignmentAttribute(uint32_t alignment) {
  if (alignment == 0) {
    return 0;
  }
  if (!PowerOfTwo(alignment)) {
    return std::nullopt;
  }
  for (uint8_t i = 0; i < sizeof FfsAlignments / sizeof FfsAlignments[0]; ++i) {
    if (FfsAlignments[i] >= alignment) {
      return i;
    }
  }
  return std::nullopt;
}

uint32_t FfsDataAlignment(uint8_t attributes) {
  // The field starts at bit 3: attributes 0x28 give 5, which is 4096. With the second attribute
  // set the same field counts on from 2^17, so 2 means 512 KiB.
  const unsigned field = (attributes & FfsAttribDataAlignment) >> 3;
  if ((attributes & FfsAttribDataAlignment2) != 0) {
    return 1u << (17 + field);  // 128 KiB to 16 MiB
  }
  return FfsAlignments[field];
}

// The stated size includes the 4-byte header but no padding, which MakeFfsFile adds. The total has
// to fit 24 bits; MakePeimFfs checks that for the file as a whole.
std::vector<uint8_t> MakeSection(uint8_t type, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> s;
  s.reserve(SectionHeaderSize + body.size());
  s.resize(SectionHeaderSize);
  Put24(s.data(), static_cast<uint32_t>(SectionHeaderSize + body.size()));
  s[3] = type;
  Append(s, body);
  return s;
}

std::vector<uint8_t> Utf16(const std::string &ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    // A zero high byte is the right widening for ASCII alone: 'A' becomes 41 00. The two zero
    // bytes at the end are there for an empty string too.
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> MakeFfsFile(const FfsGuid &name, uint8_t type,
                                 const std::vector<std::vector<uint8_t>> &sections,
                                 uint32_t dataAlignment) {
  std::vector<uint8_t> f(FfsFileHeaderSize, 0);
  for (const std::vector<uint8_t> &s : sections) {
    // Padding goes in front of a section, so none follows the last one and the file size ends with
    // its last byte.
    f.resize(AlignUp(f.size(), SectionAlignment), 0);
    Append(f, s);
  }
  std::copy(name.begin(), name.end(), f.begin());
  f[18] = type;
  // An alignment the field cannot state falls back to 0, which is 8 bytes, so a caller that
  // depends on it has to test it first, as MakePeimFfs does.
  f[19] = static_cast<uint8_t>(FfsAttribChecksum |
                               (FfsAlignmentAttribute(dataAlignment).value_or(0) << 3));
  Put24(&f[20], static_cast<uint32_t>(f.size()));
  f[23] = FfsStateWritten;
  // Name, type, attributes and size must be in place by now: the header checksum covers them, and
  // SealFfsFile reads the attributes and size back from the header.
  SetHeaderChecksum(f.data());
  SealFfsFile(f.data());
  return f;
}

// Has to run after a change to the file's body. It takes no length, so the header must already be
// valid and the whole file in memory. The header checksum stays right, as it leaves byte 17 out.
void SealFfsFile(uint8_t *file) {
  const bool large = (file[19] & FfsAttribLargeFile) != 0;
  const uint32_t header = large ? FfsLargeFileHeaderSize : FfsFileHeaderSize;
  const uint32_t size = large ? Get32(file + FfsFileHeaderSize) : Get24(file + 20);
  if ((file[19] & FfsAttribChecksum) == 0) {
    file[17] = FfsFileChecksumNone;
    return;
  }
  file[17] = static_cast<uint8_t>(0x100 - Sum8(file + header, size - header));
}

bool MakePeimFfs(const PeimFile &peim, std::vector<uint8_t> *file, std::string *error) {
  Image image;
  if (!ParseImage(peim.image, &image, error)) {
    return false;
  }
  // The caller's value wins; 0 means take it from the image, which a PE32 can answer and a TE
  // cannot.
  uint32_t alignment = peim.sectionAlignment;
  if (alignment == 0 && image.format == Format::Pe32) {
    alignment = image.sectionAlignment;
  }
  if (alignment == 0) {
    return Fail(error, "a TE image keeps no section alignment: it must be given");
  }
  if (!FfsAlignmentAttribute(alignment)) {
    return Fail(error, "section alignment " + Hex(alignment) +
                           " is not a power of two a file can be aligned to (at most 64 KiB)");
  }
  // RVA 0 lies `bias` bytes before the image data (a TE's stripped headers).
  const uint32_t bias = image.format == Format::Te ? image.strippedSize - TeHeaderSize : 0;
  std::vector<std::vector<uint8_t>> sections;
  uint64_t offset = FfsFileHeaderSize;  // where the next section starts
  // Repeats the padding rule of MakeFfsFile, so `offset` is where the section will end in the
  // file. The two must stay in step, or the image lands off its alignment.
  auto add = [&](std::vector<uint8_t> section) {
    offset = AlignUp(offset, SectionAlignment) + section.size();
    sections.push_back(std::move(section));
  };
  if (!peim.depex.empty()) {
    add(MakeSection(SectionPeiDepex, peim.depex));
  }
  // The image data sits at data offset d = offset - 24 + 4; RVA 0 at d - bias.
  offset = AlignUp(offset, SectionAlignment);
  // With a large bias this wraps below zero; the alignment is a power of two, so the remainder
  // taken next is still right.
  const uint64_t rva0 = offset - FfsFileHeaderSize + SectionHeaderSize - bias;
  // For a PE32 as first section rva0 is 4, so alignment 4096 gives a pad of 4092 and the image
  // data starts at 4096. For a TE with bias 408 and alignment 32, rva0 is -404, the remainder 12
  // and the pad 20; the data then starts at 24, and 24 - 408 = -384 is a multiple of 32.
  const uint32_t pad = static_cast<uint32_t>((alignment - rva0 % alignment) % alignment);
  // Sections start on 4-byte steps, so another distance cannot be filled. After this test the pad
  // is 0 or at least 4, which is room for the raw section's header.
  if (pad % SectionAlignment != 0) {
    return Fail(error, "the image's stripped headers (" + std::to_string(bias) +
                           " bytes) keep its sections off a " + Hex(alignment) + " boundary");
  }
  if (pad != 0) {
    add(MakeSection(SectionRaw, std::vector<uint8_t>(pad - SectionHeaderSize, 0)));
  }
  add(MakeSection(image.format == Format::Te ? SectionTe : SectionPe32, peim.image));
  // What comes after the image does not move it, so the texts of varying length go here.
  if (!peim.uiName.empty()) {
    add(MakeSection(SectionUserInterface, Utf16(peim.uiName)));
  }
  // A version section starts with the 16-bit build number, low byte first, and the version string
  // follows.
  std::vector<uint8_t> version{static_cast<uint8_t>(peim.build),
                               static_cast<uint8_t>(peim.build >> 8)};
  Append(version, Utf16(peim.version));
  add(MakeSection(SectionVersion, version));
  // `offset` is now the size the file will have. Being 64 bits wide it shows an oversized file
  // before the 24-bit field would cut it off.
  if (offset > MaxSize24) {
    return Fail(error, "the file would be larger than 16 MiB");
  }
  *file = MakeFfsFile(peim.name, FileTypePeim, sections, alignment);
  return true;
}

bool MakeModuleFfs(const std::vector<uint8_t> &image, uint32_t sectionAlignment,
                   std::vector<uint8_t> *file, std::string *error, uint16_t build) {
  PeimFile peim;
  peim.name = ModuleFileGuid;
  const sip::DependencyExpression &depex = sip::ModuleDependency;
  peim.depex.assign(std::begin(depex.bytes), std::end(depex.bytes));
  peim.image = image;
  // May be 0 for a PE32, which states its own alignment; MakePeimFfs refuses 0 for a TE.
  peim.sectionAlignment = sectionAlignment;
  peim.uiName = "SiliconInitPei";
  peim.build = build;
  return MakePeimFfs(peim, file, error);
}

bool MakeFirmwareVolume(const std::vector<std::vector<uint8_t>> &files,
                        const VolumeOptions &options, std::vector<uint8_t> *volume,
                        std::string *error) {
  const uint32_t blockSize = options.blockSize;
  if (blockSize == 0 || blockSize % FileAlignment != 0) {
    return Fail(error, "block size " + Hex(blockSize) + " is not a multiple of 8");
  }
  // Reserves the header now and fills it in last, because the length and the alignment depend on
  // the files.
  std::vector<uint8_t> fv(FvHeaderSize, 0);
  uint32_t volumeAlignment = FileAlignment;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<uint8_t> &f = files[i];
    if (f.size() < FfsFileHeaderSize || (f[19] & FfsAttribLargeFile) != 0 ||
        Get24(&f[20]) != f.size()) {
      return Fail(error, "file " + std::to_string(i) + " is not a file of the size it states");
    }
    // The data, after the 24-byte header, at the alignment the file asks.
    const uint32_t alignment = std::max(FileAlignment, FfsDataAlignment(f[19]));
    volumeAlignment = std::max(volumeAlignment, alignment);
    const uint64_t at = AlignUp(fv.size(), FileAlignment);
    // It is the data that has to be aligned, so the header goes right before the boundary. With
    // `at` 72 and alignment 4096 the file goes to 4072, its data to 4096, and a pad file of 4000
    // bytes fills the gap.
    uint64_t placed = AlignUp(at + FfsFileHeaderSize, alignment) - FfsFileHeaderSize;
    // With `at` 80 and alignment 16 the first place is 88, and a gap of 8 is too small for a pad
    // file; one step on gives 104 and a gap of 24. One step is enough, since at alignment 8 there
    // is no gap.
    if (placed != at && placed - at < FfsFileHeaderSize) {
      placed += alignment;  // room for the pad file's header
    }
    fv.resize(at, 0xFF);
    if (placed != at) {
      Append(fv, MakePadFile(static_cast<uint32_t>(placed - at)));
    }
    Append(fv, f);
  }
  const uint64_t length = AlignUp(fv.size(), blockSize);
  if (length > 0xFFFFFFFFu) {
    return Fail(error, "the volume would be larger than 4 GiB");
  }
  fv.resize(length, 0xFF);
  std::copy(Ffs2FileSystemGuid.begin(), Ffs2FileSystemGuid.end(), fv.begin() + 16);
  Put32(&fv[32], static_cast<uint32_t>(length));  // FvLength, 64 bits
  Put32(&fv[36], 0);
  Put32(&fv[40], FvSignature);
  unsigned log2 = 0;
  // The alignment is a power of two, so this finds its exponent: 4096 gives 12, which the shift
  // turns into 0xC0000.
  while ((1u << log2) < volumeAlignment) {
    ++log2;
  }
  Put32(&fv[44], FvAttributes | log2 << FvAlignmentShift);
  Put16(&fv[48], FvHeaderSize);
  Put16(&fv[52], 0);  // no extended header
  fv[55] = FvRevision;
  Put32(&fv[56], static_cast<uint32_t>(length / blockSize));
  Put32(&fv[60], blockSize);  // then the {0, 0} terminator
  // The checksum field at offset 50 is still 0 here, so storing the negated sum makes the header's
  // 16-bit words add up to 0. Header fields must not change after this.
  uint16_t sum = 0;
  for (uint32_t i = 0; i < FvHeaderSize; i += 2) {
    sum = static_cast<uint16_t>(sum + Get16(&fv[i]));
  }
  Put16(&fv[50], static_cast<uint16_t>(0x10000 - sum));

  if (options.baseAddress) {
    const uint64_t base = *options.baseAddress;
    // Alignment inside the volume carries over to memory if the base is a multiple of it too. The
    // end may be exactly 4 GiB, so a volume can sit at the very top of the 32-bit space.
    if (base % volumeAlignment != 0 || base + length > 0x100000000ull) {
      return Fail(error, "volume base " + Hex(base) + " is not aligned to the volume's " +
                             Hex(volumeAlignment) + " or puts it beyond 4 GiB");
    }
    std::vector<VolumeFile> placed;
    // Parsing the finished volume gives the section offsets from its start, so adding the base
    // yields their addresses.
    if (!ReadVolume(fv, &placed, error)) {
      return false;
    }
    for (const VolumeFile &f : placed) {
      bool rebased = false;
      for (const VolumeSection &s : f.sections) {
        if (s.type != SectionPe32 && s.type != SectionTe) {
          continue;
        }
        const uint32_t header = s.headerSize;
        // The image without its section header; the address passed on is where its first byte will
        // lie.
        std::vector<uint8_t> image(fv.begin() + s.offset + header, fv.begin() + s.offset + s.size);
        std::string why;
        if (!RebaseInPlace(&image, static_cast<uint32_t>(base + s.offset + header), &why)) {
          return Fail(error, "image in file at " + Hex(f.offset) + ": " + why);
        }
        std::copy(image.begin(), image.end(), fv.begin() + s.offset + header);
        rebased = true;
      }
      // Rebasing changes the body, so the file checksum has to be renewed; the file header is not
      // touched.
      if (rebased) {
        SealFfsFile(&fv[f.offset]);
      }
    }
  }
  *volume = std::move(fv);
  return true;
}

bool ReadVolume(const std::vector<uint8_t> &volume, std::vector<VolumeFile> *files,
                std::string *error) {
  files->clear();
  const uint8_t *v = volume.data();
  if (volume.size() < FvHeaderSize || Get32(v + 40) != FvSignature) {
    return Fail(error, "no firmware volume header");
  }
  const uint64_t length = Get32(v + 32) | static_cast<uint64_t>(Get32(v + 36)) << 32;
  const uint32_t headerLength = Get16(v + 48);
  // `length` is held within the buffer first, so later checks against it keep reads inside; bytes
  // after the volume are allowed. A header of 56 bytes covers the fixed fields before the block
  // map.
  if (length > volume.size() || headerLength < 56 || headerLength > length) {
    return Fail(error, "volume length or header length out of bounds");
  }
  uint16_t sum = 0;
  for (uint32_t i = 0; i + 1 < headerLength; i += 2) {
    sum = static_cast<uint16_t>(sum + Get16(v + i));
  }
  if (sum != 0) {
    return Fail(error, "volume header checksum does not sum to zero");
  }
  // Erase polarity 1 is required because the loop below knows free space by its 0xFF bytes.
  if (!std::equal(Ffs2FileSystemGuid.begin(), Ffs2FileSystemGuid.end(), v + 16) ||
      (Get32(v + 44) & FvAttributeErasePolarity) == 0) {
    return Fail(error, "not an FFS2 volume of erase polarity 1");
  }
  uint64_t at = headerLength;
  const uint32_t extended = Get16(v + 52);
  if (extended != 0) {
    // The extended header begins with a 16-byte GUID and its own 32-bit size, 20 bytes together;
    // the files follow after that size.
    if (extended + 20ull > length) {
      return Fail(error, "extended header out of bounds");
    }
    at = extended + static_cast<uint64_t>(Get32(v + extended + 16));
  }
  // ReadFileAt refuses a size below the header's, so `at` moves on with each turn. Pad files are
  // listed like the others, but without sections.
  for (at = AlignUp(at, FileAlignment); at + FfsFileHeaderSize <= length;
       at = AlignUp(at, FileAlignment)) {
    const uint8_t *h = v + at;
    if (std::all_of(h, h + FfsFileHeaderSize, [](uint8_t b) { return b == 0xFF; })) {
      break;  // free space
    }
    VolumeFile f;
    if (!ReadFileAt(v, at, length, &f, error, "the volume")) {
      return false;
    }
    at += f.size;
    files->push_back(std::move(f));
  }
  return true;
}

bool ReadPeimDependency(const std::vector<uint8_t> &file, std::vector<uint8_t> *depex,
                        std::string *error) {
  depex->clear();
  VolumeFile f;
  if (file.size() < FfsFileHeaderSize ||
      !ReadFileAt(file.data(), 0, file.size(), &f, error, "its length")) {
    return file.size() >= FfsFileHeaderSize || Fail(error, "shorter than a file header");
  }
  // ReadFileAt accepts bytes after the file, as a volume has them; here the file must fill its
  // buffer exactly.
  if (f.size != file.size()) {
    return Fail(error, "its header states " + std::to_string(f.size) + " bytes, the file holds " +
                           std::to_string(file.size()));
  }
  if (f.type != FileTypePeim) {
    return Fail(error, "not a PEIM file (type " + Hex(f.type) + ")");
  }
  for (const VolumeSection &s : f.sections) {
    // The first dependency section counts, and its body is handed over without the section header.
    if (s.type == SectionPeiDepex) {
      depex->assign(file.begin() + s.offset + s.headerSize, file.begin() + s.offset + s.size);
      return true;
    }
  }
  // A PEIM without a dependency section is no error: `depex` stays empty.
  return true;
}

}  // namespace img
