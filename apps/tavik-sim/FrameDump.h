#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// --debug: bytes received as <XX>, bytes sent as [XX], one line each,
// written at once so that connections served together do not mix a line.
inline void DumpFrame(bool received, const std::uint8_t* bytes, std::size_t length) {
  std::string line;
  char item[8];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(item, sizeof item, received ? "<%02X>" : "[%02X]", bytes[i]);
    line += item;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}
