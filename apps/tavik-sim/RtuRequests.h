#pragma once

#include <cstdint>

// Reads one Modbus RTU request frame from a serial line, whatever unit it is
// addressed to (libmodbus's own reader drops frames for other addresses, and
// tavik-sim may serve several). The frame's length comes from its function
// code, so that requests queued behind each other are read one by one.
// Returns the frame's length with its CRC, 0 when no frame began within
// `waitMs`, -1 for a frame cut short or with a bad CRC (the line is flushed).
int ReadRtuRequest(int fd, std::uint8_t* frame, int capacity, int waitMs);
