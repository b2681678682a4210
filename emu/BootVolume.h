// The boot firmware volume the real PEI core dispatches from: the board
// producer PEIM, then the module's firmware file as built, each image
// rebased for the address it executes at in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/PeImage.h"
#include "sim/Board.h"

namespace emu {

// An image inside the volume, as it executes in place.
struct PlacedImage {
  img::Image image;
  uint32_t base = 0;  // guest address of RVA 0
  uint32_t end() const { return base + image.sizeOfImage; }
};

struct BootVolume {
  std::vector<uint8_t> bytes;
  uint32_t base = 0;
  PlacedImage producer;
  PlacedImage module;
  uint32_t producerFile = 0;  // offset of the producer's file in `bytes`
  uint32_t inputsOffset = 0;  // the producer's RAW section data, in `bytes`
};

// Writes the board's inputs (BoardInputBytes) into the producer's RAW section
// of `volume` (the bytes at `to`, laid out as volume.bytes), keeping the
// file's checksum.
void WriteBoardInputs(const BootVolume &volume, const std::vector<uint8_t> &inputs, uint8_t *to);

// Builds the volume at guest address `base` from the producer's PE32 and the
// module's firmware file. Throws std::runtime_error naming what is wrong.
BootVolume BuildBootVolume(const std::vector<uint8_t> &producerPe32,
                           const std::vector<uint8_t> &moduleFfs, const std::string &moduleName,
                           uint32_t base);

// The producer's inputs for `board` (BoardInputs.h), exactly the RAW
// section's capacity long. Throws std::invalid_argument when the board's
// inputs do not fit or cannot be given to the real core.
std::vector<uint8_t> BoardInputBytes(const sim::Board &board);

// What of `board` the real PEI core cannot be given, as a board file names
// it: the faults the simulated foundation injects into its own services
// (the real core's CreateHob, InstallPpi and GetHobList fail only when it
// does) and a HOB list of another shape than the core builds. Empty when
// the core can be given the whole board. How the core rounds HOB lengths is
// its own, so faults.round_hob_lengths is no difference.
std::string InexpressibleUnderRealCore(const sim::Board &board);

}  // namespace emu
