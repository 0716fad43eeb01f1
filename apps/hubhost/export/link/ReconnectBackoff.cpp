/*
 * Draws each wait around the base before doubling it: 400 to 600 ms, then 800 to 1200.
 */
#include "export/link/ReconnectBackoff.h"

#include <algorithm>

std::chrono::milliseconds ReconnectBackoff::Next() {
  std::uniform_real_distribution<double> spread(1 - kJitter, 1 + kJitter);
  const auto wait = std::chrono::milliseconds(static_cast<long long>(base_.count() * spread(random_)));
  base_ = std::min(base_ * 2, kCap);
  return wait;
}
