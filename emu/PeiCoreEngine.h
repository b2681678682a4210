// The image engine's foundation that is the real PEI core, read out of its
// firmware file by PeiCoreFirmware.h.
#pragma once

#include "emu/ImageEngine.h"
#include "sim/Board.h"
#include "sim/HostEngine.h"

namespace emu {

// Boots `board` with the module dispatched by the real PEI core from a boot
// volume. Outcome::Returned once the module returned and the core ended its
// dispatch; Outcome::NotDispatched when the core ended its dispatch without
// calling the module; Outcome::Hang when the module or the core runs out of
// budget; Outcome::Fault as for the simulated foundation. Throws
// FirmwareError for a firmware file that gives no core, std::runtime_error
// for other unreadable inputs.
sim::BootResult RunUnderPeiCore(const sim::Board &board, const ImageOptions &options);

}  // namespace emu
