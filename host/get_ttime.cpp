/*
 * Packs a calendar time into seven bytes, dropping any fraction of a second.
 */
#include "host/get_ttime.h"

#include <stdexcept>

std::array<unsigned char, 7> get_ttime(const boost::posix_time::ptime& time) {
  if (time.is_special()) throw std::out_of_range("get_ttime: no calendar time");
  const auto date = time.date();
  const auto day = time.time_of_day();
  const unsigned year = date.year();
  // The year goes low byte first: 2024 is 0x07E8, so the stamp starts E8 07.
  return {static_cast<unsigned char>(year & 0xFF),
          static_cast<unsigned char>(year >> 8),
          static_cast<unsigned char>(date.month().as_number()),
          static_cast<unsigned char>(date.day()),
          static_cast<unsigned char>(day.hours()),
          static_cast<unsigned char>(day.minutes()),
          static_cast<unsigned char>(day.seconds())};
}
