// Writing a result file whole or not at all.
#include "tools/views/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace views {
namespace {

[[noreturn]] void Fail(const std::string &path, int error) {
  throw OutputError(path + ": cannot be written (" + std::strerror(error) + ")");
}

// Every byte, or the errno of the write that failed.
int WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void WriteWhole(const std::string &path, const std::string &text) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    throw OutputError(path + ": is a directory");
  }
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      Fail(path, errno);
    }
    const int error = WriteAll(fd, text);
    if (::close(fd) != 0 && error == 0) {
      Fail(path, errno);
    }
    if (error) {
      Fail(path, error);
    }
    return;
  }
  // A link to a file: the file it names is replaced, and the link stays.
  std::string target = path;
  if (exists) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      target = resolved;
      std::free(resolved);
    }
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    Fail(path, errno);
  }
  // The new file gets the old one's permissions, or what a new file would get.
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int error = WriteAll(fd, text);
  if (error == 0 && ::fchmod(fd, mode) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error) {
    ::unlink(temp.c_str());
    Fail(path, error);
  }
}

}  // namespace views
