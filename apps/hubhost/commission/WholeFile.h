#pragma once

#include <string>

// Writes `text` to `path` whole or not at all: to a file beside it first,
// renamed over it once written, so that a reader never meets half a file
// and a failed write leaves the old one. An existing file that is
// read-only, a symbolic link, or no regular file (a FIFO, a device node)
// is refused and left as it is. Throws std::runtime_error naming the path.
void WriteWholeFile(const std::string& path, const std::string& text);
