// Board files as TOML documents, for callers that edit a document before
// turning it into a board (sweeps set keys per combination).
#pragma once

#include <toml++/toml.h>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "tools/boardfile/BoardFile.h"

namespace boardfile {

// Parses text into a document; syntax errors are BoardErrors with file and line.
toml::table ParseDocument(std::string_view text, const std::string &fileName);
// A board from a document, with the same checks as ParseBoard. `bases`, when
// given, gets the path of every board file read for `base =`, outermost first.
sim::Board BoardFromTable(const toml::table &document, const std::string &fileName,
                          std::vector<std::string> *bases = nullptr);

}  // namespace boardfile
