// The habits of the command line kept apart from the subcommands: when to
// colour, writing output so that a failed write is an error, the access
// limit's range, the version, and board arguments that name a file or a
// scenario.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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

// Writes `text` to the file at `path`, or to stdout for "" and "-"; a write
// that fails (a full disk, a missing folder) is a UsageError naming the target.
void WriteOutput(const std::string &text, const std::string &path);
// Flushes stdout; true when everything written to it arrived.
bool StdoutWritten();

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
};
LoadedBoard LoadBoardArgument(const std::string &argument);

}  // namespace cli
