// Legacy VGA routing of the integrated graphics device. The buses behind the
// root ports 0:28.0 to 0:28.3 are numbered for the length of the search for
// an add-in VGA controller and cleared again before the decision is made.
#include "base/Attributes.h"
#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"
#include "platform/Sideband.h"
#include "platform/SidebandRegisters.h"
#include "silicon/Steps.h"

namespace sip {

namespace {

constexpr uint32_t IgdLegacyVgaRegister = PciAddress(0, IgdDevice, 0, IgdLegacyVga);
constexpr uint32_t HostBridge10C = PciAddress(0, HostBridgeDevice, 0, HostBridgeReg10C);

constexpr uint32_t RootPortCount = 4;
constexpr uint32_t DevicesPerBus = 32;
constexpr uint32_t FunctionsPerDevice = 8;
constexpr uint32_t MaxBusNumber = 0xFF;

constexpr uint32_t FirstRootPortBusWord = 0x00010100;

bool Present(uint32_t bus, uint32_t device, uint32_t function) {
  return MmioRead16(PciAddress(bus, device, function, PciVendorId)) != PciAbsentVendorId;
}

uint16_t ClassWord(uint32_t bus, uint32_t device, uint32_t function) {
  return MmioRead16(PciAddress(bus, device, function, PciClassWord));
}

bool IsBridge(uint32_t bus, uint32_t device) {
  return Present(bus, device, 0) && ClassWord(bus, device, 0) == PciClassBridge;
}

// A newly numbered bus gets a zero written to the vendor ID of its device 0
// before it is scanned.
void TouchNewBus(uint32_t bus) {
  MmioWrite16(PciAddress(bus, 0, 0, PciVendorId), 0);
}

// Phase 2: every function with the VGA class on buses 1 to last.
bool SearchVga(uint32_t last) {
  bool found = false;
  for (uint32_t bus = 1; bus <= last; ++bus) {
    for (uint32_t device = 0; device < DevicesPerBus; ++device) {
      if (!Present(bus, device, 0)) {
        continue;
      }
      const bool multi =
          (MmioRead8(PciAddress(bus, device, 0, PciHeaderType)) & PciMultiFunction) != 0;
      const uint32_t functions = multi ? FunctionsPerDevice : 1;
      for (uint32_t function = 0; function < functions; ++function) {
        if (Present(bus, device, function) && ClassWord(bus, device, function) == PciClassVga) {
          found = true;
        }
      }
    }
  }
  return found;
}

// Phase 3: bridges cleared from the highest bus down, so each is cleared
// while the bridges above it still forward to it.
void ClearBridges(uint32_t last) {
  for (uint32_t bus = last; bus >= 1; --bus) {
    for (uint32_t device = 0; device < DevicesPerBus; ++device) {
      if (IsBridge(bus, device)) {
        MmioWrite32(PciAddress(bus, device, 0, PciBusNumbers), 0);
      }
    }
  }
}

// Phase 4: every root port, present or not.
void ClearRootPorts() {
  for (uint32_t port = 0; port < RootPortCount; ++port) {
    MmioWrite32(PciAddress(0, RootPortDevice, port, PciBusNumbers), 0);
  }
}

}  // namespace

// Depth first, as the recursion goes, in a fixed array of one byte per bus
// number: the device the walk looks at next on that bus. The highest bus
// number assigned so far is one running value: below a bridge it only grows,
// and it is what the bridge's subordinate number becomes when its branch is
// done. A bridge that would need a bus number past 0xFF is left unnumbered
// and its branch unsearched.
// Buses are opened in number order, so every bus from `bus` to the highest
// is either on the path down to the bus being scanned (its next device is
// the bridge being walked) or done (its next device is 32). The bridge that
// opened a bus therefore sits on the highest bus below it that is not done,
// and the walk reaches every depth the bus numbers allow.
SIP_HELPER uint8_t AssignBridgeBuses(uint8_t bus) {
  uint8_t next[MaxBusNumber + 1];
  uint32_t current = bus;
  uint32_t last = bus;
  next[current] = 0;

  while (true) {
    const uint32_t device = next[current];
    if (device == DevicesPerBus) {
      if (current == bus) {
        return static_cast<uint8_t>(last);
      }
      uint32_t parent = current - 1;
      while (next[parent] == DevicesPerBus) {
        --parent;
      }
      MmioWrite8(PciAddress(parent, next[parent], 0, PciSubordinateBus),
                 static_cast<uint8_t>(last));
      ++next[parent];
      current = parent;
      continue;
    }
    if (!IsBridge(current, device) || last == MaxBusNumber) {
      ++next[current];
      continue;
    }
    MmioWrite8(PciAddress(current, device, 0, PciPrimaryBus), static_cast<uint8_t>(current));
    ++last;
    MmioWrite8(PciAddress(current, device, 0, PciSecondaryBus), static_cast<uint8_t>(last));
    MmioWrite8(PciAddress(current, device, 0, PciSubordinateBus), 0xFF);
    TouchNewBus(last);
    next[last] = 0;
    current = last;
  }
}

SIP_HELPER bool WalkDownstreamBuses() {
  uint32_t last = 0;
  uint32_t busWord = FirstRootPortBusWord;
  bool numbered = false;
  for (uint32_t port = 0; port < RootPortCount; ++port) {
    if (!Present(0, RootPortDevice, port)) {
      continue;
    }
    if (numbered && last == MaxBusNumber) {
      continue;
    }
    MmioWrite32(PciAddress(0, RootPortDevice, port, PciBusNumbers), busWord);
    const uint8_t secondary = MmioRead8(PciAddress(0, RootPortDevice, port, PciSecondaryBus));
    MmioWrite8(PciAddress(0, RootPortDevice, port, PciSubordinateBus), 0xFF);
    TouchNewBus(secondary);
    last = AssignBridgeBuses(secondary);
    MmioWrite8(PciAddress(0, RootPortDevice, port, PciSubordinateBus), static_cast<uint8_t>(last));
    busWord = (last + 1) << 8;
    numbered = true;
  }

  bool found = false;
  if (last != 0) {
    found = SearchVga(last);
    ClearBridges(last);
  }
  ClearRootPorts();
  return found;
}

SIP_STEP void RouteLegacyVga(const PlatformConfig *config) {
  MmioWrite16(IgdLegacyVgaRegister,
              static_cast<uint16_t>(MmioRead16(IgdLegacyVgaRegister) | IgdLeavesLegacyVga));
  const bool igdPresent = Present(0, IgdDevice, 0);
  const bool found = WalkDownstreamBuses();

  if (igdPresent && ManageIgdVgaDecode(config) != 0) {
    const uint16_t value = MmioRead16(IgdLegacyVgaRegister);
    if (found && PreferAddInVga(config) != 0) {
      MmioWrite16(IgdLegacyVgaRegister, static_cast<uint16_t>(value | IgdLeavesLegacyVga));
    } else {
      MmioWrite16(IgdLegacyVgaRegister,
                  static_cast<uint16_t>(value & ~static_cast<uint32_t>(IgdLeavesLegacyVga)));
    }
  }

  MmioWrite32(HostBridge10C, MmioRead32(HostBridge10C) & ~HostBridgeLegacyVgaDecode);
  PunitModify(PunitVgaRegister, PunitVgaBits, 0);
  static_cast<void>(PunitRead(PunitVgaRegister));
}

}  // namespace sip
