// What every subcommand takes from its arguments alike: the colour mode,
// conflicts, the access limit, the version and board arguments.
#include "tools/siliconinit/Arguments.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "sim/Scenarios.h"
#include "tools/boardfile/BoardDocument.h"
#include "tools/boardfile/BoardFile.h"

namespace cli {

// Turns argument strings into checked values and raises a UsageError for those that do not fit. An
// access limit is checked character by character before it is converted. A board argument is tried
// as the built-in board, then as an existing file, then as a scenario name, and comes back as a
// LoadedBoard that carries both the board and its text.
views::ColourMode Colour = views::ColourMode::Auto;

void Conflict(const std::string &a, const std::string &b, const std::string &why) {
  throw UsageError(a + " and " + b + " cannot be used together" + (why.empty() ? "" : ": " + why));
}

uint64_t ParseAccessLimit(const std::string &text) {
  const char *what =
      ": expected a count of hardware accesses from 1 to 18446744073709551615 (decimal or 0x hex)";
  // A bare "0x" is too short to count as hex, so its x fails the decimal digit test below.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // strtoull would skip leading blanks and take a sign, turning "-1" into the largest value, so
  // other characters are refused first.
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
    throw UsageError("--access-limit " + text + what);
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE || v == 0) {
    throw UsageError("--access-limit " + text + what);
  }
  return v;
}

std::string VersionText() {
  std::string text = "siliconinit " SIP_VERSION;
#ifdef SIP_HAVE_IMAGE_ENGINE
  text += " (host and image engines)";
#else
  text += " (host engine only)";
#endif
  return text;
}

LoadedBoard LoadBoardArgument(const std::string &argument) {
  if (argument.empty() || argument == "default") {
    return {"default board",
            boardfile::DefaultBoardText(),
            "default.toml",
            boardfile::EmbeddedDefaultBoard(),
            {}};
  }
  if (access(argument.c_str(), F_OK) != 0) {
    for (auto &[name, board] : sim::ScenarioBoards()) {
      if (name == argument) {
        // Braced initialisers run left to right: the board is written out as text before it is
        // moved from.
        return {name, boardfile::WriteBoard(board), name + ".toml", std::move(board), {}};
      }
    }
  }
  if (access(argument.c_str(), F_OK) != 0 && argument.find('/') == std::string::npos &&
      argument.find('.') == std::string::npos) {
    throw UsageError(argument +
                     ": no such file, nor a scenario (siliconinit board --list names them)");
  }
  std::string text = boardfile::ReadTextFile(argument, boardfile::MaxBoardFileBytes);
  const toml::table document = boardfile::ParseDocument(text, argument);
  if (document.empty()) {
    std::cerr << "siliconinit: " << argument
              << ": sets nothing, so the board has the bench's built-in values (base = "
                 "\"default\" starts from the default board)\n";
  }
  std::vector<std::string> files{argument};
  sim::Board board = boardfile::BoardFromTable(document, argument, &files);
  return {argument, std::move(text), argument, std::move(board), std::move(files)};
}

}  // namespace cli
