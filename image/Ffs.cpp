#include "Ffs.h"

namespace img {
namespace {

constexpr uint32_t FvSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t FvRevision = 2;
// Read and write enabled and on, sticky write, memory mapped, erase polarity
// 1, files aligned to 8 bytes.
constexpr uint32_t FvAttributes = 0x00000002 | 0x00000004 | 0x00000010 | 0x00000020 | 0x00000200 |
                                  0x00000400 | 0x00000800 | 0x00030000;

void Append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}
void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put24(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  Put16(b, at, v);
  b[at + 2] = static_cast<uint8_t>(v >> 16);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}
size_t AlignUp(size_t v, size_t a) {
  return (v + a - 1) / a * a;
}

}  // namespace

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
const FfsGuid PlatformConfigPpi =
    MakeGuid(0x7D84B2C2, 0x22A1, 0x4372, {0xB1, 0x2C, 0xEB, 0xB2, 0x32, 0xD3, 0xA6, 0xA3});
const FfsGuid Ffs2FileSystemGuid =
    MakeGuid(0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3});

std::vector<uint8_t> MakeSection(uint8_t type, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> s;
  s.reserve(4 + body.size());
  s.resize(4);
  Put24(s, 0, static_cast<uint32_t>(4 + body.size()));
  s[3] = type;
  Append(s, body);
  return s;
}

std::vector<uint8_t> Utf16(const std::string &ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> MakeFfsFile(const FfsGuid &name, uint8_t type,
                                 const std::vector<std::vector<uint8_t>> &sections) {
  std::vector<uint8_t> f(FfsFileHeaderSize, 0);
  for (const std::vector<uint8_t> &s : sections) {
    f.resize(AlignUp(f.size(), 4), 0);
    Append(f, s);
  }
  std::copy(name.begin(), name.end(), f.begin());
  f[18] = type;
  f[19] = 0;  // attributes: no file checksum, no large file, no alignment
  Put24(f, 20, static_cast<uint32_t>(f.size()));
  // The header sums to zero with State and the file checksum counted as 0.
  uint8_t sum = 0;
  for (uint32_t i = 0; i < FfsFileHeaderSize; ++i) {
    sum = static_cast<uint8_t>(sum + f[i]);
  }
  f[16] = static_cast<uint8_t>(0x100 - sum);
  f[17] = FfsFileChecksumNone;
  f[23] = FfsStateWritten;
  return f;
}

std::vector<uint8_t> MakeModuleFfs(const std::vector<uint8_t> &image, bool pe32Section,
                                   uint16_t build) {
  std::vector<uint8_t> depex{DepexPush};
  depex.insert(depex.end(), PlatformConfigPpi.begin(), PlatformConfigPpi.end());
  depex.push_back(DepexEnd);
  std::vector<uint8_t> version{static_cast<uint8_t>(build), static_cast<uint8_t>(build >> 8)};
  Append(version, Utf16("1.0"));
  return MakeFfsFile(ModuleFileGuid, FileTypePeim,
                     {MakeSection(SectionPeiDepex, depex),
                      MakeSection(pe32Section ? SectionPe32 : SectionTe, image),
                      MakeSection(SectionUserInterface, Utf16("SiliconInitPei")),
                      MakeSection(SectionVersion, version)});
}

std::vector<uint8_t> MakeFirmwareVolume(const std::vector<std::vector<uint8_t>> &files,
                                        uint32_t blockSize) {
  std::vector<uint8_t> fv(FvHeaderSize, 0);
  for (const std::vector<uint8_t> &f : files) {
    fv.resize(AlignUp(fv.size(), 8), 0xFF);
    Append(fv, f);
  }
  const size_t length = AlignUp(fv.size(), blockSize);
  fv.resize(length, 0xFF);
  std::fill(fv.begin(), fv.begin() + FvHeaderSize, 0);
  std::copy(Ffs2FileSystemGuid.begin(), Ffs2FileSystemGuid.end(), fv.begin() + 16);
  Put32(fv, 32, static_cast<uint32_t>(length));  // FvLength, 64 bits
  Put32(fv, 36, 0);
  Put32(fv, 40, FvSignature);
  Put32(fv, 44, FvAttributes);
  Put16(fv, 48, FvHeaderSize);
  Put16(fv, 52, 0);  // no extended header
  fv[55] = FvRevision;
  Put32(fv, 56, static_cast<uint32_t>(length / blockSize));
  Put32(fv, 60, blockSize);  // then the {0, 0} terminator
  uint16_t sum = 0;
  for (uint32_t i = 0; i < FvHeaderSize; i += 2) {
    sum = static_cast<uint16_t>(sum + (fv[i] | fv[i + 1] << 8));
  }
  Put16(fv, 50, static_cast<uint16_t>(0x10000 - sum));
  return fv;
}

}  // namespace img
