#pragma once

#include <chrono>
#include <random>

// The waits between attempts to reach the broker: half a second, doubled
// after each failed attempt up to 30 s, each one 20% longer or shorter at
// random, so that many bridges a broker restart dropped at once do not all
// come back in the same instant.
class ReconnectBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{500};
  static constexpr std::chrono::milliseconds kCap{30000};
  static constexpr double kJitter = 0.2;

  explicit ReconnectBackoff(std::mt19937::result_type seed = std::random_device{}()) : random_(seed) {}

  // The wait before the next attempt, and the one after it doubled.
  std::chrono::milliseconds Next();
  // A connection was made: the next wait is the first again.
  void Reset() { base_ = kFirst; }

 private:
  std::chrono::milliseconds base_ = kFirst;
  std::mt19937 random_;
};
