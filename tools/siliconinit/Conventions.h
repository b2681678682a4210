// The habits of the command line kept apart from the subcommands: when to
// colour, writing output so that a failed write is an error, the access
// limit's range, the version, and board arguments that name a file or a
// scenario.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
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

// Writes `text` to the file at `path` whole or not at all (views::WriteWhole),
// or to stdout for "" and "-"; a write that fails (a full disk, a missing
// folder) is an error naming the target, and a file at `path` stays as it was.
void WriteOutput(const std::string &text, const std::string &path);
// The same for a text written as it is made: `write` is called with the stream.
void WriteOutput(const std::function<void(std::ostream &)> &write, const std::string &path);
// Flushes stdout; true when everything written to it arrived.
bool StdoutWritten();

// Output to stdout, through $PAGER when stdout is a capable terminal and
// `pager` allows (less -R when PAGER is unset; an empty PAGER or "cat", a
// pipe, a file, and TERM unset or dumb print directly). LESS defaults to FRX.
void Page(const std::function<void(std::ostream &)> &write, bool pager);
void Page(const std::string &text, bool pager);

// Refuses an output (-o) that is one of the command's input files: it would
// be replaced by what was made from it. "" and "-" are stdout.
void RefuseInputAsOutput(const std::string &output, const std::vector<std::string> &inputs);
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
