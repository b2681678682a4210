// Writing a result file whole or not at all.
#include "tools/views/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <streambuf>

namespace views {
namespace {

[[noreturn]] void Fail(const std::string &path, int error) {
  throw OutputError(path + ": cannot be written (" + std::strerror(error) + ")");
}

// Every byte, or the errno of the write that failed.
int WriteAll(int fd, const char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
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

// A stream buffer over a file descriptor that keeps the first error.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  int error() const { return error_; }
  bool drain() {
    if (error_ == 0) {
      error_ = WriteAll(fd_, pbase(), static_cast<size_t>(pptr() - pbase()));
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// The directory a new file at `target` goes into.
std::string DirectoryOf(const std::string &target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

// The file a path names: the one a symbolic link points at, else the path.
std::string Resolved(const std::string &path) {
  char *resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string target = resolved;
  std::free(resolved);
  return target;
}

}  // namespace

struct OutputFile::State {
  std::string path;    // as given, for messages
  std::string target;  // the file replaced
  std::string temp;    // empty: written directly
  int fd = -1;
  mode_t mode = 0;
  bool committed = false;
  std::unique_ptr<FdBuffer> buffer;
  std::unique_ptr<std::ostream> stream;
};

OutputFile::OutputFile(const std::string &path) : s_(std::make_unique<State>()) {
  State &s = *s_;
  s.path = path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    throw OutputError(path + ": is a directory");
  }
  if (exists && !S_ISREG(st.st_mode)) {
    s.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (s.fd < 0) {
      Fail(path, errno);
    }
  } else {
    // A link to a file: the file it names is replaced, and the link stays.
    s.target = exists ? Resolved(path) : path;
    const size_t slash = s.target.rfind('/');
    s.temp = s.target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
             s.target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    s.fd = ::mkstemp(s.temp.data());
    if (s.fd < 0) {
      s.temp.clear();
      Fail(path, errno);
    }
    // The new file gets the old one's permissions, or what a new file would get.
    s.mode = st.st_mode & 07777;
    if (!exists) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      s.mode = 0666 & ~mask;
    }
  }
  s.buffer = std::make_unique<FdBuffer>(s.fd);
  s.stream = std::make_unique<std::ostream>(s.buffer.get());
}

OutputFile::~OutputFile() {
  if (s_->committed) {
    return;
  }
  if (s_->fd >= 0) {
    ::close(s_->fd);
  }
  if (!s_->temp.empty()) {
    ::unlink(s_->temp.c_str());
  }
}

std::ostream &OutputFile::stream() {
  return *s_->stream;
}

void OutputFile::commit() {
  State &s = *s_;
  s.stream->flush();
  int error = s.buffer->drain() ? 0 : s.buffer->error();
  if (error == 0 && !s.temp.empty() && ::fchmod(s.fd, s.mode) != 0) {
    error = errno;
  }
  if (error == 0 && !s.temp.empty() && ::fsync(s.fd) != 0) {
    error = errno;
  }
  const int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && !s.temp.empty() && ::rename(s.temp.c_str(), s.target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    Fail(s.path, error);  // the destructor removes the temporary file
  }
  s.committed = true;
}

void WriteWhole(const std::string &path, const std::string &text) {
  OutputFile out(path);
  out.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
  out.commit();
}

void CheckOutputPath(const std::string &path) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    throw OutputError(path + ": is a directory");
  }
  if (exists && !S_ISREG(st.st_mode)) {
    return;  // written directly, as it is
  }
  const std::string directory = DirectoryOf(exists ? Resolved(path) : path);
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) {
    Fail(path, errno);
  }
  if (!S_ISDIR(dir.st_mode)) {
    Fail(path, ENOTDIR);
  }
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    Fail(path, errno);
  }
}

}  // namespace views
