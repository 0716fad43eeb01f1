#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The timing of a real serial line, for a unit served over a
// pseudo-terminal, where a request's bytes arrive at once and a reply's are
// read as soon as they are written. A reply is handed over no sooner than
// the request and the reply could have crossed the wire at the line's baud
// rate and character length, each followed by its frame's silence, plus the unit's turnaround
// (what it takes to act on a request once the request has ended).
//
// One frame crosses at a time: a request that arrives while the wire still
// carries the last reply, or its silence, starts crossing when the wire is
// free, as it would on a real line.
class WirePace {
 public:
  using Clock = std::chrono::steady_clock;

  // `characterBits`: the line's character length (10 at 8N1, 11 at 8E1).
  WirePace(int baud, int characterBits, Clock::duration turnaround);

  // A request frame (address to CRC) read at `arrived`: when its reply may
  // be handed over. The reply is taken to be the one the unit sends
  // (RtuReplyLength); the wire counts as carrying it whether or not one is
  // sent.
  Clock::time_point ReplyDue(const std::uint8_t* request, std::size_t length,
                             Clock::time_point arrived);

 private:
  Clock::duration Crossing(std::size_t bytes) const;

  int baud_;
  int characterBits_;
  Clock::duration silence_;
  Clock::duration turnaround_;
  Clock::time_point wireFree_{};
};

// The length of the RTU reply (address, PDU, CRC) the simulated unit sends to
// a request frame (with its CRC): the registers asked for, or the echo of a
// write; the length of an exception reply for a function the unit does not
// know or a request out of the rules. At most a frame's 256 bytes.
std::size_t RtuReplyLength(const std::uint8_t* request, std::size_t length);
