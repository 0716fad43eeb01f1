#include "export/state/MqttExporter.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "core/seams/TimeText.h"
#include "core/plugin/RecordDecoder.h"
#include "core/output/RunOutput.h"
#include "core/Site.h"
#include "export/state/SnapshotInPlace.h"
#include "export/state/SnapshotLabels.h"

namespace {

// How long the catch-up may take after each pass, and each of its slices in
// a pause: the polling waits no longer than that for it.
constexpr std::chrono::milliseconds kCatchUpSlice(20);
// How long before the next round the catch-up in a pause ends: a record
// read and decoded past a slice's end must not delay the round.
constexpr std::chrono::milliseconds kIdleMargin(5);
// Records read from the history at a time.
constexpr int kBatch = 32;
// How often the cursors are saved at most.
constexpr std::chrono::seconds kSaveEvery(1);
// How often the backlog is counted, and up to how many records a unit: a
// count visits the rows it counts, on the polling thread.
constexpr std::chrono::seconds kCountEvery(10);
constexpr std::int64_t kCountedAtMost = 10000;
// How long the start waits for another program's lock on the history.
constexpr std::chrono::seconds kStartWait(5);

const char kOnline[] = "online";
const char kOffline[] = "offline";

}  // namespace

MqttExporter::MqttExporter(MqttLink& link, ExportSettings settings)
    : link_(link), settings_(std::move(settings)), topics_(settings_.prefix, settings_.site) {
  link_.OnConnect([this] { Connected(); });
  link_.OnAck([this](int mid) { Taken(mid); });
}

MqttExporter::~MqttExporter() = default;

void MqttExporter::UseStoredRecords(StoredRecords& store) { store_ = &store; }

void MqttExporter::Start(Site& site) {
  site_ = &site;
  std::lock_guard<std::mutex> lock(mutex_);
  units_.resize(site.UnitCount());
  for (std::size_t u = 0; u < units_.size(); ++u) {
    units_[u].name = site.Config(u).name;
    units_[u].line = site.Config(u).lineName;
  }
  if (store_ != nullptr) {
    // A unit without a cursor (the first export of this history) owes the
    // broker nothing stored before it: its cursor starts at its last record.
    cursor_ = std::make_unique<ExportCursor>(units_.size());
    for (std::size_t u = 0; u < units_.size(); ++u) {
      const std::optional<std::int64_t> saved = store_->LoadPlace(units_[u].name);
      cursor_->Load(u, saved ? *saved : LastIdAtStart(units_[u].name));
    }
    cursorMoved_ = true;
  }
  site.AddListener(*this);
}

std::int64_t MqttExporter::LastIdAtStart(const std::string& unit) {
  // Before the first pass a lock of another program is waited for, a while:
  // the cursor of a unit's first export must be where its records end.
  const auto giveUp = std::chrono::steady_clock::now() + kStartWait;
  for (;;) {
    try {
      return store_->LastId(unit);
    } catch (const StoredRecordsBusy&) {
      if (std::chrono::steady_clock::now() >= giveUp) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

MqttStatus MqttExporter::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  MqttStatus status;
  status.connected = link_.Connected();
  status.connects = connects_;
  status.queued = queue_.size();
  status.published = published_;
  status.dropped = dropped_;
  status.backlog = backlog_;
  return status;
}

void MqttExporter::Connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++connects_;
  if (cursor_) cursor_->Rewind();
  for (std::size_t u = 0; u < units_.size(); ++u) {
    Unit& unit = units_[u];
    SendAvailability(u);
    if (unit.standing) SendAlarms(u);
    unit.stateSentMs = 0;
    const bool queued = std::any_of(queue_.begin(), queue_.end(), [u](const Queued& q) { return q.unit == u; });
    unit.catchingUp = store_ != nullptr || queued;
    if (!unit.catchingUp && unit.available && unit.snapshot.isObject()) SendState(u, 0);
  }
}

void MqttExporter::Taken(int mid) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++published_;
  if (cursor_ && cursor_->Taken(mid)) cursorMoved_ = true;
}

int MqttExporter::Send(const std::string& topic, const std::string& payload, bool retain, int qos) {
  MqttMessage message;
  message.topic = topic;
  message.payload = payload;
  message.retain = retain;
  message.qos = qos;
  return link_.Publish(message);
}

void MqttExporter::SendAvailability(std::size_t u) {
  const Unit& unit = units_[u];
  Send(topics_.Unit(unit.name, "availability"), unit.available ? kOnline : kOffline, true, settings_.qos);
}

void MqttExporter::SendAlarms(std::size_t u) {
  const Unit& unit = units_[u];
  Send(topics_.Unit(unit.name, "alarms"), AlarmsPayload(*unit.standing, unit.standingMs), true, settings_.qos);
}

void MqttExporter::SendState(std::size_t u, std::int64_t coverId) {
  Unit& unit = units_[u];
  // With a history, the latest record stored, which the state stands for
  // (ExportCursor): the id its history message has.
  Json::Value record;
  if (store_ == nullptr) {
    record = PassIdentity(unit.name, unit.snapshotMs);
  } else if (coverId > 0) {
    record = Json::Int64(coverId);
  }
  const int mid = Send(topics_.Unit(unit.name, "state"),
                       StatePayload(unit.snapshot, unit.snapshotMs, unit.seq, record, unit.line, unit.clock),
                       true, settings_.qos);
  if (mid < 0) {
    if (store_ == nullptr) Keep(u, {});
    return;
  }
  unit.stateSentMs = std::max<std::int64_t>(NowMs(), 1);
  unit.changed = false;
  if (cursor_ && settings_.qos > 0) cursor_->StateSent(mid, u, coverId);
}

void MqttExporter::Keep(std::size_t u, MqttMessage message) {
  const Unit& unit = units_[u];
  if (message.topic.empty()) {
    message.topic = topics_.Unit(unit.name, "history");
    message.payload =
        StatePayload(unit.snapshot, unit.snapshotMs, unit.seq, PassIdentity(unit.name, unit.snapshotMs),
                     unit.line, unit.clock);
    // Kept in memory only, as the state is: at the state's QoS, which a
    // broker of QoS 0 takes.
    message.qos = settings_.qos;
  }
  if (settings_.queue == 0) {
    ++dropped_;
    return;
  }
  if (queue_.size() >= settings_.queue) {
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back({u, std::move(message)});
}

void MqttExporter::OnPass(const PassDone& pass) {
  const std::size_t u = pass.unit;
  const bool completed = pass.turn.outcome.ok;
  // Read where it lies; none: the pass still tells the unit's health.
  const Json::Value* snapshot = completed ? SnapshotInPlace(site_->Device(u)) : nullptr;
  const std::int64_t now = NowMs();
  const std::int64_t cover = completed ? CoverId(u) : 0;
  const int clock = clockMarks_ ? clockMarks_() : 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Unit& unit = units_[u];
    if (pass.turn.change == UnitHealth::Change::Lost) {
      unit.available = false;
      SendAvailability(u);
    }
    if (completed) {
      if (!unit.available) {
        unit.available = true;
        SendAvailability(u);
      }
      if (!unit.standing || *unit.standing != pass.reports.standing) {
        unit.standing = pass.reports.standing;
        unit.standingMs = now;
        SendAlarms(u);
      }
      if (snapshot != nullptr) {
        // Copied only when a value changed; else only its time stamp is new.
        if (SameValues(*snapshot, unit.snapshot)) {
          unit.snapshot[snapshot_labels::kRecordTime] = (*snapshot)[snapshot_labels::kRecordTime];
        } else {
          unit.snapshot = *snapshot;
          unit.changed = true;
        }
        // A clock that turns untrusted, steps or is trusted again is a
        // change of the state's meaning.
        if (clock != unit.clock) unit.changed = true;
        unit.clock = clock;
        unit.snapshotMs = now;
        unit.seq = pass.index;
        const bool due = unit.stateSentMs == 0 || unit.changed ||
                         now - unit.stateSentMs >= static_cast<std::int64_t>(settings_.heartbeat * 1000);
        if (!link_.Connected()) {
          if (store_ == nullptr) Keep(u, {});
        } else if (!unit.catchingUp && due) {
          SendState(u, cover);
        }
      }
    }
  }
  CatchUp(std::chrono::steady_clock::now() + kCatchUpSlice);
  SaveCursors(false);
}

void MqttExporter::OnIdle(SiteClock::TimePoint until, const StopFlag& stop) {
  const auto last = until - kIdleMargin;
  for (auto now = std::chrono::steady_clock::now(); now < last && !stop.IsSet();
       now = std::chrono::steady_clock::now()) {
    const auto sliceEnd = std::min(now + kCatchUpSlice, last);
    // With the broker away there is nothing to do: the pause goes back to the
    // session, which offers it again a share later, without its hand-off
    // lock meanwhile, so that a reconnect during the pause starts its
    // catch-up within a share.
    if (!link_.Connected() || !CatchingUp()) break;
    CatchUp(sliceEnd);
    // Ended early with records left: the broker refused one; the next pass tries again.
    if (std::chrono::steady_clock::now() < sliceEnd && CatchingUp()) break;
  }
  SaveCursors(false);
}

bool MqttExporter::CatchingUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(units_.begin(), units_.end(), [](const Unit& unit) { return unit.catchingUp; });
}

std::int64_t MqttExporter::CoverId(std::size_t u) {
  if (store_ == nullptr) return 0;
  try {
    return store_->LastId(site_->Config(u).name);
  } catch (const StoredRecordsError&) {
    return 0;  // stands for no record: the cursor stays
  }
}

void MqttExporter::CatchUp(std::chrono::steady_clock::time_point until) {
  if (!link_.Connected()) return;
  if (store_ == nullptr) {
    SendQueued(until);
    return;
  }
  for (std::size_t u = 0; u < units_.size(); ++u) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!units_[u].catchingUp) continue;
    }
    try {
      if (!SendStored(u, until)) return;
    } catch (const StoredRecordsBusy&) {
      // Another program holds the history: the catch-up waits for a later
      // pass, the live states go on meanwhile.
      return;
    } catch (const StoredRecordsError& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      units_[u].catchingUp = false;
      Tell("hubhost: mqtt: " + units_[u].name + ": the catch-up stopped: " + e.what() + "\n",
           Json::Value(e.what()));
    }
  }
}

bool MqttExporter::SendStored(std::size_t u, std::chrono::steady_clock::time_point until) {
  const UnitConfig& config = site_->Config(u);
  Unit& unit = units_[u];  // its decoder is the polling thread's alone
  bool committed = false;
  for (;;) {
    std::int64_t after;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      after = cursor_->Sent(u);
    }
    const std::vector<StoredRecord> records = store_->After(config.name, after, kBatch);
    for (const StoredRecord& record : records) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::string payload;
      try {
        if (!unit.decoder) {
          // The scratch device reads the dictionary when it is configured.
          site_->InDictionaryFolder([&] {
            unit.decoder = std::make_unique<RecordDecoder>(site_->DeviceProvider(), config.dataId, config.settings);
          });
        }
        payload = HistoryPayload(unit.decoder->Decode(record.bytes, record.timeMs), record.timeMs, record.id,
                                 record.clock);
      } catch (const std::runtime_error&) {
        // A record the plug-in refuses (a damaged one) is not sent; the
        // history steps tell it when it is read.
        std::lock_guard<std::mutex> lock(mutex_);
        cursor_->Skipped(u, record.id);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      const int mid = Send(topics_.Unit(config.name, "history"), payload, false, std::max(settings_.qos, 1));
      if (mid < 0) return false;
      cursor_->RecordSent(mid, u, record.id);
    }
    if (records.size() < static_cast<std::size_t>(kBatch)) {
      // What the history holds to commit with others is not read yet: the
      // state that ends the catch-up must come after every record before
      // it, or the records of the catch-up's own passes would be left
      // behind. Committed, they are read once more.
      if (committed) break;
      try {
        if (!store_->CommitPending()) return false;  // the file is held: later
      } catch (const StoredRecordsError&) {
        return false;
      }
      committed = true;
    }
  }
  const std::int64_t cover = CoverId(u);
  std::lock_guard<std::mutex> lock(mutex_);
  unit.catchingUp = false;
  if (unit.available && unit.snapshot.isObject()) SendState(u, cover);
  return true;
}

void MqttExporter::SendQueued(std::chrono::steady_clock::time_point until) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!queue_.empty()) {
    if (std::chrono::steady_clock::now() >= until) return;
    const int mid = link_.Publish(queue_.front().message);
    if (mid == MqttLink::kTooLarge) ++dropped_;  // never to be sent: not kept either
    else if (mid < 0) return;
    queue_.pop_front();
  }
  for (std::size_t u = 0; u < units_.size(); ++u) {
    Unit& unit = units_[u];
    if (!unit.catchingUp) continue;
    unit.catchingUp = false;
    if (unit.available && unit.snapshot.isObject()) SendState(u, 0);
  }
}

void MqttExporter::SaveCursors(bool now) {
  if (store_ == nullptr) return;
  const auto steady = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, std::int64_t>> cursors;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!now && steady - backlogCounted_ >= kCountEvery) {
      backlogCounted_ = steady;
      std::size_t backlog = 0;
      const bool connected = link_.Connected();
      for (std::size_t u = 0; u < units_.size(); ++u) {
        if (connected && !units_[u].catchingUp) continue;
        const std::int64_t after = connected ? cursor_->Sent(u) : cursor_->Acknowledged(u);
        try {
          backlog += static_cast<std::size_t>(store_->CountAfter(units_[u].name, after, kCountedAtMost));
        } catch (const StoredRecordsError&) {
          // Counted again at the next pass.
        }
      }
      backlog_ = backlog;
    }
    if (!cursorMoved_ || (!now && steady - cursorSaved_ < kSaveEvery)) return;
    for (std::size_t u = 0; u < units_.size(); ++u) cursors.emplace_back(units_[u].name, cursor_->Acknowledged(u));
    cursorMoved_ = false;
    cursorSaved_ = steady;
  }
  try {
    store_->SavePlaces(cursors);
  } catch (const StoredRecordsError&) {
    // Locked by another program a moment too long: saved at a later pass.
    std::lock_guard<std::mutex> lock(mutex_);
    cursorMoved_ = true;
    if (now) throw;
  }
}

bool MqttExporter::Finish() {
  bool saved = true;
  try {
    SaveCursors(true);
  } catch (const StoredRecordsError& e) {
    Tell(std::string("hubhost: mqtt: ") + e.what() + " (the next run sends the records since the cursor saved last)\n",
         Json::Value(e.what()));
    saved = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (dropped_ > 0) {
    Json::Value args(Json::arrayValue);
    args.append("dropped");
    args.append(Json::UInt64(dropped_));
    site_->Output().Event("mqtt", args);
    std::cerr << "hubhost: mqtt: " << dropped_
              << " messages dropped while the broker was away (--mqtt-queue holds " << settings_.queue << ")\n"
              << std::flush;
  }
  return saved;
}

void MqttExporter::Tell(const std::string& line, const Json::Value& reason) {
  Json::Value args(Json::arrayValue);
  args.append("failed");
  args.append(reason);
  site_->Output().Event("mqtt", args);
  std::cerr << line << std::flush;
}
