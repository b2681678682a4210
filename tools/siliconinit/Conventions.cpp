// The habits of the command line: colour, output, the access limit, the
// version and board arguments.
#include "tools/siliconinit/Conventions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "sim/Scenarios.h"
#include "tools/boardfile/BoardDocument.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/views/OutputFile.h"

namespace cli {

views::ColourMode Colour = views::ColourMode::Auto;

namespace {

bool ToStdout(const std::string &path) {
  return path.empty() || path == "-";
}

void FlushStdout() {
  if (!std::cout.flush()) {
    throw UsageError(std::string("stdout: cannot be written: ") + std::strerror(errno));
  }
}

}  // namespace

void WriteOutput(const std::function<void(std::ostream &)> &write, const std::string &path) {
  if (ToStdout(path)) {
    write(std::cout);
    FlushStdout();
    return;
  }
  views::OutputFile out(path);
  write(out.stream());
  out.commit();
}

void WriteOutput(const std::string &text, const std::string &path) {
  WriteOutput([&text](std::ostream &out) { out << text; }, path);
}

void RefuseInputAsOutput(const std::string &output, const std::vector<std::string> &inputs) {
  if (ToStdout(output)) {
    return;
  }
  for (const std::string &input : inputs) {
    std::error_code error;
    if (!input.empty() && std::filesystem::equivalent(input, output, error)) {
      throw UsageError(output + ": is an input of this command" +
                       (input == output ? "" : " (" + input + ")") +
                       "; writing there would replace it");
    }
  }
}

void Conflict(const std::string &a, const std::string &b, const std::string &why) {
  throw UsageError(a + " and " + b + " cannot be used together" + (why.empty() ? "" : ": " + why));
}

bool StdoutWritten() {
  return static_cast<bool>(std::cout.flush());
}

uint64_t ParseAccessLimit(const std::string &text) {
  const char *what =
      ": expected a count of hardware accesses from 1 to 18446744073709551615 (decimal or 0x hex)";
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
    throw UsageError("--access-limit " + text + what);
  }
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
            boardfile::DefaultBoard(),
            {}};
  }
  if (access(argument.c_str(), F_OK) != 0) {
    for (auto &[name, board] : sim::ScenarioBoards()) {
      if (name == argument) {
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
