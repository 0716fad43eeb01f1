#pragma once

#include <cstddef>
#include <cstdint>

// What the bytes read from an RTU line after a request hold. A line may
// carry noise before or after a reply (an RS-485 driver turning on leaves a
// byte or two), a two-wire adapter may echo the request itself, and a late
// reply of another request may be waiting: the reply is the first frame
// from the unit whose length fits its function and whose CRC checks out,
// wherever it begins.
struct RtuReplyScan {
  enum class State {
    Found,     // a reply: `offset` and `length`
    Pending,   // no reply yet; a frame that may become one is still arriving
    Nothing,   // no reply, and nothing that could become one
  };
  State state = State::Nothing;
  std::size_t offset = 0;
  std::size_t length = 0;
  bool echoSkipped = false;  // the request's own copy came first and was passed over
  bool badCrc = false;       // a whole frame of the unit arrived, with a broken CRC
  std::size_t pendingHave = 0, pendingNeed = 0;  // of the frame still arriving
};

// Looks for the reply of `unit` in `bytes`. `request` is the frame sent
// (with its CRC): a copy of it at the start of what arrived is the line's
// echo. A request that its reply repeats byte for byte (a single write)
// has its copy taken for the echo only when `lineEchoes`, that is, when the
// line was seen to echo before.
RtuReplyScan ScanRtuReply(const std::uint8_t* bytes, std::size_t length, int unit,
                          const std::uint8_t* request, std::size_t requestLength,
                          bool lineEchoes);

// The Modbus RTU CRC of `length` bytes, low byte first on the line.
std::uint16_t RtuCrc(const std::uint8_t* bytes, std::size_t length);
