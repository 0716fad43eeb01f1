#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What a serial line carried between two of its silences: the bytes, and
// when the last of them was read.
struct HeardBurst {
  std::vector<std::uint8_t> bytes;
  std::chrono::steady_clock::time_point end;
};

// Cuts what a line carries into bursts at its silences, as a unit's
// receiver does: a gap of `silence` (3.5 characters at the line's rate)
// between two reads ends the burst before it. The bytes come with the time
// they were read, so that the caller's clock (or a test's) decides.
class SilenceSplitter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit SilenceSplitter(std::chrono::nanoseconds silence) : silence_(silence) {}

  // Bytes read at `at`: the burst held before them when a silence came
  // between.
  std::optional<HeardBurst> Add(const std::uint8_t* bytes, std::size_t count, TimePoint at);
  // Nothing read until `now`: the burst held once its silence has passed.
  std::optional<HeardBurst> Quiet(TimePoint now);
  // When the burst held ends if nothing more comes; none held: none.
  std::optional<TimePoint> EndsAt() const;
  // The burst held, whatever follows (the listening ends).
  std::optional<HeardBurst> Flush();

 private:
  std::chrono::nanoseconds silence_;
  HeardBurst held_;
};
