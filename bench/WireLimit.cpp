// The least time a pass can take on a serial line: the poll plan's reads as
// RTU frames at ten bits a character, every frame but the last followed by
// its silence, and the unit's turnaround before each reply. Prints, for the
// baud rate and turnaround (seconds, default 0.002) given:
//   reads=31 bytes=613 silences=61 wire_ms=860.9 limit_ms=922.9
// where limit_ms is the wire's time with the turnarounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "SerialTiming.h"
#include "WirePace.h"
#include "device/PollPlan.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: wire_limit BAUD [TURNAROUND_SECONDS]\n");
    return 2;
  }
  const int baud = std::atoi(argv[1]);
  const double turnaround = argc == 3 ? std::atof(argv[2]) : 0.002;
  if (baud <= 0 || turnaround < 0) {
    std::fprintf(stderr, "wire_limit: a positive baud rate and a turnaround of 0 or more\n");
    return 2;
  }
  std::size_t bytes = 0;
  for (const PollStep& step : kPollPlan) {
    // Read holding registers: address, function, start, count, CRC.
    const std::uint8_t request[] = {1, 3, std::uint8_t(step.start >> 8), std::uint8_t(step.start),
                                    0, step.count, 0, 0};
    bytes += sizeof request + RtuReplyLength(request, sizeof request);
  }
  const std::size_t reads = kPollPlan.size();
  const std::size_t silences = 2 * reads - 1;
  const int bits = serial_timing::CharacterBits('N', 1);  // 8N1, as the bench's lines run
  const double silenceMs =
      std::chrono::duration<double, std::milli>(serial_timing::FrameSilence(baud, bits)).count();
  const double wireMs = 1000.0 * bits * double(bytes) / baud + double(silences) * silenceMs;
  const double limitMs = wireMs + 1000.0 * turnaround * double(reads);
  std::printf("reads=%zu bytes=%zu silences=%zu wire_ms=%.1f limit_ms=%.1f\n", reads, bytes,
              silences, wireMs, limitMs);
  return 0;
}
