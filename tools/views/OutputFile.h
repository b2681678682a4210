// Writing a result file whole or not at all.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace views {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A result file written as a stream, whole or not at all: the text goes into
// a temporary file in the same directory, which commit() renames over `path`
// once it is complete, so a failed write leaves no half-written file and
// whatever `path` held before stays as it was. A symbolic link to a file
// keeps pointing at it: the file is replaced. A path that names something
// other than a regular file (a terminal, /dev/null, a pipe) is written
// directly. Errors are OutputErrors naming the path and the reason; the
// temporary file is removed when the writer is destroyed uncommitted.
class OutputFile {
 public:
  explicit OutputFile(const std::string &path);  // opens the temporary file
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  std::ostream &stream();
  void commit();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// OutputFile for a text at hand.
void WriteWhole(const std::string &path, const std::string &text);

// What opening `path` would refuse, said before the work that makes its
// text: a directory, a folder that does not exist or cannot be written in.
void CheckOutputPath(const std::string &path);  // throws OutputError

}  // namespace views
