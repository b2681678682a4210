#include "tools/sweep/CoveringArray.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <queue>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace sweep {

namespace {

constexpr int32_t Free = -1;  // a place no tuple has asked for yet
// What the construction takes on at most: rows of the first parameters' product, and
// tuples tracked for one parameter added (a bit each: 128 MiB).
constexpr uint64_t MaxRows = uint64_t{1} << 24;
constexpr uint64_t MaxTracked = uint64_t{1} << 30;

// Decimal numbers of any size, for products and tuple counts: limbs of 10^9.
struct Decimal {
  std::vector<uint64_t> limbs{0};  // least significant first
  static constexpr uint64_t Base = 1000000000;

  static Decimal Of(uint64_t v) {
    Decimal d;
    d.limbs.clear();
    do {
      d.limbs.push_back(v % Base);
      v /= Base;
    } while (v != 0);
    return d;
  }
  void multiply(uint64_t m) {  // m below 2^32
    uint64_t carry = 0;
    for (uint64_t &limb : limbs) {
      const unsigned __int128 v = static_cast<unsigned __int128>(limb) * m + carry;
      limb = static_cast<uint64_t>(v % Base);
      carry = static_cast<uint64_t>(v / Base);
    }
    while (carry != 0) {
      limbs.push_back(carry % Base);
      carry /= Base;
    }
  }
  void add(const Decimal &o) {
    uint64_t carry = 0;
    for (size_t i = 0; i < std::max(limbs.size(), o.limbs.size()) || carry != 0; ++i) {
      if (i == limbs.size()) {
        limbs.push_back(0);
      }
      const uint64_t v = limbs[i] + (i < o.limbs.size() ? o.limbs[i] : 0) + carry;
      limbs[i] = v % Base;
      carry = v / Base;
    }
  }
  std::string text() const {
    std::string out = std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
      const std::string part = std::to_string(limbs[i]);
      out += std::string(9 - part.size(), '0') + part;
    }
    return out;
  }
};

void CheckSizes(const std::vector<size_t> &sizes) {
  for (size_t size : sizes) {
    if (size == 0 || size > std::numeric_limits<uint32_t>::max()) {
      throw std::invalid_argument("a parameter needs 1 to 2^32-1 values");
    }
  }
}

// The next t-subset of 0..n-1 in lexicographic order; false after the last.
bool NextSubset(std::vector<size_t> &subset, size_t n) {
  const size_t t = subset.size();
  for (size_t i = t; i-- > 0;) {
    if (subset[i] < n - t + i) {
      ++subset[i];
      for (size_t j = i + 1; j < t; ++j) {
        subset[j] = subset[j - 1] + 1;
      }
      return true;
    }
  }
  return false;
}

std::vector<size_t> FirstSubset(size_t t) {
  std::vector<size_t> subset(t);
  std::iota(subset.begin(), subset.end(), size_t{0});
  return subset;
}

// Product of some sizes, or nullopt past 64 bits.
std::optional<uint64_t> ProductOf(const std::vector<size_t> &sizes,
                                  const std::vector<size_t> &which) {
  uint64_t p = 1;
  for (size_t i : which) {
    if (__builtin_mul_overflow(p, static_cast<uint64_t>(sizes[i]), &p)) {
      return std::nullopt;
    }
  }
  return p;
}

// The construction, over parameters sorted by size (largest first).
class Ipog {
 public:
  Ipog(std::vector<size_t> sizes, unsigned t) : sizes_(std::move(sizes)), t_(t) {}

  std::vector<std::vector<int32_t>> build() {
    seed();
    for (size_t i = t_; i < sizes_.size(); ++i) {
      addParameter(i);
    }
    return std::move(rows_);
  }

 private:
  // One (t-1)-subset of the parameters before the new one, with the tuples it
  // makes with the new one: bit (values of the subset in mixed radix) * v + x.
  struct Group {
    std::vector<size_t> parameters;
    std::vector<uint64_t> radix;  // the weight of each parameter's value
    std::vector<bool> covered;
    uint64_t left = 0;
  };

  void seed() {
    const size_t k = sizes_.size();
    std::vector<int32_t> row(k, Free);
    std::vector<size_t> first(t_);
    std::iota(first.begin(), first.end(), size_t{0});
    const std::optional<uint64_t> n = ProductOf(sizes_, first);
    if (!n || *n > MaxRows) {
      throw std::invalid_argument("the covering array would have over 2^24 rows");
    }
    for (uint64_t index = 0; index < *n; ++index) {
      uint64_t rest = index;
      for (size_t p = t_; p-- > 0;) {
        row[p] = static_cast<int32_t>(rest % sizes_[p]);
        rest /= sizes_[p];
      }
      rows_.push_back(row);
    }
  }

  // The index of a row's (t-1)-tuple in a group, or nullopt if a place is free.
  static std::optional<uint64_t> Index(const Group &g, const std::vector<int32_t> &row) {
    uint64_t index = 0;
    for (size_t j = 0; j < g.parameters.size(); ++j) {
      const int32_t v = row[g.parameters[j]];
      if (v == Free) {
        return std::nullopt;
      }
      index += static_cast<uint64_t>(v) * g.radix[j];
    }
    return index;
  }

  void cover(Group &g, uint64_t bit) {
    if (!g.covered[bit]) {
      g.covered[bit] = true;
      --g.left;
    }
  }

  // Marks what a row (its new value set) covers in every group.
  void coverRow(std::vector<Group> &groups, const std::vector<int32_t> &row, size_t i) {
    if (row[i] == Free) {
      return;
    }
    const uint64_t v = sizes_[i];
    for (Group &g : groups) {
      if (const std::optional<uint64_t> index = Index(g, row)) {
        cover(g, *index * v + static_cast<uint64_t>(row[i]));
      }
    }
  }

  void addParameter(size_t i) {
    const uint64_t v = sizes_[i];
    std::vector<Group> groups;
    uint64_t tracked = 0;
    std::vector<size_t> subset = FirstSubset(t_ - 1);
    do {
      Group g;
      g.parameters = subset;
      g.radix.resize(subset.size());
      uint64_t weight = 1;
      for (size_t j = subset.size(); j-- > 0;) {
        g.radix[j] = weight;
        weight *= sizes_[subset[j]];
      }
      g.left = weight * v;
      tracked += g.left;
      if (tracked > MaxTracked) {
        throw std::invalid_argument("a covering array of this strength tracks over 2^30 tuples");
      }
      g.covered.assign(g.left, false);
      groups.push_back(std::move(g));
    } while (NextSubset(subset, i));

    // Horizontal growth: of the rows not yet grown, the one whose best value
    // covers the most new tuples takes it, again and again. A row's best gain
    // only falls as others cover tuples, so a row from the queue whose gain,
    // worked out again, still tops the queue is the best of all.
    std::vector<uint64_t> used(v, 0);  // rows that took each value so far
    const auto bestOf = [&](const std::vector<int32_t> &row) {
      std::vector<uint64_t> gain(v, 0);
      for (const Group &g : groups) {
        if (const std::optional<uint64_t> index = Index(g, row)) {
          const uint64_t base = *index * v;
          for (uint64_t x = 0; x < v; ++x) {
            gain[x] += g.covered[base + x] ? 0 : 1;
          }
        }
      }
      // Among equal gains the value fewest rows took, then the lowest.
      uint64_t best = 0;
      for (uint64_t x = 1; x < v; ++x) {
        if (gain[x] > gain[best] || (gain[x] == gain[best] && used[x] < used[best])) {
          best = x;
        }
      }
      return std::make_pair(gain[best], best);
    };
    // (gain, row) with the largest gain, then the first row, on top.
    const auto below = [](const std::pair<uint64_t, size_t> &a,
                          const std::pair<uint64_t, size_t> &b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    };
    std::priority_queue<std::pair<uint64_t, size_t>, std::vector<std::pair<uint64_t, size_t>>,
                        decltype(below)>
        queue(below);
    for (size_t r = 0; r < rows_.size(); ++r) {
      queue.emplace(bestOf(rows_[r]).first, r);
    }
    while (!queue.empty()) {
      const size_t r = queue.top().second;
      queue.pop();
      const auto [gain, value] = bestOf(rows_[r]);
      if (!queue.empty() && below(std::make_pair(gain, r), queue.top())) {
        queue.emplace(gain, r);
        continue;
      }
      ++used[value];
      rows_[r][i] = static_cast<int32_t>(value);
      coverRow(groups, rows_[r], i);
    }

    // Vertical growth: each tuple left goes into the first row it fits, or a new one.
    for (Group &g : groups) {
      for (uint64_t bit = 0; g.left != 0 && bit < g.covered.size(); ++bit) {
        if (g.covered[bit]) {
          continue;
        }
        std::vector<int32_t> want(g.parameters.size());
        uint64_t rest = bit / v;
        for (size_t j = 0; j < g.parameters.size(); ++j) {
          want[j] = static_cast<int32_t>(rest / g.radix[j]);
          rest %= g.radix[j];
        }
        const int32_t x = static_cast<int32_t>(bit % v);
        const auto fits = [&](const std::vector<int32_t> &row) {
          if (row[i] != Free && row[i] != x) {
            return false;
          }
          for (size_t j = 0; j < g.parameters.size(); ++j) {
            const int32_t have = row[g.parameters[j]];
            if (have != Free && have != want[j]) {
              return false;
            }
          }
          return true;
        };
        auto row = std::find_if(rows_.begin(), rows_.end(), fits);
        if (row == rows_.end()) {
          rows_.emplace_back(sizes_.size(), Free);
          row = rows_.end() - 1;
        }
        (*row)[i] = x;
        for (size_t j = 0; j < g.parameters.size(); ++j) {
          (*row)[g.parameters[j]] = want[j];
        }
        coverRow(groups, *row, i);
      }
    }
  }

  std::vector<size_t> sizes_;
  unsigned t_;
  std::vector<std::vector<int32_t>> rows_;
};

// splitmix64: a small generator whose sequence is fixed by its seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound), bound at least 1: draws past the last whole
  // multiple of bound are drawn again.
  uint64_t below(uint64_t bound) {
    const uint64_t limit =
        std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % bound;
    uint64_t r = next();
    while (r >= limit) {
      r = next();
    }
    return r % bound;
  }

 private:
  uint64_t state_;
};

// Drops, last first, each row all of whose tuples other rows hold too. Past
// 2^26 tuples (the counts would take over 256 MiB) the rows stay as they are.
void DropRedundantRows(const std::vector<size_t> &sizes, unsigned t,
                       std::vector<Combination> &rows) {
  uint64_t tuples = 0;
  std::vector<size_t> each = FirstSubset(t);
  do {
    const std::optional<uint64_t> n = ProductOf(sizes, each);
    if (!n || __builtin_add_overflow(tuples, *n, &tuples) || tuples > (uint64_t{1} << 26)) {
      return;
    }
  } while (NextSubset(each, sizes.size()));
  struct Group {
    std::vector<size_t> parameters;
    std::vector<uint64_t> radix;
    std::vector<uint32_t> count;
  };
  std::vector<Group> groups;
  std::vector<size_t> subset = FirstSubset(t);
  do {
    Group g{subset, std::vector<uint64_t>(t), {}};
    uint64_t weight = 1;
    for (size_t j = t; j-- > 0;) {
      g.radix[j] = weight;
      weight *= sizes[subset[j]];
    }
    g.count.assign(weight, 0);
    groups.push_back(std::move(g));
  } while (NextSubset(subset, sizes.size()));
  const auto index = [](const Group &g, const Combination &row) {
    uint64_t at = 0;
    for (size_t j = 0; j < g.parameters.size(); ++j) {
      at += row[g.parameters[j]] * g.radix[j];
    }
    return at;
  };
  for (const Combination &row : rows) {
    for (Group &g : groups) {
      ++g.count[index(g, row)];
    }
  }
  std::vector<bool> drop(rows.size(), false);
  for (size_t r = rows.size(); r-- > 0;) {
    const bool redundant = std::all_of(groups.begin(), groups.end(), [&](const Group &g) {
      return g.count[index(g, rows[r])] >= 2;
    });
    if (redundant) {
      drop[r] = true;
      for (Group &g : groups) {
        --g.count[index(g, rows[r])];
      }
    }
  }
  size_t kept = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!drop[r]) {
      if (kept != r) {
        rows[kept] = std::move(rows[r]);
      }
      ++kept;
    }
  }
  rows.resize(kept);
}

}  // namespace

std::string ProductText(const std::vector<size_t> &sizes) {
  Decimal d = Decimal::Of(1);
  for (size_t size : sizes) {
    d.multiply(size);
  }
  return d.text();
}

std::optional<uint64_t> Product(const std::vector<size_t> &sizes) {
  std::vector<size_t> all(sizes.size());
  std::iota(all.begin(), all.end(), size_t{0});
  return ProductOf(sizes, all);
}

std::string TupleCount(const std::vector<size_t> &sizes, unsigned strength) {
  if (strength == 0 || strength > sizes.size()) {
    throw std::invalid_argument("the strength must be 1 to the number of parameters");
  }
  Decimal total;
  std::vector<size_t> subset = FirstSubset(strength);
  do {
    Decimal d = Decimal::Of(1);
    for (size_t p : subset) {
      d.multiply(sizes[p]);
    }
    total.add(d);
  } while (NextSubset(subset, sizes.size()));
  return total.text();
}

std::vector<Combination> BuildCoveringArray(const std::vector<size_t> &sizes, unsigned strength) {
  CheckSizes(sizes);
  if (strength < MinStrength || strength > MaxStrength || strength > sizes.size()) {
    throw std::invalid_argument("the strength must be 2 to 4 and at most the number of parameters");
  }
  // Largest first (a stable order, so equal sizes keep theirs).
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  std::vector<size_t> sorted;
  for (size_t p : order) {
    sorted.push_back(sizes[p]);
  }
  const std::vector<std::vector<int32_t>> built = Ipog(sorted, strength).build();

  // Free places take the value the most rows hold there (the lowest on a tie).
  std::vector<int32_t> common(sorted.size(), 0);
  for (size_t p = 0; p < sorted.size(); ++p) {
    std::vector<size_t> count(sorted[p], 0);
    for (const std::vector<int32_t> &row : built) {
      if (row[p] != Free) {
        ++count[static_cast<size_t>(row[p])];
      }
    }
    common[p] = static_cast<int32_t>(std::max_element(count.begin(), count.end()) - count.begin());
  }
  std::vector<Combination> rows;
  rows.reserve(built.size());
  for (const std::vector<int32_t> &row : built) {
    Combination c(sizes.size());
    for (size_t p = 0; p < sorted.size(); ++p) {
      c[order[p]] = static_cast<uint32_t>(row[p] == Free ? common[p] : row[p]);
    }
    rows.push_back(std::move(c));
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  DropRedundantRows(sizes, strength, rows);
  return rows;
}

std::optional<Tuple> CheckCoverage(const std::vector<size_t> &sizes, unsigned strength,
                                   const std::vector<Combination> &rows) {
  CheckSizes(sizes);
  if (strength == 0 || strength > sizes.size()) {
    throw std::invalid_argument("the strength must be 1 to the number of parameters");
  }
  for (const Combination &row : rows) {
    if (row.size() != sizes.size()) {
      throw std::invalid_argument("a row holds a value for every parameter");
    }
    for (size_t p = 0; p < sizes.size(); ++p) {
      if (row[p] >= sizes[p]) {
        throw std::invalid_argument("a row holds a value past its parameter's last");
      }
    }
  }
  std::vector<size_t> subset = FirstSubset(strength);
  do {
    // The tuples the rows hold on these parameters, sorted; the first one
    // missing from the odometer's count is the first uncovered.
    std::vector<std::vector<uint32_t>> seen;
    seen.reserve(rows.size());
    for (const Combination &row : rows) {
      std::vector<uint32_t> values;
      for (size_t p : subset) {
        values.push_back(row[p]);
      }
      seen.push_back(std::move(values));
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::vector<uint32_t> expected(strength, 0);
    bool wrapped = false;
    for (const std::vector<uint32_t> &values : seen) {
      if (values != expected) {
        break;
      }
      // The odometer's next value, the last parameter fastest.
      size_t j = strength;
      while (j-- > 0) {
        if (++expected[j] < sizes[subset[j]]) {
          break;
        }
        expected[j] = 0;
      }
      if (j == static_cast<size_t>(-1)) {
        wrapped = true;
        break;
      }
    }
    if (!wrapped) {
      return Tuple{subset, expected};
    }
  } while (NextSubset(subset, sizes.size()));
  return std::nullopt;
}

std::vector<Combination> SampleCombinations(const std::vector<size_t> &sizes, uint64_t count,
                                            uint64_t seed) {
  CheckSizes(sizes);
  const std::optional<uint64_t> product = Product(sizes);
  if (product && count > *product) {
    throw std::invalid_argument("a sample larger than the product");
  }
  Random random(seed);
  std::vector<Combination> rows;
  rows.reserve(count);
  if (product) {
    // Floyd's selection: count distinct indices of [0, product), each set as likely.
    std::unordered_set<uint64_t> chosen;
    chosen.reserve(count);
    for (uint64_t j = *product - count; j < *product; ++j) {
      const uint64_t r = random.below(j + 1);
      chosen.insert(chosen.count(r) != 0 ? j : r);
    }
    std::vector<uint64_t> indices(chosen.begin(), chosen.end());
    std::sort(indices.begin(), indices.end());
    for (uint64_t index : indices) {
      Combination c(sizes.size());
      for (size_t p = sizes.size(); p-- > 0;) {
        c[p] = static_cast<uint32_t>(index % sizes[p]);
        index /= sizes[p];
      }
      rows.push_back(std::move(c));
    }
    return rows;
  }
  // A product past 64 bits: values drawn one by one, a combination drawn twice drawn again.
  std::set<Combination> chosen;
  while (chosen.size() < count) {
    Combination c(sizes.size());
    for (size_t p = 0; p < sizes.size(); ++p) {
      c[p] = static_cast<uint32_t>(random.below(sizes[p]));
    }
    chosen.insert(std::move(c));
  }
  return {chosen.begin(), chosen.end()};
}

}  // namespace sweep
