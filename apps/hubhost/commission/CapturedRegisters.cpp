/*
 * Keeps the register words that reads bring back from a unit, and writes the words of several
 * units out as one JSON text. ReadRecorder owns the line it wraps and passes reads on to it, but
 * only refers to the map it fills, so that map must outlive it. CaptureText builds its text from
 * such maps, whose key order puts units and registers in ascending order.
 */
#include "commission/CapturedRegisters.h"

#include <sstream>

#include <json/value.h>
#include <json/writer.h>

#include "LineFraming.h"
#include "line/ModbusPdu.h"

ReadRecorder::ReadRecorder(std::unique_ptr<ModbusTransport> line, RegisterWords& words)
    : line_(std::move(line)), words_(words) {}

bool ReadRecorder::Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                            std::string& reason) {
  constexpr std::uint8_t kReadHoldingRegisters = 3;
  if (request.function != kReadHoldingRegisters) {
    fault = LinkFault::Unsent;
    reason = "a capture only reads (function " + std::to_string(request.function) + " refused)";
    return false;
  }
  if (!line_->Transact(request, reply, fault, reason)) return false;
  std::uint16_t words[ModbusRequest::kMaxRead];
  unsigned count = 0;
  int exception = 0;
  // A reply that does not answer the read keeps nothing; the device is told
  // by its own check of it.
  if (CheckReplyPdu(request, reply.bytes.data(), reply.length, words, count, exception) ==
      ReplyError::None) {
    for (unsigned i = 0; i < count; ++i) {
      // The sum is wider than the map's 16-bit key, hence the cast. A read of 3 words at 2100
      // fills 2100, 2101 and 2102.
      words_[static_cast<std::uint16_t>(request.address + i)] = words[i];
    }
  }
  return true;
}

void ReadRecorder::Resync() { line_->Resync(); }

namespace {

// JsonCpp adds the surrounding quotes and the escapes, so a name holding a quote or a backslash
// still gives valid JSON.
std::string Quoted(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

}  // namespace

std::string CaptureText(const CaptureOrigin& origin, const std::map<int, CapturedUnit>& units) {
  std::ostringstream out;
  out << "{\n  \"capture\": {\n    \"time\": " << Quoted(origin.time) << ",\n    \"line\": {";
  if (!origin.serial.empty()) {
    out << "\"serial\": " << Quoted(origin.serial) << ", \"baud\": " << origin.baud
        << ", \"parity\": " << Quoted(line_framing::WordOfParity(origin.parity))
        << ", \"stopBits\": " << origin.stopBits;
  } else {
    out << "\"tcp\": " << Quoted(origin.tcp);
  }
  out << "},\n    \"names\": {";
  // Empty before the first entry and set after it, so that no comma trails the last one, which
  // JSON forbids.
  const char* comma = "";
  for (const auto& [address, unit] : units) {
    out << comma << "\"" << address << "\": " << Quoted(unit.name);
    comma = ", ";
  }
  out << "}\n  },\n  \"units\": {";
  comma = "\n";
  for (const auto& [address, unit] : units) {
    out << comma << "    \"" << address << "\": {";
    const char* wordComma = "\n";
    for (const auto& [reg, word] : unit.words) {
      out << wordComma << "      \"" << reg << "\": " << word;
      wordComma = ",\n";
    }
    out << "\n    }";
    comma = ",\n";
  }
  out << "\n  }\n}\n";
  return out.str();
}
