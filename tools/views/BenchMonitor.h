// The debugger's `monitor` commands in the bench's language: stops at the
// start of a step and before operations on a register (in the notation of
// every view, RegisterFilter.h), the last entries of the trace decoded as
// `boot` shows them, and where the boot stands. The image engine's GDB
// server asks it which operations of the trace to stop before; it reads the
// trace as it grows (sim::DecodeAt), so a boot is read once however often it
// stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Trace.h"
#include "tools/views/RegisterFilter.h"
#include "tools/views/Registers.h"

namespace views {

class BenchMonitor {
 public:
  // Where the boot stands, as the server tells it.
  struct Place {
    const sim::Trace &trace;
    uint64_t position = 0;  // instructions run
    uint32_t eip = 0;
    bool ended = false;
    std::string outcome;  // at the end: how the boot ended
    std::string symbols;  // the gdb command that loads the debug companion, empty for none
  };
  // The output of one command (help, stop, stops, unstop, trace, where,
  // symbols); a mistake is said in the output, the stops stay as they were.
  std::string command(const std::string &line, const Place &place);

  bool any() const { return !stops_.empty(); }
  // A boot starts: the trace is read again from its first entry.
  void restart();
  // Reads the operations of `trace` that are final (sim::MaxOpEntries entries
  // follow their start, or the boot `ended`) and appends the first entry of
  // each one a stop asks for; returns how many entries are read.
  size_t scan(const sim::Trace &trace, bool ended, std::vector<size_t> *firsts);
  // "sb:0x04:0x104 (power unit) profile ← 0x000D5103 (stop 1: sb:0x04:0x104, writes)".
  std::string describe(const sim::Trace &trace, size_t first) const;

 private:
  struct Stop {
    int id = 0;
    std::string text;   // as given, for the list
    uint32_t step = 0;  // a step's start, or 0 for a register stop
    RegisterAddress reg;
    bool reads = true;
    bool writes = true;
  };
  bool matches(const Stop &stop, const sim::Op &op, const sim::Trace &trace,
               const DecodeContext &context) const;
  std::string addStop(const std::vector<std::string> &words);

  std::vector<Stop> stops_;
  int nextId_ = 1;
  size_t next_ = 0;  // the first entry not read
  DecodeContext context_;
};

}  // namespace views
