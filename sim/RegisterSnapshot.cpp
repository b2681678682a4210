// Named register values over a shared name table.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sim/RegisterSnapshot.h"

namespace sim {

RegisterSnapshot::RegisterSnapshot(std::shared_ptr<const Names> names, std::vector<uint64_t> values)
    : names_(std::move(names)), values_(std::move(values)) {
  // Counts the members, since the parameters have been moved from. A null table counts as zero
  // names, so it is accepted only with no values.
  const size_t named = names_ ? names_->size() : 0;
  if (named != values_.size()) {
    throw std::logic_error("register snapshot: " + std::to_string(values_.size()) + " values for " +
                           std::to_string(named) + " names");
  }
}

// A std::map iterates in ascending key order without duplicates, which is the order find() needs
// for its binary search.
RegisterSnapshot::RegisterSnapshot(const std::map<std::string, uint64_t> &named) {
  auto names = std::make_shared<Names>();
  names->reserve(named.size());
  values_.reserve(named.size());
  for (const auto &[name, value] : named) {
    names->push_back(name);
    values_.push_back(value);
  }
  names_ = std::move(names);
}

RegisterSnapshot::const_iterator RegisterSnapshot::find(const std::string &name) const {
  if (!names_) {
    return end();
  }
  // lower_bound stops at the first name not less than the one sought, so an absent name can land
  // on its successor; the equality test below rules that out.
  const auto it = std::lower_bound(names_->begin(), names_->end(), name);
  if (it == names_->end() || *it != name) {
    return end();
  }
  return {names_.get(), values_.data(), static_cast<size_t>(it - names_->begin())};
}

uint64_t RegisterSnapshot::at(const std::string &name) const {
  const const_iterator it = find(name);
  if (it == end()) {
    throw std::out_of_range("register snapshot has no register \"" + name + "\"");
  }
  return it->second;
}

bool RegisterSnapshot::operator==(const RegisterSnapshot &o) const {
  if (values_ != o.values_) {
    return false;
  }
  // Snapshots of one register set share a table, so comparing pointers usually saves comparing the
  // names. Two empty snapshots are equal even if one has no table. Past this point both hold
  // values, so both have a table to dereference.
  if (names_ == o.names_ || values_.empty()) {
    return true;
  }
  return *names_ == *o.names_;
}

bool IsSidebandTransport(const std::string &key) {
  return key == "pci 00:00.0+0D0" || key == "pci 00:00.0+0D4" || key == "pci 00:00.0+0D8" ||
         key == "pci 00:00.0+0DC";
}

}  // namespace sim
