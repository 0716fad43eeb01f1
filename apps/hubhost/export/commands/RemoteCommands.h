#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "export/commands/CommandPayload.h"
#include "export/link/MqttLink.h"
#include "core/PassListener.h"

class SiteDevices;
class SiteCommands;
class SiteUnits;

// Commands for the units from their MQTT set topics (B/U/set and Home
// Assistant's B/U/climate/.../set). Each is parsed on the connection's
// thread (a bad one is answered at once, nothing written), then written by
// a thread of its own through its line's scheduler, between two requests on
// the line; its echo is checked as the control step checks it, and the
// value is read back from the snapshot of the unit's next completed pass
// that started after the write. A command for a unit that is lost (it
// stopped answering and is backed off) is refused when it arrives and again
// just before it is written. The outcome goes to B/U/result (and to the
// MQTT 5 response topic when one is given), with the caller's id and
// correlation data. Retained messages are never taken as commands.
class RemoteCommands : public PassListener {
 public:
  struct Settings {
    std::string base;  // B: <prefix>/<site>
    bool rawWrites = false;
    int qos = 1;
    // How long a written value may wait for a pass to read it back.
    std::chrono::milliseconds readBackWait{30000};
  };

  // The units' names from `units`; each write goes to its device among
  // `devices`, in its unit's turn on its line of `lines`.
  RemoteCommands(MqttLink& link, SiteUnits& units, SiteDevices& devices, SiteCommands& lines,
                 const Settings& settings);
  ~RemoteCommands() override;

  void OnPass(const PassDone& pass) override;
  // Ends the writing thread: no pass reads anything back after the run.
  bool OnRunEnd() override;

 private:
  struct Job {
    std::size_t unit;
    UnitCommand command;
    Json::Value id;
    std::string correlation;
    std::string responseTopic;
  };
  // A written value waiting for the unit's next completed pass.
  struct ReadBack {
    std::string label;   // the snapshot member read back
    bool armed = false;  // set once the write went out
    Json::Value recordedAt;  // the unit's snapshot time then
    bool read = false;
    Json::Value value;
  };

  void Take(const MqttMessage& message);
  void Run();
  void Execute(const Job& job);
  Json::Value AwaitReadBack(std::size_t unit, const std::string& label, std::string& error);
  // The refusal for a unit that is lost, empty while it answers; mutex_ held.
  std::string LostRefusal(std::size_t unit) const;
  void Answer(const Job& job, const Json::Value& result);
  void Answer(std::size_t unit, const MqttMessage& asked, const Json::Value& result);

  MqttLink& link_;
  SiteDevices& devices_;
  SiteCommands& lines_;
  Settings settings_;
  std::vector<std::string> units_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<CommandRules> rules_;          // by unit: the ranges of the latest pass
  std::vector<ReadBack*> readBacks_;         // by unit: the one waiting, if any
  std::vector<Json::Value> recordedAt_;      // by unit: its latest snapshot's time
  // By unit: when it was lost (UTC text), empty while it answers. A lost
  // unit's commands are refused: each would hold the line for its timeout
  // and retries while the unit is backed off.
  std::vector<std::string> lostSince_;
  std::thread writer_;
};
