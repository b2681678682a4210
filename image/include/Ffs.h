// Firmware file system packaging of the module: the PEIM file with its
// dependency expression, image, name and version sections, and a small
// firmware volume that holds it. Layouts follow the public PI standard.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace img {

using FfsGuid = std::array<uint8_t, 16>;

// Standard 128-bit layout, little-endian in memory.
FfsGuid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4);

constexpr uint8_t FileTypePeim = 0x06;
constexpr uint8_t SectionPe32 = 0x10;
constexpr uint8_t SectionTe = 0x12;
constexpr uint8_t SectionVersion = 0x14;
constexpr uint8_t SectionUserInterface = 0x15;
constexpr uint8_t SectionPeiDepex = 0x1B;

constexpr uint8_t DepexPush = 0x02;
constexpr uint8_t DepexEnd = 0x08;

constexpr uint32_t FfsFileHeaderSize = 24;
constexpr uint32_t FvHeaderSize = 72;  // with one block-map entry and the terminator
constexpr uint8_t FfsStateWritten =
    0xF8;  // header construction, header valid, data valid; polarity 1
constexpr uint8_t FfsFileChecksumNone = 0xAA;

extern const FfsGuid ModuleFileGuid;     // the name of the module's FFS file
extern const FfsGuid PlatformConfigPpi;  // what the module's dependency expression waits for
extern const FfsGuid Ffs2FileSystemGuid;

// One leaf section: 24-bit total size, type, body.
std::vector<uint8_t> MakeSection(uint8_t type, const std::vector<uint8_t> &body);
std::vector<uint8_t> Utf16(const std::string &ascii);  // with the terminating NUL

// A file: 24-byte header, then the sections, each starting 4-byte aligned.
std::vector<uint8_t> MakeFfsFile(const FfsGuid &name, uint8_t type,
                                 const std::vector<std::vector<uint8_t>> &sections);

// The module's PEIM file: PEI_DEPEX (PUSH PlatformConfigPpi, END), the image
// (a TE section, or a PE32 section when `pe32Section`), USER_INTERFACE
// "SiliconInitPei", VERSION build `build` "1.0".
std::vector<uint8_t> MakeModuleFfs(const std::vector<uint8_t> &image, bool pe32Section,
                                   uint16_t build = 1);

// A firmware volume of the FFS2 file system holding `files`, each 8-byte
// aligned, erase polarity 1, padded with 0xFF to whole blocks.
std::vector<uint8_t> MakeFirmwareVolume(const std::vector<std::vector<uint8_t>> &files,
                                        uint32_t blockSize = 0x1000);

}  // namespace img
