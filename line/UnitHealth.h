#pragma once

#include <chrono>
#include <string>

// How long a unit that stopped answering waits before it is tried again:
// `initial` after its first silent pass, twice as long after each further
// one, never more than `cap`. Off, a silent unit keeps its turn.
struct BackoffPolicy {
  bool enabled = true;
  std::chrono::milliseconds initial{1000};
  std::chrono::milliseconds cap{60000};

  // The wait after `failures` consecutive silent passes (1 or more).
  std::chrono::milliseconds DelayAfter(unsigned failures) const;
};

// What a site's scheduler knows of one unit's health: online, or lost and
// backed off until a time; its consecutive silent passes; the reason of the
// last failure. Only silence (no reply at all in the pass, or a gateway's
// word that the unit did not answer it) backs a unit off: a unit that
// answers, even with another exception or a malformed reply, keeps its turn.
class UnitHealth {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Change { None, Lost, Back };

  // A pass completed: a lost unit is back.
  Change PassCompleted();
  // A pass failed. Silent: the unit is lost (if it was not) and backed off
  // from `now`; otherwise it answered, and its next turn is its normal one.
  Change PassFailed(bool silent, const std::string& reason, TimePoint now,
                    const BackoffPolicy& policy);

  bool Due(TimePoint now) const { return now >= notBefore_; }
  bool Online() const { return online_; }
  TimePoint NotBefore() const { return notBefore_; }
  const std::string& Reason() const { return reason_; }

 private:
  bool online_ = true;
  unsigned silentPasses_ = 0;
  TimePoint notBefore_{};
  std::string reason_;
};
