#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/seams/LiveScreen.h"
#include "views/WatchFeed.h"
#include "views/WatchScreen.h"
#include "views/WatchView.h"

// The watch screen kept up by a step that listens to the line (watch given
// right after it): the passes it brings are shown as they come, and the
// screen is read and drawn again from the step's own loop, which opens
// and closes it.
class WatchLive : public LiveScreen {
 public:
  WatchLive(std::string unit, std::string footer)
      : unit_(std::move(unit)), footer_(std::move(footer)) {}

  // LiveScreen
  void Open(Site& site) override;
  int KeyDescriptor() const override { return screen_->Descriptor(); }
  bool Serve() override;
  Clock::time_point NextDraw() const override { return nextDraw_; }
  void Close() override;

 private:
  void Draw();

  std::string unit_;
  std::string footer_;
  Site* site_ = nullptr;
  std::optional<WatchView> view_;
  std::unique_ptr<ViewUpdate> update_;
  std::unique_ptr<WatchScreen> screen_;
  Clock::time_point nextDraw_{};
};
