/*
 * Reads a linker's text map line by line into contributions and symbols, and turns mangled names
 * into readable ones. ReadLinkMap loads the file and leaves the parsing to ParseLinkMap, which
 * recognises lines by pattern and skips the others. SipFunctionName and Demangle work on a name
 * alone and need no map.
 */
#include "image/LinkMap.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace img {

const MapSymbol *LinkMap::find(const std::string &name) const {
  for (const MapSymbol &s : symbols) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

bool ParseLinkMap(const std::string &text, LinkMap *map, std::string *error) {
  *map = LinkMap{};
  static const std::regex base(R"(Preferred load address is ([0-9a-fA-F]+))");
  static const std::regex contribution(
      R"(^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+([0-9a-fA-F]{8})H\s+(\S+)\s+\S+\s*$)");
  static const std::regex symbol(
      R"(^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{8,16})\s+.*$)");
  std::istringstream in(text);
  std::string line;
  bool sawBase = false;
  while (std::getline(in, line)) {
    // A dot in these patterns does not match a carriage return, so a symbol line that kept one
    // would be skipped.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::smatch m;
    if (std::regex_search(line, m, base)) {
      map->preferredBase = std::stoull(m[1], nullptr, 16);
      sawBase = true;
    } else if (std::regex_match(line, m, contribution)) {
      map->contributions.push_back({m[4], static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                                    static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)),
                                    static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))});
    } else if (std::regex_match(line, m, symbol)) {
      const uint64_t address = std::stoull(m[4], nullptr, 16);
      // Symbol lines give an absolute address, stored here as an RVA: 00401020 with base 00400000
      // becomes 0x1020. The base line must therefore come before the symbols.
      map->symbols.push_back({m[3], static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                              static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)),
                              static_cast<uint32_t>(address - map->preferredBase)});
    }
  }
  if (!sawBase || map->symbols.empty()) {
    if (error != nullptr) {
      *error = "not a linker map (no preferred load address or no symbols)";
    }
    return false;
  }
  return true;
}

bool ReadLinkMap(const std::string &path, LinkMap *map, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    if (error != nullptr) {
      *error = "cannot open " + path;
    }
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseLinkMap(text.str(), map, error);
}

// Gives the plain name of a function directly in namespace sip, otherwise an empty string. In
// __ZN3sip3FooEv the digit after the prefix says that three characters follow, Foo, and the E
// behind them shows that the name ends there. Only underscores may precede the prefix.
std::string SipFunctionName(const std::string &mapName) {
  static const std::string prefix = "_ZN3sip";
  size_t at = mapName.find(prefix);
  if (at == std::string::npos || mapName.find_first_not_of('_') < at) {
    return {};
  }
  at += prefix.size();
  size_t digits = at;
  while (digits < mapName.size() && mapName[digits] >= '0' && mapName[digits] <= '9') {
    ++digits;
  }
  if (digits == at) {
    return {};
  }
  const size_t length = std::stoul(mapName.substr(at, digits - at));
  if (digits + length >= mapName.size() || mapName[digits + length] != 'E') {
    return {};  // nested name or data
  }
  return mapName.substr(digits, length);
}

std::string Demangle(const std::string &mapName) {
  // The map prints the cdecl underscore in front of the Itanium name.
  const size_t start = mapName.rfind("_Z", 1) == 1 ? 1 : 0;
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. A name it rejects
  // is returned as the map has it, underscore included.
  std::unique_ptr<char, void (*)(void *)> out(
      abi::__cxa_demangle(mapName.c_str() + start, nullptr, nullptr, &status), std::free);
  if (status != 0 || !out) {
    return mapName;
  }
  return out.get();
}

}  // namespace img
