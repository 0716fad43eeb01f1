/*
 * Sends a run's events to the event log and its text for people to a stream, both under one mutex,
 * so that threads reporting at once don't mix their writes. Per-unit events gain the names of unit
 * and line before the lock is taken. Lines gives way when the output is quiet, while Heading and
 * Text write regardless.
 */
#include "core/output/RunOutput.h"

RunOutput::RunOutput(EventLog& events, bool eventsOnStandardOutput, std::ostream& human,
                     std::vector<std::string> unitNames, std::vector<std::string> unitLines)
    : events_(events),
      eventsOnStandardOutput_(eventsOnStandardOutput),
      human_(human),
      unitNames_(std::move(unitNames)),
      unitLines_(std::move(unitLines)),
      severalUnits_(unitNames_.size() > 1) {}

void RunOutput::Event(std::size_t unit, const char* name, Json::Value args) {
  // With the log off, no JSON is built.
  if (!events_.Enabled()) return;
  Json::Value event(Json::objectValue);
  event["event"] = name;
  event["args"] = std::move(args);
  Event(unit, std::move(event));
}

void RunOutput::Event(std::size_t unit, Json::Value event) {
  if (severalUnits_) event["unit"] = unitNames_.at(unit);
  if (!unitLines_.empty()) event["line"] = unitLines_.at(unit);
  const std::lock_guard<std::mutex> lock(mutex_);
  events_.Write(event);
}

void RunOutput::Lines(std::size_t unit, const std::string& text) {
  if (Quiet()) return;
  const std::string prefix = Prefix(unit);
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t start = 0;
  // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two prefixed lines, and an
  // empty text gives none.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    human_ << prefix << text.substr(start, end - start) << "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  human_ << std::flush;
}

void RunOutput::Document(std::size_t unit, const std::string& text) {
  Heading(unit);
  Text(text);
}

void RunOutput::Heading(std::size_t unit) {
  if (!severalUnits_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  // Flushed at once, so that the heading is out before text that reaches the same output another
  // way.
  human_ << "=== " << unitNames_.at(unit) << "\n" << std::flush;
}

void RunOutput::Text(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  human_ << text << std::flush;
}

std::string RunOutput::Prefix(std::size_t unit) const {
  return severalUnits_ ? unitNames_.at(unit) + ": " : "";
}
