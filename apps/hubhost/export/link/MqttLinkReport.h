#pragma once

#include <string>
#include <vector>

#include "export/link/MosquittoLink.h"
#include "core/PassListener.h"

class RunOutput;

// Tells the changes of the broker connection as they come, on the polling
// thread after each pass: an event {"event": "mqtt", "args": ["connected" |
// "lost" | "unreachable" | "given up", URL, REASON]} (a connection has a
// reason only under MQTT 3.1.1) and a line on standard error, held
// while a step takes the terminal. A message the broker refused is told the
// first time for each reason, {"args": ["refused", URL, REASON, TOPIC]},
// and at the run's end how many it refused for each,
// {"args": ["refusals", URL, REASON, COUNT]}.
class MqttLinkReport : public PassListener {
 public:
  MqttLinkReport(MosquittoLink& link, std::string url, RunOutput& output)
      : link_(link), url_(std::move(url)), output_(output) {}

  // Tells what came since the last pass.
  void Flush();

  // PassListener
  void OnPass(const PassDone&) override { Flush(); }
  void OnScreen(bool taken) override;
  bool OnRunEnd() override;

 private:
  MosquittoLink& link_;
  const std::string url_;
  RunOutput& output_;
  bool screenTaken_ = false;
  std::vector<std::string> heldLines_;
};
