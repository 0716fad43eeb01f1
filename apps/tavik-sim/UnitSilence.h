#pragma once

#include <chrono>
#include <string>

// When one unit stops answering and when it answers again, as the command
// line gives it: `UNIT:after=A[:for=B]`. A and B count the requests sent to
// that unit, or seconds with an `s` suffix: after=10 is silent from its 11th
// request, after=5s from five seconds after the start; for=30 for its next
// 30 requests, for=30s for 30 seconds from the first request it ignored.
// Without `for`, silent for good.
class UnitSilence {
 public:
  using Clock = std::chrono::steady_clock;

  // Throws std::invalid_argument for text that does not fit the form.
  UnitSilence(const std::string& text, Clock::time_point start);

  int Unit() const { return unit_; }
  // A request to the unit arrives now: true when it goes unanswered.
  bool Ignores(Clock::time_point now);

 private:
  struct Span {
    bool seconds = false;
    double amount = 0;
    bool endless = false;
  };
  static Span ParseSpan(const std::string& text);

  int unit_ = 0;
  Span after_;
  Span for_;
  Clock::time_point start_;
  unsigned long requests_ = 0;  // to this unit
  bool silent_ = false;
  Clock::time_point silentSince_{};
  unsigned long ignored_ = 0;
};
