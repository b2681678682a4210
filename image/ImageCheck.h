// The shape the module's image must have, checked after every link, and the
// size figures `siliconinit inspect` prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/Companion.h"
#include "image/LinkMap.h"
#include "image/PeImage.h"

namespace img {

// Name of the module's one writable word.
constexpr const char *ModuleStateSymbol = "SavedPeiServices";
constexpr uint32_t ExpectedWritableBytes = 4;

// Every deviation of the image (and, when given, its map) from the shape the
// firmware needs: an empty result means the image passes.
std::vector<std::string> CheckImage(const Image &image, const LinkMap *map);

struct SectionSize {
  std::string name;
  uint32_t size = 0;  // VirtualSize
  bool writable = false;
  bool executable = false;
};

struct FunctionSize {
  std::string name;  // demangled
  uint32_t size = 0;
};

// The debug companion beside the image, and whether it shows the image's bytes.
struct CompanionReport {
  std::string path;  // CompanionPath of the image
  bool present = false;
  bool matches = false;
  std::string problem;  // why not, when present (MatchCompanion's first line)
  CompanionMatch match;
};

struct ImageReport {
  uint32_t imageSize = 0;  // file bytes of the PE32
  uint32_t teSize = 0;     // file bytes of the TE made from it
  uint32_t sizeOfImage = 0;
  std::vector<SectionSize> sections;
  uint32_t writableBytes = 0;
  uint32_t relocationCount = 0;
  std::vector<FunctionSize> functions;  // from the map, largest first; empty without a map
  CompanionReport companion;            // matched only with a map
};

// Reads the PE32 at `imagePath` (and the map at `mapPath` unless empty), and
// the companion beside it when there is one.
bool InspectImage(const std::string &imagePath, const std::string &mapPath, ImageReport *report,
                  std::string *error);

}  // namespace img
