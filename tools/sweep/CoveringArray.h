// Covering arrays and random samples of a product of settings.
//
// A t-way covering array over k parameters of v1..vk values is a list of
// combinations in which every choice of t parameters and of a value for
// each of them (a t-tuple) appears in at least one combination. It is built
// in parameter order (IPOG): the full product of the t largest parameters,
// then each next parameter added to the rows already there, by the value that
// covers the most tuples not yet covered (horizontal growth), and the tuples
// still left put into rows whose free places fit them or into new rows
// (vertical growth). Horizontal growth takes the rows in the order of what
// they gain (of the rows not yet grown, the one whose best value covers the
// most new tuples goes first), not in row order. Places still free at the
// end take the value the most rows hold there; rows every tuple of which
// other rows hold too are dropped, the last first. Every tie has a fixed
// rule (the value fewest rows took, then the lowest value; the first row), so
// the same sizes and strength give the same array on every machine.
//
// CheckCoverage is the check the sweep runs on every array it builds; it
// shares no code with the construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sweep {

// A combination: one value index per parameter, the parameters in the order given.
using Combination = std::vector<uint32_t>;

constexpr unsigned MinStrength = 2;
constexpr unsigned MaxStrength = 4;

// Every t-tuple of values over parameters of these sizes (each at least 1),
// strength 2..4 and at most the number of parameters; rows sorted in product
// order (the first parameter slowest). Throws std::invalid_argument otherwise,
// or when the product of the t largest parameters exceeds 2^24 rows or the
// tuples to track for one parameter exceed 2^30.
std::vector<Combination> BuildCoveringArray(const std::vector<size_t> &sizes, unsigned strength);

// The number of t-tuples of values over parameters of these sizes, as the
// decimal text of a number that may exceed 64 bits ("1,234" style is the
// caller's). Strength at most the number of parameters.
std::string TupleCount(const std::vector<size_t> &sizes, unsigned strength);

// A t-tuple: the parameters (increasing) and a value index for each.
struct Tuple {
  std::vector<size_t> parameters;
  std::vector<uint32_t> values;
};
// The first t-tuple (parameters, then values, in increasing order) that no row
// holds, or none when every one is covered. Rows hold one value per parameter.
std::optional<Tuple> CheckCoverage(const std::vector<size_t> &sizes, unsigned strength,
                                   const std::vector<Combination> &rows);

// N distinct combinations drawn at random from the full product, the same
// for the same sizes, count and seed on every machine (a generator of our
// own, not the standard library's distributions); sorted in product order.
// Throws std::invalid_argument when count exceeds the product.
std::vector<Combination> SampleCombinations(const std::vector<size_t> &sizes, uint64_t count,
                                            uint64_t seed);

// The size of the full product as decimal text ("1073741824"), exact whatever its size.
std::string ProductText(const std::vector<size_t> &sizes);
// The product when it fits in 64 bits.
std::optional<uint64_t> Product(const std::vector<size_t> &sizes);

}  // namespace sweep
