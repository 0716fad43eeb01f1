#pragma once

#include <cstddef>
#include <cstdint>

// Whether a line echoes the requests sent on it (a two-wire RS-485 adapter
// does), as far as the exchanges so far tell.
enum class LineEcho { Unknown, Yes, No };

// What the bytes read from an RTU line after a request hold. A line may
// carry noise before or after a reply (an RS-485 driver turning on leaves a
// byte or two), a two-wire adapter may echo the request itself, and a late
// reply of another request or a frame of another unit may be waiting: the
// reply is the first frame from the unit whose length fits its function
// and whose CRC checks out, wherever it begins. Whole frames of other
// addresses are stepped over, so that a unit's address inside one is not
// taken for the start of a reply.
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
  std::size_t echoEnd = 0;   // where what arrived after the echo begins
  // Found: the reply is a lone copy of a request that its reply repeats,
  // on a line not yet known to echo: the echo of a request the unit left
  // unanswered looks the same. A second frame after it would make the copy
  // the echo.
  bool loneCopy = false;
  bool badCrc = false;       // a whole frame of the unit arrived, with a broken CRC
  std::size_t pendingHave = 0, pendingNeed = 0;  // of the frame still arriving
};

// Looks for the reply of `unit` in `bytes`. `request` is the frame sent
// (with its CRC): a copy of it, wherever it begins, is the line's echo,
// and what came before it went out with the request. A request that its
// reply repeats byte for byte (a single write) has its first copy taken for
// the echo when the line echoes, for the reply when it does not, and while
// that is unknown, for the echo when another frame of the unit follows it.
RtuReplyScan ScanRtuReply(const std::uint8_t* bytes, std::size_t length, int unit,
                          const std::uint8_t* request, std::size_t requestLength, LineEcho echo);

// The Modbus RTU CRC of `length` bytes, low byte first on the line.
std::uint16_t RtuCrc(const std::uint8_t* bytes, std::size_t length);
