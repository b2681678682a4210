// The simulated SoC: devices that behave, decoded from the addresses and ports
// the module touches. Every access is appended to the trace, in order; an
// access that no model claims is recorded with FlagUnclaimed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/RegisterSnapshot.h"
#include "sim/Trace.h"

namespace sim {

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
