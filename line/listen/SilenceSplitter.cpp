/*
 * Gathers reads into one held burst and hands it over once the gap since its last read reaches the
 * silence; an empty byte vector means none is held.
 */
#include "line/listen/SilenceSplitter.h"

std::optional<HeardBurst> SilenceSplitter::Add(const std::uint8_t* bytes, std::size_t count,
                                               TimePoint at) {
  std::optional<HeardBurst> ended;
  // Tested before the new bytes join: with a 4 ms silence, reads at 0, 3 and 7 ms split before the
  // third.
  if (!held_.bytes.empty() && at - held_.end >= silence_) ended = Flush();
  held_.bytes.insert(held_.bytes.end(), bytes, bytes + count);
  held_.end = at;
  return ended;
}

std::optional<HeardBurst> SilenceSplitter::Quiet(TimePoint now) {
  if (held_.bytes.empty() || now - held_.end < silence_) return std::nullopt;
  return Flush();
}

std::optional<SilenceSplitter::TimePoint> SilenceSplitter::EndsAt() const {
  if (held_.bytes.empty()) return std::nullopt;
  return held_.end + std::chrono::duration_cast<TimePoint::duration>(silence_);
}

std::optional<HeardBurst> SilenceSplitter::Flush() {
  if (held_.bytes.empty()) return std::nullopt;
  HeardBurst burst = std::move(held_);
  held_ = HeardBurst{};
  return burst;
}
