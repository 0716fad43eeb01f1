#pragma once

#include <array>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host/HostApi.h"

// The host's 7-byte time stamp: year (unsigned 16-bit, little-endian), month,
// day, hour, minute, second. Throws std::out_of_range for a special time
// (not-a-date-time, infinities), which has no calendar form.
HOST_API std::array<unsigned char, 7> get_ttime(const boost::posix_time::ptime& time);
