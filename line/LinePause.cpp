#include "line/LinePause.h"

#include <cmath>

#include "SerialTiming.h"

std::chrono::microseconds LinePause(const std::optional<double>& given, bool tcp, int baud,
                                    int characterBits) {
  if (given) return std::chrono::microseconds(std::llround(*given * 1e6));
  if (tcp) return std::chrono::microseconds(0);
  // Rounded up: a pause a little long costs nothing a unit notices, one a
  // little short may join two frames.
  return std::chrono::ceil<std::chrono::microseconds>(serial_timing::FrameSilence(baud, characterBits));
}
