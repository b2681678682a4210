// sip_companion make <dwarf-link> --map <its map> -o <companion>
//   writes the debug companion from the /debug:dwarf link of the image's objects;
// sip_companion check <efi|te> <companion> --map <shipped map> [--base ADDRESS] [-o FILE]
//   fails (exit 1) unless the companion shows a debugger the shipped image's
//   bytes; prints (or writes to FILE) the section map and the gdb command
//   that loads the companion for the image's RVA 0 at ADDRESS (default 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/Companion.h"

namespace {

// Returns 2 for a wrong command line, apart from the 1 of a failed make or check, so a script can
// tell them apart.
int Usage() {
  std::fprintf(stderr,
               "usage: sip_companion make <dwarf-link> --map <map> -o <companion>\n"
               "       sip_companion check <efi|te> <companion> --map <map> [--base ADDRESS] "
               "[-o FILE]\n");
  return 2;
}

// The steps are chained with ||, so the first that fails has set `error` and the rest do not run.
// The output is written after MakeCompanion has accepted the input.
int Make(const std::string &linkedPath, const std::string &mapPath, const std::string &outPath) {
  std::string error;
  std::vector<uint8_t> linked, companion;
  img::LinkMap map;
  if (!img::ReadFile(linkedPath, &linked, &error) || !img::ReadLinkMap(mapPath, &map, &error) ||
      !img::MakeCompanion(linked, map, &companion, &error) ||
      !img::WriteFile(outPath, companion, &error)) {
    std::fprintf(stderr, "%s: %s\n", linkedPath.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

// `mapPath` is the map of the shipped image, not the companion's.
int Check(const std::string &shippedPath, const std::string &companionPath,
          const std::string &mapPath, uint64_t base, const std::string &outPath) {
  std::string error;
  std::vector<uint8_t> shipped, companion;
  img::LinkMap map;
  img::CompanionMatch match;
  if (!img::ReadFile(shippedPath, &shipped, &error) ||
      !img::ReadFile(companionPath, &companion, &error) ||
      !img::ReadLinkMap(mapPath, &map, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!img::MatchCompanion(shipped, companion, map, &match, &error)) {
    std::fprintf(stderr, "%s does not show the bytes of %s:\n%s\n", companionPath.c_str(),
                 shippedPath.c_str(), error.c_str());
    return 1;
  }
  std::string report;
  // Both formats fit: the section names have at most six characters, and three 64-bit counts of 20
  // digits keep the second line under 130.
  char line[160];
  for (const img::SectionPlacement &s : match.sections) {
    std::snprintf(line, sizeof line, "%-6s shipped RVA 0x%X, companion RVA 0x%X, 0x%X bytes\n",
                  s.name.c_str(), s.shippedRva, s.companionRva, s.size);
    report += line;
  }
  std::snprintf(line, sizeof line,
                "%zu relocation sites, %zu symbols (%zu functions) at the shipped offsets\n",
                match.relocationSites, match.symbols, match.functions);
  report += line;
  report += img::AddSymbolFileCommand(match, companionPath, base) + "\n";
  if (outPath.empty()) {
    std::fputs(report.c_str(), stdout);
    return 0;
  }
  if (!img::WriteFile(outPath, std::vector<uint8_t>(report.begin(), report.end()), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    return Usage();
  }
  const std::string verb = argv[1];
  std::string mapPath, outPath;
  std::vector<std::string> files;
  uint64_t base = 0;
  for (int i = 2; i < argc; ++i) {
    // An option in last place has no value, so its i + 1 test fails and, starting with a dash, it
    // ends in Usage().
    if (std::strcmp(argv[i], "--map") == 0 && i + 1 < argc) {
      mapPath = argv[++i];
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      outPath = argv[++i];
    } else if (std::strcmp(argv[i], "--base") == 0 && i + 1 < argc) {
      char *end = nullptr;
      // Base 0 lets the prefix decide: 0x1000 is hexadecimal, 4096 decimal and 010 octal, which is
      // 8. The increment moves i to the value, so argv[i] below is the number's text.
      base = std::strtoull(argv[++i], &end, 0);
      // Refuses text without digits, where `end` has not moved, and text with something after
      // them, such as 12k.
      if (end == argv[i] || *end != '\0') {
        return Usage();
      }
    } else if (argv[i][0] != '-') {
      files.emplace_back(argv[i]);
    } else {
      return Usage();
    }
  }
  if (mapPath.empty()) {
    return Usage();
  }
  // make has to be told where to write; check may go without -o, as an empty outPath means
  // standard output.
  if (verb == "make" && files.size() == 1 && !outPath.empty()) {
    return Make(files[0], mapPath, outPath);
  }
  if (verb == "check" && files.size() == 2) {
    return Check(files[0], files[1], mapPath, base, outPath);
  }
  return Usage();
}
