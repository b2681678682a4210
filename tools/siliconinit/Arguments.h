// What every subcommand takes from its arguments alike: bad usage as an
// error (exit 2), the --color mode, options that do not go together, the
// access limit's range, the version, and board arguments that name a file or
// a scenario.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "tools/views/Terminal.h"

namespace cli {

// Bad usage, input or output: exit code 2, message on stderr.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The mode --color set (views::UseColour decides with it); main() sets it
// once, before any command runs.
extern views::ColourMode Colour;

// A UsageError naming both options: "--a and --b cannot be used together".
[[noreturn]] void Conflict(const std::string &a, const std::string &b, const std::string &why = "");

// --access-limit: a count of 1 or more, in decimal or 0x hex.
uint64_t ParseAccessLimit(const std::string &text);  // throws UsageError

// "siliconinit 0.1.0 (host and image engines)".
std::string VersionText();

// A board argument: "" or "default" the built-in board, an existing file a
// board file, else a scenario name (siliconinit board --list).
struct LoadedBoard {
  std::string label;     // what the views call it: the path, or the scenario's name
  std::string text;      // board-file text (a scenario written out)
  std::string fileName;  // where errors point and relative base paths start
  sim::Board board;
  std::vector<std::string> files;  // the board file and the files its base = chain read
};
LoadedBoard LoadBoardArgument(const std::string &argument);

}  // namespace cli
