#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/PassListener.h"
#include "line/StopFlag.h"
#include "service/NotifySocket.h"

class SiteLine;
class SiteUnits;

// What hubhost tells the service manager over its notification socket:
// READY=1 once a step's first round is under way; WATCHDOG=1 every half of
// the watchdog's interval while every line's thread makes progress (a line
// held in a wait past its bound stops the pings, and the manager restarts
// the service); STATUS= with the units up and lost whenever that changes;
// STOPPING=1 on a stop signal or at the end of the run. Its thread wakes
// at once on a stop signal.
class ServiceWatch : public PassListener {
 public:
  // `watchdog` zero: no pings, only the rest. `socket` outlives it.
  ServiceWatch(const NotifySocket& socket, std::chrono::microseconds watchdog, const SiteUnits& units,
               const SiteLine& lines);
  ~ServiceWatch() override;

  // Starts its thread.
  void Begin();
  // STOPPING=1 unless it was sent; ends the thread.
  void End();

  // PassListener
  void OnPass(const PassDone& pass) override;
  void OnPollingBegun() override;

 private:
  enum class State { NotYet, Up, Lost };

  void Run();
  // "2 lines, 4 units: 3 up, 1 lost (a2)"; under mutex_.
  std::string StatusText() const;
  void SendStatus(const std::string& before);

  const NotifySocket& socket_;
  const std::chrono::microseconds watchdog_;
  const SiteLine& lines_;
  std::vector<std::string> names_;
  mutable std::mutex mutex_;  // guards the three below
  std::vector<State> states_;
  std::string sentStatus_;
  bool stopping_ = false;  // STOPPING=1 sent
  StopFlag ended_;
  std::thread thread_;
};
