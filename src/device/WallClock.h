#pragma once

#include <ctime>

#include <boost/date_time/posix_time/ptime.hpp>

// The device's one clock: calendar time from `time`, and local time in whole
// seconds from it. Round completion, the value query and the change reports
// all read it, so that their times agree. Tests replace the source.
namespace wall_clock {

std::time_t Now();

// Local wall-clock time of Now() in whole seconds. Throws std::runtime_error
// "could not convert calendar time to local time" when localtime_r fails, and
// the calendar's range errors outside its years.
boost::posix_time::ptime LocalNow();

using Source = std::time_t (*)();
// Replaces the source of Now(); nullptr restores `time`.
void SetSourceForTest(Source source);

}  // namespace wall_clock
