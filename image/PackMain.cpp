// sip_imagepack <efi> [--te <out>] [--ffs <out>] [--fv <out>] [--pe32-section]:
// makes the TE image, the PEIM file and the firmware volume from the PE32.
#include <cstdio>
#include <cstring>
#include <string>

#include "Ffs.h"
#include "PeImage.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: sip_imagepack <efi> [--te <out>] [--ffs <out>] [--fv <out>] "
               "[--pe32-section]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string input, tePath, ffsPath, fvPath;
  bool pe32Section = false;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--te") == 0 && hasValue) {
      tePath = argv[++i];
    } else if (std::strcmp(argv[i], "--ffs") == 0 && hasValue) {
      ffsPath = argv[++i];
    } else if (std::strcmp(argv[i], "--fv") == 0 && hasValue) {
      fvPath = argv[++i];
    } else if (std::strcmp(argv[i], "--pe32-section") == 0) {
      pe32Section = true;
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
  std::vector<uint8_t> pe32, te;
  if (!img::ReadFile(input, &pe32, &error) || !img::MakeTe(pe32, &te, &error)) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  const std::vector<uint8_t> ffs = img::MakeModuleFfs(pe32Section ? pe32 : te, pe32Section);
  const bool ok =
      (tePath.empty() || img::WriteFile(tePath, te, &error)) &&
      (ffsPath.empty() || img::WriteFile(ffsPath, ffs, &error)) &&
      (fvPath.empty() || img::WriteFile(fvPath, img::MakeFirmwareVolume({ffs}), &error));
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
