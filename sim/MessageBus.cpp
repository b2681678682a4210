// The units on the simulated message bus and the host bridge that sends them
// its messages.
#include <algorithm>
#include <string>

#include "sim/Devices.h"
#include "sim/SidebandMap.h"
#include "sim/Text.h"

namespace sim {

namespace {

constexpr uint32_t WindowEnable = 0x1;
constexpr uint32_t WindowBaseMask = 0xF0000000u;

}  // namespace

// Seeds each register from the board without going through write(), so nothing counts as written
// by the module. That also skips the window update made in write(), which is why the window
// setting is applied separately below.
MessageBus::MessageBus(const Board &board) : punitAckAfterPolls_(board.punitAckAfterPolls) {
  for (const auto &[key, reg] : board.sideband) {
    Register &r = unit(static_cast<uint8_t>(key >> 32), static_cast<uint32_t>(key));
    r.value = reg.value;
    r.script = reg.script;
  }
  const auto window = board.sideband.find(SidebandKey(WindowPort, WindowRegister));
  if (window != board.sideband.end()) {
    applyWindowSetting(window->second.value);
  }
}

// Caches the enable bit and the top four bits as the base: 0xE0000001 opens the window at
// 0xE0000000. Platform::State::mmio decodes with these cached fields, so a new value of the
// register has to pass through here.
void MessageBus::applyWindowSetting(uint32_t value) {
  windowOpen_ = (value & WindowEnable) != 0;
  windowBase_ = value & WindowBaseMask;
}

// Computes what a read would return without advancing any counter, so snapshot() can use it too. A
// script takes precedence over the stored value, and its last entry repeats once the reads run
// past its end.
uint32_t MessageBus::peek(uint8_t port, uint32_t reg, const Register &r) const {
  uint32_t value = r.value;
  if (!r.script.empty()) {
    // With a script of two entries A and B, successive reads give A, B, B.
    value = r.script[std::min(r.reads, r.script.size() - 1)];
  }
  // This read would be poll number punitPolls_ + 1 since the request.
  if (port == PunitPort && reg == PunitAckRegister && punitAckArmed_ && punitAckAfterPolls_ >= 0 &&
      punitPolls_ + 1 >= punitAckAfterPolls_) {
    // With punitAckAfterPolls_ at 3, the third read after the request is the first to show the
    // bit; 0 or 1 shows it at once, and a negative count withholds it.
    value |= PunitAckBit;
  }
  return value;
}

// The value is taken before the counters move, because peek() expects the number of reads already
// finished.
uint32_t MessageBus::read(uint8_t port, uint32_t reg) {
  Register &r = unit(port, reg);
  const uint32_t value = peek(port, reg, r);
  if (!r.script.empty()) {
    ++r.reads;
  }
  if (port == PunitPort && reg == PunitAckRegister && punitAckArmed_) {
    ++punitPolls_;
  }
  return value;
}

void MessageBus::write(uint8_t port, uint32_t reg, uint32_t value) {
  Register &r = unit(port, reg);
  r.value = value;
  r.written = true;
  if (port == PunitPort && reg == PunitAckRegister) {
    // A request needs all bits of PunitAckRequest; a value lacking one disarms the
    // acknowledgement. Each write restarts the poll count.
    punitAckArmed_ = (value & PunitAckRequest) == PunitAckRequest;
    punitPolls_ = 0;
  }
  if (port == WindowPort && reg == WindowRegister) {
    applyWindowSetting(value);
  }
}

// Carries out the message described by the host bridge's registers; the returned flags end up in
// the trace entry of the access that triggered it.
uint8_t MessageBus::send(ConfigFunction &host) {
  const uint32_t control = host.dword(SbControlOffset);
  const uint8_t opcode = static_cast<uint8_t>(control >> 24);
  const uint8_t port = static_cast<uint8_t>(control >> 16);
  const uint32_t reg = host.dword(SbAddrExtOffset) | ((control >> 8) & 0xFF);
  const uint32_t byteEnables = (control >> 4) & 0xF;
  const SidebandPort *unitEntry = FindSidebandPort(port);
  if (unitEntry == nullptr || host.dword(SbAddrExt2Offset) != 0) {
    // Nobody answers: a read finds the bus floating.
    host.store(SbDataOffset, 4, AllOnes);
    return FlagUnclaimed;
  }
  if (opcode == unitEntry->readOpcode) {
    host.store(SbDataOffset, 4, read(port, reg));
    return 0;
  }
  // A zero writeOpcode marks a unit that takes no writes, so opcode 0 must not match it.
  if (unitEntry->writeOpcode != 0 && opcode == unitEntry->writeOpcode) {
    uint32_t lanes = 0;
    for (unsigned i = 0; i < 4; ++i) {
      if (byteEnables & (1u << i)) {
        // Byte enables 0b0011 give lanes 0x0000FFFF, so the upper half keeps its old contents.
        lanes |= 0xFFu << (8 * i);
      }
    }
    const uint32_t old = unit(port, reg).value;
    write(port, reg, (old & ~lanes) | (host.dword(SbDataOffset) & lanes));
    return 0;
  }
  return FlagUnclaimed;
}

void MessageBus::snapshot(SnapshotCollector &out) const {
  auto put = [&out](uint8_t port, uint32_t reg, uint32_t value, bool written) {
    out.put(value, written,
            [port, reg] { return "sb " + HexDigits(port, 2) + ":" + HexDigits(reg, 8); });
  };
  // The registers the simulator names are in every snapshot; those touched
  // elsewhere are added as they appear.
  for (const SidebandRegisterRow &r : SidebandRegisters) {
    for (uint32_t reg = r.first; reg <= r.last; ++reg) {
      put(r.port, reg, 0, false);
    }
  }
  for (const auto &[port, file] : units_) {
    for (const auto &[reg, state] : file) {
      const uint64_t key = SidebandKey(port, reg);
      out.sign(&key, sizeof key);
      // Using peek() here keeps a snapshot from consuming a script entry or counting as a poll.
      put(port, reg, peek(port, reg, state), state.written);
    }
  }
}

}  // namespace sim
