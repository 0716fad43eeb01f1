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
// thread (a bad one is answered at once, nothing written), then queued for
// its unit: each unit has its own queue and writing thread (started with its
// first command), so that a backlog on one unit, each command waiting for
// its read-back, never holds another unit's command back. The writing
// thread hands the write to its line's scheduler, which puts it on the line
// between two requests; its echo is checked as the control step checks it, and the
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
    std::size_t unit = 0;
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

  // One unit's commands: those waiting, its writing thread, and what its
  // latest pass told of it.
  struct UnitQueue {
    std::string name;
    std::deque<Job> jobs;
    std::thread writer;  // started with the unit's first command
    CommandRules rules;  // the ranges of the latest pass
    ReadBack* readBack = nullptr;  // the one waiting, if any
    Json::Value recordedAt;  // its latest snapshot's time
    // When it was lost (UTC text), empty while it answers. A lost unit's
    // commands are refused: each would hold the line for its timeout and
    // retries while the unit is backed off.
    std::string lostSince;
  };

  void Take(const MqttMessage& message);
  // The writing thread of `unit`.
  void Run(std::size_t unit);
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

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<UnitQueue> units_;  // by unit; sized once, so its threads never move
};
