/*
 * Carries the site's state into the watch view. MakeWatchView fills it once from the snapshots at
 * hand, and ViewUpdate then rewrites one unit's entry for each pass it hears. Entries are found by
 * unit index, so the view has to keep the site's order of units.
 */
#include "views/WatchFeed.h"

#include "core/Site.h"

WatchView MakeWatchView(Site& site, const std::string& unit, const std::string& footer) {
  std::vector<WatchView::Unit> shown;
  for (std::size_t i = 0; i < site.UnitCount(); ++i) {
    WatchView::Unit view;
    view.name = site.Config(i).name;
    view.address = site.Config(i).address;
    view.snapshot = site.Snapshot(i);
    shown.push_back(std::move(view));
  }
  WatchView view(std::move(shown), site.Backoff().enabled, footer);
  if (!unit.empty()) view.Select(site.UnitsOf(unit).front());
  return view;
}

std::string WatchFooter(const std::string& pluginLog) {
  return pluginLog.empty() ? "plug-in lines dropped (--plugin-log PATH keeps them)"
                           : "plug-in lines to " + pluginLog;
}

void ViewUpdate::OnPass(const PassDone& pass) {
  const SiteScheduler::Unit& polledUnit = pass.Polled();
  WatchView::Unit& seen = view_.Units()[pass.unit];
  seen.online = polledUnit.health.Online();
  seen.lastFailed = !pass.turn.outcome.ok;
  seen.reason = pass.turn.outcome.reason;
  seen.notBefore = polledUnit.health.NotBefore();
  seen.stats = polledUnit.controller->Stats();
  // A failed pass leaves the last snapshot and its time alone, so the view holds the old values
  // along with the new reason.
  if (pass.turn.outcome.ok) {
    seen.hasCompleted = true;
    seen.lastCompleted = pass.clock.Now();
    seen.snapshot = pass.site.Snapshot(pass.unit);
  }
  changed_ = true;
}

// Clears the flag as it reads it: several passes between two calls count as one change.
bool ViewUpdate::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}
