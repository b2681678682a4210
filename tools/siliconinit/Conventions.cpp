// The habits of the command line: colour, output, the access limit, the
// version and board arguments.
#include "tools/siliconinit/Conventions.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>

#include "sim/Scenarios.h"
#include "tools/boardfile/BoardDocument.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/views/OutputFile.h"

namespace cli {

// Carries text from the commands to stdout, a file or a pager, and checks the arguments they
// share. Both forms of WriteOutput and of Page end in the one that takes a callback, so a finished
// string and a text made on the fly follow the same path. Page falls back to WriteOutput whenever
// no pager is to run. Failures the user should hear of leave as a UsageError.
views::ColourMode Colour = views::ColourMode::Auto;

namespace {

bool ToStdout(const std::string &path) {
  return path.empty() || path == "-";
}

void FlushStdout() {
  // A stream's error state stays set, so this also catches a write that failed before the flush.
  if (!std::cout.flush()) {
    throw UsageError(std::string("stdout: cannot be written: ") + std::strerror(errno));
  }
}

// A stream buffer over a pipe to the pager; what the pager no longer takes
// (it was quit) is dropped.
class PipeBuffer : public std::streambuf {
 public:
  explicit PipeBuffer(FILE *pipe) : pipe_(pipe) {}

 protected:
  // No put area is ever set, so each single character arrives here. The result is never eof,
  // whatever fputc did, which keeps the stream good after the pager has quit.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      std::fputc(traits_type::to_char_type(c), pipe_);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char *data, std::streamsize n) override {
    std::fwrite(data, 1, static_cast<size_t>(n), pipe_);
    // Claims the full count even when the pipe took less; a smaller one would put the stream in a
    // failed state.
    return n;
  }

 private:
  FILE *pipe_;
};

// Whether the terminal on stdout can run a pager: TERM names one that is not dumb.
bool CapableTerminal() {
  const char *term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) && term != nullptr && term[0] != '\0' &&
         std::strcmp(term, "dumb") != 0;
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
  // Reached only when the callback returned: if it throws, nothing is committed.
  out.commit();
}

void WriteOutput(const std::string &text, const std::string &path) {
  WriteOutput([&text](std::ostream &out) { out << text; }, path);
}

void Page(const std::function<void(std::ostream &)> &write, bool pager) {
  const char *env = std::getenv("PAGER");
  // An unset PAGER means less, while one set to the empty string means no pager, hence the test
  // for null and not for emptiness.
  const std::string command = env == nullptr ? "less -R" : env;
  if (!pager || !CapableTerminal() || command.empty() || command == "cat") {
    WriteOutput(write, "");
    return;
  }
  // The 0 keeps a LESS the user has set.
  setenv("LESS", "FRX", 0);
  // Text already buffered for stdout has to reach the terminal before the pager takes it over.
  std::fflush(stdout);
  // The pager is started before SIGPIPE is ignored below, as an ignored signal would stay ignored
  // in the program it executes.
  FILE *pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) {
    WriteOutput(write, "");
    return;
  }
  // Quitting the pager early is no error: the rest of the text is not wanted.
  std::signal(SIGPIPE, SIG_IGN);
  PipeBuffer buffer(pipe);
  std::ostream out(&buffer);
  write(out);
  // Sends what is still buffered and waits for the pager to exit.
  pclose(pipe);
}

void Page(const std::string &text, bool pager) {
  Page([&text](std::ostream &out) { out << text; }, pager);
}

void RefuseInputAsOutput(const std::string &output, const std::vector<std::string> &inputs) {
  if (ToStdout(output)) {
    return;
  }
  for (const std::string &input : inputs) {
    std::error_code error;
    // Compares the files themselves, so "./a.toml" and a link to a.toml both match a.toml. An
    // output that does not exist yet gives an error code and false, and so passes.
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
  // "0x10" leaves the digits "10" in base 16, so 16; "0x" alone is taken as decimal and refused
  // for its x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
    throw UsageError("--access-limit " + text + what);
  }
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // 18446744073709551616 is one too many and sets ERANGE.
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
        return {name, boardfile::WriteBoard(board), name + ".toml", std::move(board), {}};
      }
    }
  }
  // A name with a slash or a dot is taken for a path and goes on to ReadTextFile, so the hint
  // about scenarios is kept for plain words.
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
