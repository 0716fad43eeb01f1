#include "SerialTiming.h"

namespace serial_timing {

namespace {
constexpr long long kBitsPerCharacter = 10;  // start, 8 data, stop
constexpr long long kNanosPerSecond = 1000000000;
}  // namespace

std::chrono::nanoseconds Character(int baud) {
  return std::chrono::nanoseconds(kBitsPerCharacter * kNanosPerSecond / baud);
}

std::chrono::nanoseconds FrameSilence(int baud) {
  if (baud > 19200) return std::chrono::microseconds(1750);
  // 3.5 characters, computed from bits so as not to round a character first.
  return std::chrono::nanoseconds(7 * kBitsPerCharacter * kNanosPerSecond / (2LL * baud));
}

}  // namespace serial_timing
