#include "control/SetValueWord.h"

#include <cmath>
#include <cstdlib>

bool SetValueWord(const std::string& text, std::uint16_t& word) {
  const double tenths = std::strtod(text.c_str(), nullptr) * 10.0;
  if (!std::isfinite(tenths)) return false;
  // fmod is exact, so this is the low 16 bits of the truncated value even
  // where that value would not fit any integer type.
  const double low = std::fmod(std::trunc(tenths), 65536.0);
  word = static_cast<std::uint16_t>(static_cast<std::int32_t>(low) & 0xFFFF);
  return true;
}
