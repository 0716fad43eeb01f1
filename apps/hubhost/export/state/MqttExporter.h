#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "core/seams/StoredRecords.h"
#include "export/state/ExportCursor.h"
#include "export/state/ExportPayloads.h"
#include "core/seams/ExportStatus.h"
#include "export/link/MqttLink.h"
#include "core/PassListener.h"

class RecordDecoder;
class Site;

// What the exporter publishes, and how.
struct ExportSettings {
  std::string prefix = "tavik";
  std::string site = "unit";
  int qos = 1;
  double heartbeat = 60;  // seconds: a state at least this often while the unit answers
  std::size_t queue = 10000;  // messages kept while the broker is away, without a history
};

// The site's units on the broker (see README, "MQTT export"): each unit's
// availability from its health, its state when a pass completes and
// something changed (or the heartbeat is due), its standing alarms at once
// when they change; on every connect all of it again, as retained values
// may have gone with a broker restart.
//
// What the broker missed while it was away follows the reconnect on each
// unit's history topic, oldest first, before its current state: with a
// history, the records stored since the unit's cursor (ExportCursor, kept
// in the history database, so that a restart of hubhost resumes there);
// without, the states that could not be sent, from a bounded queue. The
// catch-up runs on the polling thread, so that the plug-in decodes the
// records on the thread it polls on: in the pause between rounds, in short
// slices up to a little before the next round, and a few milliseconds'
// worth after each pass (all it gets when passes follow back to back).
class MqttExporter : public PassListener {
 public:
  MqttExporter(MqttLink& link, ExportSettings settings);
  ~MqttExporter() override;

  // Sends the records stored while the broker was away from `store`, the
  // cursors kept beside them. Before Start.
  void UseStoredRecords(StoredRecords& store);
  // How far the clock can be trusted at each pass (StoredClockMark bits),
  // for the state's "clock". Before Start.
  void UseClockMarks(std::function<int()> clockMarks) { clockMarks_ = std::move(clockMarks); }
  // Listens to the site's passes and to the link. Before the link starts.
  // Throws StoredRecordsError when the cursors cannot be read.
  void Start(Site& site);
  // The end of the run, the link stopped: the cursors saved, the messages
  // dropped told. False when a cursor could not be saved.
  bool Finish();

  // Any thread. The backlog is counted every 10 s, up to 10000 records a
  // unit.
  MqttStatus Status() const;

  // PassListener
  void OnPass(const PassDone& pass) override;
  void OnIdle(SiteClock::TimePoint until, const StopFlag& stop) override;

 private:
  struct Unit {
    std::string name;
    std::string line;  // its line's name; "" for the one line without a name
    bool available = false;  // answering: "online"
    Json::Value snapshot;  // the last completed pass's, null before one
    std::int64_t snapshotMs = 0;
    int clock = 0;  // the clock's marks at the snapshot
    unsigned long seq = 0;
    std::int64_t stateSentMs = 0;  // 0: no state sent since the last connect
    bool changed = false;  // a value changed since the state sent last
    std::optional<std::vector<std::string>> standing;  // none before a completed pass
    std::int64_t standingMs = 0;
    bool catchingUp = false;  // the backlog goes first; its state after it
    std::unique_ptr<RecordDecoder> decoder;
  };
  struct Queued {
    std::size_t unit;
    MqttMessage message;
  };

  // The link's thread.
  void Connected();
  void Taken(int mid);

  // Under mutex_.
  int Send(const std::string& topic, const std::string& payload, bool retain, int qos);
  void SendAvailability(std::size_t unit);
  void SendAlarms(std::size_t unit);
  void SendState(std::size_t unit, std::int64_t coverId);
  void Keep(std::size_t unit, MqttMessage message);

  // The polling thread.
  std::int64_t LastIdAtStart(const std::string& unit);
  std::int64_t CoverId(std::size_t unit);
  // Sends what the broker missed, until `until` at most.
  void CatchUp(std::chrono::steady_clock::time_point until);
  // Some unit's catch-up is not done: its current state waits.
  bool CatchingUp() const;
  // One unit's records: false when it still has some (or the link went).
  bool SendStored(std::size_t unit, std::chrono::steady_clock::time_point until);
  void SendQueued(std::chrono::steady_clock::time_point until);
  void SaveCursors(bool now);
  void Tell(const std::string& line, const Json::Value& event);

  MqttLink& link_;
  const ExportSettings settings_;
  const ExportTopics topics_;
  Site* site_ = nullptr;
  StoredRecords* store_ = nullptr;
  std::function<int()> clockMarks_;

  mutable std::mutex mutex_;  // all below
  std::vector<Unit> units_;
  std::unique_ptr<ExportCursor> cursor_;
  bool cursorMoved_ = false;
  std::chrono::steady_clock::time_point cursorSaved_;
  std::deque<Queued> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t connects_ = 0;
  std::uint64_t published_ = 0;
  std::size_t backlog_ = 0;
  std::chrono::steady_clock::time_point backlogCounted_;
};
