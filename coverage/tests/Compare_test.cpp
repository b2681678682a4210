// The comparison explains a disagreement only from what the image's code
// shows: the image's tracefile against itself agrees everywhere, and a line
// or an edge that differs where nothing in the compilation explains it is a
// real difference, not talked away.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "coverage/Compare.h"
#include "coverage/ImageCode.h"
#include "coverage/ImageCoverage.h"
#include "emu/ImageEngine.h"
#include "sim/Scenarios.h"

namespace {

const cov::ImageCode &Code() {
  static const cov::ImageCode code = cov::ImageCode::Load(
      emu::DefaultImagePath(), emu::DefaultMapPath(), SIP_IMAGE_DEBUG, SIP_SOURCE_DIR);
  return code;
}

cov::Tracefile Default() {
  emu::CodeCoverage record;
  emu::ImageOptions options;
  options.coverage = &record;
  emu::RunImage(sim::ScenarioBoard("default"), options);
  return cov::ImageTracefile(Code(), cov::Runs(Code(), record), "image");
}

uint32_t LineOf(const std::string &path, const std::string &text) {
  std::ifstream in(path);
  std::string line;
  for (uint32_t n = 1; std::getline(in, line); ++n) {
    if (line.find(text) != std::string::npos) {
      return n;
    }
  }
  return 0;
}

std::vector<cov::Disagreement> Compare(const cov::Tracefile &host, const cov::Tracefile &image) {
  cov::SourceText sources;
  return cov::CompareEngines(host, image, Code(), SIP_SOURCE_DIR, sources);
}

TEST(Compare, ATracefileAgreesWithItself) {
  const cov::Tracefile image = Default();
  EXPECT_TRUE(Compare(image, image).empty());
}

// A plain statement of an out-of-line function: one copy, no brace, no
// inlined call, no decision. If the host says it never ran, nothing explains it.
TEST(Compare, AStatementThatRanOnOneSideOnlyIsARealDifference) {
  const cov::Tracefile image = Default();
  const std::string file = std::string(SIP_SOURCE_DIR) + "/silicon/SerialIo.cpp";
  const uint32_t line = LineOf(file, "MmioWrite32(config + PciBar1, io.Bar1 & BarMask);");
  ASSERT_GT(image.files.at(file).lines.at(line), 0u);
  cov::Tracefile host = image;
  host.files.at(file).lines.at(line) = 0;
  const std::vector<cov::Disagreement> found = Compare(host, image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, line);
  EXPECT_EQ(found[0].reason, cov::Reason::Real);
  EXPECT_NE(cov::DisagreementText(found[0]).find("host: never ran; image: ran 7x"),
            std::string::npos)
      << cov::DisagreementText(found[0]);
}

// An edge of a decision the source writes as one condition, made by one
// jump of one copy: taken on one side only is a real difference.
TEST(Compare, AnEdgeTakenOnOneSideOnlyIsARealDifference) {
  const cov::Tracefile image = Default();
  const std::string file = std::string(SIP_SOURCE_DIR) + "/silicon/PackagePowerLimit.cpp";
  const uint32_t line = LineOf(file, "if (RevisionOrdinal() < MergedOrdinal)");
  cov::Tracefile host = image;
  size_t changed = 0;
  for (cov::BranchRecord &b : host.files.at(file).branches) {
    if (b.line == line && b.taken > 0) {
      b.taken = 0;
      ++changed;
    }
  }
  ASSERT_EQ(changed, 1u);
  const std::vector<cov::Disagreement> found = Compare(host, image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].reason, cov::Reason::Real) << cov::DisagreementText(found[0]);
}

// A closing brace counted on the host side alone is the brace, not a bug.
TEST(Compare, AClosingBraceIsASharedLine) {
  const cov::Tracefile image = Default();
  const std::string file = std::string(SIP_SOURCE_DIR) + "/silicon/PackagePowerLimit.cpp";
  const uint32_t line = LineOf(file, "WriteMsr(PackagePowerLimitMsr") + 1;  // its `}`
  cov::Tracefile host = image;
  host.files.at(file).lines[line] = 0;
  const std::vector<cov::Disagreement> found = Compare(host, image);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "}");
  EXPECT_EQ(found[0].reason, cov::Reason::SharedLine);
}

}  // namespace
