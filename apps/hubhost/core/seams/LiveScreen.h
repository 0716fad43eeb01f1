#pragma once

#include <chrono>

class Site;

// A live view of the site that a step bringing the units' passes from a
// line it only listens to keeps up while it runs: fed by the session's
// passes, it waits on the step's own loop for its keys and its redraws.
class LiveScreen {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~LiveScreen() = default;

  // Takes the terminal over and shows the site; from then on each pass of
  // the site is shown as it comes.
  virtual void Open(Site& site) = 0;
  // The descriptor its keys come on, to be waited on beside the step's own.
  virtual int KeyDescriptor() const = 0;
  // Reads the keys waiting and draws again after them, after a pass or when
  // a redraw is due; false once `q` is typed.
  virtual bool Serve() = 0;
  // When it is to be served again at the latest, for its redraw.
  virtual Clock::time_point NextDraw() const = 0;
  // Gives the terminal back.
  virtual void Close() = 0;
};
