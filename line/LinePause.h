#pragma once

#include <chrono>
#include <optional>

// The pause between a reply and the next request: `given` when the command
// line or the site file gives one (in seconds), else what the line needs.
// On a serial line that is the silence that ends a frame at its baud rate
// and character length (3.5 characters of `characterBits`, 1.75 ms above
// 19200 baud), so that the next request is taken for a new frame and no
// more of the line's time is lost; over TCP nothing, since each frame
// carries its length there.
std::chrono::microseconds LinePause(const std::optional<double>& given, bool tcp, int baud,
                                    int characterBits);
