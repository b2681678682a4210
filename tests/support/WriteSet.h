// The set of places one boot may write, whatever the hardware answers, and a
// check of a trace against it. Addresses that depend on what was read (the
// PMC base, the buses a walk reaches) are taken from the reads in the trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "sim/PlatformState.h"
#include "sim/Trace.h"

namespace writeset {

constexpr uint32_t Window = 0xE0000000;
constexpr uint32_t WindowEnd = 0xF0000000;
constexpr uint32_t PmcBaseRegister = 0xE00F8044;  // 0:31.0 offset 0x44
constexpr uint32_t PmcBaseMask = ~0x1FFu;
constexpr uint32_t RevisionIdRegister = 0xE00F8008;  // 0:31.0 offset 0x08

struct Config {
  uint32_t bus, device, function, offset;
};

inline Config Decode(uint32_t address) {
  const uint32_t a = address - Window;
  return {a >> 20, (a >> 15) & 31, (a >> 12) & 7, a & 0xFFF};
}

inline bool IsGpioPad(uint32_t address) {
  const uint32_t group = address & ~0x3Fu;
  const uint32_t pad = (address & 0x3F) / 8;
  if ((address & 7) != 0) {
    return false;
  }
  if (group == 0xFED85400) {
    return true;
  }
  return group == 0xFED85000 && pad != 4 && pad != 7;
}

// Opcode pairs of the sideband ports the module addresses.
inline bool SidebandControlAllowed(uint32_t control) {
  const uint32_t opcode = control >> 24;
  const uint32_t port = (control >> 16) & 0xFF;
  if ((control & 0xFF) != 0xF0) {
    return false;
  }
  switch (port) {
    case 0x00:
    case 0x02:
    case 0x03:
      return opcode == 0x10 || opcode == 0x11;
    case 0x04:
    case 0x1B:
      return opcode == 0x06 || opcode == 0x07;
    case 0x14:
    case 0x1C:
      return opcode == 0x10;
    default:
      return false;
  }
}

class Checker {
 public:
  // Empty when the entry is a read or a write the module may make.
  std::string check(const sim::Access &e) {
    switch (e.kind) {
      case sim::Kind::MmioRead:
        noteRead(e);
        return {};
      case sim::Kind::MmioWrite:
        return mmioWrite(e);
      case sim::Kind::IoWrite:
        return ioWrite(e);
      case sim::Kind::MsrWrite:
        if (e.address != sim::PackagePowerLimitMsr) {
          return describe("MSR write", e);
        }
        // Each step asks the revision afresh; only silicon whose revision ID
        // stays put is promised a single write.
        if (++msrWrites_ > 1 && revisionIds_.size() <= 1) {
          return describe("second write of MSR 0x610", e);
        }
        return {};
      default:
        return {};
    }
  }

 private:
  void noteRead(const sim::Access &e) {
    if (e.address == RevisionIdRegister && e.width == 1) {
      revisionIds_.insert(static_cast<uint8_t>(e.value));
    }
    if (e.address == PmcBaseRegister && e.width == 4) {
      pmcBases_.insert(static_cast<uint32_t>(e.value) & PmcBaseMask);
    }
    if (e.address >= Window && e.address < WindowEnd && e.width == 1) {
      const Config c = Decode(e.address);
      if (c.bus == 0 && c.device == 0x1C && c.function < 4 && c.offset == 0x19) {
        rootSecondaries_.insert(static_cast<uint32_t>(e.value));
      }
    }
  }

  static std::string describe(const char *what, const sim::Access &e) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: address 0x%08X width %u value 0x%llX", what, e.address,
                  unsigned{e.width}, static_cast<unsigned long long>(e.value));
    return text;
  }

  // A bus behind a root port: any bus the walk can number, or bus 0 when a
  // root port reported 0 as its secondary bus.
  bool walkBus(uint32_t bus) const { return bus != 0 || rootSecondaries_.count(0) != 0; }

  std::string windowWrite(const sim::Access &e) {
    const Config c = Decode(e.address);
    const unsigned w = e.width;
    const bool f0 = c.function == 0;
    if (c.bus == 0 && c.device == 0 && f0) {
      if (c.offset == 0xD0 && w == 4) {
        return SidebandControlAllowed(static_cast<uint32_t>(e.value))
                   ? std::string{}
                   : describe("sideband message to a port or opcode the module never uses", e);
      }
      if (c.offset == 0xD8 && w == 4) {
        return (e.value == 0 || e.value == 0x100) ? std::string{}
                                                  : describe("SbAddrExt beyond 0x100", e);
      }
      if (c.offset == 0xDC && w == 4) {
        return e.value == 0 ? std::string{} : describe("SbAddrExt2 not 0", e);
      }
      if ((c.offset == 0xD4 || c.offset == 0x10C) && w == 4) {
        return {};
      }
    }
    if (c.bus == 0 && c.device == 2 && f0 && c.offset == 0x50 && w == 2) {
      return {};
    }
    if (c.bus == 0 && (c.device == 0x0B || c.device == 3 || c.device == 2) && f0 &&
        c.offset == 0x2C && w == 4) {
      return {};
    }
    if (c.bus == 0 && c.device == 0x18 && c.function >= 1 &&
        (c.offset == 0x10 || c.offset == 0x14 || c.offset == 0x04) && w == 4) {
      return {};
    }
    if (c.bus == 0 && c.device == 0x1C && c.function < 4) {
      if (c.offset == 0x18 && w == 4) {
        const uint32_t v = static_cast<uint32_t>(e.value);
        const bool clear = v == 0;
        const bool numbering = (v & 0xFF) == 0 && ((v >> 8) & 0xFF) >= 1;
        return clear || numbering ? std::string{}
                                  : describe("root port bus numbers without a secondary bus", e);
      }
      if (c.offset == 0x1A && w == 1) {
        return {};
      }
    }
    if (walkBus(c.bus) && f0) {
      if (c.offset == 0x19 && w == 1) {
        return e.value != 0 ? std::string{} : describe("wrapped secondary bus number", e);
      }
      if ((c.offset == 0x18 && (w == 1 || w == 4)) || (c.offset == 0x1A && w == 1)) {
        return {};
      }
      if (c.device == 0 && c.offset == 0x00 && w == 2 && e.value == 0) {
        return {};
      }
    }
    return describe("configuration write outside the module's set", e);
  }

  std::string mmioWrite(const sim::Access &e) {
    if (IsGpioPad(e.address) && e.width == 4) {
      return {};
    }
    // The PMC block sits wherever 0:31.0 offset 0x44 says, even inside the window.
    for (uint32_t base : pmcBases_) {
      if ((e.address == base + 0x34 && e.width == 4) ||
          (e.address == base + 0xEC && e.width == 2)) {
        return {};
      }
    }
    if (e.address >= Window && e.address < WindowEnd) {
      return windowWrite(e);
    }
    for (uint32_t f = 1; f <= 7; ++f) {
      if (e.address == 0xFE900000 + f * 0x10000 + 0x804 && e.width == 4) {
        return {};
      }
    }
    return describe("memory write outside the module's set", e);
  }

  std::string ioWrite(const sim::Access &e) {
    if (e.address == 0xCF8 && e.width == 4) {
      return {};
    }
    if (e.address == 0xCFC && e.width == 4) {
      return e.value == 0xE0000001 || e.value == 0x110327F0
                 ? std::string{}
                 : describe("legacy configuration data other than the window setting", e);
    }
    if ((e.address == 0x72 || e.address == 0x73) && e.width == 1) {
      return {};
    }
    return describe("port write outside the module's set", e);
  }

  std::set<uint32_t> pmcBases_;
  std::set<uint32_t> rootSecondaries_;
  std::set<uint8_t> revisionIds_;
  unsigned msrWrites_ = 0;
};

// The first write of a trace outside the set, described; empty when none.
inline std::string FirstStrayWrite(const sim::Trace &trace) {
  Checker checker;
  for (size_t i = 0; i < trace.size(); ++i) {
    std::string problem = checker.check(trace[i]);
    if (!problem.empty()) {
      return "entry " + std::to_string(i) + ": " + problem;
    }
  }
  return {};
}

}  // namespace writeset
