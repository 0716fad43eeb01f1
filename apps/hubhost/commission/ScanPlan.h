#pragma once

#include <string>
#include <vector>

#include "LineFraming.h"

// The lists a scan is given, each checked whole.

// The scan's value: "1-247", "5" or "1,3,10-20", addresses 1 to 247 (0
// reaches every unit at once and none answers it); each once, in the order
// given. Throws std::invalid_argument naming `what`.
std::vector<int> ParseScanAddresses(const std::string& text, const std::string& what);
// "9600,19200": rates of the serial line, each once. Throws as above.
std::vector<int> ParseScanBauds(const std::string& text, const std::string& what);
// "8N1,8E1": framings by name, each once. Throws as above.
std::vector<line_framing::Framing> ParseScanFramings(const std::string& text,
                                                     const std::string& what);
