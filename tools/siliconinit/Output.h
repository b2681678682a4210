// Where a command's text goes: written to a file whole or not at all, or to
// stdout with every write checked, or through the pager; never over one of
// the command's inputs.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/siliconinit/Arguments.h"

namespace cli {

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
}  // namespace cli
