// Where a command's text goes: files written whole, stdout checked, the pager.
#include "tools/siliconinit/Output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>

#include "tools/views/OutputFile.h"

namespace cli {

namespace {

bool ToStdout(const std::string &path) {
  return path.empty() || path == "-";
}

void FlushStdout() {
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
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      std::fputc(traits_type::to_char_type(c), pipe_);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char *data, std::streamsize n) override {
    std::fwrite(data, 1, static_cast<size_t>(n), pipe_);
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
  out.commit();
}

void WriteOutput(const std::string &text, const std::string &path) {
  WriteOutput([&text](std::ostream &out) { out << text; }, path);
}

void Page(const std::function<void(std::ostream &)> &write, bool pager) {
  const char *env = std::getenv("PAGER");
  const std::string command = env == nullptr ? "less -R" : env;
  if (!pager || !CapableTerminal() || command.empty() || command == "cat") {
    WriteOutput(write, "");
    return;
  }
  setenv("LESS", "FRX", 0);
  std::fflush(stdout);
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
    if (!input.empty() && std::filesystem::equivalent(input, output, error)) {
      throw UsageError(output + ": is an input of this command" +
                       (input == output ? "" : " (" + input + ")") +
                       "; writing there would replace it");
    }
  }
}

bool StdoutWritten() {
  return static_cast<bool>(std::cout.flush());
}

}  // namespace cli
