// Sweeps that boot a covering array or a sample of the settings, and sweeps
// cut into shards and merged again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "tools/boardfile/BoardFile.h"
#include "tools/sweep/CoveringArray.h"
#include "tools/views/Sweep.h"

namespace {

using Kind = sweep::SweepPlan::Kind;

// Compares sweeps with one another: arrays and samples with the full product, and shards merged
// again with the sweep run whole. Sweep parses the settings and boots the default board under a
// given plan; Printed and Cells turn a result into text, so that equality means the same output.
// Shards travel as the JSON that WriteSweepPart writes and MergeSweepParts reads. The remaining
// tests expect a SweepError and check its wording.
sweep::SweepResult Sweep(const std::vector<std::string> &settings, const sweep::SweepPlan &plan) {
  std::vector<sweep::SweepParameter> parameters;
  for (const std::string &s : settings) {
    parameters.push_back(sweep::ParseSetting(s));
  }
  sweep::SweepOptions options;
  options.plan = plan;
  // With more than one thread, boots may finish out of order. The comparisons below hold only if
  // that does not show in the result.
  options.threads = 2;
  return sweep::RunSweep(boardfile::DefaultBoardText(), "board.toml", parameters, options);
}

// The strength matters to a covering array, the sample size and seed to a sample. The shard fields
// keep their defaults, which give a whole sweep, until a test sets them.
sweep::SweepPlan Plan(Kind kind, unsigned strength = 0, uint64_t sample = 0, uint64_t seed = 0) {
  sweep::SweepPlan plan;
  plan.kind = kind;
  plan.strength = strength;
  plan.sample = sample;
  plan.seed = seed;
  return plan;
}

// What a sweep prints: the decision table as text, and the CSV.
std::pair<std::string, std::string> Printed(const sweep::SweepResult &result) {
  const views::SweepTable table = views::DecisionTable(result);
  std::ostringstream text, csv;
  views::WriteSweepText(text, table);
  views::WriteSweepCsv(csv, result, table);
  return {text.str(), csv.str()};
}

// The cells of every output of a combination's outcome.
std::map<std::string, std::string> Cells(const sweep::SweepResult &r, size_t combination) {
  // Keyed by output name, so two combinations also differ when one sweep lists an output the other
  // lacks.
  std::map<std::string, std::string> cells;
  for (const std::string &output : r.allOutputs()) {
    cells[output] = views::SweepCellText(r, r.outcomeOf(combination), output);
  }
  return cells;
}

// Eight, four, four and four values, 512 combinations in all. The tests below write out 512 and
// {8, 4, 4, 4}, so a change here has to be carried there.
const std::vector<std::string> Settings = {"revision_id=0x0C..0x13", "strap=0..3",
                                           "config.PunitProfile=0,1,3,8",
                                           "config.PmcCommandSelect=0..3"};

// Each combination an array or a sample boots ends as the same combination
// of the full product does, and the table's rows hold exactly the values
// their outcomes were booted with.
TEST(SweepPlan, ArraysAndSamplesBootCombinationsOfTheProduct) {
  const sweep::SweepResult full = Sweep(Settings, Plan(Kind::Product));
  // Fatal, since the index computed below is looked up in this sweep and relies on its size.
  ASSERT_EQ(full.combinations(), 512u);
  for (const sweep::SweepPlan &plan :
       {Plan(Kind::CoveringArray, 2), Plan(Kind::CoveringArray, 3), Plan(Kind::Sample, 0, 40, 9)}) {
    const sweep::SweepResult part = Sweep(Settings, plan);
    SCOPED_TRACE(std::to_string(static_cast<int>(plan.kind)) + " " + std::to_string(plan.strength));
    std::vector<sweep::Combination> rows;
    for (size_t n = 0; n < part.combinations(); ++n) {
      const std::vector<size_t> values = part.valuesOf(n);
      rows.emplace_back(values.begin(), values.end());
      size_t index = 0;
      for (size_t i = 0; i < values.size(); ++i) {
        // Turns the value positions into the combination's number in the full product, the last
        // setting counting fastest. Positions 2, 1, 3, 0 give 2, then 2*4+1 = 9, 9*4+3 = 39 and
        // 39*4+0 = 156.
        index = index * part.parameters()[i].size() + values[i];
      }
      EXPECT_EQ(Cells(part, n), Cells(full, index)) << "combination " << n;
    }
    if (plan.kind == Kind::CoveringArray) {
      // The result tests false when no tuple of values is missing from the rows. The next check
      // holds the sweep to the same rows in the same order as the builder gives, so the array must
      // come out alike each time.
      EXPECT_FALSE(sweep::CheckCoverage({8, 4, 4, 4}, plan.strength, rows));
      EXPECT_EQ(rows, sweep::BuildCoveringArray({8, 4, 4, 4}, plan.strength));
    } else {
      EXPECT_EQ(rows.size(), 40u);
    }
    // A row per class of outcomes; its values are those its combinations took.
    const views::SweepTable table = views::DecisionTable(part);
    EXPECT_TRUE(table.listed);
    size_t booted = 0;
    for (const views::SweepTable::Row &row : table.rows) {
      booted += row.combinations;
    }
    // The rows together account for each booted combination once: a lost one or one counted twice
    // would change the sum.
    EXPECT_EQ(booted, part.combinations());
    EXPECT_EQ(table.notes.size(), 2u);
    EXPECT_NE(table.notes[0].find(" of the full product's 512 combinations booted"),
              std::string::npos)
        << table.notes[0];
  }
}

TEST(SweepPlan, TheNotesSayWhatWasBootedAndCovered) {
  const views::SweepTable pairs =
      views::DecisionTable(Sweep(Settings, Plan(Kind::CoveringArray, 2)));
  // The number of rows is asked of the builder, as it depends on how the array is built. The
  // number of pairs is fixed by the settings: three pairings of 8 by 4 and three of 4 by 4 make 96
  // + 48 = 144.
  const size_t n = sweep::BuildCoveringArray({8, 4, 4, 4}, 2).size();
  EXPECT_EQ(pairs.notes[0], "2-way covering array: " + std::to_string(n) +
                                " of the full product's 512 combinations booted; every pair of "
                                "values of any 2 settings (" +
                                sweep::TupleCount({8, 4, 4, 4}, 2) +
                                " of them) is in one of them, checked before booting");
  const views::SweepTable sample =
      views::DecisionTable(Sweep(Settings, Plan(Kind::Sample, 0, 5, 3)));
  EXPECT_EQ(sample.notes[0],
            "random sample (seed 3): 5 of the full product's 512 combinations booted");
}

// Every plan cut into 1, 2, 3 or 7 shards (more than a small list has: some
// empty) merges to what the plan gives whole, byte for byte.
TEST(SweepPlan, ShardsMergeToTheWholeSweep) {
  for (const sweep::SweepPlan &whole :
       {Plan(Kind::Product), Plan(Kind::CoveringArray, 2), Plan(Kind::Sample, 0, 5, 1)}) {
    // Booted whole once per plan and compared with all four ways of cutting it.
    const auto expected = Printed(Sweep(Settings, whole));
    for (unsigned shards : {1u, 2u, 3u, 7u}) {
      std::vector<std::pair<std::string, std::string>> parts;
      // Counts down so that the parts reach the merge in reverse. The unsigned counter ends at 0
      // without wrapping. With seven shards of a five-combination sample at least two parts are
      // empty, and they are still written and handed in.
      for (unsigned k = shards; k >= 1; --k) {  // any order
        sweep::SweepPlan plan = whole;
        plan.shard = k;
        plan.shards = shards;
        std::ostringstream part;
        sweep::WriteSweepPart(part, Sweep(Settings, plan), "default board");
        parts.emplace_back("part" + std::to_string(k) + ".json", part.str());
      }
      std::string label;
      const sweep::SweepResult merged = sweep::MergeSweepParts(parts, &label);
      EXPECT_EQ(label, "default board");
      EXPECT_EQ(Printed(merged), expected)
          << shards << " shards of plan " << static_cast<int>(whole.kind);
    }
  }
}

// A combination whose module never returns (here: never dispatched) has no
// status; its cell says none, in the whole sweep and merged from shards.
TEST(SweepPlan, ABootWithNoStatusKeepsNoneThroughShards) {
  // Two values give two combinations: 0 is the boot with the fault off, 1 the one with it on.
  const std::vector<std::string> settings = {"faults.platform_config_absent=false,true"};
  const sweep::SweepResult whole = Sweep(settings, Plan(Kind::Product));
  EXPECT_EQ(views::SweepCellText(whole, whole.outcomeOf(0), "status"), "0x00000000");
  EXPECT_EQ(views::SweepCellText(whole, whole.outcomeOf(1), "status"), "none");
  EXPECT_EQ(views::SweepCellText(whole, whole.outcomeOf(1), "outcome"), "not dispatched, flagged");
  std::vector<std::pair<std::string, std::string>> parts;
  for (unsigned k = 1; k <= 2; ++k) {
    sweep::SweepPlan plan = Plan(Kind::Product);
    plan.shard = k;
    plan.shards = 2;
    std::ostringstream part;
    sweep::WriteSweepPart(part, Sweep(settings, plan), "default board");
    parts.emplace_back("part" + std::to_string(k) + ".json", part.str());
  }
  std::string label;
  const sweep::SweepResult merged = sweep::MergeSweepParts(parts, &label);
  // The missing status has to survive the JSON as missing. Read back as a zero, it would look like
  // the success of combination 0.
  EXPECT_EQ(views::SweepCellText(merged, merged.outcomeOf(1), "status"), "none");
  EXPECT_EQ(Printed(merged), Printed(whole));
}

TEST(SweepPlan, BadPlansAreRefusedBeforeAnyBoot) {
  struct Case {
    sweep::SweepPlan plan;
    const char *why;
  };
  // Setting shards without shard leaves the shard at its default, which is refused as 0/3. The
  // other lies one past the last, 4 of 3.
  sweep::SweepPlan shard0 = Plan(Kind::Product), shard4 = Plan(Kind::Product);
  shard0.shards = shard4.shards = 3;
  shard4.shard = 4;
  // Whole messages are compared, so a change of wording in the plan checks has to be made here
  // too. The values lie just outside what is allowed: strengths 1 and 5 around 2 to 4, samples 0
  // and 513 around 1 to 512.
  const Case cases[] = {
      {Plan(Kind::CoveringArray, 1), "--strength 1: a covering array's strength is 2 to 4"},
      {Plan(Kind::CoveringArray, 5), "--strength 5: a covering array's strength is 2 to 4"},
      {Plan(Kind::Sample, 0, 0), "--sample 0: a sample takes at least one combination"},
      {Plan(Kind::Sample, 0, 513), "--sample 513: more than the full product's 512 combinations"},
      {shard0, "--shard 0/3: shards are numbered 1 to 3"},
      {shard4, "--shard 4/3: shards are numbered 1 to 3"},
  };
  for (const Case &c : cases) {
    try {
      Sweep(Settings, c.plan);
      ADD_FAILURE() << c.why;
    } catch (const sweep::SweepError &e) {
      EXPECT_EQ(std::string(e.what()), c.why);
    }
  }
  try {
    // The settings have 2^20 and 2^12 values. Each pair of values needs a combination of its own,
    // so no array can have fewer than 2^32 = 4294967296 rows.
    Sweep({"timer.start=0..0xFFFFF", "timer.step=0..0xFFF"}, Plan(Kind::CoveringArray, 2));
    ADD_FAILURE() << "an array larger than a sweep boots";
  } catch (const sweep::SweepError &e) {
    EXPECT_EQ(std::string(e.what()),
              "--strength 2: an array takes at least 4294967296 combinations (every tuple of "
              "the 2 settings with the most values), more than 1048576");
  }
  try {
    Sweep({"strap=0..7", "revision_id=0x10,0x20"}, Plan(Kind::CoveringArray, 3));
    ADD_FAILURE() << "strength above the settings";
  } catch (const sweep::SweepError &e) {
    EXPECT_EQ(std::string(e.what()),
              "--strength 3: more than the 2 settings swept (a t-tuple takes t settings)");
  }
}

// Parts of different sweeps or builds, a part missing or given twice, a text
// that is no part: refused with the reason, naming the files.
TEST(SweepPlan, MergeRefusesPartsThatDoNotMakeOneSweep) {
  auto part = [](const std::vector<std::string> &settings, unsigned k, unsigned n) {
    sweep::SweepPlan plan = Plan(Kind::CoveringArray, 2);
    plan.shard = k;
    plan.shards = n;
    std::ostringstream out;
    sweep::WriteSweepPart(out, Sweep(settings, plan), "default board");
    return out.str();
  };
  // Three good parts of one sweep, booted once and reused by the cases below, as they are or with
  // one edit.
  const std::string one = part(Settings, 1, 3), two = part(Settings, 2, 3),
                    three = part(Settings, 3, 3);
  auto refused = [](const std::vector<std::pair<std::string, std::string>> &parts) {
    std::string label;
    try {
      sweep::MergeSweepParts(parts, &label);
    } catch (const sweep::SweepError &e) {
      return std::string(e.what());
    }
    // Returned when nothing was thrown. No expected reason reads like this, so a merge accepted by
    // mistake fails the comparison.
    return std::string("merged");
  };
  // Works on its own copy and changes the first occurrence only. The check reports a text that is
  // not there, so an edit cannot silently leave the part good.
  auto replaced = [](std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The key with its quotes and colon is 16 characters long, and so is the build value taken after
  // it; the replacement used below has that length too.
  const std::string module = one.substr(one.find("\"module build\":\"") + 16, 16);
  // In the rows that edit a part, the other two shards are given unchanged, so the set is complete
  // and the edit is the only reason left to refuse it.
  const struct {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string why;
  } cases[] = {
      {{{"a.json", one}, {"c.json", three}}, "sweep merge: shard 2/3 missing (given: 2 of 3)"},
      {{{"a.json", one}}, "sweep merge: shards 2/3, 3/3 missing (given: 1 of 3)"},
      {{{"a.json", one}, {"b.json", two}, {"b2.json", two}, {"c.json", three}},
       "shard 2/3 is given twice: b.json and b2.json"},
      {{{"a.json", one}, {"b.json", part({"strap=0..7", "revision_id=0x10,0x20"}, 2, 3)}},
       "b.json: another sweep: settings [\"strap=0..7\",\"revision_id=0x10,0x20\"] here, "
       "[\"revision_id=0x0C..0x13\",\"strap=0..3\",\"config.PunitProfile=0,1,3,8\","
       "\"config.PmcCommandSelect=0..3\"] in a.json"},
      {{{"a.json", one}, {"b.json", replaced(two, module, "0123456789abcdef")}, {"c.json", three}},
       "b.json: another build of the module: module build \"0123456789abcdef\" here, \"" + module +
           "\" in a.json"},
      {{{"a.json", one}, {"b.json", part(Settings, 2, 4)}},
       "b.json: another sweep: shards 4 here, 3 in a.json"},
      {{{"a.json", "{\"rows\": []}"}}, "a.json: not a sweep part (sweep --shard K/N writes them)"},
      {{{"a.json", "rows"}}, "a.json: not JSON"},
      {{{"a.json", replaced(one, "\"map\":[[0,", "\"map\":[[999,")},
        {"b.json", two},
        {"c.json", three}},
       "sweep merge: a part names a register set or an outcome it does not hold"},
      {{{"a.json", replaced(one, "\"outcome\":0", "\"outcome\":9")},
        {"b.json", two},
        {"c.json", three}},
       "a.json: an outcome of no kind a boot ends in"},
      {{{"a.json", replaced(one, "\"written\":[", "\"written\":[1,")},
        {"b.json", two},
        {"c.json", three}},
       "a.json: an outcome whose values do not match its register set"},
  };
  for (const auto &c : cases) {
    const std::string why = refused(c.parts);
    // Only the beginning is compared, so a message may go on after the expected reason. A shorter
    // message still fails.
    EXPECT_EQ(why.substr(0, c.why.size()), c.why);
  }
  // The counter-check: the same three parts, unedited and out of order, do merge.
  EXPECT_EQ(refused({{"c.json", three}, {"a.json", one}, {"b.json", two}}), "merged");
}

}  // namespace
