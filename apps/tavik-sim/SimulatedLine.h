#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "LineFaults.h"
#include "UnitSilence.h"
#include "sim/UnitRegisters.h"

// A fault played on the Nth request (counted from 1, over every unit and
// connection).
enum class Fault { Drop, Garble, Exception, Late };

// What goes back for one request, in order: `before` as it is, the reply
// PDU framed by the transport (RTU: address and CRC; TCP: the MBAP header),
// unless there is none, and `after` as it is; all of it `delay` late.
struct Answer {
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> after;
  std::chrono::duration<double> delay{0};
};

// The units tavik-sim serves, by address, and the faults it plays. Shared by
// every TCP connection: one request is answered at a time, under a lock, so
// that the register images, the request count and the faults' state stay
// whole when several clients ask at once.
class SimulatedLine {
 public:
  SimulatedLine(std::map<int, UnitRegisters> units, std::vector<UnitSilence> silences,
                std::map<unsigned long, Fault> faults, std::chrono::duration<double> lateDelay,
                LineFaults line);

  // A request PDU (function code first) to the unit at `address`. Address 0
  // is a broadcast: its writes (functions 6 and 16) are carried out by every
  // unit, and nothing goes back. A request to an address not served gets no
  // answer, as on a real line.
  Answer AnswerRequest(int address, const std::uint8_t* pdu, std::size_t length);

  // The line's faults that are set once and only read after.
  bool Echoes() const { return line_.echo; }
  bool Babbles() const { return line_.babble; }
  double IdleCloseSeconds() const { return line_.idleCloseSeconds; }
  std::uint8_t NextBabbleByte();

 private:
  Answer AnswerServed(int address, UnitRegisters& unit, const std::uint8_t* pdu,
                      std::size_t length, unsigned long number);

  std::mutex mutex_;
  std::map<int, UnitRegisters> units_;
  std::vector<UnitSilence> silences_;
  const std::map<unsigned long, Fault> faults_;
  const std::chrono::duration<double> lateDelay_;
  LineFaults line_;
  unsigned long requests_ = 0;
};
