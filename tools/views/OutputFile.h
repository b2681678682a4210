// Writing a result file whole or not at all.
#pragma once

#include <stdexcept>
#include <string>

namespace views {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `text` to `path` through a temporary file in the same directory that
// is renamed over `path` once it is complete, so a failed write leaves no
// half-written file and whatever `path` held before stays as it was. A
// symbolic link to a file keeps pointing at it: the file is replaced. A path
// that names something other than a regular file (a terminal, /dev/null, a
// pipe) is written directly. Throws OutputError naming the path and the
// reason; the temporary file is removed.
void WriteWhole(const std::string &path, const std::string &text);

}  // namespace views
