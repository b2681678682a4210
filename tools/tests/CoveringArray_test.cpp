// Covering arrays checked by brute force on small spaces (every choice of t
// parameters and every tuple of their values looked for in the rows, with
// no code of the construction or of its check), the check held to the same
// brute force on arrays with rows taken out, and random samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "tools/sweep/CoveringArray.h"

namespace {

using sweep::Combination;

// Every t-tuple no row holds: the subsets of parameters in lexicographic
// order (bit masks listed, then sorted), the values of each counted up.
std::vector<sweep::Tuple> Uncovered(const std::vector<size_t> &sizes, unsigned t,
                                    const std::vector<Combination> &rows) {
  const size_t k = sizes.size();
  std::vector<std::vector<size_t>> subsets;
  for (unsigned mask = 0; mask < (1u << k); ++mask) {
    if (static_cast<unsigned>(__builtin_popcount(mask)) != t) {
      continue;
    }
    std::vector<size_t> subset;
    for (size_t p = 0; p < k; ++p) {
      if ((mask >> p) & 1) {
        subset.push_back(p);
      }
    }
    subsets.push_back(subset);
  }
  std::sort(subsets.begin(), subsets.end());
  std::vector<sweep::Tuple> missing;
  for (const std::vector<size_t> &subset : subsets) {
    size_t tuples = 1;
    for (size_t p : subset) {
      tuples *= sizes[p];
    }
    for (size_t n = 0; n < tuples; ++n) {
      std::vector<uint32_t> values(t);
      size_t rest = n;
      for (size_t j = t; j-- > 0;) {
        values[j] = static_cast<uint32_t>(rest % sizes[subset[j]]);
        rest /= sizes[subset[j]];
      }
      const bool held = std::any_of(rows.begin(), rows.end(), [&](const Combination &row) {
        for (size_t j = 0; j < t; ++j) {
          if (row[subset[j]] != values[j]) {
            return false;
          }
        }
        return true;
      });
      if (!held) {
        missing.push_back({subset, values});
      }
    }
  }
  return missing;
}

size_t BruteTupleCount(const std::vector<size_t> &sizes, unsigned t) {
  return Uncovered(sizes, t, {}).size();
}

struct Space {
  std::vector<size_t> sizes;
  unsigned strength;
};

const Space SmallSpaces[] = {
    {{2, 2, 2}, 2},       {{3, 3, 3, 3}, 2},
    {{2, 3, 4, 5}, 2},    {{4, 1, 3, 2, 2}, 2},
    {{5, 5}, 2},          {{3, 3, 3, 3, 3, 3, 3}, 2},
    {{3, 3, 3}, 3},       {{2, 2, 2, 2, 2, 2}, 3},
    {{2, 3, 2, 4, 3}, 3}, {{4, 4, 4, 4, 4}, 3},
    {{3, 2, 2, 2, 3}, 4}, {{2, 2, 2, 2, 2, 2, 2}, 4},
    {{3, 3, 3, 3, 3}, 4},
};

std::string Name(const Space &space) {
  std::string name = "t=" + std::to_string(space.strength) + " sizes";
  for (size_t size : space.sizes) {
    name += " " + std::to_string(size);
  }
  return name;
}

TEST(CoveringArray, EveryTupleOfSmallSpacesIsInARow) {
  for (const Space &space : SmallSpaces) {
    SCOPED_TRACE(Name(space));
    const std::vector<Combination> rows = sweep::BuildCoveringArray(space.sizes, space.strength);
    EXPECT_TRUE(Uncovered(space.sizes, space.strength, rows).empty());
    for (const Combination &row : rows) {
      ASSERT_EQ(row.size(), space.sizes.size());
      for (size_t p = 0; p < row.size(); ++p) {
        EXPECT_LT(row[p], space.sizes[p]);
      }
    }
    // No more rows than the product, none twice, and at least as many as the
    // t largest parameters' tuples need.
    std::vector<size_t> largest = space.sizes;
    std::sort(largest.rbegin(), largest.rend());
    size_t bound = 1;
    size_t product = 1;
    for (size_t j = 0; j < largest.size(); ++j) {
      bound *= j < space.strength ? largest[j] : 1;
      product *= largest[j];
    }
    EXPECT_GE(rows.size(), bound);
    EXPECT_LE(rows.size(), product);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
    // The same settings give the same array.
    EXPECT_EQ(sweep::BuildCoveringArray(space.sizes, space.strength), rows);
    EXPECT_FALSE(sweep::CheckCoverage(space.sizes, space.strength, rows));
  }
}

// With strength equal to the number of parameters only the full product covers.
TEST(CoveringArray, StrengthOfEveryParameterIsTheFullProduct) {
  const std::vector<Combination> rows = sweep::BuildCoveringArray({3, 2, 4}, 3);
  EXPECT_EQ(rows.size(), 24u);
}

// The check names the first tuple the brute force finds missing, or none,
// on every array with one row taken out and on rows made by hand.
TEST(CoveringArray, CheckFindsTheFirstTupleMissing) {
  for (const Space &space : SmallSpaces) {
    SCOPED_TRACE(Name(space));
    const std::vector<Combination> rows = sweep::BuildCoveringArray(space.sizes, space.strength);
    for (size_t out = 0; out < rows.size(); ++out) {
      std::vector<Combination> fewer = rows;
      fewer.erase(fewer.begin() + static_cast<long>(out));
      const std::vector<sweep::Tuple> missing = Uncovered(space.sizes, space.strength, fewer);
      const std::optional<sweep::Tuple> first =
          sweep::CheckCoverage(space.sizes, space.strength, fewer);
      ASSERT_EQ(first.has_value(), !missing.empty()) << "row " << out << " taken out";
      if (first) {
        EXPECT_EQ(first->parameters, missing.front().parameters);
        EXPECT_EQ(first->values, missing.front().values);
      }
    }
  }
  // Rows by hand, out of order and one twice, over {2, 3, 2}: every pair but
  // parameter 0 and 2 both at value 0.
  const std::vector<Combination> hand = {{1, 2, 0}, {0, 1, 1}, {1, 0, 1}, {0, 2, 1},
                                         {1, 1, 0}, {0, 0, 1}, {0, 0, 1}};
  const std::optional<sweep::Tuple> first = sweep::CheckCoverage({2, 3, 2}, 2, hand);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parameters, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(first->values, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(Uncovered({2, 3, 2}, 2, hand).front().values, first->values);
  EXPECT_TRUE(sweep::CheckCoverage({2, 2}, 2, {}));
}

TEST(CoveringArray, BadSettingsAreRefused) {
  EXPECT_THROW(sweep::BuildCoveringArray({2, 2, 2}, 1), std::invalid_argument);
  EXPECT_THROW(sweep::BuildCoveringArray({2, 2, 2, 2, 2}, 5), std::invalid_argument);
  EXPECT_THROW(sweep::BuildCoveringArray({2, 2}, 3), std::invalid_argument);
  EXPECT_THROW(sweep::BuildCoveringArray({2, 0, 2}, 2), std::invalid_argument);
  EXPECT_THROW(sweep::CheckCoverage({2, 2}, 2, {{0, 2}}), std::invalid_argument);
  EXPECT_THROW(sweep::CheckCoverage({2, 2}, 2, {{0}}), std::invalid_argument);
}

TEST(CoveringArray, CountsOfTuplesAndCombinations) {
  for (const Space &space : SmallSpaces) {
    EXPECT_EQ(sweep::TupleCount(space.sizes, space.strength),
              std::to_string(BruteTupleCount(space.sizes, space.strength)))
        << Name(space);
  }
  const std::vector<size_t> tenEights(10, 8);
  EXPECT_EQ(sweep::TupleCount(tenEights, 2), "2880");   // 45 pairs of parameters x 64
  EXPECT_EQ(sweep::TupleCount(tenEights, 3), "61440");  // 120 x 512
  EXPECT_EQ(sweep::ProductText(tenEights), "1073741824");
  EXPECT_EQ(sweep::Product(tenEights), 1073741824u);
  const std::vector<size_t> wide(20, 256);  // 2^160
  EXPECT_EQ(sweep::ProductText(wide), "1461501637330902918203684832716283019655932542976");
  EXPECT_FALSE(sweep::Product(wide));
}

TEST(Sample, DistinctCombinationsInProductOrderTheSameForTheSameSeed) {
  const std::vector<size_t> sizes = {10, 7, 3, 5};
  const std::vector<Combination> a = sweep::SampleCombinations(sizes, 100, 7);
  ASSERT_EQ(a.size(), 100u);
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
  for (const Combination &c : a) {
    for (size_t p = 0; p < sizes.size(); ++p) {
      EXPECT_LT(c[p], sizes[p]);
    }
  }
  EXPECT_EQ(sweep::SampleCombinations(sizes, 100, 7), a);
  EXPECT_NE(sweep::SampleCombinations(sizes, 100, 8), a);
  // The whole product, and no more.
  EXPECT_EQ(sweep::SampleCombinations(sizes, 1050, 1).size(), 1050u);
  EXPECT_THROW(sweep::SampleCombinations(sizes, 1051, 1), std::invalid_argument);
  // A product past 64 bits.
  const std::vector<Combination> wide =
      sweep::SampleCombinations(std::vector<size_t>(20, 256), 50, 3);
  EXPECT_EQ(std::set<Combination>(wide.begin(), wide.end()).size(), 50u);
  // The generator is ours: the same seed gives these combinations on every machine.
  EXPECT_EQ(sweep::SampleCombinations({10, 10, 10}, 3, 1),
            (std::vector<Combination>{{2, 4, 1}, {5, 1, 7}, {5, 9, 0}}));
}

// Each combination is as likely as any other: one of four drawn 4,000 times.
TEST(Sample, EveryCombinationAsLikely) {
  std::map<uint32_t, int> drawn;
  for (uint64_t seed = 0; seed < 4000; ++seed) {
    ++drawn[sweep::SampleCombinations({4}, 1, seed).front()[0]];
  }
  ASSERT_EQ(drawn.size(), 4u);
  for (const auto &[value, times] : drawn) {
    EXPECT_NEAR(times, 1000, 150) << "value " << value;
  }
}

}  // namespace
