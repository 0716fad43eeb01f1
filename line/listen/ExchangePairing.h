#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "line/listen/BurstFrames.h"

// The least, the mean and the most of a series of times, in milliseconds.
struct TimeSpread {
  std::uint64_t count = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = 0;
  double sum = 0;

  void Add(double ms);
  double Mean() const { return count == 0 ? 0 : sum / double(count); }
};

// One request another master sent and what became of it.
struct HeardExchange {
  enum class Outcome { Reply, Exception, BadCrc, Timeout };
  int unit = 0;
  std::uint8_t function = 0;
  std::uint16_t first = 0;  // the first register (or coil) it is about; 0 when its function has none
  std::uint16_t count = 0;
  Outcome outcome = Outcome::Timeout;
  int exceptionCode = 0;
  // From the request's last byte to the reply's; none for a timeout.
  std::optional<double> ms;
  std::vector<std::uint8_t> reply;  // its PDU, function first (Reply, Exception)
};

// What was heard of one unit.
struct HeardUnit {
  std::uint64_t requests = 0;
  std::uint64_t replies = 0;  // exceptions among them
  std::uint64_t crcErrors = 0;
  std::uint64_t exceptions = 0;
  std::uint64_t timeouts = 0;
  // Bytes that made no frame while its reply was awaited, and replies of
  // it that answered no request heard (late, after the line's timeout).
  std::uint64_t noise = 0;
  TimeSpread replyMs;
};

// Pairs the frames a line carries into exchanges: a request, then the
// reply that follows it from the same unit with the same function (or the
// function with 0x80, an exception). A request that no reply follows
// before the next request, or within `timeout`, timed out. A broadcast
// (address 0) expects no reply. A frame that cannot be a reply to what is
// awaited is a request when it has a request's length, and otherwise
// answers nothing. Times come with the pieces, so that the caller's clock
// (or a test's) decides.
class ExchangePairing {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ExchangePairing(std::chrono::nanoseconds timeout, std::chrono::nanoseconds character)
      : timeout_(timeout), character_(character) {}

  // A piece of what was heard; the exchanges it ended go to `done`.
  void Heard(const HeardPiece& piece, std::vector<HeardExchange>& done);
  // Nothing heard until `now`: a request awaited for longer than the
  // timeout ends as one.
  void Quiet(TimePoint now, std::vector<HeardExchange>& done);
  // When the request awaited times out; none awaited: none.
  std::optional<TimePoint> TimesOutAt() const;

  // By unit address.
  const std::map<int, HeardUnit>& Units() const { return units_; }
  // Bytes that made no frame with no reply awaited.
  std::uint64_t LineNoise() const { return lineNoise_; }
  // The other master's pause: from a reply's end to the start of the next
  // request.
  const TimeSpread& MasterPause() const { return pause_; }

 private:
  struct Awaited {
    HeardExchange exchange;
    std::vector<std::uint8_t> frame;
    TimePoint end;
  };

  bool Answers(const Awaited& awaited, const std::vector<std::uint8_t>& frame) const;
  void Request(const HeardPiece& piece, std::vector<HeardExchange>& done);
  void End(HeardExchange::Outcome outcome, const HeardPiece* reply, std::vector<HeardExchange>& done);

  std::chrono::nanoseconds timeout_;
  std::chrono::nanoseconds character_;
  std::optional<Awaited> awaited_;
  std::optional<TimePoint> lastReplyEnd_;
  std::map<int, HeardUnit> units_;
  std::uint64_t lineNoise_ = 0;
  TimeSpread pause_;
};
