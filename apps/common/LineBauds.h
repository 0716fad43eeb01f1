#pragma once

#include <string>

// The baud rates a serial line is opened at: the termios rates libmodbus
// knows. libmodbus opens a line asked for any other rate at 9600 without a
// word, while the line's timing would be computed from the rate asked for;
// so any other rate is refused before the line is opened.
namespace line_bauds {

// Empty when `baud` is one of the rates; else what is wrong with it, naming
// the rates, to follow the option's name in a usage error.
std::string Refusal(int baud);

}  // namespace line_bauds
