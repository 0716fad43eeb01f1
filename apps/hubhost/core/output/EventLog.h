#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include <json/value.h>
#include <json/writer.h>

// Event lines: one compact JSON object a line, texts as UTF-8.
class EventLog {
 public:
  // "" writes nothing, "-" `standardOutput`, else the file (truncated).
  // Throws std::invalid_argument when the file cannot be opened.
  EventLog(const std::string& path, std::ostream& standardOutput);

  bool Enabled() const { return out_ != nullptr; }
  void Write(const Json::Value& event);
  void Write(const char* name, const Json::Value& args);

 private:
  std::ofstream file_;
  std::ostream* out_ = nullptr;
  std::unique_ptr<Json::StreamWriter> writer_;
};
