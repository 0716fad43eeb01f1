#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "core/output/EventLog.h"

// Where a run tells what it does: events for programs, lines for people.
// On a site of several units both name the unit: an event carries
// "unit": NAME, every human line starts with "NAME: ". The human lines are
// quiet while the events go to standard output, or a step holds the screen.
// On a site of several lines an event carries "line": NAME too. Any thread:
// each write is whole (a lock of its own, which calls nothing else).
class RunOutput {
 public:
  // `unitLines`: each unit's line's name, on a site of several lines.
  RunOutput(EventLog& events, bool eventsOnStandardOutput, std::ostream& human,
            std::vector<std::string> unitNames, std::vector<std::string> unitLines = {});

  // An event of a unit: {"event": NAME, "args": ARGS}, or one made already.
  void Event(std::size_t unit, const char* name, Json::Value args);
  void Event(std::size_t unit, Json::Value event);
  // An event of the whole run.
  void Event(const char* name, const Json::Value& args) { events_.Write(name, args); }

  // Lines for people about a unit, each one with the unit's prefix.
  void Lines(std::size_t unit, const std::string& text);
  // A text for people that a step was asked for (a snapshot, `show`): on a
  // site after a line "=== NAME"; written even when events go to standard
  // output.
  void Document(std::size_t unit, const std::string& text);
  // The two halves of a document, for a step whose text the plug-in makes
  // with lines of its own: those come after the heading, as the text does.
  void Heading(std::size_t unit);
  void Text(const std::string& text);

  bool Quiet() const { return eventsOnStandardOutput_ || screenTaken_; }
  void SetScreenTaken(bool taken) { screenTaken_ = taken; }
  bool ScreenTaken() const { return screenTaken_; }
  // "NAME: " on a site of several units, else "".
  std::string Prefix(std::size_t unit) const;

 private:
  EventLog& events_;
  const bool eventsOnStandardOutput_;
  std::ostream& human_;
  const std::vector<std::string> unitNames_;
  const std::vector<std::string> unitLines_;
  std::mutex mutex_;  // one write at a time
  const bool severalUnits_;
  bool screenTaken_ = false;
};
