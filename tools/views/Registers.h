// The one notation for devices and registers in every view: the decoded
// trace, the final state, diff, sweep and the report.
//
//   devices    bus:device.function in decimal, "0:24.1"; a function behind a
//              root port by its path, "0:28.0/0.0" (its bus number is gone
//              once the walk clears the bridges)
//   registers  sb:0x04:0x104       sideband port 0x04, register 0x104
//              pci:0:2.0+0x50      configuration space of 0:2.0, offset 0x50
//              pci:0:24.1/bar0+0x804  a register in a function's first range
//              mmio:0xFED85428     another memory-mapped register
//              pmc:0xEC            the PMC block, offset from its base
//              io:0x72             a port
//              cmos2:0x54          CMOS bank 2, index 0x54
//              msr:0x610           a model-specific register
//              cpu:IF              the interrupt flag
// docs/notation.md lists the names and abbreviations; RegisterFilter.h
// parses --register in the same notation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Decode.h"

namespace views {

// What the trace so far has told about where things are: the PMC base and the
// PM-timer port read earlier, and the first range given to each serial-IO
// controller.
struct DecodeContext {
  uint32_t pmcBase = 0;
  uint32_t timerPort = 0x408;
  uint32_t serialIoBar0[8] = {};  // by function of device 24
  int cmosIndex = -1;             // the bank-2 index last written to port 0x72
  // Called on every operation in trace order.
  void Learn(const sim::Op &op);
};

// The address of the PMC command register when `op` is the read of the PMC
// base (0:31.0 +0x44), else `known`.
uint32_t PmcCommandRegisterFrom(const sim::Op &op, uint32_t known);

// "0:24.1".
std::string DeviceText(unsigned bus, unsigned device, unsigned function);
// What the bench calls a bus-0 function: "serial-IO 1", "root port 0",
// "host bridge"; empty when it has no role.
std::string DeviceRole(unsigned bus, unsigned device, unsigned function);

struct RegisterLabel {
  std::string id;    // "sb:0x04:0x104"; empty when the operation touches no register
  std::string unit;  // what the register belongs to: "power unit (sideband 0x04)"
  std::string name;  // "profile"; empty when the bench has no name for it
  std::string role;  // the unit in a word or two for a trace line: "power unit", "serial-IO 1"
  int digits = 8;    // hex digits of its values
};

// A register of a snapshot (sim::RegisterSnapshot key, "sb 04:00000104").
// A key the bench does not know keeps its text as the id.
RegisterLabel LabelOfKey(const std::string &snapshotKey);

// The register an operation touches, named as LabelOfKey names the same
// register. Configuration accesses are named by the bus number used; the
// id gives the byte offset ("pci:0:28.0+0x19").
RegisterLabel LabelOfOp(const sim::Op &op, const DecodeContext &context);

// A register of the final state ("sb 04:000000D2", "pci 00:1F.0+044") named
// in the views' notation, id and name: "sb:0x04:0xD2 table value by revision"
// (LabelOfKey has the parts).
std::string SnapshotRegisterName(const std::string &snapshotKey);
// A snapshot register value: 16 digits for MSRs, 8 for the rest.
std::string RegisterText(const std::string &snapshotKey, uint64_t value);

// A function's class as the bus walk read it: "PCI-to-PCI bridge",
// "class 0x0200 network controller", "class not read" for -1.
std::string ClassName(int classCode);

// Where a register's unit comes in a list of units: sideband, configuration
// space, the PMC, other memory (GPIO), MSR, CMOS, the processor.
int UnitOrder(const std::string &id);

}  // namespace views
