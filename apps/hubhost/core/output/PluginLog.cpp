#include "core/output/PluginLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

PluginLog::PluginLog(const std::string& path) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) throw std::invalid_argument(path + ": cannot open file for writing: " + std::strerror(errno));
  if (file <= STDERR_FILENO) {
    // Standard output was closed, and the file took its place: move it
    // above the standard descriptors, so that closing it below closes
    // nothing of theirs (and the missing standard output is reported).
    const int moved = fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(file);
    file = moved;
    if (file < 0) throw std::invalid_argument(path + ": " + std::strerror(errno));
  }
  std::cout.flush();
  std::fflush(stdout);
  hostFd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (hostFd_ < 0 || dup2(file, STDOUT_FILENO) < 0) {
    const std::string reason = std::strerror(errno);
    close(file);
    if (hostFd_ >= 0) close(hostFd_);
    throw std::invalid_argument("cannot redirect standard output: " + reason);
  }
  close(file);
  // The buffer owns the copy and closes it when destroyed.
  hostBuffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(hostFd_, std::ios::out);
  hostStream_.rdbuf(hostBuffer_.get());
}

PluginLog::~PluginLog() {
  hostStream_.flush();
  std::cout.flush();
  std::fflush(stdout);
  dup2(hostFd_, STDOUT_FILENO);
  hostStream_.rdbuf(nullptr);
  hostBuffer_.reset();  // closes the copy
}
