// The debug companion: the proof that it shows the shipped image's bytes, on
// the module's own image, on another build of it and on tampered copies, and
// Debian's gdb reading it at the shipped addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "image/Companion.h"
#include "image/LinkMap.h"
#include "image/PeImage.h"

#ifdef SIP_IMAGE_DEBUG
namespace {

using img::Get32;
using img::Put32;

std::string HexAddress(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::vector<uint8_t> Read(const std::string &path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(img::ReadFile(path, &bytes, &error)) << error;
  return bytes;
}

img::LinkMap Map(const std::string &path) {
  img::LinkMap map;
  std::string error;
  EXPECT_TRUE(img::ReadLinkMap(path, &map, &error)) << error;
  return map;
}

img::Image Parsed(const std::vector<uint8_t> &bytes) {
  img::Image image;
  std::string error;
  EXPECT_TRUE(img::ParseImage(bytes, &image, &error)) << error;
  return image;
}

// What MatchCompanion says of the pair: empty when it matches.
std::string Refusal(const std::vector<uint8_t> &shipped, const std::vector<uint8_t> &companion,
                    const img::LinkMap &map) {
  img::CompanionMatch match;
  std::string error;
  if (img::MatchCompanion(shipped, companion, map, &match, &error)) {
    return {};
  }
  EXPECT_FALSE(error.empty());
  return error;
}

class ModuleCompanion : public ::testing::Test {
 public:
  void SetUp() override {
    shipped = Read(SIP_IMAGE_FILE);
    companion = Read(SIP_IMAGE_DEBUG);
    map = Map(SIP_IMAGE_MAP);
    shippedImage = Parsed(shipped);
    companionImage = Parsed(companion);
    std::string error;
    ASSERT_TRUE(img::MatchCompanion(shipped, companion, map, &match, &error)) << error;
  }
  // The file offset of a companion section's byte.
  size_t CompanionOffset(const std::string &section, uint32_t offset) const {
    return companionImage.section(section)->rawOffset + offset;
  }

  std::vector<uint8_t> shipped, companion;
  img::LinkMap map;
  img::Image shippedImage, companionImage;
  img::CompanionMatch match;
};

TEST_F(ModuleCompanion, HoldsTheShippedSectionsWhereTheyMoved) {
  ASSERT_EQ(match.sections.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const img::SectionPlacement &p = match.sections[i];
    EXPECT_EQ(p.name, img::CompanionSections[i]);
    EXPECT_EQ(p.shippedRva, shippedImage.section(p.name)->virtualAddress);
    EXPECT_EQ(p.companionRva, companionImage.section(p.name)->virtualAddress);
    EXPECT_EQ(p.size, shippedImage.section(p.name)->virtualSize);
    EXPECT_GT(p.companionRva, p.shippedRva) << p.name << ": the DWARF link's headers are larger";
  }
  EXPECT_EQ(match.relocationSites, shippedImage.relocations.size());
  // Every symbol the map places in the three sections, functions among them.
  size_t placed = 0;
  for (const img::MapSymbol &s : map.symbols) {
    placed += s.section >= 1 && s.section <= 3;
  }
  EXPECT_EQ(match.symbols, placed);
  EXPECT_GT(match.functions, 30u);
  // The other sections are the relocations and DWARF, none loaded.
  std::string others;
  for (const img::Section &s : companionImage.sections) {
    if (match.section(s.name) == nullptr) {
      others += s.name + " ";
    }
  }
  EXPECT_NE(others.find(".reloc .debug_abbrev "), std::string::npos) << others;
  EXPECT_NE(others.find(".debug_info "), std::string::npos) << others;
  EXPECT_NE(others.find(".debug_line "), std::string::npos) << others;
  // The TE of the shipped image has the same RVAs: the same companion serves it.
  img::CompanionMatch te;
  std::string error;
  ASSERT_TRUE(img::MatchCompanion(Read(SIP_IMAGE_TE), companion, map, &te, &error)) << error;
  EXPECT_EQ(te.sections[2].shippedRva, match.sections[2].shippedRva);
}

// The DWARF link as lld-link writes it carries a debug directory at the end
// of .rdata, which at the shipped addresses would lie over .data; the
// companion is that link with the directory taken out, and nothing else.
TEST_F(ModuleCompanion, IsTheDwarfLinkWithoutItsDebugDirectory) {
  const std::vector<uint8_t> linked = Read(SIP_IMAGE_DWARF_LINK);
  const img::Image raw = Parsed(linked);
  EXPECT_NE(raw.debugDirectory.size, 0u);
  EXPECT_GT(raw.section(".rdata")->virtualSize, shippedImage.section(".rdata")->virtualSize);
  const std::string refusal = Refusal(shipped, linked, map);
  EXPECT_NE(refusal.find(".rdata: 0x"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("companion has a debug directory"), std::string::npos) << refusal;
  std::vector<uint8_t> made;
  std::string error;
  ASSERT_TRUE(img::MakeCompanion(linked, Map(SIP_IMAGE_DWARF_MAP), &made, &error)) << error;
  EXPECT_EQ(made, companion);
  // What differs: the directory and its record (zeroed), .rdata's
  // VirtualSize and the directory's entry in the optional header.
  const img::Section &rdata = *raw.section(".rdata");
  const uint32_t contentEnd = shippedImage.section(".rdata")->virtualSize;
  const size_t sizeField = raw.sectionTableOffset + 40 * 1 + 8;
  const size_t entry = raw.optionalHeaderOffset + 96 + 6 * 8;
  for (size_t i = 0; i < linked.size(); ++i) {
    if (linked[i] == companion[i]) {
      continue;
    }
    const bool inTail =
        i >= rdata.rawOffset + contentEnd && i < rdata.rawOffset + rdata.virtualSize;
    EXPECT_TRUE(inTail || (i >= sizeField && i < sizeField + 4) || (i >= entry && i < entry + 8))
        << "byte " << i;
    if (inTail) {
      EXPECT_EQ(companion[i], 0) << "byte " << i;
    }
  }
  // The record's bytes go whatever they hold; a link without a debug
  // directory, or with bytes after the last input section the map does not
  // account for, is refused.
  std::vector<uint8_t> record = linked;
  record[rdata.rawOffset + rdata.virtualSize - 1] ^= 0x5A;
  EXPECT_TRUE(img::MakeCompanion(record, Map(SIP_IMAGE_DWARF_MAP), &made, &error)) << error;
  EXPECT_EQ(made, companion);
  EXPECT_FALSE(img::MakeCompanion(companion, Map(SIP_IMAGE_DWARF_MAP), &made, &error));
  EXPECT_NE(error.find("debug directory"), std::string::npos) << error;
  img::LinkMap shorter = Map(SIP_IMAGE_DWARF_MAP);
  for (img::MapContribution &c : shorter.contributions) {
    if (c.section == 2 && c.offset + c.length == contentEnd) {
      c.length = 0;  // the last input section (the completion PPI's descriptor) unlisted
    }
  }
  EXPECT_FALSE(img::MakeCompanion(linked, shorter, &made, &error));
  EXPECT_NE(error.find("neither the debug directory nor a record"), std::string::npos) << error;
}

TEST_F(ModuleCompanion, RefusesTheCompanionOfAnotherBuild) {
  // The other build (other subsystem IDs, one object compiled again) is
  // whole: its companion proves against its own image.
  const std::vector<uint8_t> otherShipped = Read(SIP_OTHER_IMAGE);
  const std::vector<uint8_t> otherCompanion = Read(SIP_OTHER_DEBUG);
  const img::LinkMap otherMap = Map(SIP_OTHER_MAP);
  EXPECT_EQ(Refusal(otherShipped, otherCompanion, otherMap), "");
  ASSERT_NE(otherShipped, shipped);
  // Same layout, same symbols, other bytes: refused both ways.
  for (const std::string &refusal :
       {Refusal(shipped, otherCompanion, map), Refusal(otherShipped, companion, otherMap)}) {
    EXPECT_NE(refusal.find("bytes differ outside the relocation sites"), std::string::npos)
        << refusal;
  }
}

TEST_F(ModuleCompanion, RefusesATamperedCompanion) {
  const img::Section &text = *companionImage.section(".text");
  const img::Section &rdata = *companionImage.section(".rdata");
  // A relocation site in .text that points into .rdata.
  uint32_t site = 0;
  for (const img::Relocation &r : companionImage.relocations) {
    const uint32_t value = Get32(
        companion, companionImage.section(".text")->rawOffset + (r.rva - text.virtualAddress));
    if (text.contains(r.rva) && rdata.contains(value)) {
      site = r.rva - text.virtualAddress;
      break;
    }
  }
  ASSERT_NE(site, 0u);
  // The value field of a function symbol in the COFF symbol table.
  size_t symbolValue = 0;
  for (uint32_t i = 0; i < companionImage.symbolCount && symbolValue == 0;
       i += 1 + companion[companionImage.symbolTableOffset + 18 * i + 17]) {
    const size_t record = companionImage.symbolTableOffset + 18 * i;
    if (img::Get16(companion, record + 14) == 0x20 && Get32(companion, record + 8) != 0) {
      symbolValue = record + 8;
    }
  }
  ASSERT_NE(symbolValue, 0u);
  const size_t rdataHeader = companionImage.sectionTableOffset + 40 * 1;
  const size_t reloc = companionImage.sectionTableOffset + 40 * 3;
  const uint32_t entryField = companionImage.optionalHeaderOffset + 16;
  const std::vector<std::pair<std::function<void(std::vector<uint8_t> &)>, const char *>> cases = {
      {[&](auto &b) { b[CompanionOffset(".text", 0x40)] ^= 0x01; }, ".text: 1 bytes differ"},
      {[&](auto &b) { b[CompanionOffset(".rdata", 0x10)] ^= 0x80; }, ".rdata: 1 bytes differ"},
      {[&](auto &b) { b[CompanionOffset(".data", 0)] = 1; }, ".data: 1 bytes differ"},
      {[&](auto &b) {
         Put32(b, CompanionOffset(".text", site), Get32(b, CompanionOffset(".text", site)) + 4);
       },
       "at the shipped layout"},
      {[&](auto &b) { Put32(b, CompanionOffset(".text", site), 0x7FFF0000); },
       "points outside .text, .rdata and .data"},
      {[&](auto &b) { Put32(b, symbolValue, Get32(b, symbolValue) + 1); },
       "in the companion is not there in the shipped map"},
      {[&](auto &b) { Put32(b, rdataHeader + 8, Get32(b, rdataHeader + 8) + 0x35); }, ".rdata: 0x"},
      {[&](auto &b) { Put32(b, reloc + 36, Get32(b, reloc + 36) & ~0x02000000u); },
       "companion section .reloc is loaded"},
      {[&](auto &b) { Put32(b, entryField, Get32(b, entryField) + 1); }, "entry point"},
  };
  for (const auto &[tamper, complaint] : cases) {
    std::vector<uint8_t> tampered = companion;
    tamper(tampered);
    const std::string refusal = Refusal(shipped, tampered, map);
    EXPECT_NE(refusal.find(complaint), std::string::npos) << complaint << ":\n" << refusal;
  }
}

// Debian's gdb, with no target: with read-only sections read from the file,
// it shows the companion's bytes at the addresses the command gives.
std::string Gdb(const std::vector<std::string> &commands) {
  std::string line = std::string(SIP_GDB) + " -batch -nx -ex 'set trust-readonly-sections on'";
  for (const std::string &c : commands) {
    line += " -ex '" + c + "'";
  }
  FILE *pipe = popen((line + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  return out;
}

// The instruction bytes of `disassemble /r` output, by address.
std::map<uint32_t, uint8_t> DisassembledBytes(const std::string &out) {
  std::map<uint32_t, uint8_t> bytes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned address = 0, offset = 0;
    char hex[256] = {};
    if (std::sscanf(line.c_str(), " 0x%x <+%u>:\t%255[^\t]", &address, &offset, hex) != 3) {
      continue;
    }
    std::istringstream in(hex);
    unsigned byte = 0;
    for (uint32_t a = address; in >> std::hex >> byte; ++a) {
      bytes[a] = static_cast<uint8_t>(byte);
    }
  }
  return bytes;
}

TEST_F(ModuleCompanion, GdbSeesTheShippedBytesAtTheShippedAddresses) {
  ASSERT_STRNE(SIP_GDB, "") << "gdb is missing (scripts/deps.sh installs it)";
  // The functions of the module by unqualified name, and their RVAs in the shipped image.
  std::map<std::string, uint32_t> functions;
  for (const img::MapSymbol &s : map.symbols) {
    const std::string name = img::SipFunctionName(s.name);
    if (s.section == 1 && !name.empty()) {
      functions[name] = s.rva;
    }
  }
  ASSERT_GT(functions.size(), 25u);
  for (const uint32_t base : {0u, 0x00200000u}) {
    SCOPED_TRACE("load base " + HexAddress(base));
    std::vector<uint8_t> loaded;
    std::string error;
    ASSERT_TRUE(img::LoadImage(shipped, shippedImage, base, &loaded, &error)) << error;
    const uint32_t data = base + match.section(".data")->shippedRva;
    std::vector<std::string> commands = {img::AddSymbolFileCommand(match, SIP_IMAGE_DEBUG, base),
                                         "info address sip::SavedPeiServices",
                                         "info symbol " + HexAddress(data),
                                         "info scope sip::ApplyPunitProfile",
                                         "ptype sip::PlatformConfig",
                                         "x/16xb &sip::PlatformConfigPpiGuid"};
    for (const auto &[name, rva] : functions) {
      commands.push_back("info address sip::" + name);
      commands.push_back("disassemble /r sip::" + name);
    }
    const std::string out = Gdb(commands);
    EXPECT_NE(out.find("Symbol \"sip::SavedPeiServices\" is static storage at address " +
                       HexAddress(data) + "."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sip::SavedPeiServices in section .data"), std::string::npos) << out;
    EXPECT_NE(out.find("Symbol config is"), std::string::npos) << out;  // a parameter
    EXPECT_NE(out.find("uint8_t Bytes[161];"), std::string::npos) << out;
    // Each function where the map puts it in the shipped image (DWARF's address).
    for (const auto &[name, rva] : functions) {
      const std::string at = "is a function at address " + HexAddress(base + rva) + ".";
      const size_t found = out.find("Symbol \"sip::" + name + "(");
      ASSERT_NE(found, std::string::npos) << name << "\n" << out;
      EXPECT_EQ(out.compare(out.find('\n', found) - at.size(), at.size(), at), 0)
          << name << ": " << out.substr(found, out.find('\n', found) - found);
    }
    // Every instruction byte gdb shows is the shipped image's at that
    // address; at a relocation site it shows the companion's address, which
    // the section map takes to the shipped one.
    std::map<uint32_t, uint32_t> sites;  // RVA of the site -> shipped value at `base`
    for (const img::Relocation &r : shippedImage.relocations) {
      sites[r.rva] = Get32(loaded, r.rva);
    }
    size_t bytes = 0, siteBytes = 0;
    const std::map<uint32_t, uint8_t> view = DisassembledBytes(out);
    for (const auto &[address, byte] : view) {
      const uint32_t rva = address - base;
      ASSERT_LT(rva, loaded.size());
      auto site = sites.upper_bound(rva);
      if (site != sites.begin() && rva - std::prev(site)->first < 4) {
        ++siteBytes;
        continue;  // compared as a whole below
      }
      EXPECT_EQ(byte, loaded[rva]) << "at " << HexAddress(address);
      ++bytes;
    }
    for (const auto &[rva, value] : sites) {
      if (view.count(base + rva) == 0) {
        continue;  // not in a function gdb disassembled (.rdata)
      }
      uint32_t fromGdb = 0;
      for (uint32_t i = 0; i < 4; ++i) {
        fromGdb |= static_cast<uint32_t>(view.at(base + rva + i)) << (8 * i);
      }
      // gdb read the file: the companion's address at its preferred base.
      uint32_t translated = 0;
      for (const img::SectionPlacement &p : match.sections) {
        if (fromGdb >= p.companionRva && fromGdb <= p.companionRva + p.size) {
          translated = fromGdb - p.companionRva + p.shippedRva + base;
        }
      }
      EXPECT_EQ(translated, value) << "site at " << HexAddress(base + rva);
    }
    EXPECT_GT(bytes, 3500u);
    EXPECT_GT(siteBytes, 0u);
    // .rdata: the configuration PPI's GUID as the shipped image holds it.
    const uint32_t guid = map.find("__ZN3sip21PlatformConfigPpiGuidE")->rva;
    std::string expected = HexAddress(base + guid) + " <_ZN3sip21PlatformConfigPpiGuidE>:";
    for (uint32_t i = 0; i < 8; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, "\t0x%02x", loaded[guid + i]);
      expected += b;
    }
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
}

}  // namespace
#endif
