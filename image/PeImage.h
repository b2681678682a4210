// Readers for the two image formats the module ships in: the PE32 the linker
// writes and the Terse Executable made from it. Both read into one view of
// sections and base relocations, which the post-link check, the packaging
// tools and the image engine share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/LittleEndian.h"

namespace img {

enum class Format : uint8_t { Pe32, Te };

// Section characteristics the checks look at.
constexpr uint32_t ScnCode = 0x00000020;
constexpr uint32_t ScnMemExecute = 0x20000000;
constexpr uint32_t ScnMemRead = 0x40000000;
constexpr uint32_t ScnMemWrite = 0x80000000;

constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t SubsystemEfiBootServiceDriver = 11;

constexpr uint16_t RelocAbsolute = 0;  // padding entry, no fix-up
constexpr uint16_t RelocHighLow = 3;   // 32-bit absolute address

constexpr uint32_t TeHeaderSize = 40;

// Little-endian fields of a file's bytes (common/LittleEndian.h); the caller
// checks the bounds.
using common::Get16;
using common::Get24;
using common::Get32;
using common::Get64;
using common::Put16;
using common::Put24;
using common::Put32;
using common::Put64;

struct Section {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;  // offset of the section's bytes in the file
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;

  bool writable() const { return (characteristics & ScnMemWrite) != 0; }
  bool executable() const { return (characteristics & ScnMemExecute) != 0; }
  bool contains(uint32_t rva) const {
    return rva >= virtualAddress && rva - virtualAddress < virtualSize;
  }
};

struct Relocation {
  uint32_t rva = 0;
  uint16_t type = 0;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// One parsed image. For a TE image the fields the TE header drops
// (alignments, SizeOfImage) are left 0, except sizeOfImage, which is
// computed from the sections.
struct Image {
  Format format = Format::Pe32;
  uint16_t machine = 0;
  uint16_t subsystem = 0;
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint64_t imageBase = 0;
  uint32_t entryPoint = 0;  // RVA
  uint32_t baseOfCode = 0;
  uint16_t strippedSize = 0;  // TE: bytes of PE headers the TE header replaced
  uint32_t fileSize = 0;
  uint32_t optionalHeaderOffset = 0;  // PE32: file offset of the optional header
  uint32_t sectionTableOffset = 0;    // file offset of the first section header
  uint32_t symbolTableOffset = 0;     // PE32: the COFF symbol table, 0 without one
  uint32_t symbolCount = 0;
  DataDirectory relocDirectory;
  DataDirectory debugDirectory;
  std::vector<Section> sections;
  std::vector<Relocation> relocations;    // in directory order, padding entries dropped
  std::vector<uint16_t> relocationTypes;  // every type met, padding included, in order

  const Section *section(const std::string &name) const;
  const Section *sectionAt(uint32_t rva) const;
  // File offset of an RVA (PE32: through the section table; TE: r + 40 - StrippedSize).
  bool fileOffset(uint32_t rva, uint32_t *offset) const;
};

// Parses a PE32 (MZ/PE) or TE (VZ) image. On failure returns false and says why.
// Long section names ("/4", an offset into the COFF string table) are read
// from the string table.
bool ParseImage(const std::vector<uint8_t> &bytes, Image *image, std::string *error);

// A symbol of a PE32's COFF symbol table (lld-link writes one with
// /debug:dwarf; the shipped image has none).
struct CoffSymbol {
  std::string name;
  uint32_t value = 0;   // offset in its section
  int16_t section = 0;  // 1-based section number; 0 undefined, negative absolute or debug
  uint16_t type = 0;
  uint8_t storageClass = 0;

  bool function() const { return (type >> 4) == 2; }
};

// The symbols of `image`'s COFF symbol table, auxiliary records skipped.
bool ReadSymbols(const std::vector<uint8_t> &bytes, const Image &image,
                 std::vector<CoffSymbol> *symbols, std::string *error);

// The TE image of a PE32: a 40-byte TE header replacing the DOS and PE headers
// up to the section table, with the relocation and debug directories kept.
bool MakeTe(const std::vector<uint8_t> &pe32, std::vector<uint8_t> *te, std::string *error);

// The image as it lies in memory at `loadBase` (SizeOfImage bytes from RVA 0):
// headers and sections copied to their RVAs, base relocations applied for the
// difference between `loadBase` and the preferred base.
bool LoadImage(const std::vector<uint8_t> &bytes, const Image &image, uint32_t loadBase,
               std::vector<uint8_t> *memory, std::string *error);

// The address RVA 0 of `image` has when it executes in place with its first
// byte (a PE32's DOS header, a TE's TE header) at `dataAddress`: in a TE,
// RVA r lies at offset r + 40 - StrippedSize.
uint64_t InPlaceBase(const Image &image, uint64_t dataAddress);

// Rebases `bytes` (PE32 or TE) to execute in place with its first byte at
// `dataAddress`, as a volume builder does for flash: every HIGHLOW
// relocation gets the difference between InPlaceBase and the image base the
// header names, and the header then names InPlaceBase (a TE header, too,
// keeps the base of RVA 0). A loader that finds the image there has nothing
// to relocate, so it writes nothing into the image. The relocations stay,
// for a loader that moves the image later. Refused, bytes unchanged: an
// image that cannot run in place (a section whose bytes do not lie at its
// RVA, or that needs more bytes than the file holds), a relocation that is
// not HIGHLOW or lies outside the sections' bytes.
bool RebaseInPlace(std::vector<uint8_t> *bytes, uint32_t dataAddress, std::string *error);

// `path` with the extension of its file name replaced by `extension` (".map"),
// or `extension` appended when it has none.
std::string SiblingPath(const std::string &path, const std::string &extension);

bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);

}  // namespace img
