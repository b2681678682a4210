// The image engine: runs the IA-32 image (PE32 or TE) under CPU emulation
// against the same simulated platform and foundation as the host engine, and
// gives the same trace and final state for the same board.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emu/CodeCoverage.h"
#include "sim/Board.h"
#include "sim/HostEngine.h"
#include "sim/Layout.h"

namespace emu {

class Observer;  // Observer.h

// The build's image files.
std::string DefaultImagePath();  // SiliconInitPei.efi
std::string DefaultTePath();     // SiliconInitPei.te
std::string DefaultMapPath();    // SiliconInitPei.map
std::string DefaultFfsPath();    // SiliconInitPei.ffs

enum class InputFormat : uint8_t { Pe32, Te };

// What dispatches the module: the simulated foundation, or the real PEI core
// read from a firmware file (PeiCoreFirmware.h), with the module in a boot volume.
enum class FoundationKind : uint8_t { Simulated, PeiCore };

struct LoadedSection {
  std::string name;
  uint32_t start = 0;  // guest address
  uint32_t size = 0;
  bool writable = false;
  bool executable = false;
};

// A write the engine dropped because it went to flash (ImageOptions::flash).
struct DroppedWrite {
  uint32_t address = 0;  // guest address
  uint32_t size = 0;     // bytes
  uint64_t value = 0;    // what was written (the first 8 bytes of a longer write)
  bool operator==(const DroppedWrite &o) const {
    return address == o.address && size == o.size && value == o.value;
  }
};

// What a run can tell beyond the BootResult, for tests and the CLI.
struct ImageDetails {
  uint32_t loadBase = 0;
  uint32_t entryPoint = 0;  // guest address
  std::vector<LoadedSection> sections;
  uint32_t stepMarkers = 0;  // step functions found in the map and hooked
  // Instructions executed inside the PM-timer delay functions (their map
  // ranges), out of BootResult::instructions; 0 when no map is read.
  uint64_t waitInstructions = 0;
  // Every descriptor InstallPpi was handed, and the GUID pointer in it.
  std::vector<uint32_t> descriptors;
  std::vector<uint32_t> descriptorGuids;
  uint32_t faultAddress = 0;  // Outcome::Fault: the address that faulted
  // With ImageOptions::flash, every write into flash, in program order.
  std::vector<DroppedWrite> droppedWrites;
  // The loaded image's bytes (SizeOfImage rounded up to pages) as the boot
  // left them.
  std::vector<uint8_t> imageAfter;
  // The real PEI core: what it and the board producer wrote to the debug
  // port 0x402, and how many port and MMIO accesses they made besides.
  std::string coreOutput;
  uint32_t coreAccesses = 0;

  // The section holding [address, address + length), or null.
  const LoadedSection *sectionOf(uint32_t address, uint32_t length) const;
};

struct ImageOptions {
  // Empty: the build's image of `format`.
  std::string imagePath;
  InputFormat format = InputFormat::Pe32;
  // Empty: the map beside the image (same name, .map), when there is one.
  std::string mapPath;
  bool markSteps = true;
  uint32_t loadBase = sim::ImageLoadBase;
  uint64_t instructionBudget = 200'000'000;
  uint64_t timeBudgetMs = 120'000;
  uint64_t accessLimit = 10'000'000;  // as sim::HostOptions
  ImageDetails *details = nullptr;    // filled when set
  // Instructions are counted per translated block from their lengths; this
  // counts each one from a hook on every instruction instead (slow; for
  // checking the block count). The two agree on every boot that returns.
  bool countEachInstruction = false;
  // Called before every read and write the image makes of the foundation's
  // arena (HOB list, configuration record), with its guest address and size
  // and the arena's bytes as they are at that moment (index 0 is
  // sim::ArenaBase). Slow; for tests of where the image reads.
  std::function<void(bool write, uint32_t address, uint32_t size, const uint8_t *arena)>
      onArenaAccess;
  FoundationKind foundation = FoundationKind::Simulated;
  // The real PEI core: the firmware file it is read from (empty: the
  // package's) and the module's firmware file placed in the boot volume
  // (empty: the build's SiliconInitPei.ffs). Under the simulated foundation
  // the module's firmware file is where the dependency expression the
  // foundation honours comes from (empty: the build's SiliconInitPei.ffs for
  // the build's image, the .ffs beside an image given by path, or none, as
  // for a PEIM without a PEI_DEPEX section, when there is no such file).
  std::string firmwarePath;
  std::string ffsPath;
  // The module's firmware file made by the caller (from another build's
  // image, say); `ffsPath` then only names it in messages.
  std::vector<uint8_t> ffsBytes;
  // Memory-mapped flash before memory is up: what the boot executes in place
  // (here the loaded image; under the real PEI core, the boot volume) reads as usual, and every
  // write to it, by the code or by a service asked to store there, is dropped without a fault and
  // listed in ImageDetails::droppedWrites. Off: RAM, where the image's writable section takes
  // writes and a write elsewhere in the image faults.
  bool flash = false;
  // When set, what of the module's code ran is added to it, block by block
  // (CodeCoverage.h), on either foundation. Off, the engine has no hook for it.
  CodeCoverage *coverage = nullptr;
  // Called before every instruction the engine counts, on watched memory
  // accesses and at the end of the boot, which it may have boot again
  // (Observer.h); the boot counts each instruction and has no time budget.
  Observer *observer = nullptr;
};

// Boots the image on `board`. Outcome::NotDispatched when the module's
// dependency expression is not met, Outcome::Hang when the instruction or
// time budget runs out, Outcome::AccessLimit when the platform's access limit
// is hit, Outcome::Fault (error names the address) on a write to read-only
// memory, an unmapped access or an exception. Throws std::runtime_error when
// the image cannot be read or loaded. With FoundationKind::PeiCore the real
// core dispatches the module (PeiCoreEngine.h): Outcome::NotDispatched when it
// ends its dispatch without calling the module; FirmwareError (a
// std::runtime_error) when the firmware file gives no core.
sim::BootResult RunImage(const sim::Board &board, const ImageOptions &options = {});

}  // namespace emu
