/*
 * Holds a parsed PE32 against the one shape the module may have and, separately, gathers its size
 * figures. CheckImage collects deviations as text instead of stopping at the first, and when a
 * link map is given CheckMap adds to the same list. InspectImage applies none of those
 * expectations: it reads the files itself, takes section sizes from the parsed headers and
 * function sizes from the map, and returns false when one of its required inputs fails.
 */
#include "image/ImageCheck.h"

#include <algorithm>

#include "common/Hex.h"

namespace img {
namespace {

using common::Hex;

// Matches by prefix, so a grouped name such as .CRT$XCU counts as well as plain .CRT; .bss belongs
// here because its contents exist only if something zeroes them.
bool IsStaticInitializerSection(const std::string &name) {
  return name.rfind(".CRT", 0) == 0 || name.rfind(".ctors", 0) == 0 ||
         name.rfind(".init_array", 0) == 0 || name.rfind(".tls", 0) == 0 ||
         name.rfind(".bss", 0) == 0;
}

void CheckMap(const Image &image, const LinkMap &map, std::vector<std::string> *problems) {
  for (const MapContribution &c : map.contributions) {
    if (c.length != 0 && IsStaticInitializerSection(c.name)) {
      problems->push_back("map: input section " + c.name + " (" + Hex(c.length) +
                          " bytes) would need start-up code or zeroed memory");
    }
  }
  const Section *data = image.section(".data");
  const MapSymbol *state = nullptr;
  // The name is looked for inside the symbol's, so a decorated form such as _SavedPeiServices is
  // found too; with several matches the last one counts.
  for (const MapSymbol &s : map.symbols) {
    if (s.name.find(ModuleStateSymbol) != std::string::npos) {
      state = &s;
    }
  }
  if (state == nullptr) {
    problems->push_back(std::string("map: no symbol ") + ModuleStateSymbol);
    return;
  }
  // A whole word must be left from the symbol to the section's end: with .data at 0x400 and
  // VirtualSize 4, RVA 0x400 leaves 4 bytes and passes, while 0x402 leaves 2 and is reported. The
  // subtraction relies on the two tests before it.
  if (data == nullptr || !data->contains(state->rva) ||
      data->virtualSize - (state->rva - data->virtualAddress) < ExpectedWritableBytes) {
    problems->push_back(std::string("map: ") + ModuleStateSymbol + " at RVA " + Hex(state->rva) +
                        " does not fill the writable word in .data");
  }
}

}  // namespace

std::vector<std::string> CheckImage(const Image &image, const LinkMap *map) {
  std::vector<std::string> p;
  if (image.format != Format::Pe32) {
    p.push_back("not a PE32 image");
    return p;
  }
  if (image.machine != MachineI386) {
    p.push_back("machine " + Hex(image.machine) + ", expected 0x14C (IA-32)");
  }
  if (image.subsystem != SubsystemEfiBootServiceDriver) {
    p.push_back("subsystem " + std::to_string(image.subsystem) +
                ", expected 11 (EFI boot service driver)");
  }
  if (image.fileAlignment != 0x20 || image.sectionAlignment != 0x20) {
    p.push_back("file alignment " + Hex(image.fileAlignment) + " and section alignment " +
                Hex(image.sectionAlignment) + ", expected 0x20 and 0x20");
  }
  static const char *const expected[] = {".text", ".rdata", ".data", ".reloc"};
  std::string names;
  for (const Section &s : image.sections) {
    names += (names.empty() ? "" : " ") + s.name;
  }
  bool sectionsRight = image.sections.size() == 4;
  for (size_t i = 0; sectionsRight && i < 4; ++i) {
    sectionsRight = image.sections[i].name == expected[i];
  }
  if (!sectionsRight) {
    p.push_back("sections are \"" + names + "\", expected \".text .rdata .data .reloc\"");
  }
  uint32_t writable = 0;
  for (const Section &s : image.sections) {
    if (s.virtualAddress != s.rawOffset) {
      p.push_back("section " + s.name + " at RVA " + Hex(s.virtualAddress) + " but file offset " +
                  Hex(s.rawOffset) + ": the image cannot run in place");
    }
    // A VirtualSize beyond the raw size counts on a loader zeroing the rest: 0x30 against 0x20
    // leaves 0x10 bytes with nothing behind them.
    if (s.virtualSize > s.rawSize) {
      p.push_back("section " + s.name + " has " + Hex(s.virtualSize - s.rawSize) +
                  " bytes not backed by the file");
    }
    if (s.writable()) {
      writable += s.virtualSize;
    }
  }
  const Section *data = image.section(".data");
  if (data == nullptr || data->virtualSize != ExpectedWritableBytes || !data->writable()) {
    p.push_back(".data must be one writable word (VirtualSize 4)");
  }
  // The sum also catches a writable section other than .data, which the test above does not see.
  if (writable != ExpectedWritableBytes) {
    p.push_back(std::to_string(writable) + " writable bytes, expected exactly 4");
  }
  if (image.relocations.empty()) {
    p.push_back("no base relocations: the image could only run at its preferred base");
  }
  // ABSOLUTE entries are only padding in a relocation block and are let through; the break means
  // that only the first wrong type is reported.
  for (uint16_t type : image.relocationTypes) {
    if (type != RelocHighLow && type != RelocAbsolute) {
      p.push_back("base relocation of type " + std::to_string(type) + ", only HIGHLOW expected");
      break;
    }
  }
  if (image.debugDirectory.rva != 0 || image.debugDirectory.size != 0) {
    p.push_back("image has a debug directory");
  }
  if (map != nullptr) {
    CheckMap(image, *map, &p);
  }
  return p;
}

bool InspectImage(const std::string &imagePath, const std::string &mapPath, ImageReport *report,
                  std::string *error) {
  *report = ImageReport{};
  std::vector<uint8_t> bytes;
  Image image;
  std::vector<uint8_t> te;
  // The TE is made only to measure it, yet an image that cannot be turned into one fails the whole
  // inspection.
  if (!ReadFile(imagePath, &bytes, error) || !ParseImage(bytes, &image, error) ||
      !MakeTe(bytes, &te, error)) {
    return false;
  }
  report->imageSize = static_cast<uint32_t>(bytes.size());
  report->teSize = static_cast<uint32_t>(te.size());
  report->sizeOfImage = image.sizeOfImage;
  report->relocationCount = static_cast<uint32_t>(image.relocations.size());
  for (const Section &s : image.sections) {
    report->sections.push_back({s.name, s.virtualSize, s.writable(), s.executable()});
    if (s.writable()) {
      report->writableBytes += s.virtualSize;
    }
  }
  CompanionReport &companion = report->companion;
  companion.path = CompanionPath(imagePath);
  std::vector<uint8_t> companionBytes;
  // A companion that cannot be read is no failure; it is only recorded as not present.
  companion.present = ReadFile(companion.path, &companionBytes, nullptr);
  if (mapPath.empty()) {
    companion.problem = "no map to hold its symbols against";
    return true;
  }
  LinkMap map;
  if (!ReadLinkMap(mapPath, &map, error)) {
    return false;
  }
  if (companion.present) {
    companion.matches =
        MatchCompanion(bytes, companionBytes, map, &companion.match, &companion.problem);
    companion.problem = companion.problem.substr(0, companion.problem.find('\n'));
  }
  static const std::string text = ".text$";
  for (const MapContribution &c : map.contributions) {
    // What follows .text$ is taken as the function's mangled name and the contribution's length as
    // its size; plain .text has no such suffix and is passed over.
    if (c.name.rfind(text, 0) == 0 && c.length != 0) {
      report->functions.push_back({Demangle(c.name.substr(text.size())), c.length});
    }
  }
  // Stable, so functions of equal size stay in map order.
  std::stable_sort(report->functions.begin(), report->functions.end(),
                   [](const FunctionSize &a, const FunctionSize &b) { return a.size > b.size; });
  return true;
}

}  // namespace img
