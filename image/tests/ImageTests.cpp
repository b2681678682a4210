// The image readers, the post-link check and the packaging, on a tiny image
// built with the module's toolchain and, once it links, on the module itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>

#include "image/Ffs.h"
#include "image/ImageCheck.h"
#include "image/LinkMap.h"
#include "image/PeImage.h"
#include "sim/pi/Guids.h"

namespace {

// EXPECT_TRUE records a failed read but does not stop the test, so the caller goes on with
// whatever the vector holds. The error text from the reader is what ends up in the test output.
std::vector<uint8_t> ReadOrDie(const std::string &path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(img::ReadFile(path, &bytes, &error)) << error;
  return bytes;
}

using img::Get32;
using img::Put32;

// Each entry ends in a newline and an empty list gives an empty string. The tests search this text
// for a fragment, so neither the order of the messages nor further messages beside the wanted one
// matter.
std::string Joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) {
    out += l + "\n";
  }
  return out;
}

// Each test gets its own freshly read bytes with the parsed image and link map that describe them.
// The three belong together, so tests that need a different image or map change a copy. The
// members are public because the lambdas in the Deviation table, which are not part of the
// fixture, read the offsets.
class TinyImage : public ::testing::Test {
 public:
  void SetUp() override {
    bytes = ReadOrDie(SIP_TINY_IMAGE);
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
    // parsed image and map.
    ASSERT_TRUE(img::ParseImage(bytes, &image, &error)) << error;
    ASSERT_TRUE(img::ReadLinkMap(SIP_TINY_MAP, &map, &error)) << error;
    // The 32-bit word at 0x3C of the DOS header is the file offset of the PE signature. The
    // optional header follows the 4-byte signature and the 20-byte COFF header, hence 24.
    peOffset = Get32(bytes, 0x3C);
    optOffset = peOffset + 24;
  }
  // Problems the check finds after `mutate` changed the file bytes.
  std::string ProblemsAfter(const std::function<void(std::vector<uint8_t> &)> &mutate) {
    // The change goes into a copy, so one case cannot leak into the next and the offsets taken
    // from the fixture stay valid.
    std::vector<uint8_t> changed = bytes;
    mutate(changed);
    img::Image parsed;
    std::string error;
    if (!img::ParseImage(changed, &parsed, &error)) {
      // A change that makes the image unparsable also comes back as text, so the caller's failure
      // output shows the reader's message instead of an empty list.
      return "unreadable: " + error;
    }
    // The map is still that of the unchanged image; only the image side differs.
    return Joined(img::CheckImage(parsed, &map));
  }
  // Gives the file offset of the named section's header, 40 bytes per entry: the section at index
  // 2 starts 80 bytes into the table. An unknown name gives 0, which is the start of the file and
  // no section header, so callers must pass a name the image has.
  size_t SectionHeader(const std::string &name) const {
    for (size_t i = 0; i < image.sections.size(); ++i) {
      if (image.sections[i].name == name) {
        return image.sectionTableOffset + 40 * i;
      }
    }
    return 0;
  }

  std::vector<uint8_t> bytes;
  img::Image image;
  img::LinkMap map;
  uint32_t peOffset = 0;
  uint32_t optOffset = 0;
};

TEST_F(TinyImage, HasTheShapeTheFirmwareNeeds) {
  // This is the baseline for the deviation tests: the unchanged image gives no problem at all, so
  // a message seen there comes from the change made.
  EXPECT_EQ(img::CheckImage(image, &map), std::vector<std::string>{});
  ASSERT_EQ(image.sections.size(), 4u);
  EXPECT_EQ(image.sections[0].name, ".text");
  EXPECT_TRUE(image.sections[0].executable());
  EXPECT_EQ(image.section(".data")->virtualSize, 4u);
  EXPECT_FALSE(image.relocations.empty());
  // Ties the map to the image: the entry point symbol's RVA in the map has to be the one in the PE
  // header.
  const img::MapSymbol *entry = map.find("__ModuleEntryPoint");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->rva, image.entryPoint);
}

// One way to spoil the image. The mutator gets the bytes to change and the fixture, from which it
// takes the header offsets, which differ from build to build.
struct Deviation {
  const char *what;
  std::function<void(std::vector<uint8_t> &, const TinyImage &)> mutate;
  const char *expected;  // part of the message the check must give
};

TEST_F(TinyImage, CheckNamesEveryDeviation) {
  // Field offsets within a section header: 1 is the second letter of the name, 8 the virtual size,
  // 20 the file offset of the raw data. Byte 39 is the top byte of the little-endian
  // characteristics, where 0x80 is the writable flag.
  auto at = [](const TinyImage &t, const char *section, size_t field) {
    return t.SectionHeader(section) + field;
  };
  // In the PE32 optional header the file alignment is at 36, the subsystem at 68, and the data
  // directories start at 96 with 8 bytes each, address first and size second. So 96 + 6 * 8 + 4 is
  // the size of the debug directory, and 96 + 5 * 8 + 4 that of the base relocations; a size of 0
  // means there are none.
  const Deviation cases[] = {
      {"machine",
       [](auto &b, auto &t) {
         // The machine field follows the 4-byte signature and is little-endian, so 0x64 then 0x86
         // reads as 0x8664.
         b[t.peOffset + 4] = 0x64;
         b[t.peOffset + 5] = 0x86;
       },
       "machine 0x8664"},
      {"subsystem", [](auto &b, auto &t) { b[t.optOffset + 68] = 10; }, "subsystem 10"},
      {"file alignment", [](auto &b, auto &t) { Put32(b, t.optOffset + 36, 0x200); },
       "file alignment 0x200"},
      {"section name", [&](auto &b, auto &t) { b[at(t, ".rdata", 1)] = 'x'; }, "sections are"},
      {"RVA != file offset",
       [&](auto &b, auto &t) {
         // Only the file offset moves, by 0x20; the virtual address stays, so the two no longer
         // agree.
         Put32(b, at(t, ".rdata", 20), Get32(b, at(t, ".rdata", 20)) + 0x20);
       },
       "cannot run in place"},
      {"bigger .data", [&](auto &b, auto &t) { Put32(b, at(t, ".data", 8), 8); },
       "8 writable bytes"},
      {"writable .rdata", [&](auto &b, auto &t) { b[at(t, ".rdata", 39)] |= 0x80; },
       "writable bytes, expected exactly 4"},
      {"debug directory", [](auto &b, auto &t) { Put32(b, t.optOffset + 96 + 6 * 8 + 4, 0x1C); },
       "debug directory"},
      {"no relocations", [](auto &b, auto &t) { Put32(b, t.optOffset + 96 + 5 * 8 + 4, 0); },
       "no base relocations"},
      {"DIR64 relocation",
       [](auto &b, auto &t) {
         // The directory holds an RVA, used here directly as an index into the file because the
         // two are equal in this image. A block starts with 8 bytes of page and size, so byte 9 is
         // the high half of the first 16-bit entry. Its upper four bits are the type: 0x30 becomes
         // 0xA0, type 10, while the lower four bits, part of the page offset, are kept.
         const uint32_t reloc = Get32(b, t.optOffset + 96 + 5 * 8);
         b[reloc + 9] = static_cast<uint8_t>((b[reloc + 9] & 0x0F) | 0xA0);
       },
       "type 10"},
  };
  for (const Deviation &d : cases) {
    // The fixture passed along still describes the unchanged image, which is what the mutators
    // need to find their fields.
    const std::string problems =
        ProblemsAfter([&](std::vector<uint8_t> &b) { d.mutate(b, *this); });
    EXPECT_NE(problems.find(d.expected), std::string::npos) << d.what << ": got\n" << problems;
  }
}

// Here the image stays as it is and only copies of the map change, so each message has to come
// from what the check reads in the map.
TEST_F(TinyImage, CheckReadsTheMap) {
  img::LinkMap noState = map;
  // The symbol is looked for by a part of its name because the map holds mangled names. It is
  // renamed and not removed, so the map keeps its size and its addresses.
  for (img::MapSymbol &s : noState.symbols) {
    if (s.name.find("SavedPeiServices") != std::string::npos) {
      s.name = "__ZN3sip5OtherE";
    }
  }
  EXPECT_NE(Joined(img::CheckImage(image, &noState)).find("no symbol SavedPeiServices"),
            std::string::npos);
  img::LinkMap initializers = map;
  // COFF toolchains put the pointers to C++ dynamic initializers into .CRT$XCU, so a contribution
  // of that name stands for code that would have to run before the entry point.
  initializers.contributions.push_back({".CRT$XCU", 2, 0x40, 4});
  EXPECT_NE(Joined(img::CheckImage(image, &initializers)).find(".CRT$XCU"), std::string::npos);
  img::LinkMap misplaced = map;
  for (img::MapSymbol &s : misplaced.symbols) {
    if (s.name.find("SavedPeiServices") != std::string::npos) {
      // The symbol is still there but now lies at the start of .rdata, so finding its name is not
      // enough: the check also has to compare its place with .data.
      s.rva = image.section(".rdata")->virtualAddress;
    }
  }
  EXPECT_NE(Joined(img::CheckImage(image, &misplaced)).find("does not fill"), std::string::npos);
}

// The mangled names carry one more leading underscore than the usual _ZN. Each part is preceded by
// its length, as in 3sip and 17ConfigureGpioPads, and an empty result means the symbol is no
// function directly inside sip.
TEST(LinkMapNames, SipFunctionNamesComeFromTheItaniumPrefix) {
  EXPECT_EQ(img::SipFunctionName("__ZN3sip17ConfigureGpioPadsEv"), "ConfigureGpioPads");
  EXPECT_EQ(img::SipFunctionName("__ZN3sip15SiliconInitMainEPPK16EFI_PEI_SERVICES"),
            "SiliconInitMain");
  EXPECT_EQ(img::SipFunctionName("__ZN3sip6detail4StepEv"), "");  // nested: not a step
  // The L before the length marks internal linkage, and no parameter list follows the closing E:
  // this is a constant, not a function.
  EXPECT_EQ(img::SipFunctionName("__ZN3sipL8DoneGuidE"), "");
  // The namespace begins with the letters sip but has length 4, so the length has to be matched
  // too.
  EXPECT_EQ(img::SipFunctionName("__ZN4sipx3FooEv"), "");
  EXPECT_EQ(img::SipFunctionName("__ModuleEntryPoint"), "");
  EXPECT_EQ(img::Demangle("__ZN3sip17ConfigureGpioPadsEv"), "sip::ConfigureGpioPads()");
}

TEST_F(TinyImage, TeKeepsEveryRvaAtItsOffset) {
  std::vector<uint8_t> te;
  std::string error;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error)) << error;
  img::Image teImage;
  ASSERT_TRUE(img::ParseImage(te, &teImage, &error)) << error;
  EXPECT_EQ(teImage.format, img::Format::Te);
  // A TE replaces the first strippedSize bytes of the PE32 with its own header. The next check
  // pins strippedSize to the offset of the section table, so the table directly follows the TE
  // header.
  EXPECT_EQ(te.size(), bytes.size() - teImage.strippedSize + img::TeHeaderSize);
  EXPECT_EQ(teImage.strippedSize, image.sectionTableOffset);
  EXPECT_EQ(teImage.entryPoint, image.entryPoint);
  ASSERT_EQ(teImage.sections.size(), image.sections.size());
  for (const img::Section &s : image.sections) {
    // Indexing the PE32 bytes by RVA works because each section lies at a file offset equal to its
    // RVA. In the TE the same byte moves by the header size less the stripped size: with a 40-byte
    // header and 0x178 bytes stripped, RVA 0x200 would lie at 0x200 + 0x28 - 0x178 = 0xB0.
    for (uint32_t r = s.virtualAddress; r < s.virtualAddress + s.rawSize; ++r) {
      ASSERT_EQ(te[r + img::TeHeaderSize - teImage.strippedSize], bytes[r]) << s.name << " " << r;
    }
  }
  ASSERT_EQ(teImage.relocations.size(), image.relocations.size());
  // Loaded at the same base, the TE and the PE32 give the same sections.
  std::vector<uint8_t> fromPe, fromTe;
  ASSERT_TRUE(img::LoadImage(bytes, image, 0x200000, &fromPe, &error)) << error;
  ASSERT_TRUE(img::LoadImage(te, teImage, 0x200000, &fromTe, &error)) << error;
  const uint32_t first = image.sections.front().virtualAddress;
  // The comparison runs from the first section up to the start of the last one, which leaves out
  // the headers, where the two formats differ. The loaded TE has to reach that far before the
  // ranges can be compared.
  ASSERT_GE(fromTe.size(), image.sections.back().virtualAddress);
  EXPECT_TRUE(std::equal(fromPe.begin() + first,
                         fromPe.begin() + image.sections.back().virtualAddress,
                         fromTe.begin() + first));
}

TEST_F(TinyImage, LoadAppliesEveryRelocation) {
  std::vector<uint8_t> at0, at2m;
  std::string error;
  // The image is loaded at two bases and the results compared, so the base it was linked at does
  // not matter: each relocated word must differ by exactly the distance between the two loads, 2
  // MiB.
  ASSERT_TRUE(img::LoadImage(bytes, image, 0, &at0, &error)) << error;
  ASSERT_TRUE(img::LoadImage(bytes, image, 0x00200000, &at2m, &error)) << error;
  // Marks the four bytes of each relocated word. Every byte left unmarked must be the same in both
  // loads, so a write outside the listed relocations shows up as well as a missing one.
  std::vector<bool> fixed(at0.size(), false);
  for (const img::Relocation &r : image.relocations) {
    EXPECT_EQ(Get32(at2m, r.rva), Get32(at0, r.rva) + 0x00200000u) << r.rva;
    for (int i = 0; i < 4; ++i) {
      fixed[r.rva + i] = true;
    }
  }
  for (size_t i = 0; i < at0.size(); ++i) {
    if (!fixed[i]) {
      ASSERT_EQ(at0[i], at2m[i]) << "byte " << i << " changed without a relocation";
    }
  }
  // The descriptor in .rdata points at its GUID once loaded.
  const img::MapSymbol *descriptor = map.find("__ZN3sipL14DoneDescriptorE");
  const img::MapSymbol *guid = map.find("__ZN3sipL8DoneGuidE");
  ASSERT_NE(descriptor, nullptr);
  ASSERT_NE(guid, nullptr);
  // A PEI PPI descriptor starts with 32 bits of flags, so the pointer to the GUID is at offset 4.
  // The linker only stored an address for the link base; the relocation makes it right for this
  // load.
  EXPECT_EQ(Get32(at2m, descriptor->rva + 4), 0x00200000u + guid->rva);
}

// A PE32 built by hand whose relocation directory holds two blocks for the
// same page and padding entries.
TEST(PeReader, RelocationBlocksMayShareAPage) {
  // Everything not set below stays zero.
  std::vector<uint8_t> b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The PE signature goes to 0x40; 0x4550 stored little-endian gives the letters PE and two zero
  // bytes. The machine after it reads 0x014C, which is 32-bit x86.
  Put32(b, 0x3C, 0x40);
  Put32(b, 0x40, 0x4550);
  b[0x44] = 0x4C;
  b[0x45] = 0x01;
  b[0x46] = 1;     // one section
  b[0x54] = 0xE0;  // optional header size 224
  // 0x40 plus the 4-byte signature and the 20-byte COFF header. The magic written here, 0x010B,
  // marks a PE32.
  const size_t opt = 0x58;
  b[opt] = 0x0B;
  b[opt + 1] = 0x01;
  Put32(b, opt + 56, 0x200);       // SizeOfImage
  Put32(b, opt + 60, 0x180);       // SizeOfHeaders
  Put32(b, opt + 92, 16);          // directories
  Put32(b, opt + 96 + 40, 0x180);  // relocations at 0x180
  // 0x18 is the size of the two blocks of 12 bytes written below.
  Put32(b, opt + 96 + 44, 0x18);
  // The section table follows the optional header: 0x58 + 224 = 0x138. Its single 40-byte entry
  // ends at 0x160, below the 0x180 bytes given as the size of the headers.
  const size_t sh = opt + 224;
  std::memcpy(&b[sh], ".reloc", 6);
  // Virtual size, virtual address, raw size and file offset in this order. Address and offset are
  // both 0x180, so the directory's RVA can be found in the file.
  Put32(b, sh + 8, 0x80);
  Put32(b, sh + 12, 0x180);
  Put32(b, sh + 16, 0x80);
  Put32(b, sh + 20, 0x180);
  // The top four bits of an entry are its type and the lower twelve the offset in the page: 0x3010
  // is type 3, a 32-bit relocation, at offset 0x10. The entry 0x0000 is type 0, which only pads
  // the block.
  const uint16_t first[] = {0x3010, 0x3020};
  const uint16_t second[] = {0x3030, 0x0000};
  Put32(b, 0x180, 0x1000);
  // The block size counts the 8-byte block header and both 2-byte entries: 8 + 4 = 12. The second
  // block therefore starts at 0x180 + 12 = 0x18C.
  Put32(b, 0x184, 12);
  std::memcpy(&b[0x188], first, 4);
  Put32(b, 0x18C, 0x1000);
  Put32(b, 0x190, 12);
  std::memcpy(&b[0x194], second, 4);
  img::Image image;
  std::string error;
  ASSERT_TRUE(img::ParseImage(b, &image, &error)) << error;
  // The padding entry gives no relocation, leaving 0x1010, 0x1020 and 0x1030, yet its type is
  // listed, hence four types below. The page lies beyond SizeOfImage, which does no harm here
  // because the image is parsed but not loaded.
  ASSERT_EQ(image.relocations.size(), 3u);
  EXPECT_EQ(image.relocations[0].rva, 0x1010u);
  EXPECT_EQ(image.relocations[2].rva, 0x1030u);
  EXPECT_EQ(image.relocationTypes.size(), 4u);
  // A block claiming more bytes than the directory holds is refused.
  Put32(b, 0x190, 0x40);
  // The second block now claims 0x40 bytes while only 12 of the directory are left at its start.
  EXPECT_FALSE(img::ParseImage(b, &image, &error));
  EXPECT_NE(error.find("bad size"), std::string::npos);
}

TEST(PeReader, RefusesWhatIsNotAnImage) {
  img::Image image;
  std::string error;
  EXPECT_FALSE(img::ParseImage({'E', 'L', 'F', 0}, &image, &error));
  EXPECT_FALSE(img::ParseImage({'M', 'Z'}, &image, &error));
  // Just a TE header with nothing behind it: byte 4 is the number of sections and the 16-bit
  // stripped size starts at byte 6. Three section headers would need 120 more bytes.
  std::vector<uint8_t> te(40, 0);
  te[0] = 'V';
  te[1] = 'Z';
  te[4] = 3;  // three section headers that are not there
  te[6] = 0x80;
  EXPECT_FALSE(img::ParseImage(te, &image, &error));
  EXPECT_NE(error.find("section table"), std::string::npos);
}

// Packaging -------------------------------------------------------------

uint8_t Sum8(const std::vector<uint8_t> &b, size_t from, size_t length) {
  // The sum is kept modulo 256. A range sums to 0 when its checksum byte is the negative of the
  // sum of the others.
  uint8_t s = 0;
  for (size_t i = from; i < from + length; ++i) {
    s = static_cast<uint8_t>(s + b[i]);
  }
  return s;
}

// File headers and section headers store their size as three little-endian bytes: 0x07 0x00 0x00
// is 7. The size includes the header itself.
size_t Size24(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<size_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16);
}

// The header sums to zero with State and the file checksum as 0; the data
// sums to zero with the file checksum.
void ExpectSealed(const std::vector<uint8_t> &b, size_t at, const std::string &what) {
  // The 24 header bytes are copied so that the file checksum at 17 and the State at 23 can be
  // cleared for the sum. The header checksum at 16 stays in, as it is what brings the sum to zero.
  std::vector<uint8_t> header(b.begin() + static_cast<long>(at),
                              b.begin() + static_cast<long>(at) + 24);
  header[17] = 0;
  header[23] = 0;
  EXPECT_EQ(Sum8(header, 0, 24), 0) << what;
  // The size counts the header, so the data is size - 24 bytes long.
  const size_t size = Size24(b, at + 20);
  // Without the checksum attribute the data is not summed and the field holds a fixed value.
  if ((b[at + 19] & img::FfsAttribChecksum) != 0) {
    EXPECT_EQ(static_cast<uint8_t>(Sum8(b, at + 24, size - 24) + b[at + 17]), 0) << what;
  } else {
    EXPECT_EQ(b[at + 17], img::FfsFileChecksumNone) << what;
  }
}

TEST(FfsAlignment, SmallestStatableAlignmentThatHoldsIt) {
  // Both 32 and 128 give 2, since 128 is the next alignment after 16 that the attribute can state.
  // The empty results are for values it cannot state: 24 is no power of two and 131072 is above
  // the largest, 65536.
  const std::pair<uint32_t, std::optional<uint8_t>> cases[] = {
      {0, 0},   {1, 0},    {8, 0},    {16, 1},    {32, 2},  {128, 2},
      {256, 3}, {4096, 5}, {8192, 6}, {65536, 7}, {24, {}}, {131072, {}},
  };
  for (const auto &[alignment, attribute] : cases) {
    EXPECT_EQ(img::FfsAlignmentAttribute(alignment), attribute) << alignment;
    // An alignment of 0 is accepted as no demand, but is skipped here because the remainder below
    // would divide by zero.
    if (attribute && alignment != 0) {
      // The alignment takes bits 3 to 5 of the attributes, hence the shift.
      const uint32_t stated = img::FfsDataAlignment(static_cast<uint8_t>(*attribute << 3));
      EXPECT_GE(stated, alignment);
      EXPECT_EQ(stated % alignment, 0u);
    }
  }
  // Bit 0x02 selects the second table of alignments: field value 1 means 16 bytes without it and
  // 256 KiB with it.
  EXPECT_EQ(img::FfsDataAlignment(0x02 | 0x08), 0x40000u);  // the second field: 256 KiB
}

// Where RVA 0 of the image in the file's section `at` lies, as an offset from
// the file's data (TE: the stripped headers lie before the image data).
long Rva0InData(const std::vector<uint8_t> &f, size_t at) {
  // `at` has to be the start of an image section; its 4-byte header is left out, so the body
  // starts with the image itself.
  std::vector<uint8_t> body(f.begin() + static_cast<long>(at) + 4,
                            f.begin() + static_cast<long>(at + Size24(f, at)));
  img::Image parsed;
  std::string error;
  EXPECT_TRUE(img::ParseImage(body, &parsed, &error)) << error;
  // The 24 bytes of the file header are taken off to count from the data. The result is signed
  // because it can lie before the data: a TE at data offset 4 with 0x178 bytes stripped and a
  // 40-byte header has RVA 0 at 4 + 0x28 - 0x178 = -0x14C.
  return static_cast<long>(img::InPlaceBase(parsed, at + 4)) - 24;
}

TEST_F(TinyImage, FfsFileFollowsTheFileSystemRules) {
  std::vector<uint8_t> te;
  std::string error;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error));
  struct Case {
    const std::vector<uint8_t> *image;
    uint8_t imageSection;
  };
  for (const Case &c : {Case{&te, img::SectionTe}, Case{&bytes, img::SectionPe32}}) {
    std::vector<uint8_t> f;
    ASSERT_TRUE(img::MakeModuleFfs(*c.image, image.sectionAlignment, &f, &error)) << error;
    const std::string what = c.imageSection == img::SectionTe ? "TE" : "PE32";
    ASSERT_GT(f.size(), 24u);
    ExpectSealed(f, 0, what);
    EXPECT_EQ(f[18], img::FileTypePeim);
    // The file checksum covers the data; the data is 128-aligned (the
    // smallest stated alignment that holds 0x20).
    EXPECT_EQ(f[19], img::FfsAttribChecksum | 2 << 3) << what;
    // With erase polarity 1 a State bit counts as set when it reads 0, so 0xF8 is the inverse of
    // 0x07: the lowest three bits are set.
    EXPECT_EQ(f[23], 0xF8);
    EXPECT_EQ(Size24(f, 20), f.size());
    std::vector<uint8_t> types;
    // Sections start right after the 24-byte file header.
    size_t at = 24;
    while (at < f.size()) {
      ASSERT_EQ(at % 4, 0u);
      const size_t size = Size24(f, at);
      types.push_back(f[at + 3]);
      if (f[at + 3] == c.imageSection) {
        EXPECT_TRUE(std::equal(c.image->begin(), c.image->end(), f.begin() + at + 4)) << what;
        // It is enough to measure from the file's data: the data lies on a multiple of 128, itself
        // a multiple of 0x20, so an image aligned within the data is aligned in the volume too.
        EXPECT_EQ(Rva0InData(f, at) % 0x20, 0) << what;
      }
      if (f[at + 3] == img::SectionPeiDepex) {
        // 4 bytes of section header, then one opcode, a 16-byte GUID and the closing opcode. The
        // GUID fills at + 5 to at + 20, which puts the last opcode at at + 21.
        ASSERT_EQ(size, 4u + 18u);
        // PUSH the configuration PPI, as the bench names it, END.
        const img::FfsGuid configPpi = img::MakeGuid(SIM_PLATFORM_CONFIG_PPI_GUID);
        EXPECT_EQ(f[at + 4], 0x02);
        EXPECT_TRUE(std::equal(configPpi.begin(), configPpi.end(), f.begin() + at + 5));
        EXPECT_EQ(f[at + 21], 0x08);
        std::vector<uint8_t> read;
        std::string why;
        ASSERT_TRUE(img::ReadPeimDependency(f, &read, &why)) << why;
        EXPECT_EQ(read, std::vector<uint8_t>(f.begin() + at + 4, f.begin() + at + 22));
      }
      // Each section starts on a 4-byte boundary, but its size does not count the padding. The
      // dependency section of 22 bytes at 24 ends at 46, so the next one starts at 48.
      at = (at + size + 3) / 4 * 4;
    }
    // A RAW section pads the image where its alignment asks for it.
    const auto pad = std::find(types.begin(), types.end(), img::SectionRaw);
    if (pad != types.end()) {
      // The padding only serves the image, so it has to stand directly before it. It is then
      // dropped from the list, so that files with and without it compare with the same order of
      // sections.
      EXPECT_EQ(*(pad + 1), c.imageSection) << what;
      types.erase(pad);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{0x1B, c.imageSection, 0x15, 0x14})) << what;
  }
}

TEST_F(TinyImage, PeimFileAlignsTheImageAsAsked) {
  std::vector<uint8_t> te, f;
  std::string error;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error));
  for (const uint32_t alignment : {4u, 16u, 0x20u, 0x100u, 0x1000u}) {
    img::PeimFile peim;
    peim.image = te;
    peim.sectionAlignment = alignment;
    ASSERT_TRUE(img::MakePeimFfs(peim, &f, &error)) << error;
    // The image's place is measured from the file's data below, which says something only if the
    // data itself is placed on a multiple of the alignment asked for.
    EXPECT_EQ(img::FfsDataAlignment(f[19]) % alignment, 0u) << alignment;
    size_t at = 24;
    // The walk ends at the TE section only, so it depends on the file holding one.
    while (f[at + 3] != img::SectionTe) {
      at = (at + Size24(f, at) + 3) / 4 * 4;
    }
    EXPECT_EQ(Rva0InData(f, at) % static_cast<long>(alignment), 0) << alignment;
    ExpectSealed(f, 0, std::to_string(alignment));
  }
  img::PeimFile refused;
  refused.image = te;  // a TE says nothing of its alignment
  EXPECT_FALSE(img::MakePeimFfs(refused, &f, &error));
  EXPECT_NE(error.find("must be given"), std::string::npos) << error;
  refused.sectionAlignment = 24;
  EXPECT_FALSE(img::MakePeimFfs(refused, &f, &error));
  EXPECT_NE(error.find("power of two"), std::string::npos) << error;
  refused.image = {'E', 'L', 'F', 0};
  EXPECT_FALSE(img::MakePeimFfs(refused, &f, &error));
}

// A PE32 or TE rebased for its place holds what loading the original there
// gives, so a loader that finds it there changes nothing.
TEST_F(TinyImage, RebasedImageNeedsNoRelocationAtItsPlace) {
  std::vector<uint8_t> te;
  std::string error;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error));
  for (const std::vector<uint8_t> *original : {&bytes, &te}) {
    // The second address is on no 0x20 boundary: rebasing takes the place it is given, and
    // alignment is the concern of the packaging.
    for (const uint32_t dataAddress : {0x00FFF000u, 0xFFF81234u}) {
      img::Image before;
      ASSERT_TRUE(img::ParseImage(*original, &before, &error)) << error;
      std::vector<uint8_t> rebased = *original;
      ASSERT_TRUE(img::RebaseInPlace(&rebased, dataAddress, &error)) << error;
      img::Image after;
      ASSERT_TRUE(img::ParseImage(rebased, &after, &error)) << error;
      const uint32_t base = static_cast<uint32_t>(img::InPlaceBase(after, dataAddress));
      // The header must name the new base as well, because a loader works out the adjustment from
      // it; here that comes to zero.
      EXPECT_EQ(after.imageBase, base);
      EXPECT_EQ(after.relocations.size(), before.relocations.size());
      std::vector<uint8_t> loadedOriginal, loadedRebased;
      ASSERT_TRUE(img::LoadImage(*original, before, base, &loadedOriginal, &error)) << error;
      ASSERT_TRUE(img::LoadImage(rebased, after, base, &loadedRebased, &error)) << error;
      for (const img::Section &s : after.sections) {
        // Raw bytes beyond the virtual size are file padding, and virtual bytes beyond the raw
        // size have no place in the file, so only the overlap can be compared.
        const uint32_t end = s.virtualAddress + std::min(s.rawSize, s.virtualSize);
        for (uint32_t r = s.virtualAddress; r < end; ++r) {
          uint32_t offset = 0;
          ASSERT_TRUE(after.fileOffset(r, &offset));
          // First the rebased file itself, read in place, has to match the loaded original; then
          // loading it at its own base has to leave it alone.
          ASSERT_EQ(rebased[offset], loadedOriginal[r]) << s.name << " " << r;
          ASSERT_EQ(loadedRebased[r], loadedOriginal[r]) << s.name << " " << r;
        }
      }
    }
  }
  // Refused, bytes unchanged: a section away from its RVA, a DIR64 relocation.
  const std::vector<std::pair<std::function<void(std::vector<uint8_t> &)>, const char *>> bad = {
      {[&](std::vector<uint8_t> &b) {
         const size_t h = SectionHeader(".rdata") + 20;
         Put32(b, h, Get32(b, h) + 0x20);
       },
       "cannot run in place"},
      {[&](std::vector<uint8_t> &b) {
         const uint32_t reloc = Get32(b, optOffset + 96 + 5 * 8);
         b[reloc + 9] = static_cast<uint8_t>((b[reloc + 9] & 0x0F) | 0xA0);
       },
       "not HIGHLOW"},
  };
  for (const auto &[mutate, expected] : bad) {
    std::vector<uint8_t> changed = bytes;
    mutate(changed);
    // Taken after the mutation, so the comparison shows that a refusal leaves no half-rebased
    // bytes behind.
    const std::vector<uint8_t> kept = changed;
    EXPECT_FALSE(img::RebaseInPlace(&changed, 0x00FFF000u, &error)) << expected;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_EQ(changed, kept) << expected;
  }
}

TEST_F(TinyImage, VolumePlacesEachFileAtTheAlignmentItAsks) {
  std::vector<uint8_t> te, ffs, aligned4k, fv;
  std::string error;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error));
  // The alignment can be left at 0 for a PE32, as its header states one; a TE has to be given it.
  ASSERT_TRUE(img::MakeModuleFfs(bytes, 0, &ffs, &error)) << error;
  img::PeimFile peim;
  peim.image = te;
  peim.sectionAlignment = 0x1000;
  ASSERT_TRUE(img::MakePeimFfs(peim, &aligned4k, &error)) << error;
  // The file that asks for 4 KiB stands between two equal ones that ask for less, so the volume
  // has to pad between files and accept the same file twice.
  ASSERT_TRUE(img::MakeFirmwareVolume({ffs, aligned4k, ffs}, {}, &fv, &error)) << error;
  uint16_t sum = 0;
  // The volume header is checked as 16-bit little-endian words whose sum, modulo 65536, is 0.
  for (size_t i = 0; i < img::FvHeaderSize; i += 2) {
    sum = static_cast<uint16_t>(sum + (fv[i] | fv[i + 1] << 8));
  }
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(fv.size() % 0x1000, 0u);
  EXPECT_EQ(Get32(fv, 32), fv.size());
  EXPECT_TRUE(
      std::equal(img::Ffs2FileSystemGuid.begin(), img::Ffs2FileSystemGuid.end(), fv.begin() + 16));
  EXPECT_NE(Get32(fv, 44) & 0x800, 0u);        // erase polarity 1
  // Bits 16 to 20 of the attributes hold the alignment as a power of two: 12 is 4096, the
  // alignment asked by the second file.
  EXPECT_EQ(Get32(fv, 44) >> 16 & 0x1F, 12u);  // the volume is as aligned as its files ask
  std::vector<img::VolumeFile> files;
  ASSERT_TRUE(img::ReadVolume(fv, &files, &error)) << error;
  // The files still to be met, in the order given to the volume. Pad files are skipped, each other
  // file has to equal the front one, and an empty list at the end shows that none was lost.
  std::vector<const std::vector<uint8_t> *> expected = {&ffs, &aligned4k, &ffs};
  for (const img::VolumeFile &f : files) {
    EXPECT_EQ(f.offset % 8, 0u);
    ExpectSealed(fv, f.offset, std::to_string(f.offset));
    if (f.type == img::FileTypePad) {
      EXPECT_TRUE(std::all_of(fv.begin() + f.offset + 24, fv.begin() + f.offset + f.size,
                              [](uint8_t b) { return b == 0xFF; }));
      continue;
    }
    ASSERT_FALSE(expected.empty());
    // The alignment is for the data, not the header. For 4 KiB a file can start at 0xFE8, so that
    // its data begins at 0xFE8 + 24 = 0x1000.
    EXPECT_EQ((f.offset + 24) % img::FfsDataAlignment(f.attributes), 0u) << f.offset;
    EXPECT_TRUE(
        std::equal(expected.front()->begin(), expected.front()->end(), fv.begin() + f.offset));
    expected.erase(expected.begin());
  }
  EXPECT_TRUE(expected.empty());
  // The rest of the volume is free space, which reads as erased flash.
  EXPECT_EQ(fv.back(), 0xFF);
  // Bad block sizes and files that do not state their own size are refused.
  EXPECT_FALSE(img::MakeFirmwareVolume({ffs}, {12, {}}, &fv, &error));
  // The file's header still states the full size, 4 bytes more than are there. The message names
  // the file by its index in the list.
  std::vector<uint8_t> cut(ffs.begin(), ffs.end() - 4);
  EXPECT_FALSE(img::MakeFirmwareVolume({cut}, {}, &fv, &error));
  EXPECT_NE(error.find("file 0"), std::string::npos) << error;
}

// With a base address every image is rebased for where it lies, and its
// file sealed again; the base has to meet the volume's alignment.
TEST_F(TinyImage, VolumeAtABaseCarriesRebasedImages) {
  std::vector<uint8_t> te, teFile, peFile, plain, based;
  std::string error;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error));
  ASSERT_TRUE(img::MakeModuleFfs(te, image.sectionAlignment, &teFile, &error)) << error;
  ASSERT_TRUE(img::MakeModuleFfs(bytes, 0, &peFile, &error)) << error;
  const uint32_t base = 0xFFF00000;
  // The same files without a base give the same layout with the images untouched, so this volume
  // is the reference for the one with a base.
  ASSERT_TRUE(img::MakeFirmwareVolume({teFile, peFile}, {}, &plain, &error)) << error;
  ASSERT_TRUE(img::MakeFirmwareVolume({teFile, peFile}, {0x1000, base}, &based, &error)) << error;
  ASSERT_EQ(based.size(), plain.size());
  std::vector<img::VolumeFile> files;
  ASSERT_TRUE(img::ReadVolume(based, &files, &error)) << error;
  int images = 0;
  for (const img::VolumeFile &f : files) {
    ExpectSealed(based, f.offset, std::to_string(f.offset));
    for (const img::VolumeSection &s : f.sections) {
      // Section offsets count from the start of the volume, so base + from is the address the
      // image itself will have.
      const long from = s.offset + s.headerSize;
      const long to = s.offset + s.size;
      if (s.type != img::SectionTe && s.type != img::SectionPe32) {
        // Dependency, name, version and padding sections hold no addresses and have to stay byte
        // for byte the same.
        EXPECT_TRUE(
            std::equal(based.begin() + s.offset, based.begin() + to, plain.begin() + s.offset));
        continue;
      }
      ++images;
      // Rebasing the plain image by hand for its address has to give exactly the bytes in the
      // volume.
      std::vector<uint8_t> expected(plain.begin() + from, plain.begin() + to);
      ASSERT_TRUE(img::RebaseInPlace(&expected, base + static_cast<uint32_t>(from), &error));
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), based.begin() + from));
      img::Image placed;
      ASSERT_TRUE(img::ParseImage(expected, &placed, &error)) << error;
      EXPECT_EQ(img::InPlaceBase(placed, base + from) % image.sectionAlignment, 0u);
    }
  }
  // One TE and one PE32; without this count the loop would pass on a volume in which no image was
  // found.
  EXPECT_EQ(images, 2);
  // The data of the TE file asks for 128-byte alignment, and a base that is 0x40 off breaks it.
  EXPECT_FALSE(img::MakeFirmwareVolume({teFile}, {0x1000, base + 0x40}, &based, &error));
  EXPECT_NE(error.find("not aligned"), std::string::npos) << error;
}

TEST(VolumeReader, RefusesWhatIsNotAWellFormedVolume) {
  std::vector<uint8_t> file = img::MakeFfsFile(img::ModuleFileGuid, img::FileTypePeim,
                                               {img::MakeSection(img::SectionRaw, {1, 2, 3})});
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(img::MakeFirmwareVolume({file}, {}, &good, &error)) << error;
  std::vector<img::VolumeFile> files;
  ASSERT_TRUE(img::ReadVolume(good, &files, &error)) << error;
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].sections.size(), 1u);
  // 4 bytes of header and 3 of content; the padding to the next boundary is not counted.
  EXPECT_EQ(files[0].sections[0].size, 7u);
  const size_t at = img::FvHeaderSize;
  // Each change hits one field: byte 40 starts the volume signature, 32 its length, 56 the block
  // map. In the file, 16 is the header checksum, 22 the top byte of the size and 24 the first
  // section's size. Changing a length also upsets the checksum over it, so the expected messages
  // require the bounds to be tested before the sums.
  const std::vector<std::pair<std::function<void(std::vector<uint8_t> &)>, const char *>> bad = {
      {[](std::vector<uint8_t> &v) { v.resize(40); }, "no firmware volume header"},
      {[](std::vector<uint8_t> &v) { v[40] = 'X'; }, "no firmware volume header"},
      {[](std::vector<uint8_t> &v) { v[56] ^= 1; }, "checksum"},
      {[](std::vector<uint8_t> &v) { Put32(v, 32, 0x100000); }, "out of bounds"},
      {[&](std::vector<uint8_t> &v) { v[at + 16] ^= 1; }, "header checksum"},
      {[&](std::vector<uint8_t> &v) { v[at + 22] = 0x10; }, "does not fit the volume"},
      {[&](std::vector<uint8_t> &v) { v[at + 24] = 0x40; }, "does not fit its file"},
  };
  for (const auto &[mutate, expected] : bad) {
    std::vector<uint8_t> v = good;
    mutate(v);
    EXPECT_FALSE(img::ReadVolume(v, &files, &error)) << expected;
    EXPECT_NE(error.find(expected), std::string::npos) << expected << ": " << error;
  }
}

// UEFIExtract parses the volume and names every bad checksum "invalid"; it
// exits 0 regardless and refuses to run when its dump folder exists, so it
// runs in a fresh folder and its output is read.
std::string UefiExtractReport(const std::vector<uint8_t> &volume, std::string *messages) {
  // mkdtemp writes the generated name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/sip_uefiextract_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return {};
  }
  const std::string dir = folder;
  std::string error;
  EXPECT_TRUE(img::WriteFile(dir + "/volume.fv", volume, &error)) << error;
  // Standard error is merged into standard output, so popen's single pipe carries all messages.
  const std::string command = "cd " + dir + " && " + SIP_UEFIEXTRACT + " volume.fv report 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
    *messages += buffer;
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  // If no report was written the stream gives nothing and the result is an empty string. The
  // folder is removed only after the report has been read.
  std::ifstream in(dir + "/volume.fv.report.txt");
  std::stringstream report;
  report << in.rdbuf();
  std::system(("rm -rf " + dir).c_str());
  return report.str();
}

void ExpectAccepted(const std::vector<uint8_t> &volume, const char *imageRow) {
  std::string messages;
  const std::string report = UefiExtractReport(volume, &messages);
  for (const char *complaint : {"invalid", "unaligned", "alignment"}) {
    EXPECT_EQ(messages.find(complaint), std::string::npos) << messages;
    EXPECT_EQ(report.find(complaint), std::string::npos) << report;
  }
  // An empty report contains no complaint either, so the rows that a parsed module must show are
  // asked for as well.
  for (const char *row : {"FFSv2", "PEI module", "SiliconInitPei", "PEI dependency", imageRow,
                          "UI section", "Version section"}) {
    EXPECT_NE(report.find(row), std::string::npos) << row << " missing from\n" << report;
  }
}

TEST_F(TinyImage, UefiExtractAcceptsTheVolume) {
  std::vector<uint8_t> te, teFile, peFile, fv;
  std::string error;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error));
  ASSERT_TRUE(img::MakeModuleFfs(te, image.sectionAlignment, &teFile, &error)) << error;
  ASSERT_TRUE(img::MakeModuleFfs(bytes, 0, &peFile, &error)) << error;
  ASSERT_TRUE(img::MakeFirmwareVolume({teFile}, {}, &fv, &error)) << error;
  ExpectAccepted(fv, "TE image");
  ASSERT_TRUE(img::MakeFirmwareVolume({peFile}, {0x1000, 0xFFFF0000u}, &fv, &error)) << error;
  ExpectAccepted(fv, "PE32 image");
  // The check does catch a bad header checksum, a bad data checksum and a
  // file off its alignment.
  ASSERT_TRUE(img::MakeFirmwareVolume({teFile}, {}, &fv, &error)) << error;
  std::vector<img::VolumeFile> files;
  ASSERT_TRUE(img::ReadVolume(fv, &files, &error)) << error;
  // The module file is the last one; a pad file may stand before it.
  const size_t at = files.back().offset;
  const std::vector<std::pair<size_t, const char *>> breaks = {
      {at + 16, "invalid"}, {at + files.back().size - 1, "invalid"}, {at + 19, "unaligned"}};
  for (const auto &[byte, complaint] : breaks) {
    std::vector<uint8_t> broken = fv;
    // Flipping 0x08 turns the alignment field from 2 into 3, which adds 8 to the attribute byte.
    broken[byte] ^= 0x08;  // at +19: the data alignment field, from 128 to 512
    if (byte == at + 19) {
      // Taking the same 8 off the header checksum keeps the header's sum at zero, so the alignment
      // is what is left to complain about.
      broken[at + 16] = static_cast<uint8_t>(broken[at + 16] - 0x08);  // header still sums
    }
    std::string messages;
    UefiExtractReport(broken, &messages);
    EXPECT_NE(messages.find(complaint), std::string::npos) << byte << ": " << messages;
  }
}

#ifdef SIP_IMAGE_FILE
TEST(ModuleImage, PassesTheCheckAndPackages) {
  std::vector<uint8_t> bytes = ReadOrDie(SIP_IMAGE_FILE);
  img::Image image;
  img::LinkMap map;
  std::string error;
  ASSERT_TRUE(img::ParseImage(bytes, &image, &error)) << error;
  ASSERT_TRUE(img::ReadLinkMap(SIP_IMAGE_MAP, &map, &error)) << error;
  EXPECT_EQ(img::CheckImage(image, &map), std::vector<std::string>{});
  const std::vector<uint8_t> fv = ReadOrDie(SIP_IMAGE_FV);
  ExpectAccepted(fv, "TE image");
  // The built file, in the built volume: its data 128-aligned, its image's
  // sections on the 0x20 boundaries they were linked for.
  std::vector<img::VolumeFile> files;
  ASSERT_TRUE(img::ReadVolume(fv, &files, &error)) << error;
  const std::vector<uint8_t> ffs = ReadOrDie(SIP_IMAGE_FFS);
  // As in the tiny volume, the module is the last file.
  const img::VolumeFile &module = files.back();
  ASSERT_EQ(module.size, ffs.size());
  EXPECT_TRUE(std::equal(ffs.begin(), ffs.end(), fv.begin() + module.offset));
  EXPECT_EQ((module.offset + 24) % 128, 0u);
  int teSections = 0;
  for (const img::VolumeSection &s : module.sections) {
    if (s.type == img::SectionTe) {
      ++teSections;
      const std::vector<uint8_t> placed(fv.begin() + s.offset + 4, fv.begin() + s.offset + s.size);
      // The image in the volume equals the separately built TE, so it was packed without being
      // rebased.
      EXPECT_EQ(placed, ReadOrDie(SIP_IMAGE_TE));
      img::Image te;
      ASSERT_TRUE(img::ParseImage(placed, &te, &error)) << error;
      for (const img::Section &section : te.sections) {
        EXPECT_EQ((img::InPlaceBase(te, s.offset + 4) + section.virtualAddress) % 0x20, 0u)
            << section.name;
      }
    }
  }
  // The checks above sit inside a loop over the sections, so the count makes sure they ran, and on
  // one image only.
  EXPECT_EQ(teSections, 1);
  std::vector<uint8_t> te;
  ASSERT_TRUE(img::MakeTe(bytes, &te, &error));
  // Converting the linked image again has to give the built TE byte for byte.
  EXPECT_EQ(te, ReadOrDie(SIP_IMAGE_TE));
  img::ImageReport report;
  ASSERT_TRUE(img::InspectImage(SIP_IMAGE_FILE, SIP_IMAGE_MAP, &report, &error)) << error;
  EXPECT_EQ(report.writableBytes, 4u);
  EXPECT_EQ(report.relocationCount, image.relocations.size());
  EXPECT_FALSE(report.functions.empty());
  // The companion debug file has to exist, belong to this image and be found at the path the build
  // used.
  EXPECT_TRUE(report.companion.present);
  EXPECT_TRUE(report.companion.matches) << report.companion.problem;
  EXPECT_EQ(report.companion.path, SIP_IMAGE_DEBUG);
}
#endif

TEST_F(TinyImage, InspectReportsSizes) {
  img::ImageReport report;
  std::string error;
  ASSERT_TRUE(img::InspectImage(SIP_TINY_IMAGE, SIP_TINY_MAP, &report, &error)) << error;
  EXPECT_EQ(report.imageSize, bytes.size());
  // The same sum as for a real TE: everything before the section table goes and the TE header
  // comes in its place.
  EXPECT_EQ(report.teSize, bytes.size() - image.sectionTableOffset + img::TeHeaderSize);
  EXPECT_EQ(report.writableBytes, 4u);
  EXPECT_EQ(report.relocationCount, image.relocations.size());
  EXPECT_FALSE(report.companion.present);  // the tiny image has none
  ASSERT_EQ(report.functions.size(), 3u);
  EXPECT_EQ(report.functions[0].name, "sip::SiliconInitMain(sip::Services const* const*)");
  uint32_t total = 0;
  for (const img::FunctionSize &f : report.functions) {
    total += f.size;
  }
  // The sizes may add up to less than .text, which can also hold bytes between functions, but more
  // would mean that some bytes were counted twice.
  EXPECT_LE(total, image.section(".text")->virtualSize);
}

}  // namespace
