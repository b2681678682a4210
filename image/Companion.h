// The debug companion of the shipped image: SiliconInitPei.debug, a PE32
// with DWARF (GNU objdump and gdb read it as pei-i386) linked from the same
// objects as SiliconInitPei.efi, and the proof that the code and data it
// shows a debugger are the shipped image's bytes.
//
// The shipped image is linked /debug:none; the companion is the same objects
// linked /debug:dwarf, which moves the sections (its headers are larger) and
// adds a debug directory to .rdata. MakeCompanion takes that directory out
// again, so that .rdata is as long as the shipped one and does not reach over
// .data once a debugger puts the sections at the shipped addresses.
// MatchCompanion then proves, byte by byte, that section for section the
// companion holds the shipped image with only the section moves in between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/LinkMap.h"
#include "image/PeImage.h"

namespace img {

// The sections a debugger places, in this order.
constexpr const char *CompanionSections[] = {".text", ".rdata", ".data"};

// `imagePath` with its extension replaced by ".debug" (the build writes the
// companion of build/image/SiliconInitPei.efi beside it).
std::string CompanionPath(const std::string &imagePath);

// The companion from the /debug:dwarf link of the shipped image's objects and
// that link's map: its debug directory and the records it points at (which
// must lie in .rdata after the last input section the map lists) zeroed, the
// directory entry cleared and .rdata's VirtualSize cut back to the end of the
// last input section. Refused: no debug directory, or bytes after the last
// input section of .rdata that are not the directory and its records.
bool MakeCompanion(const std::vector<uint8_t> &linked, const LinkMap &linkedMap,
                   std::vector<uint8_t> *companion, std::string *error);

// Where one section lies in each file.
struct SectionPlacement {
  std::string name;
  uint32_t shippedRva = 0;
  uint32_t companionRva = 0;
  uint32_t size = 0;  // VirtualSize, the same in both
};

struct CompanionMatch {
  std::vector<SectionPlacement> sections;  // .text, .rdata, .data
  size_t relocationSites = 0;              // HIGHLOW sites compared through the section map
  size_t symbols = 0;                      // companion symbols found at the shipped offsets
  size_t functions = 0;                    // of them functions

  const SectionPlacement *section(const std::string &name) const;
  // The address section `name` has when the shipped image's RVA 0 is at `base`.
  uint64_t address(const std::string &name, uint64_t base) const;
};

// Proves that `companion` shows a debugger the shipped image's code and data:
// - .text, .rdata and .data exist in both with the same VirtualSize, backed by
//   the file; every other section of the companion is discardable (.reloc, the
//   DWARF sections) and the companion has no debug directory;
// - both have HIGHLOW relocations only, at the same section-relative offsets;
// - each section's bytes are equal, except that at a relocation site the
//   companion's address, taken to the section it points into (its end
//   included) and to the same offset in the shipped image, must be the
//   shipped address;
// - the entry point lies at the same section-relative offset;
// - every symbol of the companion's COFF symbol table in those sections is in
//   `shippedMap` at the same section and offset, and every symbol the map
//   places in them is in the symbol table.
// `shipped` is the PE32 or its TE; `shippedMap` its linker map. On success
// fills `match` (the section map a debugger needs); otherwise says every
// difference found (up to a dozen, one a line).
bool MatchCompanion(const std::vector<uint8_t> &shipped, const std::vector<uint8_t> &companion,
                    const LinkMap &shippedMap, CompanionMatch *match, std::string *error);

// The gdb command that loads `companionPath` with the sections where they
// lie when the shipped image's RVA 0 is at `base`:
// "add-symbol-file PATH -s .text 0x... -s .rdata 0x... -s .data 0x...".
std::string AddSymbolFileCommand(const CompanionMatch &match, const std::string &companionPath,
                                 uint64_t base);

}  // namespace img
