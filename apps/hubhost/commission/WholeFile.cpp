#include "commission/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Writes all of `text` to a new `part`: false with errno set when it cannot.
// A link left in its place is not followed, so no file elsewhere is written.
bool WritePart(const std::string& part, const std::string& text) {
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

// Why the file at `path` is not to be replaced: the rename would replace a
// read-only file, the directory's permission being all it asks, and would
// put a regular file in the place of a link, a FIFO or a device node
// (/dev/null); "" when it may be, or when there is none.
// A file with no write permission for anyone is read-only to root as well,
// which access() would let through.
std::string Refusal(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "";
  if (S_ISLNK(status.st_mode)) return "a symbolic link, not replaced: give the file it names";
  // A directory is left to the rename, which refuses it as the system says.
  if (S_ISDIR(status.st_mode)) return "";
  if (!S_ISREG(status.st_mode)) return "not a regular file, not replaced";
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
    return "read-only, not replaced";
  }
  return "";
}

}  // namespace

// Written beside the file and renamed over it, so that a reader finds the
// old file or the new one whole; what stops it is told as the system says it.
void WriteWholeFile(const std::string& path, const std::string& text) {
  const std::string refusal = Refusal(path);
  if (!refusal.empty()) throw std::runtime_error(path + ": " + refusal);
  const std::string part = path + ".part";
  if (!WritePart(part, text) || std::rename(part.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(part.c_str());
    throw std::runtime_error(path + ": " + why);
  }
}
