// Every file's includes against the arrows of cmake/Parts.cmake (written to
// <build>/parts.txt at configure time): a file of a part may include, by its
// path from the top of the tree, only files of the parts its part sees, and
// a freestanding part no C++ library header. The build refuses most such
// includes on its own, each target seeing only its parts' include roots; this
// test also holds the files the build compiles in a target of several parts
// (one test program holds the tests of four folders), the headers no target
// includes, and the folders that belong to no part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Part {
  bool freestanding = false;
  std::set<std::string> sees;  // itself and every part it sees, through the parts they see
};

using Parts = std::map<std::string, Part>;

// The table as cmake/Parts.cmake writes it: "folder kind seen...", each part
// after the parts it sees.
Parts ReadParts(std::istream &in) {
  Parts parts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string folder, kind, seen;
    if (!(words >> folder >> kind) || folder[0] == '#') {
      continue;
    }
    Part part;
    part.freestanding = kind == "freestanding";
    part.sees.insert(folder);
    while (words >> seen) {
      const auto known = parts.find(seen);
      if (known == parts.end()) {
        throw std::runtime_error("parts: " + folder + " sees " + seen + ", declared after it");
      }
      part.sees.insert(known->second.sees.begin(), known->second.sees.end());
    }
    parts[folder] = part;
  }
  return parts;
}

// The deepest part that holds `path` (from the top of the tree), or "".
std::string PartOf(const Parts &parts, const std::string &path) {
  std::string best;
  for (const auto &[folder, part] : parts) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/' && folder.size() > best.size()) {
      best = folder;
    }
  }
  return best;
}

// What a freestanding part may include of the compiler's headers.
const std::set<std::string> FreestandingHeaders = {"stdint.h", "stddef.h"};

std::string SeenList(const Part &part) {
  std::string text;
  for (const std::string &p : part.sees) {
    text += (text.empty() ? "" : ", ") + p;
  }
  return text;
}

// Every include against the arrows, "file:line: what is wrong", for the C++
// files below the folders of `parts` under `root`.
std::vector<std::string> Violations(const fs::path &root, const Parts &parts) {
  std::set<std::string> tops;
  for (const auto &[folder, part] : parts) {
    tops.insert(folder.substr(0, folder.find('/')));
  }
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> found;
  for (const std::string &top : tops) {
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() ||
          (extension != ".h" && extension != ".cpp" && extension != ".in")) {
        continue;
      }
      const std::string file = entry.path().lexically_relative(root).generic_string();
      const std::string partName = PartOf(parts, file);
      if (partName.empty()) {
        found.push_back(file + ": belongs to no part (cmake/Parts.cmake)");
        continue;
      }
      const Part &part = parts.at(partName);
      std::ifstream in(entry.path());
      std::string line;
      for (unsigned number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) {
          continue;
        }
        const std::string where = file + ":" + std::to_string(number) + ": ";
        const std::string header = m[2];
        if (m[1] == "<") {
          if (part.freestanding && FreestandingHeaders.count(header) == 0) {
            found.push_back(where + "<" + header + "> in " + partName +
                            ", which is freestanding (only <stdint.h> and <stddef.h>)");
          }
          continue;
        }
        const std::string target = PartOf(parts, header);
        if (target.empty()) {
          found.push_back(where + "\"" + header + "\" belongs to no part");
        } else if (part.sees.count(target) == 0) {
          found.push_back(where + "\"" + header + "\" is " + target + "'s; " + partName + " sees " +
                          SeenList(part));
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string Lines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) {
    text += l + "\n";
  }
  return text;
}

TEST(Layering, EveryIncludeFollowsTheArrows) {
  std::ifstream in(SIP_PARTS_FILE);
  ASSERT_TRUE(in) << SIP_PARTS_FILE;
  const Parts parts = ReadParts(in);
  ASSERT_GT(parts.count("module"), 0u);
  const std::vector<std::string> found = Violations(SIP_SOURCE_DIR, parts);
  EXPECT_TRUE(found.empty()) << Lines(found);
}

// The checker on a tree of its own: each kind of fault it is there for,
// named by file and line, and nothing where the arrows allow.
TEST(Layering, NamesEachForbiddenIncludeByFileAndLine) {
  const fs::path root = fs::path(testing::TempDir()) / "layering-tree";
  fs::remove_all(root);
  const auto write = [&](const std::string &path, const std::string &text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  };
  write("low/Low.h", "#include <stdint.h>\n");
  write("low/Bad.cpp",
        "#include \"low/Low.h\"\n\n  #  include \"high/High.h\"\n#include <vector>\n");
  write("high/High.h", "#include \"low/Low.h\"\n#include <vector>\n#include \"nowhere/X.h\"\n");
  write("high/loose/Loose.cpp", "// #include \"high/High.h\" is a comment\n");
  write("stray/Stray.h", "");
  std::istringstream table("# a comment\nlow freestanding\nhigh hosted low\nstray/inner hosted\n");
  const Parts parts = ReadParts(table);
  EXPECT_EQ(Violations(root, parts),
            (std::vector<std::string>{
                "high/High.h:3: \"nowhere/X.h\" belongs to no part",
                "low/Bad.cpp:3: \"high/High.h\" is high's; low sees low",
                "low/Bad.cpp:4: <vector> in low, which is freestanding (only <stdint.h> and "
                "<stddef.h>)",
                "stray/Stray.h: belongs to no part (cmake/Parts.cmake)",
            }));
  std::istringstream late("high hosted low\nlow freestanding\n");
  EXPECT_THROW(ReadParts(late), std::runtime_error);
  fs::remove_all(root);
}

}  // namespace
