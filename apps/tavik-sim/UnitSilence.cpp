/*
 * Decides for one unit, request by request, whether it stays quiet. The constructor parses the
 * text into an onset span and a duration span; Ignores then switches from answering to silent once
 * and measures the duration from that moment. Each call to Ignores advances the counts, so it must
 * be made exactly once per request.
 */
#include "UnitSilence.h"

#include <cmath>
#include <stdexcept>

namespace {

std::invalid_argument BadSilence(const std::string& text) {
  return std::invalid_argument("--silent expects UNIT:after=N[:for=N], N requests or Ns seconds, got \"" +
                               text + "\"");
}

}  // namespace

UnitSilence::Span UnitSilence::ParseSpan(const std::string& text) {
  Span span;
  std::string number = text;
  if (!number.empty() && number.back() == 's') {
    span.seconds = true;
    number.pop_back();
  }
  std::size_t used = 0;
  try {
    span.amount = std::stod(number, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Trailing characters and infinities are refused, and a plain count must be whole: "2.5s"
  // passes, "2.5" does not.
  if (number.empty() || used != number.size() || !std::isfinite(span.amount) || span.amount < 0 ||
      (!span.seconds && span.amount != std::floor(span.amount))) {
    throw std::invalid_argument(text);
  }
  return span;
}

UnitSilence::UnitSilence(const std::string& text, Clock::time_point start) : start_(start) {
  // Holds until a for= part replaces the whole span, whose endless flag is then false.
  for_.endless = true;
  try {
    std::size_t at = text.find(':');
    std::size_t used = 0;
    unit_ = std::stoi(text.substr(0, at), &used);
    if (at == std::string::npos || used != at || unit_ < 1 || unit_ > 247) throw BadSilence(text);
    bool sawAfter = false;
    while (at != std::string::npos) {
      const std::size_t next = text.find(':', at + 1);
      const std::string part = text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
      if (part.rfind("after=", 0) == 0) {
        after_ = ParseSpan(part.substr(6));
        sawAfter = true;
      } else if (part.rfind("for=", 0) == 0) {
        for_ = ParseSpan(part.substr(4));
      } else {
        throw BadSilence(text);
      }
      at = next;
    }
    if (!sawAfter) throw BadSilence(text);
  } catch (const std::exception&) {
    throw BadSilence(text);
  }
}

bool UnitSilence::Ignores(Clock::time_point now) {
  ++requests_;
  if (!silent_) {
    // With after=10 the tenth request compares 10 > 10 and is answered; the eleventh starts the
    // silence.
    const bool begins =
        after_.seconds ? std::chrono::duration<double>(now - start_).count() >= after_.amount
                       : requests_ > after_.amount;
    if (!begins) return false;
    // Never reset, so a silence that has ended cannot begin again.
    silent_ = true;
    silentSince_ = now;
  }
  if (for_.endless) return true;
  if (for_.seconds) return std::chrono::duration<double>(now - silentSince_).count() < for_.amount;
  // The request that began the silence counts too: for=2 ignores that one and the next.
  return ++ignored_ <= for_.amount;
}
