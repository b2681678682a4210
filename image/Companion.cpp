/*
 * Makes a debug companion out of a linked PE32 and checks one against the shipped image.
 * MakeCompanion edits a copy of the linked bytes: it gathers the debug directory and its records
 * as ranges in .rdata, zeroes them and shortens the section. MatchCompanion parses both files into
 * a Side, where one index names the same section in both, then compares sizes, relocation sites,
 * bytes, entry point and symbols. The differences go into one Problems list, and CompanionMatch
 * stays filled when that list is empty. Sites are collected before the bytes are compared, because
 * addresses are translated there.
 */
#include "image/Companion.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "common/Hex.h"

namespace img {
namespace {

constexpr uint32_t ScnMemDiscardable = 0x02000000;
constexpr uint32_t DebugDirectoryIndex = 6;
constexpr uint32_t DebugEntrySize = 28;
constexpr size_t MaxProblems = 12;

using common::Hex;

// Returns false so that a caller can store the message and refuse in one return statement; a null
// `error` drops the message.
bool Fail(std::string *error, const std::string &what) {
  if (error != nullptr) {
    *error = what;
  }
  return false;
}

// The differences found so far, at most MaxProblems of them kept.
struct Problems {
  std::vector<std::string> lines;
  // Counts the differences that were not kept as well, so text() can say how many are left out.
  size_t count = 0;

  void add(const std::string &line) {
    // The count goes up whether or not the line is kept: of 15 differences 12 are stored, and
    // text() ends in "... and 3 more".
    if (count++ < MaxProblems) {
      lines.push_back(line);
    }
  }
  std::string text() const {
    std::string out;
    for (const std::string &l : lines) {
      out += (out.empty() ? "" : "\n") + l;
    }
    if (count > lines.size()) {
      out += "\n... and " + std::to_string(count - lines.size()) + " more";
    }
    return out;
  }
};

// How many of a section's bytes the file holds.
uint32_t HeldBytes(const Section &s) {
  // Raw bytes past the virtual size are file alignment padding, and a virtual size past the raw
  // size is zero-filled on loading. With rawSize 0x400 and virtualSize 0x3A4, 0x3A4 bytes count.
  return std::min(s.rawSize, s.virtualSize);
}

// One file's view for the comparison: the three placed sections in
// CompanionSections order.
struct Side {
  const char *what;
  // A reference, so the caller's vector has to outlive the Side.
  const std::vector<uint8_t> &bytes;
  Image image;
  // Points into image.sections, so once ReadSide has filled it the Side must not be copied and
  // that vector must not change.
  std::vector<const Section *> placed;

  // Index into `placed` of the section holding [rva, rva + length), or -1.
  int sectionOf(uint32_t rva, uint32_t length) const {
    for (size_t i = 0; i < placed.size(); ++i) {
      const Section &s = *placed[i];
      // Subtracting before comparing keeps a range near the top of the 32-bit space from wrapping.
      // In a section at 0x1000 of 0x200 bytes, four bytes at 0x11FC fit (0x200 - 0x1FC is 4) and
      // four at 0x11FD do not.
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualSize &&
          s.virtualSize - (rva - s.virtualAddress) >= length) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // The section an address points into, its end included (a pointer one past
  // the last byte); a section that holds it wins over one that ends there.
  int targetOf(uint32_t rva) const {
    const int inside = sectionOf(rva, 1);
    if (inside >= 0) {
      return inside;
    }
    for (size_t i = 0; i < placed.size(); ++i) {
      if (rva == placed[i]->virtualAddress + placed[i]->virtualSize) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // `section` must be a valid index; the -1 of sectionOf and targetOf has to be dealt with before.
  std::string where(int section, uint32_t offset) const {
    return std::string(CompanionSections[section]) + "+" + Hex(offset);
  }
};

// Pairs the sections by index, so both sides must have come through ReadSide first.
void CompareSizes(const Side &shipped, const Side &companion, Problems *problems) {
  for (size_t i = 0; i < shipped.placed.size(); ++i) {
    const Section &s = *shipped.placed[i];
    const Section &c = *companion.placed[i];
    if (s.virtualSize != c.virtualSize) {
      problems->add(s.name + ": " + Hex(c.virtualSize) + " bytes in the companion, " +
                    Hex(s.virtualSize) + " in the shipped image");
    }
    for (const Side *side : {&shipped, &companion}) {
      const Section &x = *side->placed[i];
      // CompareBytes stops where the held bytes end, so a tail that is not in the file has to be
      // reported here.
      if (x.rawSize < x.virtualSize) {
        problems->add(std::string(side->what) + " " + x.name + ": " +
                      Hex(x.virtualSize - x.rawSize) + " bytes not in the file");
      }
    }
  }
  for (const Section &c : companion.image.sections) {
    // Compares addresses, not names: a further section that repeats the name of a placed one still
    // counts as not placed.
    const bool placed =
        std::find(companion.placed.begin(), companion.placed.end(), &c) != companion.placed.end();
    if (!placed && (c.characteristics & ScnMemDiscardable) == 0) {
      problems->add("companion section " + c.name +
                    " is loaded but the shipped image has no such section");
    }
  }
  // One nonzero field is enough, so a half-cleared directory entry is reported too.
  if (companion.image.debugDirectory.rva != 0 || companion.image.debugDirectory.size != 0) {
    problems->add("companion has a debug directory (at RVA " +
                  Hex(companion.image.debugDirectory.rva) + ")");
  }
}

// The relocation sites of one side as (section, offset), sorted.
std::vector<std::pair<int, uint32_t>> Sites(const Side &side, Problems *problems) {
  // Offsets count from the section start because the two links put the sections at different RVAs.
  // Sorting lets the two lists be compared with != and lets CompareBytes walk them in step with
  // the bytes. A site that is reported is left out of the list.
  std::vector<std::pair<int, uint32_t>> sites;
  for (const Relocation &r : side.image.relocations) {
    // A HIGHLOW site is a 32-bit word, so its four bytes must lie in one section.
    const int section = side.sectionOf(r.rva, 4);
    if (r.type != RelocHighLow) {
      problems->add(std::string(side.what) + ": relocation of type " + std::to_string(r.type) +
                    " at RVA " + Hex(r.rva) + ", only HIGHLOW expected");
    } else if (section < 0) {
      problems->add(std::string(side.what) + ": relocation at RVA " + Hex(r.rva) +
                    " outside .text, .rdata and .data");
    } else {
      sites.emplace_back(section, r.rva - side.placed[section]->virtualAddress);
    }
  }
  std::sort(sites.begin(), sites.end());
  return sites;
}

// The companion's address at a site, taken to the shipped image's layout.
bool TranslateAddress(const Side &shipped, const Side &companion, uint32_t value,
                      uint32_t *translated) {
  // Modulo 2^32, so a value below the image base wraps to a large RVA. Example: companion base
  // 0x400000 with .data at 0x5000, shipped base 0x10000 with .data at 0x4000. The value 0x405010
  // is RVA 0x5010, 0x10 into .data, and becomes 0x14010.
  const uint32_t rva = value - static_cast<uint32_t>(companion.image.imageBase);
  const int target = companion.targetOf(rva);
  if (target < 0) {
    return false;
  }
  *translated = static_cast<uint32_t>(shipped.image.imageBase) +
                shipped.placed[target]->virtualAddress +
                (rva - companion.placed[target]->virtualAddress);
  return true;
}

// Walks the bytes of each placed section together with the sorted sites: at a site four bytes are
// compared as a translated address, elsewhere single bytes as they are. `sites` are those of the
// shipped image; if the companion's differ, MatchCompanion has already recorded it.
void CompareBytes(const Side &shipped, const Side &companion,
                  const std::vector<std::pair<int, uint32_t>> &sites, Problems *problems) {
  for (size_t i = 0; i < shipped.placed.size(); ++i) {
    const Section &s = *shipped.placed[i];
    const Section &c = *companion.placed[i];
    const int section = static_cast<int>(i);
    uint32_t differing = 0;
    uint32_t first = 0;
    // Pairs order by section first, so this finds the section's first site. If it has none, the
    // result belongs to a later section or is the end, which the tests on site->first pass over.
    auto site = std::lower_bound(sites.begin(), sites.end(), std::make_pair(section, 0u));
    // If the sizes differ the common part is still compared; CompareSizes has reported the
    // difference by then.
    const uint32_t length = std::min(HeldBytes(s), HeldBytes(c));
    for (uint32_t at = 0; at < length;) {
      const uint32_t so = s.rawOffset + at;
      const uint32_t co = c.rawOffset + at;
      // After a site at 0x10 the walk goes on at 0x14, so one at 0x12, or a second one at 0x10, is
      // already behind it. Without this loop the walk would stay stuck on that site and compare
      // the later ones as plain bytes.
      while (site != sites.end() && site->first == section && site->second < at) {
        ++site;  // a site that overlaps the one just compared
      }
      // A site cut off by the end of the held bytes falls through to the byte comparison, which
      // keeps both Get32 calls inside the compared range.
      if (site != sites.end() && site->first == section && site->second == at && length - at >= 4) {
        ++site;
        const uint32_t shippedValue = Get32(shipped.bytes, so);
        const uint32_t companionValue = Get32(companion.bytes, co);
        uint32_t translated = 0;
        if (!TranslateAddress(shipped, companion, companionValue, &translated)) {
          problems->add(shipped.where(section, at) + ": the companion's address " +
                        Hex(companionValue) + " points outside .text, .rdata and .data");
        } else if (translated != shippedValue) {
          problems->add(shipped.where(section, at) + ": the companion's address " +
                        Hex(companionValue) + " is " + Hex(translated) +
                        " at the shipped layout, the shipped image holds " + Hex(shippedValue));
        }
        // The whole word is used up even when it is wrong, so a bad address is not counted again
        // among the differing bytes.
        at += 4;
        continue;
      }
      if (shipped.bytes[so] != companion.bytes[co]) {
        first = differing == 0 ? at : first;
        ++differing;
      }
      ++at;
    }
    // One line stands for the section's plain differences, so a shifted section does not use up
    // the lines that are kept.
    if (differing != 0) {
      problems->add(s.name + ": " + std::to_string(differing) +
                    " bytes differ outside the relocation sites, the first at " +
                    shipped.where(section, first));
    }
  }
}

using SymbolKey = std::tuple<std::string, int, uint32_t>;  // name, section, offset

// Turns both symbol lists into sets of name, section index and offset and checks that each
// contains the other. Section numbers are not compared directly, since the two files can number
// their sections differently. The counts in `match` grow even when something differs;
// MatchCompanion clears them in that case.
void CompareSymbols(const Side &shipped, const Side &companion, const LinkMap &map,
                    CompanionMatch *match, Problems *problems) {
  std::vector<CoffSymbol> symbols;
  std::string error;
  if (!ReadSymbols(companion.bytes, companion.image, &symbols, &error)) {
    problems->add("companion: " + error);
    return;
  }
  auto placedIndex = [](const Side &side, uint32_t number) {
    // Section numbers start at 1, so number 1 is sections[0] and 0 names no section.
    if (number == 0 || number > side.image.sections.size()) {
      return -1;
    }
    const Section *s = &side.image.sections[number - 1];
    const auto at = std::find(side.placed.begin(), side.placed.end(), s);
    return at == side.placed.end() ? -1 : static_cast<int>(at - side.placed.begin());
  };
  // Sets fold repeated entries, so a symbol listed twice at one place is compared and counted
  // once.
  std::set<SymbolKey> inCompanion, inMap;
  std::set<std::string> functions;
  for (const CoffSymbol &s : symbols) {
    // COFF gives undefined, absolute and debugging symbols the number 0 or a negative one; they
    // have no place in a section to compare.
    const int section =
        s.section > 0 ? placedIndex(companion, static_cast<uint32_t>(s.section)) : -1;
    if (section >= 0) {
      inCompanion.emplace(s.name, section, s.value);
      if (s.function()) {
        functions.insert(s.name);
      }
    }
  }
  for (const MapSymbol &s : map.symbols) {
    const int section = placedIndex(shipped, s.section);
    if (section >= 0) {
      inMap.emplace(s.name, section, s.offset);
    }
  }
  // Needs its own report, because two empty sets would otherwise count as a match.
  if (inCompanion.empty()) {
    problems->add("companion has no symbols in .text, .rdata and .data");
  }
  for (const SymbolKey &k : inCompanion) {
    if (inMap.count(k) == 0) {
      problems->add("symbol " + std::get<0>(k) + " at " +
                    shipped.where(std::get<1>(k), std::get<2>(k)) +
                    " in the companion is not there in the shipped map");
    } else {
      ++match->symbols;
      match->functions += functions.count(std::get<0>(k));
    }
  }
  for (const SymbolKey &k : inMap) {
    if (inCompanion.count(k) == 0) {
      problems->add("symbol " + std::get<0>(k) + " at " +
                    shipped.where(std::get<1>(k), std::get<2>(k)) +
                    " of the shipped map is not there in the companion");
    }
  }
}

bool ReadSide(Side *side, std::string *error) {
  if (!ParseImage(side->bytes, &side->image, error)) {
    *error = std::string(side->what) + ": " + *error;
    return false;
  }
  // Stopping at a missing section is what lets the comparisons index `placed` on both sides
  // without a check.
  for (const char *name : CompanionSections) {
    const Section *s = side->image.section(name);
    if (s == nullptr) {
      return Fail(error, std::string(side->what) + " has no " + name + " section");
    }
    side->placed.push_back(s);
  }
  return true;
}

}  // namespace

std::string CompanionPath(const std::string &imagePath) {
  return SiblingPath(imagePath, ".debug");
}

// `linkedMap` must belong to `linked` itself, as its section numbers and offsets are applied to
// those bytes. `companion` is assigned after the last check, so a refusal leaves it as it was.
bool MakeCompanion(const std::vector<uint8_t> &linked, const LinkMap &linkedMap,
                   std::vector<uint8_t> *companion, std::string *error) {
  Image image;
  if (!ParseImage(linked, &image, error)) {
    return false;
  }
  const DataDirectory dir = image.debugDirectory;
  if (image.format != Format::Pe32 || dir.size == 0 || dir.size % DebugEntrySize != 0) {
    return Fail(error, "not a PE32 with a debug directory");
  }
  const Section *rdata = image.section(".rdata");
  // The steps below turn section offsets up to the virtual size into file offsets, so the file has
  // to hold that many bytes.
  if (rdata == nullptr || !rdata->contains(dir.rva) || rdata->rawSize < rdata->virtualSize) {
    return Fail(error, "the debug directory is not in .rdata");
  }
  // The map numbers sections from 1: the section at index 1 is number 2.
  const uint32_t number = static_cast<uint32_t>(rdata - image.sections.data()) + 1;
  uint32_t contentEnd = 0;
  for (const MapContribution &c : linkedMap.contributions) {
    if (c.section == number) {
      // Takes the furthest end, so the order of the contributions does not matter.
      contentEnd = std::max(contentEnd, c.offset + c.length);
    }
  }
  std::vector<uint8_t> b = linked;
  // [start, end) of .rdata, as offsets in the section, to be zeroed.
  std::vector<std::pair<uint32_t, uint32_t>> drop = {
      {dir.rva - rdata->virtualAddress, dir.rva - rdata->virtualAddress + dir.size}};
  // The entries are read before anything is zeroed, because the directory itself is the first
  // range in `drop`.
  for (uint32_t e = 0; e < dir.size; e += DebugEntrySize) {
    const uint32_t at = rdata->rawOffset + (dir.rva - rdata->virtualAddress) + e;
    // A debug directory entry has the record's size at offset 16, its RVA at 20 and its file
    // offset at 24.
    const uint32_t size = Get32(b, at + 16);
    const uint32_t rva = Get32(b, at + 20);
    const uint32_t pointer = Get32(b, at + 24);
    // The size is held against what is left after the start, so start + size cannot wrap. The file
    // offset must agree with the RVA, as the zeroing goes by the RVA and would otherwise miss the
    // bytes the entry names in the file.
    if (rva < rdata->virtualAddress || rva - rdata->virtualAddress > rdata->virtualSize ||
        size > rdata->virtualSize - (rva - rdata->virtualAddress) ||
        pointer != rdata->rawOffset + (rva - rdata->virtualAddress)) {
      return Fail(error, "debug record at RVA " + Hex(rva) + " is not in .rdata");
    }
    drop.emplace_back(rva - rdata->virtualAddress, rva - rdata->virtualAddress + size);
  }
  for (const auto &[start, end] : drop) {
    // Ranges may overlap one another or be empty, since they are just zeroed. Passing this test
    // also means contentEnd is at most the virtual size, so the cut below does not lengthen
    // .rdata.
    if (start < contentEnd || end > rdata->virtualSize) {
      return Fail(error, "debug directory or record at .rdata+" + Hex(start) +
                             " overlaps the input sections, which end at .rdata+" +
                             Hex(contentEnd));
    }
    std::fill(b.begin() + rdata->rawOffset + start, b.begin() + rdata->rawOffset + end, 0);
  }
  // The bytes from contentEnd on leave the section with the cut below, so something nonzero here
  // would be lost without notice. Zero padding between records passes.
  for (uint32_t i = contentEnd; i < rdata->virtualSize; ++i) {
    if (b[rdata->rawOffset + i] != 0) {
      return Fail(error, ".rdata+" + Hex(i) +
                             ": a byte after the last input section that is neither the debug "
                             "directory nor a record it points at");
    }
  }
  // A section header is 40 bytes with VirtualSize at offset 8, so for section number 2 the field
  // is 48 bytes into the table. The raw size and the bytes stay, so no file offset moves.
  Put32(b, image.sectionTableOffset + 40 * (number - 1) + 8, contentEnd);
  // In a PE32 optional header the data directories start at offset 96 with eight bytes each: entry
  // 6 has its RVA at 144 and its size at 148.
  Put32(b, image.optionalHeaderOffset + 96 + DebugDirectoryIndex * 8, 0);
  Put32(b, image.optionalHeaderOffset + 96 + DebugDirectoryIndex * 8 + 4, 0);
  *companion = std::move(b);
  return true;
}

const SectionPlacement *CompanionMatch::section(const std::string &name) const {
  for (const SectionPlacement &s : sections) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

// A name without a placement gives 0, not `base`.
uint64_t CompanionMatch::address(const std::string &name, uint64_t base) const {
  const SectionPlacement *s = section(name);
  return s == nullptr ? 0 : base + s->shippedRva;
}

// A file that does not parse, lacks a section or is for another machine ends the check at once;
// what follows adds to `problems`, so one run shows the differences together. `match` is cleared
// at the start and again on failure, so it holds no partial result.
bool MatchCompanion(const std::vector<uint8_t> &shipped, const std::vector<uint8_t> &companion,
                    const LinkMap &shippedMap, CompanionMatch *match, std::string *error) {
  *match = CompanionMatch{};
  Side s{"shipped image", shipped, {}, {}};
  Side c{"companion", companion, {}, {}};
  if (!ReadSide(&s, error) || !ReadSide(&c, error)) {
    return false;
  }
  if (c.image.format != Format::Pe32) {
    return Fail(error, "the companion is not a PE32");
  }
  if (s.image.machine != c.image.machine) {
    return Fail(error, "machine " + Hex(c.image.machine) + " in the companion, " +
                           Hex(s.image.machine) + " in the shipped image");
  }
  Problems problems;
  CompareSizes(s, c, &problems);
  const std::vector<std::pair<int, uint32_t>> sites = Sites(s, &problems);
  // Both lists are sorted, so unequal vectors mean different sites and not just another order.
  if (Sites(c, &problems) != sites) {
    problems.add("the relocation sites differ (" + std::to_string(c.image.relocations.size()) +
                 " in the companion, " + std::to_string(s.image.relocations.size()) +
                 " in the shipped image, or at other offsets)");
  }
  CompareBytes(s, c, sites, &problems);
  const int entryS = s.sectionOf(s.image.entryPoint, 1);
  const int entryC = c.sectionOf(c.image.entryPoint, 1);
  // The test for -1 has to come first, since the offsets after it index `placed`; once entryS is
  // valid and equal to entryC, both are.
  if (entryS < 0 || entryS != entryC ||
      s.image.entryPoint - s.placed[entryS]->virtualAddress !=
          c.image.entryPoint - c.placed[entryC]->virtualAddress) {
    problems.add("the entry point is not at the same offset of the same section");
  }
  CompareSymbols(s, c, shippedMap, match, &problems);
  if (problems.count != 0) {
    *match = CompanionMatch{};
    return Fail(error, problems.text());
  }
  // The shipped size can stand for both files, as no difference was found by now.
  for (size_t i = 0; i < s.placed.size(); ++i) {
    match->sections.push_back({CompanionSections[i], s.placed[i]->virtualAddress,
                               c.placed[i]->virtualAddress, s.placed[i]->virtualSize});
  }
  match->relocationSites = sites.size();
  return true;
}

std::string AddSymbolFileCommand(const CompanionMatch &match, const std::string &companionPath,
                                 uint64_t base) {
  std::string command = "add-symbol-file " + companionPath;
  for (const SectionPlacement &s : match.sections) {
    // With base 0xFFF00000 and .text at shipped RVA 0x240 the debugger is told 0xFFF00240; the
    // companion's own RVAs play no part.
    command += " -s " + s.name + " " + Hex(base + s.shippedRva);
  }
  return command;
}

}  // namespace img
