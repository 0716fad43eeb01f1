#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/HubController.h"

// What the watch screen shows of a site, and what its keys do, apart from
// the terminal: the screen draws the lines Render gives and hands keys to
// Handle.
class WatchView {
 public:
  using Clock = std::chrono::steady_clock;

  // What is known of one unit from its last pass.
  struct Unit {
    std::string name;
    int address = 1;
    bool online = true;
    bool lastFailed = false;   // its last pass failed (while answering, when online)
    std::string reason;        // why the last pass failed
    Clock::time_point notBefore{};  // when a unit backed off is tried again
    bool hasCompleted = false;
    Clock::time_point lastCompleted{};
    LinkStats stats;
    Json::Value snapshot;  // an object once a pass completed
  };

  struct Key {
    // Resize: the terminal changed size, nothing to do but draw again.
    enum Kind { Text, Up, Down, PageUp, PageDown, Home, End, Next, Previous, Enter, Escape, Erase,
                Resize };
    Kind kind = Text;
    std::string text;  // Text: the character typed, UTF-8
  };

  struct Line {
    enum Style { Plain, Title, Selected, Alarm, Lost, Rule };
    std::string text;
    Style style = Plain;
  };

  // `footer` is shown on the last line when no filter is being typed.
  WatchView(std::vector<Unit> units, bool backoff, std::string footer);

  std::vector<Unit>& Units() { return units_; }
  void Select(std::size_t unit);
  void CountRound() { ++rounds_; }

  // Acts on a key; returns false for `q`, which ends the watch.
  bool Handle(const Key& key);

  // The screen, `height` lines of at most `width` columns.
  std::vector<Line> Render(int width, int height, Clock::time_point now);

 private:
  std::vector<Line> UnitLines(const Unit& unit, bool selected, int width,
                              Clock::time_point now) const;
  // The units' lines that fit above the members: all of them when they
  // fit; else the other units folded to their header, and the units around
  // the opened one as far as they fit.
  std::vector<Line> UnitPane(int width, int height, long memberLines, Clock::time_point now) const;
  std::vector<std::string> MemberLines(int width) const;
  void ScrollBy(long lines);

  std::vector<Unit> units_;
  bool backoff_;
  std::string footer_;
  std::size_t selected_ = 0;
  unsigned long rounds_ = 0;
  std::string filter_;
  bool typingFilter_ = false;
  long scroll_ = 0;
  long page_ = 1;        // member lines shown at the last render
  long memberLines_ = 0;  // member lines of the opened unit at the last render
};

// The key points shown under each unit's header, in order: air
// temperatures and humidities, set points, run state and control mode,
// each with its value; then the operating modes, by label alone when set.
struct WatchKeyPoints {
  static const std::vector<std::string>& Values();
  static const std::vector<std::string>& Modes();
};
