// The simulated SoC: devices that behave, decoded from the addresses and ports
// the module touches. Every access is appended to the trace, in order; an
// access that no model claims is recorded with FlagUnclaimed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Board.h"
#include "Trace.h"

namespace sim {

// Named register values, for before/after comparison. Keys are stable,
// sortable names such as "sb 04:00000104", "pci 00:02.0+050", "mmio FED85428",
// "pmc +0EC", "cmos2 54", "msr 00000610", "cpu IF".
using RegisterSnapshot = std::map<std::string, uint64_t>;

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

  RegisterSnapshot snapshot() const;

  // For fuzzing: when set, every hardware read returns filter(entry, modelValue)
  // instead of the model's value (the PM timer keeps counting up regardless).
  std::function<uint64_t(const Access &, uint64_t)> readFilter;

  // Number of hardware accesses recorded so far (not counting PEI calls or markers).
  uint64_t accessCount() const;
  // Bound on accesses; when exceeded, `overrun()` turns true (engines stop the boot).
  void setAccessLimit(uint64_t limit);
  bool overrun() const;

  Trace &trace();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
