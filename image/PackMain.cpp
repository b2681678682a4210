// sip_imagepack <efi> [--te <out>] [--ffs <out>] [--fv <out>] [--pe32-section]
//               [--base <address>]:
// makes the TE image, the PEIM file and the firmware volume from the PE32.
// The file carries the TE image, or the PE32 with --pe32-section, its
// sections aligned as the PE32's section alignment asks. With --base the
// volume is rebased to execute in place at that address.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/Ffs.h"
#include "image/PeImage.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: sip_imagepack <efi> [--te <out>] [--ffs <out>] [--fv <out>] "
               "[--pe32-section] [--base <address>]\n");
  return 2;
}

bool ParseAddress(const char *text, uint32_t *address) {
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || v > 0xFFFFFFFFull) {
    return false;
  }
  *address = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string input, tePath, ffsPath, fvPath;
  bool pe32Section = false;
  img::VolumeOptions volumeOptions;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    uint32_t base = 0;
    if (std::strcmp(argv[i], "--te") == 0 && hasValue) {
      tePath = argv[++i];
    } else if (std::strcmp(argv[i], "--ffs") == 0 && hasValue) {
      ffsPath = argv[++i];
    } else if (std::strcmp(argv[i], "--fv") == 0 && hasValue) {
      fvPath = argv[++i];
    } else if (std::strcmp(argv[i], "--pe32-section") == 0) {
      pe32Section = true;
    } else if (std::strcmp(argv[i], "--base") == 0 && hasValue &&
               ParseAddress(argv[i + 1], &base)) {
      volumeOptions.baseAddress = base;
      ++i;
    } else if (input.empty() && argv[i][0] != '-') {
      input = argv[i];
    } else {
      return Usage();
    }
  }
  if (input.empty()) {
    return Usage();
  }
  std::string error;
  std::vector<uint8_t> pe32, te, ffs, fv;
  img::Image image;
  if (!img::ReadFile(input, &pe32, &error) || !img::ParseImage(pe32, &image, &error) ||
      !img::MakeTe(pe32, &te, &error) ||
      !img::MakeModuleFfs(pe32Section ? pe32 : te, image.sectionAlignment, &ffs, &error) ||
      !img::MakeFirmwareVolume({ffs}, volumeOptions, &fv, &error)) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  const bool ok = (tePath.empty() || img::WriteFile(tePath, te, &error)) &&
                  (ffsPath.empty() || img::WriteFile(ffsPath, ffs, &error)) &&
                  (fvPath.empty() || img::WriteFile(fvPath, fv, &error));
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
