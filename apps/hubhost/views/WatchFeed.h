#pragma once

#include <string>

#include "core/PassListener.h"
#include "views/WatchView.h"

class Site;

// The watch view of `site` as a run starts it: each unit with what a cache
// or earlier passes left, the unit named by `unit` (empty: none) opened.
WatchView MakeWatchView(Site& site, const std::string& unit, const std::string& footer);

// Where the plug-in's lines go, for the watch screen's last line.
std::string WatchFooter(const std::string& pluginLog);

// Each pass, as the view shows its unit.
class ViewUpdate : public PassListener {
 public:
  explicit ViewUpdate(WatchView& view) : view_(view) {}

  void OnPass(const PassDone& pass) override;

  // Whether a pass came since the last call.
  bool TakeChanged();

 private:
  WatchView& view_;
  bool changed_ = false;
};
