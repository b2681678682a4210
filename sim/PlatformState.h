// The simulated SoC's state behind Platform: the device models, the address
// decode that routes each access to one of them, and the recording of every
// access in the trace. Platform.cpp holds the decode and the recording,
// PlatformSnapshot.cpp the snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "sim/Devices.h"
#include "sim/Platform.h"
#include "sim/PlatformPci.h"

namespace sim {

constexpr uint32_t PackagePowerLimitMsr = 0x610;  // the one MSR the platform models

// Where each visited value goes among the sorted, unique names.
struct SnapshotLayout {
  std::shared_ptr<const RegisterSnapshot::Names> names;
  std::vector<uint32_t> position;  // visiting index -> name index
};

// The id of a set of PCI functions (PciSpace::topology) on this thread.
uint64_t TopologyId(const std::string &topology);

struct Platform::State {
  State(const Board &b, Trace &t);

  Trace &trace;
  PciSpace pci;
  MessageBus bus;
  PmcBlock pmc;
  GpioPage gpio;
  SerialIoRegisters serialIo;
  PmTimer timer;
  Cmos cmos;
  uint64_t msr610;
  bool interrupts;
  bool msr610Written = false;      // by the module
  bool interruptsWritten = false;  // a cli or sti
  uint32_t legacyAddress = 0;

  uint64_t accesses = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  bool refused = false;  // an access beyond the limit was asked for
  bool refuse();         // true (and refused set) when the limit's accesses are made

  // The platforms of one thread that model the same PCI functions share this id.
  uint64_t topology;

  // --- the decode (Platform.cpp) ---
  Answer configRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width);
  uint8_t configWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                      unsigned width, uint32_t value);
  uint32_t pmcBase();
  uint16_t acpiTimerPort();
  Answer mmio(uint32_t address, unsigned width, bool write, uint32_t value);
  Answer io(uint16_t port, unsigned width, bool write, uint32_t value);

  // --- recording (Platform.cpp) ---
  Access entry(Kind kind, unsigned width, uint32_t address, uint64_t value, uint8_t flags) const;
  void recordWrite(Kind kind, unsigned width, uint32_t address, uint64_t value, uint8_t flags);
  uint32_t read(const std::function<uint64_t(const Access &, uint64_t)> &filter, Kind kind,
                unsigned width, uint32_t address, Answer answer);
  uint64_t recordRead(const std::function<uint64_t(const Access &, uint64_t)> &filter, Kind kind,
                      unsigned width, uint32_t address, uint64_t value, uint8_t flags);

  // --- the snapshot (PlatformSnapshot.cpp) ---
  // Every register a snapshot names, in visiting order. Which registers are
  // named depends only on what the walk adds to out.signature: the PCI
  // functions, the sideband registers held, the GPIO words named for their value.
  void walk(SnapshotCollector &out) const;
  // The layout of the register set `signature` describes, built once per
  // thread and reused by every platform (and boot) with that signature.
  const SnapshotLayout &layout(const std::string &signature) const;
};

}  // namespace sim
