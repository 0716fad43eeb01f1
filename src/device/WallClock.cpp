/*
 * Reads calendar time through a replaceable function pointer and derives local time from it, so a
 * replaced source moves both Now and LocalNow.
 */
#include "device/WallClock.h"

#include <atomic>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/conversion.hpp>

namespace wall_clock {
namespace {

std::time_t SystemTime() { return std::time(nullptr); }

// Relaxed access is enough because the pointer publishes no other data.
std::atomic<Source> source{&SystemTime};

}  // namespace

std::time_t Now() { return source.load(std::memory_order_relaxed)(); }

boost::posix_time::ptime LocalNow() {
  const std::time_t now = Now();
  std::tm local{};
  boost::date_time::c_time::localtime(&now, &local);
  return boost::posix_time::ptime_from_tm(local);
}

void SetSourceForTest(Source replacement) {
  source.store(replacement != nullptr ? replacement : &SystemTime, std::memory_order_relaxed);
}

}  // namespace wall_clock
