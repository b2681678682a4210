// The simulated SoC: devices that behave, decoded from the addresses and ports
// the module touches. Every access is appended to the trace, in order; an
// access that no model claims is recorded with FlagUnclaimed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Trace.h"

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

class Platform {
 public:
  Platform(const Board &board, Trace &trace);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  uint32_t mmioRead(uint32_t address, unsigned width);
  void mmioWrite(uint32_t address, unsigned width, uint32_t value);
  uint32_t ioRead(uint16_t port, unsigned width);
  void ioWrite(uint16_t port, unsigned width, uint32_t value);
  uint64_t msrRead(uint32_t index);
  void msrWrite(uint32_t index, uint64_t value);

  // Interrupt flag. The host backend calls these; the image engine reports
  // the cli/sti it executed.
  bool interruptsEnabled() const;
  void interruptsOff();  // records InterruptsOff with the previous state
  void interruptsOn();   // records InterruptsOn
  void recordIdtRead(uint32_t base);
  void recordStep(uint32_t stepId);

  // With `written`, bit i of it says whether the module wrote register i of
  // the snapshot (in its name order) since the platform was made.
  RegisterSnapshot snapshot(std::vector<uint64_t> *written = nullptr) const;

  // For fuzzing: when set, every hardware read returns filter(entry, modelValue)
  // instead of the model's value (the PM timer keeps counting up regardless).
  std::function<uint64_t(const Access &, uint64_t)> readFilter;

  // Number of hardware accesses recorded so far (not counting PEI calls or markers).
  uint64_t accessCount() const;
  // Bound on accesses: `limit` accesses are made and recorded; the next one
  // is refused (no device sees it, the trace does not hold it, a read
  // returns all ones) and `overrun()` turns true, so the engine stops the
  // boot. A boot that makes exactly `limit` accesses is not stopped.
  void setAccessLimit(uint64_t limit);
  uint64_t accessLimit() const;
  bool overrun() const;

  Trace &trace();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// What stopped a boot at the access limit: "stopped after 10 hardware
// accesses (limit 10)".
std::string AccessLimitText(const Platform &platform);

}  // namespace sim
