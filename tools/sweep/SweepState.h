// What a sweep keeps while it runs and after: register sets, distinct
// outcomes and the diagram of which combination ends in which. Shared by the
// running (Sweep.cpp), the parts (SweepPart.cpp) and the cells the views write.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/HostEngine.h"
#include "tools/sweep/Sweep.h"

namespace sweep {
namespace state {

// A register set (the names of a final state) and what each register is to
// the sweep.
enum class Role : uint8_t { Output, Message, Input };

struct RegisterSet {
  std::vector<std::string> names;
  std::vector<Role> roles;
  std::vector<uint32_t> inputs;      // indices of the input registers
  std::vector<uint64_t> keep;        // per register: all ones for an output, else 0
  std::vector<uint64_t> outputBits;  // bit i: register i is an output
  std::unordered_map<std::string, uint32_t> index;

  // Register i of names is what role says: its keep mask, output bit and
  // place among the inputs follow from that.
  void setRole(uint32_t i, Role role) {
    index.emplace(names[i], i);
    roles.push_back(role);
    keep.push_back(role == Role::Output ? ~uint64_t{0} : 0);
    outputBits.resize(i / 64 + 1);
    outputBits[i / 64] |= role == Role::Output ? uint64_t{1} << (i % 64) : 0;
    if (role == Role::Input) {
      inputs.push_back(i);
    }
  }
};

struct Outcome {
  uint32_t set = 0;               // register set
  std::vector<uint64_t> values;   // after the boot, 0 for message and input registers
  std::vector<uint64_t> written;  // bit i: the boot wrote output register i
  // Per input register: 1 and the value after when the boot changed it, else 0, 0.
  std::vector<uint64_t> inputs;
  std::optional<uint32_t> status;  // none: the module did not return
  sim::Outcome outcome = sim::Outcome::Returned;
  bool flagged = false;
  uint32_t hobBytes = 0;
  uint32_t ppis = 0;
  size_t hash = 0;
  bool wrote(size_t i) const { return (written[i / 64] >> (i % 64)) & 1; }
  bool operator==(const Outcome &o) const {
    return hash == o.hash && set == o.set && status == o.status && outcome == o.outcome &&
           flagged == o.flagged && hobBytes == o.hobBytes && ppis == o.ppis && values == o.values &&
           written == o.written && inputs == o.inputs;
  }
};

inline size_t Mix(size_t h, uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  return (h ^ static_cast<size_t>(v)) * 0x100000001b3ull;
}

// A hash of many values in four independent lanes.
inline size_t HashValues(const std::vector<uint64_t> &values) {
  uint64_t lane[4] = {1, 2, 3, 4};
  size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      lane[k] = (lane[k] ^ values[i + k]) * 0x9E3779B97F4A7C15ull;
    }
  }
  for (; i < values.size(); ++i) {
    lane[0] = (lane[0] ^ values[i]) * 0x9E3779B97F4A7C15ull;
  }
  return Mix(Mix(Mix(Mix(values.size(), lane[0]), lane[1]), lane[2]), lane[3]);
}

// The diagram: level d holds nodes over the values of parameter d, each a list
// of runs (child, end), a child being a node of level d + 1 or, on the last
// level, an outcome. Equal nodes are stored once.
struct Diagram {
  struct Level {
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> nodes;
    std::unordered_map<size_t, std::vector<uint32_t>> byHash;
    std::vector<std::pair<uint32_t, uint32_t>> pending;
    size_t filled = 0;
    size_t size = 0;
  };
  std::vector<Level> levels;
  uint32_t root = 0;

  static size_t Hash(const std::vector<std::pair<uint32_t, uint32_t>> &runs) {
    size_t h = 0xcbf29ce484222325ull;
    for (const auto &[child, end] : runs) {
      h = Mix(h, uint64_t{child} << 32 | end);
    }
    return h;
  }

  uint32_t intern(Level &level) {
    const size_t h = Hash(level.pending);
    std::vector<uint32_t> &same = level.byHash[h];
    for (uint32_t id : same) {
      if (level.nodes[id] == level.pending) {
        return id;
      }
    }
    const uint32_t id = static_cast<uint32_t>(level.nodes.size());
    level.nodes.push_back(level.pending);
    same.push_back(id);
    return id;
  }

  void feed(uint32_t child) {
    for (size_t d = levels.size(); d-- > 0;) {
      Level &level = levels[d];
      const uint32_t end = static_cast<uint32_t>(++level.filled);
      if (!level.pending.empty() && level.pending.back().first == child) {
        level.pending.back().second = end;
      } else {
        level.pending.emplace_back(child, end);
      }
      if (level.filled < level.size) {
        return;
      }
      child = intern(level);
      level.pending.clear();
      level.filled = 0;
      if (d == 0) {
        root = child;
      }
    }
  }

  uint32_t child(size_t d, uint32_t node, size_t index) const {
    const auto &runs = levels[d].nodes[node];
    const auto it = std::upper_bound(
        runs.begin(), runs.end(), static_cast<uint32_t>(index),
        [](uint32_t i, const std::pair<uint32_t, uint32_t> &run) { return i < run.second; });
    return it->first;
  }
};

}  // namespace state

struct SweepResult::State {
  std::vector<SweepParameter> parameters;
  SweepPlan plan;
  size_t combinations = 0;     // of the list
  size_t first = 0, last = 0;  // the part booted
  std::string productText, tuples;
  // The list when it is not the full product: a value index per parameter.
  std::vector<std::vector<uint32_t>> rows;
  // Without a diagram (a list, or a part of one): the outcome of each
  // combination of [first, last).
  bool hasDiagram = false;
  std::vector<uint32_t> listed;
  // What a part names its sweep by: the board the board file gives, written.
  std::string boardDigest;
  std::deque<state::RegisterSet> sets;  // references to elements stay valid while they grow
  std::deque<state::Outcome> outcomes;
  std::vector<size_t> counts;
  state::Diagram diagram;
  std::vector<std::string> varying;
  // The registers of the swept board before a boot: an output register no
  // boot wrote that still holds this value reads "not written".
  sim::RegisterSnapshot reference;
  SweepResult::Boards boards = SweepResult::Boards::BoardFile;

  // Shared while the sweep runs.
  std::mutex mutex;
  std::unordered_multimap<size_t, uint32_t> byHash;
  std::set<std::string> inputNames;
};

// The outputs that differ between the outcomes, found again (after a merge).
void FindVarying(SweepResult &result);
// The parameters and the list of combinations of a plan, and the part of it
// the plan's shard boots; before anything runs. Throws SweepError.
void MakeList(SweepResult &result, const std::vector<SweepParameter> &parameters,
              const SweepPlan &plan);

}  // namespace sweep
