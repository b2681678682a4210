// PCI configuration space of the simulated SoC: the functions on bus 0, the
// functions behind the root ports, and routing of a configuration cycle by
// the bus numbers the bridges hold at the moment of the access. Its register
// numbers are the simulator's own, apart from the module's PciRegisters.h on
// purpose: a constant both sides used would hide a wrong one.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/Board.h"
#include "sim/Platform.h"

namespace sim {

constexpr uint32_t AllOnes = 0xFFFFFFFFu;
constexpr uint16_t ConfigSpaceSize = 0x1000;
constexpr uint16_t ClassBridge = 0x0604;

// Bus 0 devices the SoC models.
constexpr uint8_t HostBridgeDevice = 0;
constexpr uint8_t IgdDevice = 2;
constexpr uint8_t Dev3Device = 3;
constexpr uint8_t Dev11Device = 11;
constexpr uint8_t SerialIoDevice = 24;
constexpr uint8_t RootPortDevice = 28;
constexpr uint8_t PmcBridgeDevice = 31;

// The memory-mapped configuration window: 1 MiB per bus, opened by the host
// bridge at this base unless a board moves it.
constexpr uint32_t WindowSize = 0x10000000u;  // 256 buses
constexpr uint32_t DefaultWindowBase = 0xE0000000u;

// The legacy configuration mechanism: an address written to 0xCF8 with bit
// 31 set, then the data through 0xCFC to 0xCFF.
constexpr uint16_t LegacyAddressPort = 0xCF8;
constexpr uint16_t LegacyDataPort = 0xCFC;
constexpr uint32_t LegacyEnable = 0x80000000u;

// Host-bridge sideband registers (offsets in 0:0.0).
constexpr uint16_t SbControlOffset = 0xD0;
constexpr uint16_t SbDataOffset = 0xD4;
constexpr uint16_t SbAddrExtOffset = 0xD8;
constexpr uint16_t SbAddrExt2Offset = 0xDC;

// 0:31.0 registers.
constexpr uint16_t RevisionIdOffset = 0x08;
constexpr uint16_t AcpiBaseOffset = 0x40;
constexpr uint16_t PmcBaseOffset = 0x44;

// Snapshots read registers held as bytes with one load.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the simulator runs on little-endian hosts");

// Gathers a snapshot's values in the order a walk over the registers visits
// them, and their names only when asked (once per register set).
class SnapshotCollector {
 public:
  explicit SnapshotCollector(bool naming) : naming_(naming) {}
  bool naming() const { return naming_; }
  // `wrote`: the module wrote the register during the boot.
  template <class Name>
  void put(uint64_t value, bool wrote, Name &&name) {
    if (naming_) {
      names.push_back(std::forward<Name>(name)());
    }
    values.push_back(value);
    written.push_back(wrote ? 1 : 0);
  }
  // What decides which names the walk visits (not their values).
  void sign(const void *bytes, size_t size) {
    signature.append(static_cast<const char *>(bytes), size);
  }
  std::vector<std::string> names;  // in visiting order, possibly repeated
  std::vector<uint64_t> values;
  std::vector<uint8_t> written;  // per value
  std::string signature;

 private:
  bool naming_;
};

// One function's configuration space, kept as bytes so that any offset and
// width reads what the last writes left there.
struct ConfigFunction {
  std::array<uint8_t, ConfigSpaceSize> bytes{};
  std::bitset<ConfigSpaceSize / 4> written;  // the dwords the module wrote
  std::string key;    // snapshot name: "00:02.0", or a path below a root port
  int serialIo = -1;  // index into Board::serialIo for 0:24.1-7
  bool bridge = false;

  uint32_t read(uint16_t offset, unsigned width) const;
  void store(uint16_t offset, unsigned width, uint32_t value);  // no write masks
  uint32_t dword(uint16_t offset) const { return read(offset, 4); }
  uint8_t secondary() const { return bytes[0x19]; }
  uint8_t subordinate() const { return bytes[0x1A]; }
};

// A function behind a root port, with the functions of its secondary bus
// when it is a bridge.
struct DownstreamNode {
  uint8_t device = 0;
  uint8_t function = 0;
  ConfigFunction config;
  std::vector<DownstreamNode> children;
};

class PciSpace {
 public:
  explicit PciSpace(const Board &board);

  // The function a configuration cycle to bus:dev.fn reaches now, or null.
  ConfigFunction *find(uint8_t bus, uint8_t device, uint8_t function);
  ConfigFunction *bus0(uint8_t device, uint8_t function);

  // A configuration write as the function sees it: read-only fields keep
  // their value, base address registers keep their size bits clear.
  static void write(ConfigFunction &f, uint16_t offset, unsigned width, uint32_t value);

  void snapshot(SnapshotCollector &out) const;
  // The names of every function modelled, in one string: equal strings, equal
  // snapshot names.
  std::string topology() const;

  // PMC function-disable register (PMC base + 0x34): a serial-IO controller
  // whose bit 24 + function is set does not answer configuration cycles.
  uint32_t functionDisable = 0;
  bool functionDisableWritten = false;

 private:
  ConfigFunction *route(std::vector<DownstreamNode> &nodes, uint8_t thisBus, uint8_t bus,
                        uint8_t device, uint8_t function);

  std::array<std::unique_ptr<ConfigFunction>, 256> bus0_;  // device << 3 | function; null = absent
  std::vector<DownstreamNode> rootChildren_[4];
};

}  // namespace sim
