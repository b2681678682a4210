// Snapshots of the simulated SoC: every device names its registers in one
// walk, and the sorted name table of each register set is built once per
// thread and shared by every snapshot of that set.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/PlatformState.h"
#include "sim/Text.h"

namespace sim {

namespace {

constexpr size_t MaxCachedLayouts = 256;

std::shared_ptr<const SnapshotLayout> BuildLayout(std::vector<std::string> visited) {
  auto names = std::make_shared<RegisterSnapshot::Names>(visited);
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  auto layout = std::make_shared<SnapshotLayout>();
  layout->position.reserve(visited.size());
  for (const std::string &name : visited) {
    layout->position.push_back(static_cast<uint32_t>(
        std::lower_bound(names->begin(), names->end(), name) - names->begin()));
  }
  layout->names = std::move(names);
  return layout;
}

}  // namespace

// Ids are never reused, so a layout cached under an id always belongs to the
// functions that id was given for.
uint64_t TopologyId(const std::string &topology) {
  thread_local std::unordered_map<std::string, uint64_t> ids;
  thread_local uint64_t next = 0;
  const auto it = ids.find(topology);
  if (it != ids.end()) {
    return it->second;
  }
  if (ids.size() >= MaxCachedLayouts) {
    ids.clear();
  }
  return ids.emplace(topology, next++).first->second;
}

void Platform::State::walk(SnapshotCollector &out) const {
  out.sign(&topology, sizeof topology);
  bus.snapshot(out);
  pci.snapshot(out);
  serialIo.snapshot(out);
  pmc.snapshot(out, pci);
  gpio.snapshot(out);
  cmos.snapshot(out);
  out.put(msr610, msr610Written, [] { return "msr " + HexDigits(PackagePowerLimitMsr, 8); });
  out.put(interrupts ? 1 : 0, interruptsWritten, [] { return std::string("cpu IF"); });
}

const SnapshotLayout &Platform::State::layout(const std::string &signature) const {
  thread_local std::unordered_map<std::string, std::shared_ptr<const SnapshotLayout>> cache;
  const auto it = cache.find(signature);
  if (it != cache.end()) {
    return *it->second;
  }
  if (cache.size() >= MaxCachedLayouts) {
    cache.clear();  // fuzzing can make endless register sets
  }
  SnapshotCollector named(true);
  walk(named);
  return *cache.emplace(signature, BuildLayout(std::move(named.names))).first->second;
}

RegisterSnapshot Platform::snapshot(std::vector<uint64_t> *written) const {
  const State &s = *s_;
  // The values and signature of the last snapshot on this thread are
  // overwritten, so taking one allocates only the result.
  thread_local SnapshotCollector values(false);
  values.values.clear();
  values.written.clear();
  values.signature.clear();
  s.walk(values);
  const SnapshotLayout &layout = s.layout(values.signature);
  if (layout.position.size() != values.values.size()) {
    throw std::logic_error("register snapshot: the name table does not fit the registers");
  }
  std::vector<uint64_t> sorted(layout.names->size());
  for (size_t i = 0; i < values.values.size(); ++i) {
    sorted[layout.position[i]] = values.values[i];  // a name visited twice keeps the later value
  }
  if (written != nullptr) {
    written->assign((sorted.size() + 63) / 64, 0);
    for (size_t i = 0; i < values.written.size(); ++i) {
      const uint32_t at = layout.position[i];
      const uint64_t bit = uint64_t{1} << (at % 64);
      (*written)[at / 64] =
          values.written[i] ? (*written)[at / 64] | bit : (*written)[at / 64] & ~bit;
    }
  }
  return RegisterSnapshot(layout.names, std::move(sorted));
}

}  // namespace sim
