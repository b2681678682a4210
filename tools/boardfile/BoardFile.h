// Board files: the TOML form of sim::Board, read with every mistake reported
// by file, line and key, and written back so sweeps and scenarios can be
// saved and loaded again.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/Board.h"

namespace boardfile {

// What went wrong in a board file: "board.toml:12:3: soc.revision_id: value 0x100
// is out of range 0..0xFF".
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses board text; `fileName` names the source in error messages.
sim::Board ParseBoard(std::string_view text, const std::string &fileName);
// Reads and parses a file; an unreadable file is a BoardError too.
sim::Board LoadBoard(const std::string &path);
// A file's bytes, or a BoardError saying whether it is missing, a directory,
// cannot be read (and why) or holds more than `maxBytes` (a device that never
// ends, say).
std::string ReadTextFile(const std::string &path, size_t maxBytes);
// Board files are small; a larger one is refused before it is parsed.
constexpr size_t MaxBoardFileBytes = size_t{16} << 20;

// The board embedded in the binary (boards/default.toml) and its text.
const char *DefaultBoardText();
sim::Board EmbeddedDefaultBoard();

// Board -> TOML. ParseBoard(WriteBoard(b)) gives b back, every field included.
std::string WriteBoard(const sim::Board &board);
// Every value WriteBoard writes, by the full key it is read under, in the
// order written: "soc.revision_id" = "0x20", "sideband.\"0x04:0x39\"",
// "root_port[0].device[0].class" (an array's entries numbered from 0).
std::vector<std::pair<std::string, std::string>> BoardValues(const sim::Board &board);

// "0x04:0x39" -> port and register; false when the key is malformed.
bool ParseSidebandKey(std::string_view key, uint32_t *port, uint32_t *reg);
std::string SidebandKeyText(uint32_t port, uint32_t reg);

}  // namespace boardfile
