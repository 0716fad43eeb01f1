#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "line/listen/SilenceSplitter.h"

// A piece of a burst: a whole RTU frame (address to CRC, the CRC holding),
// a frame whose CRC does not hold (its length fits its function), or noise
// (bytes that make no frame). `end` is when its last byte was on the line.
struct HeardPiece {
  enum class Kind { Frame, BadCrc, Noise };
  Kind kind = Kind::Noise;
  std::vector<std::uint8_t> bytes;
  std::chrono::steady_clock::time_point end;
};

// The frames of a burst. A burst is one frame on a line that keeps its
// silences; but a read made late gathers a request and its reply, and a
// unit that answers quicker than the silence joins them too, so a burst
// whose CRC does not hold is cut by its frames' lengths (a request's or a
// reply's for the function in its second byte, within the limits of the
// function) where their CRCs hold. The
// bytes between frames are a frame with a bad CRC when their length fits
// their function, else noise. The pieces' ends are counted back from the
// burst's at `character` a byte, as the bytes crossed the wire.
std::vector<HeardPiece> BurstFrames(const HeardBurst& burst, std::chrono::nanoseconds character);
