// The image's coverage, through its debug companion: the code is mapped
// whole, a companion of another build is refused, and what the tracefile
// says of a decision, a line and a function is what the boards did.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "coverage/ImageCode.h"
#include "coverage/ImageCoverage.h"
#include "emu/ImageEngine.h"
#include "image/Companion.h"
#include "sim/Scenarios.h"

namespace {

const cov::ImageCode &Code() {
  static const cov::ImageCode code = cov::ImageCode::Load(
      emu::DefaultImagePath(), emu::DefaultMapPath(), SIP_IMAGE_DEBUG, SIP_SOURCE_DIR);
  return code;
}

cov::Tracefile Covered(const std::vector<std::string> &boards) {
  emu::CodeCoverage record;
  emu::ImageOptions options;
  options.coverage = &record;
  for (const std::string &name : boards) {
    emu::RunImage(sim::ScenarioBoard(name), options);
  }
  return cov::ImageTracefile(Code(), cov::Runs(Code(), record), "image");
}

std::string Source(const std::string &relative) {
  return std::string(SIP_SOURCE_DIR) + "/" + relative;
}

// The first line of a source file that holds `text`.
uint32_t LineOf(const std::string &relative, const std::string &text) {
  std::ifstream in(Source(relative));
  std::string line;
  for (uint32_t n = 1; std::getline(in, line); ++n) {
    if (line.find(text) != std::string::npos) {
      return n;
    }
  }
  ADD_FAILURE() << relative << " has no line with " << text;
  return 0;
}

TEST(ImageCode, EveryInstructionOfTextIsMappedAndEveryJumpHasItsLine) {
  const cov::ImageCode &code = Code();
  ASSERT_GT(code.instructions.size(), 1000u);
  EXPECT_EQ(code.instructions.front().rva, code.textStart);
  size_t conditional = 0;
  for (size_t i = 0; i < code.instructions.size(); ++i) {
    const cov::Instruction &insn = code.instructions[i];
    ASSERT_LT(insn.rva, code.textEnd);
    if (i + 1 < code.instructions.size()) {
      // Functions follow one another; bytes between them would be padding.
      EXPECT_LE(insn.rva + insn.size, code.instructions[i + 1].rva);
    }
    if (insn.flow == cov::Flow::Conditional) {
      ++conditional;
      EXPECT_GE(insn.file, 0) << insn.rva;
      EXPECT_NE(insn.line, 0u) << insn.rva;
      EXPECT_NE(code.at(insn.target), nullptr) << "a jump into an instruction at " << insn.rva;
    }
  }
  EXPECT_GT(conditional, 100u);
  for (const std::string &file : code.files) {
    EXPECT_TRUE(cov::IsModuleSource(file, SIP_SOURCE_DIR)) << file;
  }
}

TEST(ImageCode, RefusesTheCompanionOfAnotherBuild) {
  for (const auto &[image, map, companion] :
       {std::tuple<std::string, std::string, std::string>{SIP_OTHER_IMAGE, SIP_OTHER_MAP,
                                                          SIP_IMAGE_DEBUG},
        {emu::DefaultImagePath(), emu::DefaultMapPath(), SIP_OTHER_DEBUG}}) {
    try {
      cov::ImageCode::Load(image, map, companion, SIP_SOURCE_DIR);
      ADD_FAILURE() << companion << " taken for " << image;
    } catch (const cov::CoverageError &e) {
      EXPECT_NE(std::string(e.what()).find(companion + " is not the debug companion of " + image),
                std::string::npos)
          << e.what();
    }
  }
  // The other build with its own companion maps.
  EXPECT_GT(cov::ImageCode::Load(SIP_OTHER_IMAGE, SIP_OTHER_MAP, SIP_OTHER_DEBUG, SIP_SOURCE_DIR)
                .instructions.size(),
            1000u);
}

// SetPackagePowerLimit returns below ordinal 16: on early-revision the edge
// to the return is taken and the one into ReadMsr is not; on the default
// board (ordinal 16) the other way round.
TEST(ImageCoverage, EachEdgeOfADecisionIsTakenAsTheBoardDecides) {
  const std::string file = Source("silicon/PackagePowerLimit.cpp");
  const uint32_t line =
      LineOf("silicon/PackagePowerLimit.cpp", "if (RevisionOrdinal() < MergedOrdinal)");
  for (const auto &[board, returns] :
       {std::pair<std::string, uint64_t>{"default", 0}, {"early-revision", 1}}) {
    const cov::Tracefile t = Covered({board});
    size_t edges = 0;
    for (const cov::BranchRecord &b : t.files.at(file).branches) {
      if (b.line != line) {
        continue;
      }
      ++edges;
      EXPECT_TRUE(b.reached);
      EXPECT_EQ(b.function, "sip::SetPackagePowerLimit");
      if (b.toFile == file) {
        EXPECT_EQ(b.taken, returns) << board << ": the edge to line " << b.toLine;
      } else {
        EXPECT_EQ(b.toFile, Source("platform/ia32/HwAccessIa32.cpp")) << "into ReadMsr";
        EXPECT_EQ(b.taken, 1 - returns) << board;
      }
    }
    EXPECT_EQ(edges, 2u) << board;
  }
}

// Profile 8 enables the seven serial-IO controllers, one call each; under
// profile 1 the function is there and never entered.
TEST(ImageCoverage, LinesAndFunctionsCountWhatRan) {
  const std::string file = Source("silicon/SerialIo.cpp");
  const uint32_t call = LineOf("silicon/SerialIo.cpp", "EnableSerialIoController(row);");
  const auto entries = [&](const cov::Tracefile &t) {
    for (const cov::FunctionRecord &f : t.files.at(file).functions) {
      if (f.name == "sip::EnableSerialIoController") {
        return static_cast<int64_t>(f.count);
      }
    }
    return int64_t{-1};
  };
  const cov::Tracefile profile8 = Covered({"default"});
  EXPECT_EQ(profile8.files.at(file).lines.at(call), 7u);
  EXPECT_EQ(entries(profile8), 7);
  const cov::Tracefile profile1 = Covered({"profile-1"});
  EXPECT_EQ(profile1.files.at(file).lines.at(call), 0u);
  EXPECT_EQ(entries(profile1), 0);
  // Boards add up.
  const cov::Tracefile both = Covered({"default", "profile-1", "default"});
  EXPECT_EQ(both.files.at(file).lines.at(call), 14u);
  EXPECT_EQ(entries(both), 14);
}

TEST(ImageCoverage, ARecordOfAnotherImageIsRefused) {
  const cov::ImageCode &code = Code();
  const cov::Instruction *wide = nullptr;
  for (const cov::Instruction &insn : code.instructions) {
    if (insn.size > 1) {
      wide = &insn;
      break;
    }
  }
  ASSERT_NE(wide, nullptr);
  emu::CodeCoverage inside;
  inside.blocks.push_back({wide->rva + 1, 1, 1, false, 0, 0, 0});
  EXPECT_THROW(cov::Runs(code, inside), cov::CoverageError);
  // A block the engine saw end in a jump to somewhere else.
  for (const cov::Instruction &insn : code.instructions) {
    if (insn.flow == cov::Flow::Conditional) {
      emu::CodeCoverage other;
      other.blocks.push_back({insn.rva, insn.size, 1, true, insn.target + 1, 1, 0});
      EXPECT_THROW(cov::Runs(code, other), cov::CoverageError);
      break;
    }
  }
}

}  // namespace
