/*
 * Gathers a connection's bytes in held_ and cuts requests off its front. skip_ carries what is
 * left to drop of a passed-over ADU from call to call: Add takes it off new bytes before holding
 * any, and Next gives nothing until it is 0. One Add may complete several requests, so Next is to
 * be called until it comes back empty.
 */
#include "MbapFramer.h"

#include <algorithm>

namespace {

// The length field counts the unit id and the PDU: the ADU is 6 bytes more.
constexpr std::size_t kBeforeLength = 6;

std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

void MbapFramer::Add(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t dropped = std::min(skip_, count);
  skip_ -= dropped;
  held_.insert(held_.end(), bytes + dropped, bytes + count);
}

std::optional<MbapRequest> MbapFramer::Next() {
  while (skip_ == 0 && held_.size() >= kBeforeLength) {
    const std::size_t adu = kBeforeLength + Word(held_.data() + 4);
    const bool modbus = Word(held_.data() + 2) == 0;
    const bool hasFunction = adu >= kHeader + 1;
    if (modbus && hasFunction && adu > kMaxAdu) {
      if (held_.size() < kHeader + 1) return std::nullopt;
      MbapRequest request{Word(held_.data()), held_[6], {held_[kHeader]}, true};
      // A length field of 300 makes an ADU of 306 bytes: with 100 held, those go now and skip_
      // stays at 206 for Add.
      skip_ = adu;
      const std::size_t dropped = std::min(skip_, held_.size());
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(dropped));
      skip_ -= dropped;
      return request;
    }
    if (held_.size() < adu) {
      if (modbus && hasFunction) return std::nullopt;
      // Not a request: dropped as its bytes come.
      skip_ = adu - held_.size();
      held_.clear();
      return std::nullopt;
    }
    const auto end = held_.begin() + static_cast<std::ptrdiff_t>(adu);
    std::optional<MbapRequest> request;
    if (modbus && hasFunction) {
      request = MbapRequest{Word(held_.data()), held_[6],
                            std::vector<std::uint8_t>(held_.begin() + kHeader, end), false};
    }
    held_.erase(held_.begin(), end);
    if (request) return request;
  }
  return std::nullopt;
}
