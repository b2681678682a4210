// The kept list of unreached branches: its entries read back as written,
// mistakes name their line, and the check tells every way the list and the
// branches can disagree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coverage/KeptList.h"

namespace {

// The fixed file, function and context mean that two entries made here have different keys only
// through at, to and occurrence. The reason is not part of the key, so entries that differ only in
// why still name the same branch.
cov::KeptEntry Entry(const std::string &at, const std::string &to, const std::string &why,
                     uint32_t occurrence = 1) {
  cov::KeptEntry e;
  e.key.file = "silicon/A.cpp";
  e.key.function = "sip::(anonymous namespace)::Wait";
  e.key.context = "sip::Step";
  e.key.at = at;
  e.key.to = to;
  e.key.occurrence = occurrence;
  e.why = why;
  return e;
}

TEST(KeptList, EntriesReadBackAsWritten) {
  cov::KeptEntry a = Entry("if (x || y) {", "return;", "unreachable by design: x is constant");
  // Only this entry sets a column, so the text has to carry the field for one entry while the
  // other keeps the default.
  a.key.column = 9;
  // An empty reason and a second occurrence are the two values whose written form is checked
  // below.
  const cov::KeptEntry b = Entry("while (n != 0) {", "(the function returns)", "", 2);
  const std::string text =
      "# a comment\n\n" + cov::KeptEntryText(a) + "\n" + cov::KeptEntryText(b) + "\n";
  EXPECT_NE(text.find("inlined into: sip::Step\n"), std::string::npos);
  EXPECT_NE(text.find("column: 9\n"), std::string::npos);
  // The match spans two lines, so it also fixes the order: the reason follows the occurrence, and
  // an empty one is written as a question mark.
  EXPECT_NE(text.find("occurrence: 2\nwhy: ?\n"), std::string::npos) << text;
  const std::vector<cov::KeptEntry> read = cov::ParseKeptList(text, "list");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].key, a.key);
  EXPECT_EQ(read[0].why, a.why);
  EXPECT_EQ(read[0].line, 3u);
  EXPECT_EQ(read[1].key, b.key);
  // The question mark is not turned back into an empty string, so this one field reads back
  // differently from what b held.
  EXPECT_EQ(read[1].why, "?");

  // Lines that begin with spaces or a tab continue the reason, and each break with its indent
  // becomes one space. The entry also shows that context, column and occurrence may be left out.
  const std::vector<cov::KeptEntry> wrapped = cov::ParseKeptList(
      "file: f\nfunction: g\nat: if (a) {\nto: }\nwhy: one\n  two\n\tthree\n", "list");
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].why, "one two three");
}

TEST(KeptList, MistakesNameTheirLine) {
  struct Case {
    const char *text;
    const char *says;
  };
  const Case cases[] = {
      {"file: f\nfunction: g\nat: a\n\n", "list:1: an entry needs file, function, at and to"},
      {"file: f\nfunctoin: g\n", "list:2: unknown field \"functoin\""},
      {"file: f\n  more\n", "list:2: only why: goes on over more lines"},
      {"file: f\nfunction: g\nat: a\nto: b\noccurrence: 0\n", "list:5: occurrence is a number"},
      {"file: f\nfunction: g\nat: a\ncolumn: x\nto: b\n", "list:4: column is a number"},
  };
  for (const Case &c : cases) {
    try {
      cov::ParseKeptList(c.text, "list");
      // Reached only when the parser returns instead of throwing. An exception of another type is
      // not caught here and fails the test too.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const cov::CoverageError &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

cov::KeyedBranch Branch(const cov::KeptEntry &e, bool taken) {
  cov::KeyedBranch b;
  b.key = e.key;
  b.file = e.key.file;
  b.line = 7;
  b.taken = taken;
  b.detail.file = e.key.file;
  b.detail.line = 7;
  b.detail.text = e.key.at;
  b.detail.decisionReached = true;
  b.detail.edge = "jump";
  return b;
}

TEST(KeptList, CheckTellsEveryDisagreement) {
  const cov::KeptEntry listedUnreached = Entry("if (a) {", "return;", "by design");
  const cov::KeptEntry listedReached = Entry("if (b) {", "return;", "needs a board");
  const cov::KeptEntry listedGone = Entry("if (gone) {", "return;", "by design");
  const cov::KeptEntry noReason = Entry("if (c) {", "return;", "?");
  const cov::KeptEntry unlisted = Entry("if (d) {", "return;", "");
  // The entry for "gone" has no branch here on purpose. The last branch is reached and never
  // listed, so it must turn up in no group.
  const std::vector<cov::KeyedBranch> branches = {
      Branch(listedUnreached, false), Branch(listedReached, true), Branch(noReason, false),
      Branch(unlisted, false), Branch(Entry("if (e) {", "x;", ""), true)};

  const cov::KeptCheck good = cov::CheckKeptList(branches, {listedUnreached});
  EXPECT_FALSE(good.ok());  // d and c are unreached and not listed
  EXPECT_EQ(good.unlisted.size(), 2u);

  // The first entry is passed twice to fill the repeated group. Each of the other groups gets
  // exactly one member, so an entry sorted into a wrong group changes a count.
  const cov::KeptCheck all = cov::CheckKeptList(
      branches, {listedUnreached, listedReached, listedGone, noReason, listedUnreached});
  ASSERT_EQ(all.unlisted.size(), 1u);
  EXPECT_EQ(all.unlisted[0].key, unlisted.key);
  ASSERT_EQ(all.reached.size(), 1u);
  EXPECT_EQ(all.reached[0].key, listedReached.key);
  ASSERT_EQ(all.unknown.size(), 1u);
  EXPECT_EQ(all.unknown[0].key, listedGone.key);
  ASSERT_EQ(all.withoutReason.size(), 1u);
  EXPECT_EQ(all.withoutReason[0].key, noReason.key);
  EXPECT_EQ(all.repeated.size(), 1u);

  const std::string text = cov::KeptCheckText(all, "unreached.txt");
  EXPECT_NE(text.find("1 unreached branch not on unreached.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("at: if (d) {\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1 entry of unreached.txt that the boards reach (remove it)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1 entry of unreached.txt that names no branch of the image"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("without a reason"), std::string::npos);
  EXPECT_NE(text.find("listed twice"), std::string::npos);

  // The two reasons are "?" and the empty string, and both count as no reason.
  EXPECT_TRUE(
      cov::CheckKeptList(branches, {listedUnreached, noReason, unlisted}).withoutReason.size() ==
      2u);
  // With reasons given, the three unreached branches a, c and d are all listed, while b and e are
  // reached and need no entry, so nothing is left to report.
  cov::KeptEntry reasoned = noReason;
  reasoned.why = "by design";
  cov::KeptEntry unlistedReasoned = unlisted;
  unlistedReasoned.why = "by design";
  EXPECT_TRUE(cov::CheckKeptList(branches, {listedUnreached, reasoned, unlistedReasoned}).ok());
}

}  // namespace
