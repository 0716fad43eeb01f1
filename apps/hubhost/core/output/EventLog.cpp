/*
 * Writes events as JSON lines to the target the constructor picks, or nowhere.
 */
#include "core/output/EventLog.h"

#include <stdexcept>

EventLog::EventLog(const std::string& path, std::ostream& standardOutput) {
  if (path.empty()) return;
  if (path == "-") {
    // Not owned: the stream must outlive the log.
    out_ = &standardOutput;
  } else {
    file_.open(path, std::ios::trunc);
    if (!file_) throw std::invalid_argument(path + ": cannot open file for writing");
    out_ = &file_;
  }
  Json::StreamWriterBuilder builder;
  // No indentation means no line breaks inside an event.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  writer_.reset(builder.newStreamWriter());
}

void EventLog::Write(const Json::Value& event) {
  // Without a target there is no writer_ either, so this test must come first.
  if (out_ == nullptr) return;
  writer_->write(event, out_);
  *out_ << std::endl;
}

void EventLog::Write(const char* name, const Json::Value& args) {
  Json::Value event(Json::objectValue);
  event["event"] = name;
  event["args"] = args;
  Write(event);
}
