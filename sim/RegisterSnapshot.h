// Named register values, for before and after a boot: the form every
// engine's final state holds the platform's registers in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Named register values, for before/after comparison. Keys are stable,
// sortable names such as "sb 04:00000104", "pci 00:02.0+050", "mmio FED85428",
// "pmc +0EC", "cmos2 54", "msr 00000610", "cpu IF".
//
// Read like a std::map<std::string, uint64_t> (pairs in ascending name order,
// find/at/count by name), but held as a flat vector of values beside a
// sorted, immutable name table that snapshots of the same register set share;
// the platform builds a table once per set of registers, so taking a snapshot
// costs a copy of the values.
class RegisterSnapshot {
 public:
  using Names = std::vector<std::string>;  // ascending, unique

  struct Entry {
    const std::string &first;
    uint64_t second;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    struct Arrow {
      Entry entry;
      const Entry *operator->() const { return &entry; }
    };

    const_iterator() = default;
    Entry operator*() const { return {(*names_)[i_], values_[i_]}; }
    Arrow operator->() const { return {**this}; }
    const_iterator &operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator &o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator &o) const { return i_ != o.i_; }

   private:
    friend class RegisterSnapshot;
    const_iterator(const Names *names, const uint64_t *values, size_t i)
        : names_(names), values_(values), i_(i) {}
    const Names *names_ = nullptr;
    const uint64_t *values_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;

  RegisterSnapshot() = default;
  // `values` in the order of `names`.
  RegisterSnapshot(std::shared_ptr<const Names> names, std::vector<uint64_t> values);
  explicit RegisterSnapshot(const std::map<std::string, uint64_t> &named);

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const_iterator begin() const { return {names_.get(), values_.data(), 0}; }
  const_iterator end() const { return {names_.get(), values_.data(), values_.size()}; }
  const_iterator find(const std::string &name) const;
  size_t count(const std::string &name) const { return find(name) == end() ? 0 : 1; }
  uint64_t at(const std::string &name) const;  // std::out_of_range when absent

  bool operator==(const RegisterSnapshot &o) const;
  bool operator!=(const RegisterSnapshot &o) const { return !(*this == o); }

 private:
  std::shared_ptr<const Names> names_;
  std::vector<uint64_t> values_;
};

// The host-bridge message registers 0:0.0 +0xD0 to +0xDC ("pci 00:00.0+0D0"
// ...) carry the sideband messages; they are transport, not results.
bool IsSidebandTransport(const std::string &key);

}  // namespace sim
