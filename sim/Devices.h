// The devices of the simulated SoC, one model each, behind the address
// decode of Platform.cpp: the units on the message bus, the PMC block, the
// GPIO page, the serial-IO controllers' register, the ACPI PM timer and CMOS
// bank 2 (the PCI functions are PlatformPci.h). Each answers the accesses the
// decode routes to it and names its registers in a snapshot.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "sim/Board.h"
#include "sim/PlatformPci.h"
#include "sim/Trace.h"

namespace sim {

inline uint64_t WidthMask(unsigned width) {
  return width >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * width)) - 1;
}

// Bytes of a 32-bit register touched by an access of `width` at byte `lane`.
inline uint32_t LaneMask(unsigned lane, unsigned width) {
  return static_cast<uint32_t>(WidthMask(width) << (8 * lane));
}

// What a device made of an access: the value read and the flags to record.
struct Answer {
  uint32_t value = AllOnes;
  uint8_t flags = 0;
};

constexpr Answer Unclaimed{AllOnes, FlagUnclaimed};

// The units on the message bus, reached through the host bridge's message
// registers: register files that hold what was written (or play a board's
// scripted reads), the power unit's acknowledge and the window setting.
class MessageBus {
 public:
  explicit MessageBus(const Board &board);

  // The host bridge sends the message held in its registers once SbControl
  // is written. Returns the flags of that write.
  uint8_t send(ConfigFunction &host);

  bool windowOpen() const { return windowOpen_; }
  uint32_t windowBase() const { return windowBase_; }

  // The registers the simulator names, then every register held, each as a
  // read of it would return now (peek): a scripted register its next entry,
  // the power unit's acknowledge with bit 8 as the next poll would see it.
  void snapshot(SnapshotCollector &out) const;

 private:
  struct Register {
    uint32_t value = 0;
    bool written = false;  // by the module
    std::vector<uint32_t> script;
    size_t reads = 0;
  };

  Register &unit(uint8_t port, uint32_t reg) { return units_[port][reg]; }
  // What a read of `r` returns now, without advancing its script or
  // counting a poll; read() then does both.
  uint32_t peek(uint8_t port, uint32_t reg, const Register &r) const;
  void applyWindowSetting(uint32_t value);
  uint32_t read(uint8_t port, uint32_t reg);
  void write(uint8_t port, uint32_t reg, uint32_t value);

  std::map<uint8_t, std::map<uint32_t, Register>> units_;
  int64_t punitAckAfterPolls_;
  bool punitAckArmed_ = false;
  int64_t punitPolls_ = 0;
  bool windowOpen_ = false;
  uint32_t windowBase_ = DefaultWindowBase;
};

// The PMC block at the base 0:31.0 offset 0x44 holds: the function-disable
// register (kept by the PCI space it gates) and the command register, whose
// bit 31 is the controller's busy status and whose bit 15 clears some reads
// after a command is started.
class PmcBlock {
 public:
  static constexpr uint32_t BaseMask = ~0x1FFu;
  static constexpr uint32_t Size = 0x200;
  static constexpr uint32_t FunctionDisableRegister = 0x34;
  static constexpr uint32_t CommandRegister = 0xEC;
  static constexpr uint32_t Busy = 0x80000000u;  // bit 31 of the command register
  static constexpr uint32_t Running = 0x8000;    // bit 15: a command written runs

  explicit PmcBlock(const Board &board);

  // An access of `width` at byte `lane` of the register at `reg` in the block.
  // The function-disable register is the PCI space's (`pci.functionDisable`).
  Answer access(uint32_t reg, unsigned lane, unsigned width, bool write, uint32_t value,
                PciSpace &pci);

  // The command register as a 32-bit read would return it now (peek): the
  // busy bit as the next read sees it, bit 15 already cleared when the next
  // read clears it.
  void snapshot(SnapshotCollector &out, const PciSpace &pci) const;

 private:
  bool busy() const;
  uint32_t visible() const;
  uint32_t peek() const;
  uint32_t commandRead(unsigned width);
  void commandWrite(uint32_t bits);

  int64_t bit31ClearsAfterReads_;
  int64_t bit15ClearsAfterReads_;
  uint32_t command_;
  bool commandWritten_ = false;
  int64_t reads_ = 0;
  bool startPending_ = false;
  int64_t startReads_ = 0;
};

// The GPIO page: 4 KiB of pad registers that hold what was written.
class GpioPage {
 public:
  static constexpr uint32_t Base = 0xFED85000u;
  static constexpr uint32_t Size = 0x1000;

  bool claims(uint32_t address) const { return address >= Base && address - Base < Size; }
  Answer access(uint32_t address, unsigned width, bool write, uint32_t value);
  // The words of the two pad groups, and any other word that holds a value.
  void snapshot(SnapshotCollector &out) const;

 private:
  std::array<uint8_t, Size> bytes_{};
  std::bitset<Size / 4> written_;  // the words the module wrote
};

// Register 0x804 of each serial-IO controller's first memory range, decoded
// while the controller's memory space is enabled.
class SerialIoRegisters {
 public:
  static constexpr size_t Count = 7;  // 0:24.1 to 0:24.7

  // The controller whose register sits at `address`, or -1.
  static int at(PciSpace &pci, uint32_t address);
  Answer access(int controller, unsigned lane, unsigned width, bool write, uint32_t value);
  void snapshot(SnapshotCollector &out) const;

 private:
  std::array<uint32_t, Count> registers_{};
  std::array<bool, Count> written_{};
};

// The ACPI PM timer: a 24-bit counter that advances the board's step per
// reading, with the board's high byte above it.
class PmTimer {
 public:
  static constexpr uint32_t Mask = 0x00FFFFFF;

  explicit PmTimer(const Board &board)
      : step_(board.pmTimerStep),
        highByte_(board.pmTimerHighByte),
        count_(board.pmTimerStart & Mask) {}

  uint32_t read(unsigned width) {
    const uint32_t reading = count_ | static_cast<uint32_t>(highByte_) << 24;
    count_ = (count_ + step_) & Mask;
    return static_cast<uint32_t>(reading & WidthMask(width));
  }

 private:
  uint32_t step_;
  uint8_t highByte_;
  uint32_t count_;
};

// CMOS bank 2 behind its index and data ports.
class Cmos {
 public:
  explicit Cmos(const Board &board);

  uint8_t index(bool write, uint32_t value) {
    if (write) {
      index_ = static_cast<uint8_t>(value);
    }
    return index_;
  }
  uint8_t data(bool write, uint32_t value) {
    if (write) {
      bank2_[index_] = static_cast<uint8_t>(value);
      written_.set(index_);
    }
    return bank2_[index_];
  }
  void snapshot(SnapshotCollector &out) const;

 private:
  uint8_t index_ = 0;
  std::array<uint8_t, 256> bank2_{};
  std::bitset<256> written_;
};

}  // namespace sim
