#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "line/ModbusTransport.h"

// The words of a unit's holding registers as read, by address. A register
// read twice keeps its later word.
using RegisterWords = std::map<std::uint16_t, std::uint16_t>;

// A unit's side of the line that lets reads through and keeps their words:
// a pass of a device driven through it leaves every register of its poll
// plan in `words`. Anything but a read is refused unsent: a capture never
// writes to a unit.
class ReadRecorder : public ModbusTransport {
 public:
  ReadRecorder(std::unique_ptr<ModbusTransport> line, RegisterWords& words);

  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;
  void Resync() override;

 private:
  std::unique_ptr<ModbusTransport> line_;
  RegisterWords& words_;
};

// Where and when a capture was made, as its file tells it.
struct CaptureOrigin {
  std::string time;  // UTC, "2026-12-15T09:00:00.250Z"
  // The line: "serial" (with "baud", "parity", "stopBits") or "tcp".
  std::string serial;
  int baud = 0;
  char parity = 'N';
  int stopBits = 1;
  std::string tcp;
};

// The captured units, by address, with their names in the site.
struct CapturedUnit {
  std::string name;
  RegisterWords words;
};

// The capture in tavik-sim's --registers form, one unit's registers under
// its address, with where and when it was made beside them:
//   {"capture": {"time": ..., "line": {...}, "names": {"1": "ac1"}},
//    "units": {"1": {"2100": 245, ...}}}
// Registers in ascending order, one a line, so that captures compare with
// diff.
std::string CaptureText(const CaptureOrigin& origin, const std::map<int, CapturedUnit>& units);
