#include "commission/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Writes all of `text` to a new `part`: false with errno set when it cannot.
bool WritePart(const std::string& part, const std::string& text) {
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

}  // namespace

// Written beside the file and renamed over it, so that a reader finds the
// old file or the new one whole; what stops it is told as the system says it.
void WriteWholeFile(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  if (!WritePart(part, text) || std::rename(part.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(part.c_str());
    throw std::runtime_error(path + ": " + why);
  }
}
