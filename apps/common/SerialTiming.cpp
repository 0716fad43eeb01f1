#include "SerialTiming.h"

namespace serial_timing {

namespace {
constexpr long long kNanosPerSecond = 1000000000;
// Above this rate the silences are fixed (the serial line's rules).
constexpr int kFixedSilencesAbove = 19200;
}  // namespace

int CharacterBits(char parity, int stopBits) {
  return 1 + 8 + (parity == 'N' ? 0 : 1) + stopBits;
}

std::chrono::nanoseconds Character(int baud, int characterBits) {
  return std::chrono::nanoseconds(characterBits * kNanosPerSecond / baud);
}

std::chrono::nanoseconds FrameSilence(int baud, int characterBits) {
  if (baud > kFixedSilencesAbove) return std::chrono::microseconds(1750);
  // 3.5 characters, computed from bits so as not to round a character first.
  return std::chrono::nanoseconds(7 * characterBits * kNanosPerSecond / (2LL * baud));
}

}  // namespace serial_timing
