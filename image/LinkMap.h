// The linker map of the image: where each symbol landed and how large each
// function's contribution to .text is. The image engine takes step addresses
// from it; the post-link check and the size report read it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace img {

struct MapSymbol {
  std::string name;      // as the linker prints it (cdecl underscore included)
  uint32_t section = 0;  // 1-based section number
  uint32_t offset = 0;   // within that section
  uint32_t rva = 0;
};

// One input section placed in an output section: ".text$_ZN3sip..." and its length.
struct MapContribution {
  std::string name;
  uint32_t section = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct LinkMap {
  uint64_t preferredBase = 0;
  std::vector<MapSymbol> symbols;
  std::vector<MapContribution> contributions;

  const MapSymbol *find(const std::string &name) const;
};

bool ParseLinkMap(const std::string &text, LinkMap *map, std::string *error);
bool ReadLinkMap(const std::string &path, LinkMap *map, std::string *error);

// The unqualified name of a function in namespace sip from its map name
// ("__ZN3sip15SiliconInitMainEPPK16EFI_PEI_SERVICES" -> "SiliconInitMain");
// empty for anything else.
std::string SipFunctionName(const std::string &mapName);

// Readable form of a map name (demangled when it is a C++ name).
std::string Demangle(const std::string &mapName);

}  // namespace img
