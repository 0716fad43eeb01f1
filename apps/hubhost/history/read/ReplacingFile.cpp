/*
 * Reserves a work file next to the target, then either renames it over the target or, if that
 * never succeeded, removes it on destruction. Writers open the reserved name themselves, as the
 * descriptor is closed at once.
 */
#include "history/read/ReplacingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  const auto slash = path_.rfind('/');
  const auto dot = path_.rfind('.');
  // A dot before the last slash belongs to a directory: "run.d/trend" has no extension.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? path_.substr(0, dot) : path_;
  const std::string extension = hasExtension ? path_.substr(dot) : "";
  // Created exclusively, with the mode a new file at `path` would have.
  for (int attempt = 0;; ++attempt) {
    // For "out/trend.svg", process 812 first tries "out/trend.partial-812-0.svg".
    workPath_ = stem + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(attempt) +
                extension;
    const int fd = open(workPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return;
    }
    // Only a taken name is worth another number; other errors end the search at once.
    if (errno != EEXIST || attempt == 100) {
      throw std::runtime_error(path_ + ": cannot open file for writing: " + std::strerror(errno));
    }
  }
}

ReplacingFile::~ReplacingFile() {
  if (!placed_) std::remove(workPath_.c_str());
}

void ReplacingFile::PutInPlace() {
  if (std::rename(workPath_.c_str(), path_.c_str()) != 0) {
    throw std::runtime_error(path_ + ": cannot write the file: " + std::strerror(errno));
  }
  placed_ = true;
}
