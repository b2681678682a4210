// The module's TE as a volume builder places it in a volume that executes in
// place: rebased for its address there, it needs no relocation, and it runs
// at that address with the same trace as at the engine's own load base.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu/ImageEngine.h"
#include "image/Ffs.h"
#include "image/PeImage.h"
#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

TEST(ModuleInVolume, RebasedTeRunsWhereTheVolumePutsIt) {
  std::vector<uint8_t> te, ffs, fv;
  std::string error;
  ASSERT_TRUE(img::ReadFile(emu::DefaultTePath(), &te, &error)) << error;
  // The engine maps whole pages, so the file asks for its image's RVA 0 on a
  // page boundary; in the build's volume it is the image's own 0x20.
  ASSERT_TRUE(img::MakeModuleFfs(te, 0x1000, &ffs, &error)) << error;
  const uint32_t volumeBase = 0x00100000;
  ASSERT_TRUE(img::MakeFirmwareVolume({ffs}, {0x1000, volumeBase}, &fv, &error)) << error;
  std::vector<img::VolumeFile> files;
  ASSERT_TRUE(img::ReadVolume(fv, &files, &error)) << error;
  std::vector<uint8_t> placed;
  uint32_t dataAddress = 0;
  for (const img::VolumeFile &f : files) {
    for (const img::VolumeSection &s : f.sections) {
      if (s.type == img::SectionTe) {
        placed.assign(fv.begin() + s.offset + s.headerSize, fv.begin() + s.offset + s.size);
        dataAddress = volumeBase + s.offset + s.headerSize;
      }
    }
  }
  ASSERT_FALSE(placed.empty());
  img::Image image;
  ASSERT_TRUE(img::ParseImage(placed, &image, &error)) << error;
  const uint32_t base = static_cast<uint32_t>(img::InPlaceBase(image, dataAddress));
  EXPECT_EQ(image.imageBase, base);

  // Loaded where it lies, every section holds the bytes the volume holds.
  std::vector<uint8_t> loaded;
  ASSERT_TRUE(img::LoadImage(placed, image, base, &loaded, &error)) << error;
  for (const img::Section &s : image.sections) {
    const uint32_t length = std::min(s.rawSize, s.virtualSize);
    EXPECT_TRUE(std::equal(loaded.begin() + s.virtualAddress,
                           loaded.begin() + s.virtualAddress + length,
                           placed.begin() + s.rawOffset))
        << s.name;
  }

  const std::string path = ::testing::TempDir() + "/SiliconInitPei.placed.te";
  ASSERT_TRUE(img::WriteFile(path, placed, &error)) << error;
  emu::ImageOptions there;
  there.imagePath = path;
  there.format = emu::InputFormat::Te;
  there.mapPath = emu::DefaultMapPath();
  there.loadBase = base;
  emu::ImageDetails details;
  there.details = &details;
  const sim::Board board = sim::DefaultBoard();
  const sim::BootResult atItsPlace = emu::RunImage(board, there);
  const sim::BootResult asBuilt = emu::RunImage(board);
  ASSERT_EQ(atItsPlace.outcome, sim::Outcome::Returned) << atItsPlace.error;
  EXPECT_EQ(details.loadBase, base);
  EXPECT_GT(details.stepMarkers, 0u);
  EXPECT_EQ(sim::FirstDifference(asBuilt.trace, atItsPlace.trace), -1);
  EXPECT_EQ(atItsPlace.state, asBuilt.state);
  EXPECT_EQ(atItsPlace.instructions, asBuilt.instructions);
}

}  // namespace
