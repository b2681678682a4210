// CMOS bank 2.
#include <string>

#include "sim/Devices.h"
#include "sim/Text.h"

namespace sim {

Cmos::Cmos(const Board &board) {
  // The board's bytes go in directly, not through data(), so written_ stays clear until a write
  // arrives at the data port.
  for (const auto &[index, value] : board.cmosBank2) {
    bank2_[index] = value;
  }
}

void Cmos::snapshot(SnapshotCollector &out) const {
  for (unsigned index = 0; index < bank2_.size(); ++index) {
    out.put(bank2_[index], written_[index], [index] { return "cmos2 " + HexDigits(index, 2); });
  }
}

}  // namespace sim
