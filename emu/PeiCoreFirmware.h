// The firmware reader of the real PEI core foundation: the core that Debian's
// ovmf-ia32 package ships, found in its firmware file through the firmware
// volumes, files and sections (LZMA-compressed ones through liblzma).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// The firmware file of the package (OVMF32_CODE_4M.secboot.fd).
std::string DefaultFirmwarePath();

// A firmware file that cannot give a PEI core: the message names the file
// and the cause.
class FirmwareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PEI core found in a firmware file: the PE32 (or TE) image of the first
// file of type PEI_CORE, searched through every firmware volume, nested
// volume and LZMA-compressed GUID-defined section.
struct PeiCoreImage {
  std::vector<uint8_t> image;
  std::string where;  // how it was reached, for messages
};

// Searches `firmware` (the bytes of the file `name`, named in errors).
// Throws FirmwareError when there is no PEI core or a section is damaged.
PeiCoreImage FindPeiCore(const std::vector<uint8_t> &firmware, const std::string &name);

// Reads `path` and searches it; the result is kept per process for each
// path, size and modification time. Throws FirmwareError.
const PeiCoreImage &ReadPeiCore(const std::string &path);

// {EE4E5898-3914-4259-9D6E-DC7BD79403CF}, in the byte order of a section
// header: a GUID-defined section whose data is an LZMA stream.
constexpr uint8_t LzmaSectionGuid[16] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                                         0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};

// The LZMA "alone" stream of a GUID-defined section (5 property bytes, the
// 8-byte size, the data), decompressed; at most `limit` bytes. Throws
// FirmwareError naming `what` on a damaged stream.
std::vector<uint8_t> DecompressLzma(const uint8_t *data, size_t size, size_t limit,
                                    const std::string &what);

}  // namespace emu
