// The PMC block: function disable and the command register.
#include <string>

#include "sim/Devices.h"

namespace sim {

PmcBlock::PmcBlock(const Board &board)
    : bit31ClearsAfterReads_(board.pmcBit31ClearsAfterReads),
      bit15ClearsAfterReads_(board.pmcBit15ClearsAfterReads),
      command_(board.pmcCommand) {}

// A negative count means the bit never clears. With a count of 2 and reads_ at 0, two full reads
// see it set and the third sees it clear. A command write does not restart this count.
bool PmcBlock::busy() const {
  return bit31ClearsAfterReads_ < 0 || reads_ < bit31ClearsAfterReads_;
}

// Busy is worked out from the read count; whatever command_ holds in that bit is ignored.
uint32_t PmcBlock::visible() const {
  return (command_ & ~Busy) | (busy() ? Busy : 0);
}

// Gives what the next 4-byte read would return, without advancing a counter or ending a pending
// start, so a snapshot does not disturb the handshake.
uint32_t PmcBlock::peek() const {
  const bool startClears = startPending_ && startReads_ >= bit15ClearsAfterReads_;
  return visible() & ~(startClears ? Running : 0u);
}

// Only 4-byte reads move the handshake on; narrower ones just look. The order matters: a due clear
// is applied first, then the value is taken, then the read is counted. With a count of 2, two
// reads after a start still show Running and the third does not.
uint32_t PmcBlock::commandRead(unsigned width) {
  if (width == 4) {
    if (startPending_ && startReads_ >= bit15ClearsAfterReads_) {
      command_ &= ~Running;
      startPending_ = false;
    }
    const uint32_t value = visible();
    ++reads_;
    if (startPending_) {
      ++startReads_;
    }
    return value;
  }
  return visible();
}

// Writing a one sets a command bit; the controller clears them.
void PmcBlock::commandWrite(uint32_t bits) {
  command_ |= bits & ~Busy;
  if (bits & Running) {
    // A negative count leaves Running set for good. Starting again while a start is pending
    // restarts the count.
    startPending_ = bit15ClearsAfterReads_ >= 0;
    startReads_ = 0;
  }
}

Answer PmcBlock::access(uint32_t reg, unsigned lane, unsigned width, bool write, uint32_t value,
                        PciSpace &pci) {
  const uint32_t lanes = LaneMask(lane, width);
  if (reg == FunctionDisableRegister) {
    uint32_t &functionDisable = pci.functionDisable;
    if (write) {
      // Replaces only the bytes addressed. A one-byte write of 0x80 at lane 1 is shifted to 0x8000
      // and the other three bytes keep their value.
      functionDisable = (functionDisable & ~lanes) | ((value << (8 * lane)) & lanes);
      pci.functionDisableWritten = true;
    }
    return {(functionDisable & lanes) >> (8 * lane), 0};
  }
  if (reg == CommandRegister) {
    if (write) {
      commandWritten_ = true;
      commandWrite((value << (8 * lane)) & lanes);
      return {0, 0};
    }
    return {(commandRead(width) & lanes) >> (8 * lane), 0};
  }
  return Unclaimed;
}

void PmcBlock::snapshot(SnapshotCollector &out, const PciSpace &pci) const {
  out.put(pci.functionDisable, pci.functionDisableWritten, [] { return std::string("pmc +034"); });
  out.put(peek(), commandWritten_, [] { return std::string("pmc +0EC"); });
}

}  // namespace sim
