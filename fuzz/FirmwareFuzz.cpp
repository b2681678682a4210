// firmware_fuzz: arbitrary bytes as the firmware file the PEI core is read
// from. Every input ends in one of two ways: a core found (an IA-32 image
// that parses), or a FirmwareError that names the file; no read outside the
// bytes, no other exception, however the volumes, files, sections and LZMA
// streams are damaged.
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/PeiCoreFirmware.h"
#include "image/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    const emu::PeiCoreImage core = emu::FindPeiCore(bytes, "fuzz.fd");
    img::Image image;
    std::string error;
    if (!img::ParseImage(core.image, &image, &error) || image.machine != img::MachineI386) {
      std::abort();  // a core found must be a readable IA-32 image
    }
  } catch (const emu::FirmwareError &e) {
    if (std::string(e.what()).rfind("fuzz.fd: ", 0) != 0) {
      std::abort();
    }
  }
  return 0;
}
