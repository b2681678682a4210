// Firmware file system packaging of the module: the PEIM file with its
// dependency expression, image, name and version sections, and a firmware
// volume that holds it, laid out as a PI core reads them from flash.
// Layouts follow the public PI standard.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace img {

using FfsGuid = std::array<uint8_t, 16>;

// Standard 128-bit layout, little-endian in memory.
FfsGuid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4);

constexpr uint8_t FileTypePeim = 0x06;
constexpr uint8_t FileTypePad = 0xF0;
constexpr uint8_t SectionPe32 = 0x10;
constexpr uint8_t SectionTe = 0x12;
constexpr uint8_t SectionVersion = 0x14;
constexpr uint8_t SectionUserInterface = 0x15;
constexpr uint8_t SectionRaw = 0x19;
constexpr uint8_t SectionPeiDepex = 0x1B;

constexpr uint32_t FfsFileHeaderSize = 24;
constexpr uint32_t FvHeaderSize = 72;  // with one block-map entry and the terminator
constexpr uint8_t FfsStateWritten =
    0xF8;  // header construction, header valid, data valid; polarity 1
constexpr uint8_t FfsFileChecksumNone = 0xAA;  // the file checksum without FFS_ATTRIB_CHECKSUM
// File attributes: the file checksum covers the data; bits 5:3 the alignment
// the file's data needs in the volume (FFS_ATTRIB_DATA_ALIGNMENT).
constexpr uint8_t FfsAttribChecksum = 0x40;
constexpr uint8_t FfsAttribDataAlignment = 0x38;

extern const FfsGuid ModuleFileGuid;  // the name of the module's FFS file
extern const FfsGuid Ffs2FileSystemGuid;

// FFS_ATTRIB_DATA_ALIGNMENT for data that needs `alignment` bytes: the
// smallest the field can state that is a multiple of it (8, 16, 128, 512,
// 1 KiB, 4 KiB, 32 KiB, 64 KiB; 32 and 64 take 128). Nothing above 64 KiB.
std::optional<uint8_t> FfsAlignmentAttribute(uint32_t alignment);
// The alignment in bytes that a file's attributes ask for its data.
uint32_t FfsDataAlignment(uint8_t attributes);

// One leaf section: 24-bit total size, type, body.
std::vector<uint8_t> MakeSection(uint8_t type, const std::vector<uint8_t> &body);
std::vector<uint8_t> Utf16(const std::string &ascii);  // with the terminating NUL

// A file: 24-byte header, then the sections, each starting 4-byte aligned.
// The attributes say that the data is to be aligned to `dataAlignment`
// bytes in the volume (0: no more than files are anyway) and that the file
// checksum covers the data; the header sums to zero with State and the file
// checksum taken as 0, the data with the file checksum.
std::vector<uint8_t> MakeFfsFile(const FfsGuid &name, uint8_t type,
                                 const std::vector<std::vector<uint8_t>> &sections,
                                 uint32_t dataAlignment = 0);

// Sets the file checksum of the file at `file` (its header's size field
// says how long it is) for its data as it is now.
void SealFfsFile(uint8_t *file);

// A PEIM file as a PI core reads it in place: PEI_DEPEX `depex` (left out
// when empty), the image (a PE32 section for a PE32, a TE section for a TE)
// with a RAW section before it that pads its sections to `sectionAlignment`
// in memory, USER_INTERFACE `uiName` (left out when empty), VERSION `build`
// `version`; the file's data alignment is what the padding assumes.
struct PeimFile {
  FfsGuid name{};
  std::vector<uint8_t> depex;
  std::vector<uint8_t> image;
  uint32_t sectionAlignment = 0;  // 0: the PE32's own (a TE keeps none: it must be given)
  std::string uiName;
  std::string version = "1.0";
  uint16_t build = 1;
};
bool MakePeimFfs(const PeimFile &peim, std::vector<uint8_t> *file, std::string *error);

// The module's PEIM file: its dependency expression (sip::ModuleDependency,
// module/Dependency.h: PUSH PlatformConfigPpi, END), `image`,
// "SiliconInitPei", version 1.0 build `build`.
bool MakeModuleFfs(const std::vector<uint8_t> &image, uint32_t sectionAlignment,
                   std::vector<uint8_t> *file, std::string *error, uint16_t build = 1);

// A firmware volume of the FFS2 file system: erase polarity 1, padded with
// 0xFF to whole blocks, each file 8-byte aligned with its data at the
// alignment its attributes ask (a pad file before it where needed), the
// volume's own alignment the largest of these. With `baseAddress`, the
// volume is mapped there and executes in place: every PE32 and TE section
// of a file is rebased (RebaseInPlace) for the address its image gets, and
// that file's checksum made again; the base must meet the volume's
// alignment. Sections inside encapsulating sections are not looked into.
struct VolumeOptions {
  uint32_t blockSize = 0x1000;
  std::optional<uint32_t> baseAddress;
};
bool MakeFirmwareVolume(const std::vector<std::vector<uint8_t>> &files,
                        const VolumeOptions &options, std::vector<uint8_t> *volume,
                        std::string *error);

// What a volume holds, as a reader walks it.
struct VolumeSection {
  uint32_t offset = 0;      // of the section header, in the volume
  uint32_t size = 0;        // header included
  uint32_t headerSize = 4;  // 8 for a section of 16 MiB or more
  uint8_t type = 0;
};
struct VolumeFile {
  uint32_t offset = 0;       // of the file header, in the volume
  uint32_t size = 0;         // header included
  uint32_t headerSize = 24;  // 32 for a large file
  FfsGuid name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  std::vector<VolumeSection> sections;  // leaf sections; none for a pad file
};
// The body of the PEI_DEPEX section of a PEIM file (empty when it has none:
// a PI dispatcher then dispatches the PEIM unconditionally); refuses a file
// that is not one well-formed PEIM file of exactly its stated size.
bool ReadPeimDependency(const std::vector<uint8_t> &file, std::vector<uint8_t> *depex,
                        std::string *error);

// Walks the files of an FFS2 volume (erase polarity 1) and the sections of
// each; refuses a volume whose header or files are not well formed.
bool ReadVolume(const std::vector<uint8_t> &volume, std::vector<VolumeFile> *files,
                std::string *error);

}  // namespace img
