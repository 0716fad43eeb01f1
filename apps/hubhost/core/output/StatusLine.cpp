/*
 * Redraws one terminal row on standard error with a carriage return and the erase-to-end-of-row
 * sequence, flushing each time so that a line without a newline shows.
 */
#include "core/output/StatusLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace status_line {

namespace {
constexpr int kColumnsUnknown = 80;
}  // namespace

int Columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kColumnsUnknown;
  return size.ws_col;
}

void Draw(const std::string& line) {
  // Erasing after the text removes the tail of a longer line drawn before.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
}

void Wipe() {
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

}  // namespace status_line
