// Configuration space of the simulated SoC and the routing of configuration
// cycles through the bridges below the root ports.
#include <cstdio>
#include <cstring>

#include "sim/PlatformPci.h"
#include "sim/Text.h"

namespace sim {

namespace {

constexpr uint16_t SocVendorId = 0x8086;  // the SoC's vendor ID, on each of its own functions
constexpr uint8_t HeaderTypeBridge = 0x01;
constexpr uint16_t SnapshotBytes = 0x100;  // standard header and capabilities
constexpr uint16_t HostBridge10COffset = 0x10C;
constexpr uint32_t SerialIoBarSizeMask = 0xFFFFF000u;  // 4 KiB ranges

// Device IDs of the bus 0 functions whose ID the board does not set.
constexpr uint16_t HostBridgeDeviceId = 0x0F00;
constexpr uint16_t IgdDeviceId = 0x0F31;
constexpr uint16_t Dev3DeviceId = 0x0F38;
constexpr uint16_t Dev11DeviceId = 0x0F18;
constexpr uint16_t PmcBridgeDeviceId = 0x0F1C;

// The device is two hex digits and the function one decimal digit, so device 28, function 0 gives
// "1C.0". Both snapshot keys and topology strings are built from this form.
std::string DevFn(uint8_t device, uint8_t function) {
  return HexDigits(device, 2) + "." + std::to_string(function);
}

// Everything not stored here stays zero, and none of it counts as written by the module, because
// store() leaves the written bits alone. The class goes in low byte first: 0x0604 puts 0x04 at
// 0x0A and 0x06 at 0x0B. The bridge flag follows the class code, not the header type, so routing
// depends on the class alone.
std::unique_ptr<ConfigFunction> MakeFunction(const std::string &key, uint16_t vendor,
                                             uint16_t device, uint16_t classCode,
                                             uint8_t headerType) {
  auto f = std::make_unique<ConfigFunction>();
  f->key = key;
  f->store(0x00, 2, vendor);
  f->store(0x02, 2, device);
  f->store(0x0A, 2, classCode);
  f->store(0x0E, 1, headerType);
  f->bridge = classCode == ClassBridge;
  return f;
}

// Turns the board's tree of functions into nodes, depth first. Each key extends its parent's, so a
// function below root port 0 gets a key such as "00:1C.0/00.0".
void BuildNodes(const std::vector<PciFunction> &functions, const std::string &parentKey,
                std::vector<DownstreamNode> &out) {
  for (const PciFunction &pf : functions) {
    DownstreamNode node;
    node.device = pf.device & 0x1F;
    node.function = pf.function & 0x07;
    const bool bridge = pf.classCode == ClassBridge;
    // A bridge gets the bridge layout bit whatever the board says, while its other header bits
    // survive: 0x80 becomes 0x81.
    const uint8_t headerType = bridge ? (pf.headerType | HeaderTypeBridge) : pf.headerType;
    node.config = std::move(*MakeFunction(parentKey + "/" + DevFn(node.device, node.function),
                                          pf.vendorId, pf.deviceId, pf.classCode, headerType));
    // The children take their key prefix from this node, so its config has to be filled in first,
    // and they have to be attached before the node is moved into the list.
    BuildNodes(pf.children, node.config.key, node.children);
    out.push_back(std::move(node));
  }
}

void SnapshotFunction(const ConfigFunction &f, SnapshotCollector &out) {
  std::string key;
  // Position of the first of the three offset digits at the end of the key. The key is built once
  // per function and only these digits change from dword to dword. Without naming, the key stays
  // empty and the callback that indexes it is not run.
  size_t digits = 0;
  if (out.naming()) {
    key = "pci " + f.key + "+000";
    digits = key.size() - 3;
  }
  for (uint16_t offset = 0; offset < SnapshotBytes; offset += 4) {
    uint32_t dword = 0;
    std::memcpy(&dword, &f.bytes[offset], sizeof dword);  // little-endian, as the bus
    out.put(dword, f.written[offset / 4], [&key, digits, offset] {
      for (size_t i = 0; i < 3; ++i) {
        // Writes the offset's hex digits from the highest down: offset 0x050 is shifted by 8, 4
        // and 0 and gives '0', '5', '0'.
        key[digits + i] = "0123456789ABCDEF"[(offset >> (4 * (2 - i))) & 0xF];
      }
      return key;
    });
  }
}

// Parent before children, siblings in list order. TopologyNodes walks the same way; keep the two
// in step, since a cached name table is chosen by the topology and applied to values by position.
void SnapshotNodes(const std::vector<DownstreamNode> &nodes, SnapshotCollector &out) {
  for (const DownstreamNode &n : nodes) {
    SnapshotFunction(n.config, out);
    SnapshotNodes(n.children, out);
  }
}

void TopologyNodes(const std::vector<DownstreamNode> &nodes, std::string &out) {
  for (const DownstreamNode &n : nodes) {
    out += n.config.key;
    out += '\n';
    TopologyNodes(n.children, out);
  }
}

// Bytes a configuration write never changes: IDs, revision and class, header type.
bool ReadOnlyByte(uint16_t offset) {
  return offset <= 0x03 || (offset >= 0x08 && offset <= 0x0B) || offset == 0x0E;
}

}  // namespace

// Puts the lowest address in the lowest bits. There is no bounds check: offset + width must stay
// within ConfigSpaceSize, and width must not exceed 4.
uint32_t ConfigFunction::read(uint16_t offset, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

// Sets a register's contents directly, read-only bytes included, and does not mark it written. The
// constructor uses it for the board's starting values; write() is the path for the module's
// accesses.
void ConfigFunction::store(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

PciSpace::PciSpace(const Board &board) : functionDisable(board.pmcFunctionDisable) {
  auto put = [this](uint8_t device, uint8_t function, std::unique_ptr<ConfigFunction> f) {
    // Eight slots per device, so 0:24.1 lands in slot 24 * 8 + 1 = 193.
    bus0_[device << 3 | function] = std::move(f);
  };
  auto key0 = [](uint8_t device, uint8_t function) { return "00:" + DevFn(device, function); };

  auto host = MakeFunction(key0(HostBridgeDevice, 0), SocVendorId, HostBridgeDeviceId, 0x0600, 0);
  host->store(HostBridge10COffset, 4, board.hostBridge10C);
  put(HostBridgeDevice, 0, std::move(host));

  struct Simple {
    uint8_t device;
    uint16_t vendor;
    uint16_t deviceId;
    uint16_t classCode;
  };
  const Simple simple[] = {
      {IgdDevice, board.igdVendorId, IgdDeviceId, 0x0300},
      {Dev3Device, board.dev3VendorId, Dev3DeviceId, 0x0480},
      {Dev11Device, board.dev11VendorId, Dev11DeviceId, 0x1180},
  };
  for (const Simple &s : simple) {
    if (s.vendor == 0xFFFF) {
      continue;  // absent
    }
    put(s.device, 0, MakeFunction(key0(s.device, 0), s.vendor, s.deviceId, s.classCode, 0));
  }
  // The lookup gives null when the loop above skipped the device, so register 0x50 is set only on
  // a device that exists.
  if (ConfigFunction *igd = bus0(IgdDevice, 0)) {
    igd->store(0x50, 2, board.igdReg50);
  }

  for (unsigned i = 0; i < SerialIoControllers; ++i) {
    const SerialIoController &c = board.serialIo[i];
    if (!c.present) {
      continue;
    }
    // Controllers count from 0 in the board's array but from function 1 on the bus: index 2 is
    // 0:24.3.
    const uint8_t function = static_cast<uint8_t>(i + 1);
    // The zero IDs are replaced at once by the board's ID word, whose four bytes cover both vendor
    // and device.
    auto f = MakeFunction(key0(SerialIoDevice, function), 0, 0, 0x0C80, 0x80);
    f->store(0x00, 4, c.idWord);
    f->store(0x04, 1, c.command);
    // Marks the function as a serial-IO controller. bus0() uses the index to test its disable bit,
    // and write() uses it to apply the address range mask.
    f->serialIo = i;
    put(SerialIoDevice, function, std::move(f));
  }

  for (uint8_t port = 0; port < 4; ++port) {
    const RootPort &rp = board.rootPorts[port];
    if (!rp.present) {
      continue;
    }
    // The bus number registers start at zero, so nothing behind the port can be reached until its
    // secondary bus is written.
    auto f = MakeFunction(key0(RootPortDevice, port), SocVendorId, rp.deviceId, ClassBridge,
                          HeaderTypeBridge);
    // Has to come before the move below, which leaves f null while its key is still needed here.
    BuildNodes(rp.children, f->key, rootChildren_[port]);
    put(RootPortDevice, port, std::move(f));
  }

  auto pmcBridge =
      MakeFunction(key0(PmcBridgeDevice, 0), SocVendorId, PmcBridgeDeviceId, 0x0601, 0x80);
  pmcBridge->store(RevisionIdOffset, 1, board.revisionId);
  pmcBridge->store(AcpiBaseOffset, 2, board.acpiBaseRegister);
  pmcBridge->store(PmcBaseOffset, 4, board.pmcBaseRegister);
  put(PmcBridgeDevice, 0, std::move(pmcBridge));
}

// The disable bit is tested on every lookup, so a change to the register counts from the next
// cycle on. Index 0 is function 1 and uses bit 25; index 4 is function 5 and uses bit 29. Device
// and function are cut to their 5 and 3 bits, which keeps the slot index below 256.
ConfigFunction *PciSpace::bus0(uint8_t device, uint8_t function) {
  ConfigFunction *f = bus0_[(device & 0x1F) << 3 | (function & 7)].get();
  if (f != nullptr && f->serialIo >= 0 && (functionDisable >> (25 + f->serialIo)) & 1) {
    return nullptr;  // function-disabled in the PMC
  }
  return f;
}

// Ports are tried in order and the first whose range holds the bus decides. If nothing answers
// behind it, the result is null and later ports are not tried, even if their ranges overlap.
ConfigFunction *PciSpace::find(uint8_t bus, uint8_t device, uint8_t function) {
  if (bus == 0) {
    return bus0(device, function);
  }
  for (uint8_t port = 0; port < 4; ++port) {
    ConfigFunction *rp = bus0(RootPortDevice, port);
    if (rp == nullptr || rp->secondary() == 0) {
      continue;
    }
    if (rp->secondary() <= bus && bus <= rp->subordinate()) {
      return route(rootChildren_[port], rp->secondary(), bus, device, function);
    }
  }
  return nullptr;
}

// A cycle for `bus` arriving on bus `thisBus`: taken by a device there when
// the numbers match, else forwarded by the bridge whose range holds it.
ConfigFunction *PciSpace::route(std::vector<DownstreamNode> &nodes, uint8_t thisBus, uint8_t bus,
                                uint8_t device, uint8_t function) {
  if (bus == thisBus) {
    for (DownstreamNode &n : nodes) {
      if (n.device == device && n.function == function) {
        return &n.config;
      }
    }
    return nullptr;
  }
  for (DownstreamNode &n : nodes) {
    const ConfigFunction &c = n.config;
    if (!c.bridge || c.secondary() <= thisBus) {
      continue;  // unnumbered, or numbered so that it cannot forward downstream
    }
    if (c.secondary() <= bus && bus <= c.subordinate()) {
      // The child list is searched as the bridge's secondary bus. With a bridge numbered 2 to 4
      // and a cycle for bus 3, the search goes on with thisBus 2, where a bridge with secondary 3
      // can take it. Each hop raises the bus number, and the first bridge whose range fits settles
      // the answer.
      return route(n.children, c.secondary(), bus, device, function);
    }
  }
  return nullptr;
}

// Works byte by byte, so a write that spans read-only and writable bytes changes only the writable
// ones. A dword written at 0x0C, for instance, leaves the header type at 0x0E as it was.
void PciSpace::write(ConfigFunction &f, uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    const uint16_t at = static_cast<uint16_t>(offset + i);
    f.written.set(at / 4);  // a byte the function keeps as it was is written all the same
    if (ReadOnlyByte(at)) {
      continue;
    }
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (f.serialIo >= 0 && at >= 0x10 && at < 0x18) {
      // Picks the mask byte for this address: 0x00, 0xF0, 0xFF, 0xFF for bytes 0 to 3. Writing
      // 0xFFFFFFFF to 0x10 therefore reads back 0xFFFFF000, which is how software sizes a 4 KiB
      // range. The registers at 0x10 and 0x14 are both covered.
      byte &= static_cast<uint8_t>(SerialIoBarSizeMask >> (8 * (at & 3)));
    }
    f.bytes[at] = byte;
  }
}

// Goes through the slots directly rather than through bus0(), so a controller that is
// function-disabled is still listed. The set of names then does not change when the disable
// register does.
void PciSpace::snapshot(SnapshotCollector &out) const {
  for (const auto &f : bus0_) {
    if (f) {
      SnapshotFunction(*f, out);
    }
  }
  // This register lies beyond the first 0x100 bytes that SnapshotFunction covers, so it is added
  // on its own.
  if (const ConfigFunction *host = bus0_[HostBridgeDevice << 3].get()) {
    out.put(host->dword(HostBridge10COffset), host->written[HostBridge10COffset / 4],
            [host] { return "pci " + host->key + "+" + HexDigits(HostBridge10COffset, 3); });
  }
  for (const auto &children : rootChildren_) {
    SnapshotNodes(children, out);
  }
}

// Lists functions in the order snapshot() visits them, also without regard to function disable. An
// empty line closes each root port's list, even when the port has nothing below it.
std::string PciSpace::topology() const {
  std::string out;
  for (const auto &f : bus0_) {
    if (f) {
      out += f->key;
      out += '\n';
    }
  }
  for (const auto &children : rootChildren_) {
    TopologyNodes(children, out);
    out += '\n';
  }
  return out;
}

}  // namespace sim
