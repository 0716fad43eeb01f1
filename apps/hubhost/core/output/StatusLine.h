#pragma once

#include <string>

// A line on standard error, a terminal's, that a long task redraws in place
// to show how far it is (the bars of history=, trend= and a scan). Each
// task words its own line; this is what they share of the terminal.
namespace status_line {

// The terminal's width now, 80 when it says none: it may have been resized
// since the last line.
int Columns();
// Draws `line` over the one drawn before, the rest of the row wiped.
void Draw(const std::string& line);
// Wipes the line, so that what follows starts at the left edge.
void Wipe();

}  // namespace status_line
