/*
 * Reads and sleeps on one monotonic clock, so wall-clock changes shift no wait.
 */
#include "line/SiteClock.h"

#include <thread>

SiteClock::~SiteClock() = default;

SiteClock::TimePoint SteadySiteClock::Now() { return std::chrono::steady_clock::now(); }

void SteadySiteClock::SleepUntil(TimePoint time) { std::this_thread::sleep_until(time); }
