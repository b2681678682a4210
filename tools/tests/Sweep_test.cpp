// Sweeps: settings as typed, what the sweep keeps, the decision table and
// its forms, the board files of the combinations, the progress line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/boardfile/BoardDocument.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/views/Sweep.h"

namespace {

// Asks the parameter for each value's text by index, so the tests can compare a whole setting as
// one list.
std::vector<std::string> Texts(const sweep::SweepParameter &p) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < p.size(); ++i) {
    texts.push_back(p.text(i));
  }
  return texts;
}

// Parses each setting and runs the sweep on the given board text, with a SweepError from either
// step reaching the caller. That lets one try block cover a malformed setting as well as a value
// the board refuses.
sweep::SweepResult Sweep(const std::vector<std::string> &settings,
                         const std::string &board = boardfile::DefaultBoardText(),
                         const sweep::SweepOptions &options = {}) {
  // The order of the settings is kept, and combination numbers follow from it: the last setting
  // varies fastest. With strap=0..7 and then four revisions, combination 9 is strap 2 with the
  // second revision, as 9 / 4 = 2 and 9 % 4 = 1. Tests that divide n or compare it with a bound
  // depend on this.
  std::vector<sweep::SweepParameter> parameters;
  for (const std::string &s : settings) {
    parameters.push_back(sweep::ParseSetting(s));
  }
  return sweep::RunSweep(board, "board.toml", parameters, options);
}

std::string Text(const views::SweepTable &t, bool transpose = false) {
  std::ostringstream out;
  views::WriteSweepText(out, t, transpose);
  return out.str();
}

bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

// Turns an output's internal key, such as "sb 04:00000142", into an index that fits both the
// table's headers and the cells of each row, since these run parallel to columns. The name must be
// one the table has.
size_t Column(const views::SweepTable &t, const std::string &output) {
  const auto it = std::find(t.columns.begin(), t.columns.end(), output);
  EXPECT_NE(it, t.columns.end()) << output;
  return static_cast<size_t>(it - t.columns.begin());
}

TEST(SweepSettings, ValuesKeepTheTextTheyWereTypedWith) {
  struct Case {
    const char *setting;
    const char *name;
    std::vector<std::string> texts;
  };
  // Ranges are stepped numerically but written in the style of their ends: 0x09..0x0b gives 0x0a,
  // 0x9..0xB gives 0xA, and 08..10 keeps two digits in 09. A comma separates values only outside
  // brackets and quotes. The space after a separating comma goes, while the one inside [0x00,
  // 0x1A] stays.
  const Case cases[] = {
      {"revision_id=0x00..0x03", "revision_id", {"0x00", "0x01", "0x02", "0x03"}},
      {"revision_id=0x09..0x0b", "revision_id", {"0x09", "0x0a", "0x0b"}},
      {"revision_id=0x9..0xB", "revision_id", {"0x9", "0xA", "0xB"}},
      {"config.PmcCommandSelect=0,1,5..6", "config.PmcCommandSelect", {"0", "1", "5", "6"}},
      {"punit.ack_after_polls=-1..1", "punit.ack_after_polls", {"-1", "0", "1"}},
      {"timer.step=08..10", "timer.step", {"08", "09", "10"}},
      {"cpu.interrupts=true, false", "cpu.interrupts", {"true", "false"}},
      {"variable.bytes=[0x00,0x19],[0x00, 0x1A]",
       "variable.bytes",
       {"[0x00,0x19]", "[0x00, 0x1A]"}},
      {"name=\"a,b\",'c'", "name", {"\"a,b\"", "'c'"}},
  };
  for (const Case &c : cases) {
    const sweep::SweepParameter p = sweep::ParseSetting(c.setting);
    EXPECT_EQ(p.name, c.name) << c.setting;
    EXPECT_EQ(Texts(p), c.texts) << c.setting;
  }
}

TEST(SweepSettings, BadSettingsSayWhatIsWrong) {
  struct Case {
    const char *setting;
    const char *says;
  };
  // Each message is matched by a fragment, so the rest of the wording is free to change. The range
  // 0..0x100000 includes both ends and so has 1048577 values, one more than 1048576.
  const Case cases[] = {
      {"strap", "expected name=values"},
      {"strap=", "expected name=values"},
      {"=1", "expected name=values"},
      {"strap=7..0", "range 7..0 is empty"},
      {"strap=0..x", "takes two integers"},
      {"revision_id=0..0x100000", "longer than"},
      {"variable.bytes=[1,2", "does not close"},
      {"strap=1,,2", "an empty value"},
  };
  for (const Case &c : cases) {
    try {
      sweep::ParseSetting(c.setting);
      // Reached only if parsing did not throw. An exception of another type is not caught here and
      // fails the test through GoogleTest.
      ADD_FAILURE() << c.setting << " was accepted";
    } catch (const sweep::SweepError &e) {
      EXPECT_TRUE(Has(e.what(), c.says)) << c.setting << ": " << e.what();
    }
  }
}

// Values the board refuses are errors before anything runs.
TEST(SweepSettings, TheBoardRefusesBadValuesBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> settings;
    const char *says;
  };
  // Two limits are at work: 0..0xFF times 0..0xFFFF is 256 * 65536 = 16777216 combinations, too
  // many although each range alone is short enough to parse. A setting given twice is refused even
  // when its values do not overlap, as with strap=0..3 and strap=4..7. The colon after 0x100 pins
  // the complete value, so a message about a later one such as 0x101 does not match.
  const Case cases[] = {
      {{"config.PmcComandSelect=1"}, "config.PmcComandSelect: unknown key"},
      {{"strap=8"}, "the clock-strap selector is 0..7"},
      {{"revision_id=0x100"}, "--set revision_id=0x100"},
      {{"strap=0..7", "revision_id=0x00..0x3FF"}, "--set revision_id=0x100:"},  // the first
      {{"cpu.interrupts=maybe"}, "not a value"},
      // What the TOML parser would take for what it is not, as in a board file.
      {{"pmc.command=[}"},
       "--set pmc.command=[}: not a value ('}' where an array needs a value or "
       "']')"},
      {{"pmc.command=1979-05-27 0"}, "not a value ('1979-05-27 0' is no value"},
      {{"cpu.interrupts=1"}, "cpu.interrupts"},
      {{"interrupts=true"}, "name a board key as section.key"},
      {{"root_port.device_id=0x1234"}, "root_port is not one table in the board file"},
      {{"name.x=1"}, "name is not one table in the board file"},
      {{"strap=0..3", "strap=4..7"}, "is given twice"},
      {{"revision_id=0..0xFF", "timer.start=0..0xFFFF"}, "more than 1048576 combinations"},
  };
  for (const Case &c : cases) {
    try {
      Sweep(c.settings);
      ADD_FAILURE() << c.settings[0] << " was accepted";
    } catch (const sweep::SweepError &e) {
      EXPECT_TRUE(Has(e.what(), c.says)) << c.settings[0] << ": " << e.what();
    }
  }
}

// The package power limit over every revision ID, narrowed to the MSR: one
// row per band of revisions, the revisions merged into ranges as typed. The
// revisions that set no limit leave the board's value unwritten.
TEST(SweepTable, RevisionIdsMergeIntoTheMsr610Bands) {
  sim::Board board = boardfile::EmbeddedDefaultBoard();
  // The board starts with a recognisable value in the MSR. Its low digits 0x123 appear again at
  // the end of the last band's expected value, 0x001481D500388123, but not in the middle band's,
  // which ends in 0x1D4.
  board.msr610 = 0xFFFFFFFFFFFFF123;
  const sweep::SweepResult r = Sweep({"revision_id=0x00..0xFF"}, boardfile::WriteBoard(board));
  views::ColumnChoice choice;
  choice.registers.push_back(views::ParseRegisterFilter("msr:0x610"));
  const views::SweepTable t = views::DecisionTable(r, choice);
  ASSERT_EQ(t.columns, std::vector<std::string>{"msr 00000610"});
  ASSERT_EQ(t.rows.size(), 3u) << Text(t);
  // Rows are expected in the order in which their first combination occurs: revision 0x00, then
  // 0x10, then 0x20. Each pair holds the merged revisions and the cell they share.
  const std::pair<const char *, const char *> rows[] = {
      {"0x00..0x0F,0x80..0x8F", "not written"},
      {"0x10..0x1F,0x90..0x9F", "0x00148271000281D4"},
      {"0x20..0x7F,0xA0..0xFF", "0x001481D500388123"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.rows[i].values[0], rows[i].first);
    EXPECT_EQ(t.rows[i].cells[0], rows[i].second);
    // The last band covers 0x20..0x7F and 0xA0..0xFF, 96 + 96 = 192 revisions. The other two cover
    // 16 + 16 = 32 each, which makes 256 in all.
    EXPECT_EQ(t.rows[i].combinations, i == 2 ? 192u : 32u);
  }
  EXPECT_EQ(t.headers[0], "msr:0x610 package power limit");
  // Every combination maps to the outcome the table shows for it.
  for (size_t n = 0; n < r.combinations(); ++n) {
    // The single range starts at 0, so the combination number is the revision ID. The mask 0x70
    // drops bit 7, which puts 0x15 and 0x95 in the same band: both give 0x10 and count as fixed.
    const bool low = (n & 0x70) == 0, fixed = (n & 0x70) == 0x10;
    EXPECT_EQ(views::SweepCellText(r, r.outcomeOf(n), "msr 00000610"), rows[low     ? 0
                                                                            : fixed ? 1
                                                                                    : 2]
                                                                           .second)
        << "revision " << n;
  }
}

// The swept inputs themselves are no columns: the strap register and the
// revision ID register read back what the settings put there.
TEST(SweepTable, NamesItsRegistersAndLeavesOutTheSweptInputs) {
  const sweep::SweepResult r = Sweep({"strap=0..7", "revision_id=0x1E..0x21"});
  const views::SweepTable t = views::DecisionTable(r);
  for (const char *input : {"sb 14:00000008", "pci 00:1F.0+008"}) {
    EXPECT_EQ(std::find(t.columns.begin(), t.columns.end(), input), t.columns.end()) << input;
  }
  for (const std::string &c : t.columns) {
    // Searching backwards from position 0 can match only at the start, so this tests that the key
    // does not begin with the prefix.
    EXPECT_NE(c.rfind("pci 00:00.0+0D", 0), 0u) << "a host-bridge message register: " << c;
  }
  const size_t c = Column(t, "sb 04:00000142");
  EXPECT_EQ(t.headers[c], "sb:0x04:0x142 clock-strap value");
  // One entry per strap value. The revisions are the faster setting with four values, so n / 4 is
  // the strap: combination 13 is strap 3 and expects 0x000066BC whatever its revision.
  const char *expected[] = {"0x00003DA4",  "0x00003DA4", "not written", "0x000066BC",
                            "not written", "0x00007B48", "not written", "not written"};
  for (size_t n = 0; n < r.combinations(); ++n) {
    EXPECT_EQ(views::SweepCellText(r, r.outcomeOf(n), "sb 04:00000142"), expected[n / 4])
        << "combination " << n;
  }
  const std::string text = Text(t);
  EXPECT_TRUE(Has(text, t.headers[c])) << text;
  // The printed table shows the readable header only, and the internal key must not leak into it.
  EXPECT_FALSE(Has(text, "sb 04:")) << text;
}

// Rows that differ only in a swept value merge; narrowing merges further.
TEST(SweepTable, RowsMergeAlongEachSetting) {
  const sweep::SweepResult r = Sweep({"strap=0..7", "config.PmcCommandSelect=0..3"});
  views::ColumnChoice strapOnly;
  // A column can be chosen by a piece of its header; "0x142" finds the clock-strap value here.
  strapOnly.columns = {"0x142"};
  const views::SweepTable t = views::DecisionTable(r, strapOnly);
  ASSERT_EQ(t.rows.size(), 4u) << Text(t);
  // Straps 2, 4, 6 and 7 share one row although they are not neighbours, because rows merge by
  // equal cells. Only runs of neighbouring values are written as ranges, hence "2,4,6..7". The PMC
  // setting does not affect this column, so its whole range 0..3 stands in each row.
  const std::vector<std::vector<std::string>> values = {
      {"0..1", "0..3"}, {"2,4,6..7", "0..3"}, {"3", "0..3"}, {"5", "0..3"}};
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(t.rows[i].values, values[i]) << Text(t);
  }
  views::ColumnChoice pmcOnly;
  pmcOnly.columns = {"PMC command"};
  const views::SweepTable pmc = views::DecisionTable(r, pmcOnly);
  ASSERT_EQ(pmc.rows.size(), 2u) << Text(pmc);
  // Commands 0 and 2 give the same cell, as do 1 and 3, and the strap no longer splits the rows
  // once its columns are left out.
  EXPECT_EQ(pmc.rows[0].values, (std::vector<std::string>{"0..7", "0,2"}));
  EXPECT_EQ(pmc.rows[1].values, (std::vector<std::string>{"0..7", "1,3"}));
  size_t total = 0;
  // The loop's reference to rows keeps the temporary table alive until the loop ends. Adding up
  // the rows shows that merging neither loses a combination nor counts one twice: 8 * 4 = 32.
  for (const views::SweepTable::Row &row : views::DecisionTable(r).rows) {
    total += row.combinations;
  }
  EXPECT_EQ(total, 32u);
}

// A register a boot never wrote is no register written 0: at revision 0x00
// the module skips the revision settings, at 0x10 it writes 0 to
// sb:0x04:0x04. The two never share a cell or a row, in any form.
TEST(SweepTable, NeverWrittenIsNotWrittenZero) {
  const sweep::SweepResult r = Sweep({"revision_id=0x00,0x10"});
  views::ColumnChoice choice;
  choice.registers.push_back(views::ParseRegisterFilter("sb:0x04:0x04"));
  const views::SweepTable t = views::DecisionTable(r, choice);
  ASSERT_EQ(t.columns, std::vector<std::string>{"sb 04:00000004"});
  ASSERT_EQ(t.rows.size(), 2u) << Text(t);
  EXPECT_EQ(t.rows[0].values[0], "0x00");
  EXPECT_EQ(t.rows[0].cells[0], "not written");
  EXPECT_EQ(t.rows[1].cells[0], "0x00000000");
  EXPECT_EQ(r.outcomes(), 2u);
  EXPECT_TRUE(Has(Text(t), "not written")) << Text(t);
  std::ostringstream csv;
  views::WriteSweepCsv(csv, r, t);
  // The CSV has one line per combination, with the setting as typed and the readable header, and
  // spells out "not written" just as the text table does.
  EXPECT_EQ(csv.str(),
            "revision_id,sb:0x04:0x04 revision setting\n0x00,not written\n0x10,0x00000000\n");
  // Unnarrowed, the register differs between the two and is a column.
  const views::SweepTable all = views::DecisionTable(r);
  EXPECT_EQ(all.rows[0].cells[Column(all, "sb 04:00000004")], "not written") << Text(all);
}

TEST(SweepTable, BooleanAndArrayKeysSweep) {
  const sweep::SweepResult hobs = Sweep({"faults.fail_create_hob=[],[1],[2]"});
  const views::SweepTable t = views::DecisionTable(hobs);
  ASSERT_EQ(t.rows.size(), 3u) << Text(t);
  EXPECT_EQ(t.rows[0].values[0], "[]");
  EXPECT_EQ(t.rows[1].values[0], "[1]");
  EXPECT_NE(t.rows[0].cells[Column(t, "HOBs")], t.rows[1].cells[Column(t, "HOBs")]);
  const sweep::SweepResult flag = Sweep({"cpu.interrupts=true,false", "strap=3,5"});
  const views::SweepTable f = views::DecisionTable(flag);
  ASSERT_EQ(f.rows.size(), 2u) << Text(f);
  // The interrupt flag makes no difference to the outputs, so both of its values merge, listed in
  // the order they were typed. Only the strap separates the two rows.
  EXPECT_EQ(f.rows[0].values, (std::vector<std::string>{"true,false", "3"}));
}

TEST(SweepTable, ColumnsAndRegistersNarrowIt) {
  const sweep::SweepResult r = Sweep({"strap=0..7"});
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::string> registers;
    std::vector<std::string> shown;
  };
  // The shown columns follow the table's own order and not that of the filters: the MSR comes
  // first although its filter is given second.
  const Case cases[] = {
      {{"outcome"}, {}, {"outcome"}},  // the same everywhere, but asked for by name
      {{"0x142"}, {}, {"sb 04:00000142"}},
      {{}, {"sb:0x04:0x142", "msr:0x610"}, {"msr 00000610", "sb 04:00000142"}},
      {{}, {"sb:0x14:0x08"}, {"sb 14:00000008"}},  // an input, asked for by address
  };
  for (const Case &c : cases) {
    views::ColumnChoice choice;
    choice.columns = c.columns;
    for (const std::string &filter : c.registers) {
      choice.registers.push_back(views::ParseRegisterFilter(filter));
    }
    EXPECT_EQ(views::DecisionTable(r, choice).columns, c.shown);
  }
  // A name that matches no column is an error, where an empty table might pass for a sweep in
  // which nothing varies.
  views::ColumnChoice bogus;
  bogus.columns = {"bogus"};
  EXPECT_THROW(views::DecisionTable(r, bogus), sweep::SweepError);
  views::ColumnChoice absent;
  // The filter itself is well formed and parses outside the expected throw. It is the table that
  // refuses it, since the sweep has no such register to show.
  absent.registers.push_back(views::ParseRegisterFilter("pci:0:5.0"));
  EXPECT_THROW(views::DecisionTable(r, absent), sweep::SweepError);
}

TEST(SweepTable, TransposedAndCsvForms) {
  const sweep::SweepResult r = Sweep({"strap=0..7"});
  const views::SweepTable t = views::DecisionTable(r);
  std::istringstream lines(Text(t, true));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("strap ", 0), 0u) << line;
  // Transposed, each merged row of the table becomes a column, so the strap groups run across the
  // first line.
  EXPECT_TRUE(Has(line, " | 0..1        2,4,6..7     3           5")) << line;
  // Starts at 1 because the line with the setting has already been read.
  size_t count = 1;
  while (std::getline(lines, line)) {
    ++count;
  }
  EXPECT_EQ(count, 1 + t.columns.size() + 1);  // the setting, the outputs, the summary

  std::ostringstream csv;
  views::WriteSweepCsv(csv, r, t);
  std::istringstream rows(csv.str());
  std::getline(rows, line);
  EXPECT_EQ(line.rfind("strap,", 0), 0u) << line;
  // Unlike the text table, the CSV is not merged: eight straps give eight lines in combination
  // order, each with the cells of its own outcome. The strap's typed text equals its number here,
  // so n can stand for it.
  for (size_t n = 0; n < 8; ++n) {
    ASSERT_TRUE(std::getline(rows, line));
    std::string expected = std::to_string(n);
    for (const std::string &c : t.columns) {
      expected += "," + views::SweepCellText(r, r.outcomeOf(n), c);
    }
    EXPECT_EQ(line, expected);
  }
  // Nothing may follow the last combination, not even a summary line.
  EXPECT_FALSE(std::getline(rows, line)) << line;
}

// The sweep keeps distinct outcomes and a diagram that grows with their
// layout, not with the number of combinations: sixteen times the
// combinations over a setting the outcomes do not depend on store the same.
TEST(SweepMemory, StoredEntriesDoNotGrowWithTheCombinations) {
  sweep::SweepOptions options;
  options.threads = 0;
  const sweep::SweepResult small =
      Sweep({"strap=0..7", "timer.start=0..15"}, boardfile::DefaultBoardText(), options);
  const sweep::SweepResult large =
      Sweep({"strap=0..7", "timer.start=0..255"}, boardfile::DefaultBoardText(), options);
  // 8 * 16 = 128 combinations against 8 * 256 = 2048.
  EXPECT_EQ(large.combinations(), 16 * small.combinations());
  EXPECT_EQ(large.outcomes(), small.outcomes());
  EXPECT_EQ(large.stored(), small.stored());
  // A fixed bound is needed besides the equality, which would also hold if both sweeps stored too
  // much. One entry per combination would already be 128 for the small sweep.
  EXPECT_LE(large.stored(), 32u);
  // The outcomes divide the combinations among them, so their counts must add up to 2048.
  size_t counted = 0;
  for (size_t o = 0; o < large.outcomes(); ++o) {
    counted += large.count(o);
  }
  EXPECT_EQ(counted, large.combinations());
  EXPECT_EQ(views::DecisionTable(large).rows.size(), views::DecisionTable(small).rows.size());
}

// One thread and many give the same outcomes for every combination.
TEST(SweepMemory, ThreadsDoNotChangeTheResult) {
  sweep::SweepOptions one, many;
  one.threads = 1;
  // The settings make 8 * 4 * 5 = 160 combinations, which seven threads cannot share evenly.
  many.threads = 7;
  const std::vector<std::string> settings = {"strap=0..7", "config.PmcCommandSelect=0..3",
                                             "revision_id=0x0E..0x12"};
  const sweep::SweepResult a = Sweep(settings, boardfile::DefaultBoardText(), one);
  const sweep::SweepResult b = Sweep(settings, boardfile::DefaultBoardText(), many);
  ASSERT_EQ(a.combinations(), b.combinations());
  EXPECT_EQ(Text(views::DecisionTable(a)), Text(views::DecisionTable(b)));
  // Outcomes are compared by what their cells show and not by their index, so the two sweeps need
  // not number them alike.
  for (size_t n = 0; n < a.combinations(); ++n) {
    for (const std::string &c : a.varying()) {
      EXPECT_EQ(views::SweepCellText(a, a.outcomeOf(n), c),
                views::SweepCellText(b, b.outcomeOf(n), c))
          << n << " " << c;
    }
  }
}

// Gives each test a directory path of its own, built from the process ID and the test name, so
// that tests running at the same time do not meet. SetUp clears the path but does not create it:
// creating it is left to the sweep under test.
class SweepBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sweep-boards-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing a path that does not exist is no error, so this works on a first run as well as
    // after one that was cut short before TearDown.
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// --save-boards creates the directory and names each board after its combination.
TEST_F(SweepBoards, EachBoardIsNamedAfterItsCombination) {
  sweep::SweepOptions options;
  // Two levels below a directory that does not exist yet, so the sweep has to create the whole
  // path.
  options.saveBoardsDir = (dir_ / "new" / "boards").string();
  const sweep::SweepResult r =
      Sweep({"strap=3,5", "revision_id=0x1e..0x1f"}, boardfile::DefaultBoardText(), options);
  const std::pair<const char *, unsigned> boards[] = {{"strap-3_revision_id-0x1e.toml", 0x1e},
                                                      {"strap-3_revision_id-0x1f.toml", 0x1f},
                                                      {"strap-5_revision_id-0x1e.toml", 0x1e},
                                                      {"strap-5_revision_id-0x1f.toml", 0x1f}};
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(sweep::BoardFileName(r, n), boards[n].first);
    const sim::Board b = boardfile::LoadBoard(options.saveBoardsDir + "/" + boards[n].first);
    EXPECT_EQ(b.revisionId, boards[n].second);
    // The strap sits two bits up in the sideband register: strap 3 reads as 0xC and strap 5 as
    // 0x14. Combinations 0 and 1 have strap 3 because the revision varies faster.
    EXPECT_EQ(b.sideband.at(sim::SidebandKey(0x14, 0x08)).value, (n < 2 ? 3u : 5u) << 2);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(options.saveBoardsDir), {}), 4);
  // A directory that holds files already is refused, and keeps its files.
  EXPECT_THROW(Sweep({"strap=3,5"}, boardfile::DefaultBoardText(), options), sweep::SweepError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(options.saveBoardsDir), {}), 4);
  // The first sweep has created dir_ by now, which the stream needs since it cannot make
  // directories. The temporary stream closes at the end of the statement, leaving a plain file
  // where the next sweep is told to put its directory.
  std::ofstream(dir_ / "file") << "x";
  options.saveBoardsDir = (dir_ / "file").string();
  EXPECT_THROW(Sweep({"strap=3,5"}, boardfile::DefaultBoardText(), options), sweep::SweepError);
}

// The saved boards are the board files the combinations stand for: the
// board file with the combination's values set, every field as it reads.
TEST_F(SweepBoards, SavedBoardsAreTheBoardFileWithTheValuesSet) {
  // SIP_BOARDS_DIR has to be defined as a string literal, because it is joined to the file name by
  // literal concatenation.
  std::ifstream in(SIP_BOARDS_DIR "/smram-example.toml");
  const std::string example((std::istreambuf_iterator<char>(in)), {});
  for (const std::string &text : {std::string(boardfile::DefaultBoardText()), example}) {
    sweep::SweepOptions options;
    // The length of the text names the directory. The two texts must differ in length, or the
    // second sweep would find the first one's files and be refused.
    options.saveBoardsDir = (dir_ / std::to_string(text.size())).string();
    const sweep::SweepResult r =
        Sweep({"timer.step=16,8", "cpu.interrupts=false,true", "pmc.command=0x10"}, text, options);
    for (size_t n = 0; n < r.combinations(); ++n) {
      // These are positions in each setting's list and not the values themselves. For
      // timer.step=16,8 position 0 means 16, and for cpu.interrupts=false,true position 1 means
      // true.
      const std::vector<size_t> v = r.valuesOf(n);
      toml::table doc = boardfile::ParseDocument(text, "board.toml");
      for (const char *section : {"timer", "cpu", "pmc"}) {
        // A board file may leave a section out. The lookups below need the table to exist, since
        // as_table() gives null for a missing one.
        if (!doc.contains(section)) {
          doc.insert(section, toml::table{});
        }
      }
      doc["timer"].as_table()->insert_or_assign("step", v[0] == 0 ? 16 : 8);
      doc["cpu"].as_table()->insert_or_assign("interrupts", v[1] != 0);
      // This setting has a single value, so it is the same in each combination and v[2] is not
      // needed.
      doc["pmc"].as_table()->insert_or_assign("command", 0x10);
      std::ifstream saved(std::filesystem::path(options.saveBoardsDir) /
                          sweep::BoardFileName(r, n));
      const std::string written((std::istreambuf_iterator<char>(saved)), {});
      // Both sides have gone through the board writer, so the comparison covers the full text
      // without depending on how the source file was laid out.
      EXPECT_EQ(written, boardfile::WriteBoard(boardfile::BoardFromTable(doc, "board.toml")))
          << sweep::BoardFileName(r, n);
    }
  }
}

// Boards are made the quickest way that gives the board file's board: the
// values set straight on the board for keys with a board field, else the
// board document with the keys that change nothing left out.
TEST(SweepBoardSource, TheQuickestWayThatGivesTheBoardFilesBoard) {
  using B = sweep::SweepResult::Boards;
  struct Case {
    std::vector<std::string> settings;
    B boards;
  };
  // The choice is made for the sweep as a whole. The strap can be set straight on the board, as
  // the first case shows, but next to variable.bytes it goes through the document too.
  const Case cases[] = {
      {{"revision_id=0x1E..0x21", "strap=0..7", "config.PmcCommandSelect=0..3"}, B::SetStraight},
      {{"cpu.interrupts=true,false", "timer.step=8,16", "sideband.0x04:0x39=0,0x04000000"},
       B::SetStraight},
      {{"faults.fail_create_hob=[],[1]"}, B::PrunedDocument},
      {{"strap=3", "variable.bytes=[0x00,0x19],[0x00,0x1A]"}, B::PrunedDocument},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Sweep(c.settings).boards(), c.boards) << c.settings[0];
  }
}

TEST(SweepProgress, ShowsRateAndTimeLeft) {
  struct Case {
    size_t done, total;
    double seconds;
    const char *line;
  };
  // The rate is done / seconds and the time left is the remainder over that rate. For 4096 of 8192
  // in 0.2 s that is 20480 per second, shown as 20.5k, with 0.2 s left, shown as 0:00. For 1 of
  // 10000 in 1 s, 9999 s are left, which is 2:46:39. The bar counts full tenths only, and with
  // nothing done there is no rate, so dashes stand in.
  const Case cases[] = {
      {0, 100, 0.0, "[          ] 0/100  -/s  -:-- left"},
      {50, 100, 1.0, "[#####     ] 50/100  50/s  0:01 left"},
      {4096, 8192, 0.2, "[#####     ] 4096/8192  20.5k/s  0:00 left"},
      {1, 10000, 1.0, "[          ] 1/10000  1/s  2:46:39 left"},
      {100, 100, 2.0, "[##########] 100/100  50/s  0:00 left"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(views::ProgressLine(c.done, c.total, c.seconds, 10), c.line);
  }
}

TEST(SweepProgress, ReportsAndEndsWithEverythingDone) {
  sweep::SweepOptions options;
  std::vector<std::pair<size_t, size_t>> calls;
  // The callback appends without a lock, so it relies on the sweep not making two calls at the
  // same time, even with three threads.
  options.progress = [&calls](size_t done, size_t total) { calls.emplace_back(done, total); };
  for (unsigned threads : {1u, 3u}) {
    // Without this the second run's calls would follow the first run's final 32 and the order
    // check below would fail.
    calls.clear();
    options.threads = threads;
    Sweep({"strap=0..7", "config.PmcCommandSelect=0..3"}, boardfile::DefaultBoardText(), options);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(size_t{32}, size_t{32}));
    // The total stays the same, so sorted pairs mean that the done count never goes back. Repeated
    // counts are allowed.
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
  }
}

}  // namespace
