#include "views/WatchLive.h"

#include <chrono>

#include "core/Site.h"

namespace {

// How often the screen is drawn again while nothing happens: the ages of
// the last passes move on.
constexpr std::chrono::milliseconds kRedraw{500};

}  // namespace

void WatchLive::Open(Site& site) {
  // The terminal first: when it cannot be used, nothing refers to the site.
  screen_ = std::make_unique<WatchScreen>();
  site_ = &site;
  view_.emplace(MakeWatchView(site, unit_, footer_));
  update_ = std::make_unique<ViewUpdate>(*view_);
  site.AddListener(*update_);
  site.SetScreenTaken(true);
  Draw();
}

bool WatchLive::Serve() {
  // The passes heard stand for the rounds hubhost would have polled.
  bool changed = update_->TakeChanged();
  if (changed) view_->CountRound();
  // Every key ncurses holds, so that none waits for the next redraw.
  while (const auto key = screen_->ReadKey(std::chrono::milliseconds(0))) {
    if (!view_->Handle(*key)) return false;
    changed = true;
  }
  if (changed || Clock::now() >= nextDraw_) Draw();
  return true;
}

void WatchLive::Close() {
  if (site_ == nullptr) return;
  screen_.reset();
  site_->SetScreenTaken(false);
  site_->RemoveListener(*update_);
  site_ = nullptr;
}

void WatchLive::Draw() {
  screen_->Draw(view_->Render(screen_->Width(), screen_->Height(), Clock::now()));
  nextDraw_ = Clock::now() + kRedraw;
}
