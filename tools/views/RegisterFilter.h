// Register addresses and the `--register` filter of the views.
//
// A filter names a register, or a whole unit, in the notation every view
// prints (Registers.h):
//   sb:0x04:0x104        sideband port 0x04, register 0x104 (sb:0x04 takes the whole port)
//   pci:0:2.0+0x50       bus 0, device 2, function 0, offset 0x50 (pci:0:2.0 the whole function)
//   pci:0:28.0/0.0+0x18  the function at device 0, function 0 behind 0:28.0, by its path
//   pci:0:24.1/bar0+0x804  a register in the function's first memory range
//   pmc:0xEC             the PMC block, offset from the base read from 0:31.0 +0x44
//   mmio:0xFED85428      another memory-mapped register
//   io:0x408             a port
//   cmos2:0x54           CMOS bank 2 (ports 0x72/0x73), index 0x54
//   msr:0x610            the MSR at index 0x610
//   cpu:IF               the interrupt flag
// Numbers with 0x are hexadecimal, others decimal. The width the trace prints
// after a register ("pci:0:2.0+0x50/16", "io:0x408/32") may stay on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/Decode.h"
#include "tools/views/Registers.h"

namespace views {

class RegisterFilterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One register, or a whole unit when `whole` is set.
struct RegisterAddress {
  enum class Unit : uint8_t { Sideband, Pci, Msr, Pmc, Mmio, Io, Cmos, Cpu, Other };
  Unit unit = Unit::Other;
  bool whole = false;  // the filter names the unit only
  // Sideband
  uint8_t port = 0;
  uint32_t reg = 0;
  // PCI: bus, device and function of the first function of the path; for a
  // function behind bridges, the device and function at every level below.
  uint8_t bus = 0, device = 0, function = 0;
  std::vector<std::pair<uint8_t, uint8_t>> below;
  uint16_t offset = 0;
  bool bar = false;  // a register in a BAR (the serial-IO "bar0+804"), not config space
  // MSR
  uint32_t msr = 0;
  // PMC offset, memory address, port or CMOS index
  uint32_t address = 0;
};

// Parses `--register` text; throws RegisterFilterError naming what is wrong.
RegisterAddress ParseRegisterFilter(const std::string &text);

// The register of a final-state name ("sb 04:00000104", "pci 00:1C.0/00.0+018",
// "msr 00000610"); Unit::Other for names outside the three units.
RegisterAddress SnapshotRegister(const std::string &name);

// Whether a register of the final state falls under the filter.
bool FilterMatches(const RegisterAddress &filter, const std::string &snapshotName);
// Whether a decoded operation touches a register under the filter (a filter
// on a dword-aligned offset or address takes every access inside that dword).
// `context` is what the trace before the operation told (DecodeContext::Learn
// on every earlier operation): the PMC base, the first ranges, the CMOS index.
// A CMOS filter takes the accesses of the data port while its index is
// selected, not the write that selects it.
bool FilterMatches(const RegisterAddress &filter, const sim::Op &op,
                   const DecodeContext &context = {});

// Whether an operation writes its register (otherwise it reads it; changes
// of the interrupt flag are writes).
bool OpWrites(const sim::Op &op, const sim::Trace &trace);

}  // namespace views
