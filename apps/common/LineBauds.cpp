/*
 * Checks a baud rate against a fixed table and, when it is not there, builds the text of the usage
 * error from that same table, so the check and the message cannot drift apart.
 */
#include "LineBauds.h"

#include <algorithm>
#include <array>

namespace line_bauds {

namespace {
// The rates of modbus_connect's table for a serial line on Linux.
constexpr std::array<int, 24> kRates = {
    110,     300,     600,     1200,    2400,    4800,    9600,    19200,
    38400,   57600,   115200,  230400,  460800,  500000,  576000,  921600,
    1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

bool IsKnown(int baud) { return std::find(kRates.begin(), kRates.end(), baud) != kRates.end(); }

}  // namespace

std::string Refusal(int baud) {
  // Only an exact match passes: 9600 gives an empty string, while 14400 gives the list of rates
  // ending in "(got 14400)".
  if (IsKnown(baud)) return "";
  std::string list;
  for (int rate : kRates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
  return "must be one of the serial line's rates: " + list + " (got " + std::to_string(baud) + ")";
}

}  // namespace line_bauds
