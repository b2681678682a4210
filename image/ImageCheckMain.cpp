// sip_imagecheck <efi> [--map <map>]: fails (exit 1) when the linked image
// deviates from the shape the firmware needs.
#include <cstdio>
#include <cstring>
#include <string>

#include "image/ImageCheck.h"

// Exits with 0 when the image has the expected shape, 1 when it deviates or a file cannot be read
// or parsed, and 2 for a wrong command line.
int main(int argc, char **argv) {
  std::string imagePath;
  std::string mapPath;
  for (int i = 1; i < argc; ++i) {
    // A --map with nothing after it fails this test and, as it begins with a dash, the next one
    // too, so it ends in the usage text; so does a second image path.
    if (std::strcmp(argv[i], "--map") == 0 && i + 1 < argc) {
      mapPath = argv[++i];
    } else if (imagePath.empty() && argv[i][0] != '-') {
      imagePath = argv[i];
    } else {
      std::fprintf(stderr, "usage: sip_imagecheck <efi> [--map <map>]\n");
      return 2;
    }
  }
  if (imagePath.empty()) {
    std::fprintf(stderr, "usage: sip_imagecheck <efi> [--map <map>]\n");
    return 2;
  }
  std::string error;
  std::vector<uint8_t> bytes;
  img::Image image;
  if (!img::ReadFile(imagePath, &bytes, &error) || !img::ParseImage(bytes, &image, &error)) {
    std::fprintf(stderr, "%s: %s\n", imagePath.c_str(), error.c_str());
    return 1;
  }
  img::LinkMap map;
  if (!mapPath.empty() && !img::ReadLinkMap(mapPath, &map, &error)) {
    std::fprintf(stderr, "%s: %s\n", mapPath.c_str(), error.c_str());
    return 1;
  }
  // Without a map the null pointer leaves out the map checks.
  const std::vector<std::string> problems =
      img::CheckImage(image, mapPath.empty() ? nullptr : &map);
  for (const std::string &p : problems) {
    std::fprintf(stderr, "%s: %s\n", imagePath.c_str(), p.c_str());
  }
  return problems.empty() ? 0 : 1;
}
