// LCOV tracefiles: what is written is what is read back, totals are counted
// from the records, merging adds, and a malformed file names its line.
#include <gtest/gtest.h>

#include <string>

#include "coverage/Tracefile.h"

namespace {

// File A has 3 lines with 2 hit, 2 functions with 1 hit and 3 branches with 1 taken; file B adds
// one line that is hit. The totals expected in the tests follow from these numbers.
cov::Tracefile Sample() {
  cov::Tracefile t;
  t.test = "image";
  cov::FileRecord &f = t.files["/src/silicon/A.cpp"];
  f.lines = {{10, 3}, {11, 0}, {12, 3}};
  f.functions = {{"sip::A", 9, 3}, {"sip::(anonymous namespace)::B", 20, 0}};
  cov::BranchRecord taken;
  taken.line = 10;
  taken.reached = true;
  taken.taken = 2;
  cov::BranchRecord other = taken;
  other.branch = 1;
  other.taken = 0;
  cov::BranchRecord never;
  never.line = 12;
  never.block = 0;
  never.reached = false;
  f.branches = {taken, other, never};
  t.files["/src/module/B.cpp"].lines = {{5, 1}};
  return t;
}

TEST(Tracefile, WrittenAsLcovAndReadBack) {
  const std::string text = cov::WriteLcov(Sample());
  EXPECT_NE(text.find("SF:/src/silicon/A.cpp\n"), std::string::npos);
  // The match runs from the last FN into the first FNDA, so it proves that all function lines come
  // before their counts.
  EXPECT_NE(text.find("FN:20,sip::(anonymous namespace)::B\nFNDA:3,sip::A\n"), std::string::npos)
      << text;
  // A reached branch that was not taken is written as 0, an unreached one as a dash.
  EXPECT_NE(text.find("BRDA:10,0,0,2\nBRDA:10,0,1,0\nBRDA:12,0,0,-\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FNF:2\nFNH:1\n"), std::string::npos);
  EXPECT_NE(text.find("BRF:3\nBRH:1\n"), std::string::npos);
  EXPECT_NE(text.find("LF:3\nLH:2\nend_of_record\n"), std::string::npos);

  const cov::Tracefile back = cov::ReadLcov(text, "t.info");
  EXPECT_EQ(back.test, "image");
  ASSERT_EQ(back.files.size(), 2u);
  const cov::FileRecord &a = back.files.at("/src/silicon/A.cpp");
  EXPECT_EQ(a.lines, Sample().files.at("/src/silicon/A.cpp").lines);
  ASSERT_EQ(a.branches.size(), 3u);
  // The dash has to come back as not reached; read as a plain 0 it would lose that difference.
  EXPECT_FALSE(a.branches[2].reached);
  EXPECT_EQ(a.branches[0].taken, 2u);
  // Writing the result again compares the fields that have no check of their own.
  EXPECT_EQ(cov::WriteLcov(back), text);

  // The counts cover both files: 3 + 1 lines, of which 2 + 1 are hit.
  const cov::Totals t = cov::Count(back);
  EXPECT_EQ(t.lines, 4u);
  EXPECT_EQ(t.linesHit, 3u);
  EXPECT_EQ(t.branches, 3u);
  EXPECT_EQ(t.branchesHit, 1u);
  EXPECT_EQ(t.functions, 2u);
  EXPECT_EQ(t.functionsHit, 1u);
}

TEST(Tracefile, MergeAddsCountsAndReachedDecisions) {
  cov::Tracefile a = Sample();
  cov::Tracefile b = Sample();
  cov::FileRecord &f = b.files["/src/silicon/A.cpp"];
  f.lines[11] = 5;
  f.branches[1].taken = 4;
  // Reached on one side only, which is enough for the merged branch to count as reached.
  f.branches[2].reached = true;
  f.branches[2].taken = 1;
  // Known to one side only, so the merge has to append it rather than drop it.
  f.functions.push_back({"sip::C", 30, 1});
  a.merge(b);
  const cov::FileRecord &m = a.files.at("/src/silicon/A.cpp");
  EXPECT_EQ(m.lines.at(10), 6u);
  EXPECT_EQ(m.lines.at(11), 5u);
  EXPECT_EQ(m.branches[0].taken, 4u);
  EXPECT_EQ(m.branches[1].taken, 4u);
  EXPECT_TRUE(m.branches[2].reached);
  EXPECT_EQ(m.functions.size(), 3u);
  EXPECT_EQ(m.functions[0].count, 6u);
  EXPECT_EQ(a.files.at("/src/module/B.cpp").lines.at(5), 2u);
}

// Instances of one template merge; two functions of one name in a file are
// told apart by their line.
TEST(Tracefile, NormalizeMergesInstancesAndTellsOverloadsApart) {
  cov::FileRecord f;
  f.functions = {
      {"sip::Rows", 30, 2}, {"sip::Rows", 30, 3}, {"sip::Put", 40, 1}, {"sip::Put", 50, 0}};
  cov::Normalize(f);
  ASSERT_EQ(f.functions.size(), 3u);
  EXPECT_EQ(f.functions[0].name, "sip::Rows");
  EXPECT_EQ(f.functions[0].count, 5u);
  EXPECT_EQ(f.functions[1].name, "sip::Put:40");
  EXPECT_EQ(f.functions[2].name, "sip::Put:50");
}

TEST(Tracefile, MalformedRecordsNameTheirLine) {
  struct Case {
    const char *text;
    const char *says;
  };
  // The unclosed record is noticed only at the end of the text, so its message carries the file
  // name without a line. The other cases name the line being read.
  const Case cases[] = {
      {"DA:1,1\n", "t.info:1: DA outside a record"},
      {"SF:/a\nDA:x,1\nend_of_record\n", "t.info:2: \"x\" is not a count"},
      {"SF:/a\nFNDA:1,f\nend_of_record\n", "t.info:2: FNDA of f without its FN"},
      {"SF:/a\nBRDA:1,0,0\nend_of_record\n", "t.info:2: BRDA needs"},
      {"SF:/a\nXY:1\nend_of_record\n", "t.info:2: unknown record XY"},
      {"SF:/a\nDA:1,1\n", "t.info: the last record has no end_of_record"},
      {"end_of_record\n", "t.info:1: end_of_record outside a record"},
  };
  for (const Case &c : cases) {
    try {
      cov::ReadLcov(c.text, "t.info");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const cov::CoverageError &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
