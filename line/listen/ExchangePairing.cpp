/*
 * Rebuilds another master's exchanges from the pieces heard, which must come in the order they
 * were on the line. At most one request is awaited: Request stores it in awaited_, and End takes
 * it out, updates the unit's counters and appends the finished exchange to `done`. Heard decides
 * whether a piece ends the awaited request, starts a new one or is only counted. Quiet ends a
 * request by time alone, when no further piece arrives to do so.
 */
#include "line/listen/ExchangePairing.h"

#include <algorithm>

namespace {

using Duration = std::chrono::steady_clock::duration;

std::uint16_t Word(const std::vector<std::uint8_t>& frame, std::size_t at) {
  return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

double Ms(Duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Whether `frame` has the length of a request of its function; a function
// whose request length is not known here may be one.
bool RequestLength(const std::vector<std::uint8_t>& frame) {
  const std::uint8_t function = frame[1];
  if (function & 0x80) return false;
  switch (function) {
    case 1: case 2: case 3: case 4: case 5: case 6:
      return frame.size() == 8;
    case 15: case 16:
      // Seven bytes up to and including the byte count, then the data and a CRC of 2: two
      // registers make 9 + 4 = 13 bytes. The size is tested first so that frame[6] exists.
      return frame.size() >= 9 && frame.size() == 9u + frame[6];
    default:
      return true;
  }
}

}  // namespace

void TimeSpread::Add(double ms) {
  ++count;
  min = std::min(min, ms);
  max = std::max(max, ms);
  sum += ms;
}

bool ExchangePairing::Answers(const Awaited& awaited, const std::vector<std::uint8_t>& frame) const {
  const HeardExchange& asked = awaited.exchange;
  if (frame[0] != asked.unit) return false;
  // An exception is address, function, code and a CRC of 2 bytes.
  if (frame[1] == (asked.function | 0x80)) return frame.size() == 5;
  if (frame[1] != asked.function) return false;
  switch (asked.function) {
    case 1: case 2: {
      // Eight coils to a byte, rounded up: 10 coils take 2 bytes, so the reply has 7.
      const std::size_t bytes = (asked.count + 7u) / 8u;
      return frame.size() == 5 + bytes && frame[2] == bytes;
    }
    case 3: case 4:
      // Three registers make 11 bytes. This length is odd for every count, so the 8-byte request
      // sent again is never taken for its reply.
      return frame.size() == 5u + 2u * asked.count && frame[2] == 2u * asked.count;
    case 5: case 6:
      return frame.size() == 8;  // the request's echo
    case 15: case 16:
      // The reply repeats only the first address and the count, bytes 2 to 5 of the request, and
      // not the data.
      return frame.size() == 8 && std::equal(frame.begin() + 2, frame.begin() + 6,
                                             awaited.frame.begin() + 2);
    default:
      return frame != awaited.frame;  // not the request sent again
  }
}

void ExchangePairing::Heard(const HeardPiece& piece, std::vector<HeardExchange>& done) {
  const std::vector<std::uint8_t>& bytes = piece.bytes;
  switch (piece.kind) {
    case HeardPiece::Kind::Noise:
      (awaited_ ? units_[awaited_->exchange.unit].noise : lineNoise_) += bytes.size();
      return;
    case HeardPiece::Kind::BadCrc:
      // BurstFrames gives BadCrc only to pieces of at least 4 bytes, so bytes[0] exists.
      if (awaited_ && bytes[0] == awaited_->exchange.unit) {
        End(HeardExchange::Outcome::BadCrc, &piece, done);
        return;
      }
      // A request garbled on its way: its unit will not answer it, and
      // the master has gone on from what it awaited.
      if (awaited_) End(HeardExchange::Outcome::Timeout, nullptr, done);
      ++units_[bytes[0]].crcErrors;
      return;
    case HeardPiece::Kind::Frame:
      break;
  }
  // The reply is tried before the request because length alone cannot tell them apart: for
  // functions 5 and 6 both have 8 bytes. The same bytes heard with nothing awaited are a new
  // request.
  if (awaited_ && Answers(*awaited_, bytes)) {
    const bool exception = (bytes[1] & 0x80) != 0;
    End(exception ? HeardExchange::Outcome::Exception : HeardExchange::Outcome::Reply, &piece, done);
    return;
  }
  if (RequestLength(bytes)) {
    Request(piece, done);
    return;
  }
  // The awaited request, if any, stays awaited: its reply may still come.
  units_[bytes[0]].noise += bytes.size();
}

void ExchangePairing::Request(const HeardPiece& piece, std::vector<HeardExchange>& done) {
  // A new request shows that the master has given up on the one before.
  if (awaited_) End(HeardExchange::Outcome::Timeout, nullptr, done);
  const std::vector<std::uint8_t>& frame = piece.bytes;
  // A piece carries only the time of its end; its start is counted back, 8 bytes at 1 ms each
  // being 8 ms.
  const auto start = piece.end - std::chrono::duration_cast<Duration>(
                                     character_ * static_cast<long>(frame.size()));
  // The start is an estimate and may fall before the last reply's end, hence the floor of 0. The
  // reset below makes each reply count for one pause at most, so a request after a timeout adds
  // none.
  if (lastReplyEnd_) pause_.Add(std::max(0.0, Ms(start - *lastReplyEnd_)));
  lastReplyEnd_.reset();
  HeardExchange exchange;
  exchange.unit = frame[0];
  exchange.function = frame[1];
  switch (exchange.function) {
    case 1: case 2: case 3: case 4: case 15: case 16:
      exchange.first = Word(frame, 2);
      exchange.count = Word(frame, 4);
      break;
    case 5: case 6:
      exchange.first = Word(frame, 2);
      exchange.count = 1;
      break;
    default:
      break;
  }
  // Counted before the return below, so that broadcasts appear as requests of unit 0.
  ++units_[exchange.unit].requests;
  // A broadcast is carried out by every unit, unanswered.
  if (exchange.unit == 0) return;
  awaited_ = Awaited{exchange, frame, piece.end};
}

void ExchangePairing::End(HeardExchange::Outcome outcome, const HeardPiece* reply,
                          std::vector<HeardExchange>& done) {
  // Needs an awaited request. `reply` may be null only for a Timeout, since the Exception and
  // Reply cases read its bytes.
  HeardExchange exchange = std::move(awaited_->exchange);
  const TimePoint requestEnd = awaited_->end;
  awaited_.reset();
  HeardUnit& unit = units_[exchange.unit];
  exchange.outcome = outcome;
  if (reply != nullptr) {
    exchange.ms = std::max(0.0, Ms(reply->end - requestEnd));
    lastReplyEnd_ = reply->end;
  }
  switch (outcome) {
    case HeardExchange::Outcome::Exception:
      ++unit.exceptions;
      // Answers accepted this frame at exactly 5 bytes, so the code is in byte 2. Falling through
      // counts the exception among the replies and their times as well.
      exchange.exceptionCode = reply->bytes[2];
      [[fallthrough]];
    case HeardExchange::Outcome::Reply:
      ++unit.replies;
      unit.replyMs.Add(*exchange.ms);
      // The PDU: no address before it, no CRC after it.
      exchange.reply.assign(reply->bytes.begin() + 1, reply->bytes.end() - 2);
      break;
    case HeardExchange::Outcome::BadCrc:
      ++unit.crcErrors;
      break;
    case HeardExchange::Outcome::Timeout:
      ++unit.timeouts;
      break;
  }
  done.push_back(std::move(exchange));
}

void ExchangePairing::Quiet(TimePoint now, std::vector<HeardExchange>& done) {
  // End clears awaited_, so calling again does not count the same timeout twice.
  if (awaited_ && now - awaited_->end >= timeout_) End(HeardExchange::Outcome::Timeout, nullptr, done);
}

std::optional<ExchangePairing::TimePoint> ExchangePairing::TimesOutAt() const {
  if (!awaited_) return std::nullopt;
  // The deadline Quiet applies, for a caller to bound its wait by.
  return awaited_->end + std::chrono::duration_cast<Duration>(timeout_);
}
