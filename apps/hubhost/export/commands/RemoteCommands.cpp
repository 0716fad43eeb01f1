#include "export/commands/RemoteCommands.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "export/state/ExportPayloads.h"
#include "export/state/SnapshotInPlace.h"
#include "export/state/SnapshotLabels.h"
#include "core/Site.h"

namespace {

constexpr std::size_t kMostWaiting = 64;  // commands queued for one unit
constexpr std::size_t kControlOutput = 64 * 1024;

std::optional<SetPointRange> RangeOf(const Json::Value& snapshot, const char* min, const char* max) {
  if (!snapshot[min].isNumeric() || !snapshot[max].isNumeric()) return std::nullopt;
  return SetPointRange{snapshot[min].asDouble(), snapshot[max].asDouble()};
}

// The time now in UTC, to the second, as the result of a refused command names it.
std::string UtcNowText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  char text[32];
  if (gmtime_r(&now, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return "an unknown time";
  }
  return text;
}

Json::Value Failure(const Json::Value& id, const std::string& error) {
  Json::Value result(Json::objectValue);
  if (!id.isNull()) result["id"] = id;
  result["ok"] = false;
  result["error"] = error;
  return result;
}

}  // namespace

RemoteCommands::RemoteCommands(MqttLink& link, SiteUnits& units, SiteDevices& devices,
                               SiteCommands& lines, const Settings& settings)
    : link_(link),
      devices_(devices),
      lines_(lines),
      settings_(settings),
      units_(units.UnitCount()) {
  for (std::size_t unit = 0; unit < units_.size(); ++unit) {
    units_[unit].name = units.Config(unit).name;
    units_[unit].rules.rawWrites = settings_.rawWrites;
    const std::string topic = settings_.base + "/" + units_[unit].name;
    for (const char* leaf :
         {"/set", "/climate/mode/set", "/climate/temperature/set", "/climate/humidity/set"}) {
      link_.Subscribe(topic + leaf, settings_.qos);
    }
  }
  link_.OnMessage([this](const MqttMessage& message) { Take(message); });
}

RemoteCommands::~RemoteCommands() { OnRunEnd(); }

// On the connection's thread: parses, answers what is refused, queues the rest.
void RemoteCommands::Take(const MqttMessage& message) {
  for (std::size_t unit = 0; unit < units_.size(); ++unit) {
    const std::string topic = settings_.base + "/" + units_[unit].name;
    ParsedCommand (*parse)(const std::string&, const CommandRules&) = nullptr;
    if (message.topic == topic + "/set") parse = ParseSetPayload;
    if (message.topic == topic + "/climate/mode/set") parse = ParseClimateMode;
    if (message.topic == topic + "/climate/temperature/set") parse = ParseClimateTemperature;
    if (message.topic == topic + "/climate/humidity/set") parse = ParseClimateHumidity;
    if (parse == nullptr) continue;
    // Whether handed over at connect or delivered live.
    if (message.retain) {
      std::cerr << "hubhost: a retained message on " << message.topic
                << " is not taken as a command: the broker would hand it over again at every "
                   "connect (publish commands without the retain flag)\n";
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    UnitQueue& queue = units_[unit];
    const ParsedCommand parsed = parse(message.payload, queue.rules);
    if (!parsed.command) {
      lock.unlock();
      Answer(unit, message, Failure(parsed.id, parsed.error));
      return;
    }
    std::string refusal = LostRefusal(unit);
    if (stopping_) refusal = "the run is ending";
    if (refusal.empty() && queue.jobs.size() >= kMostWaiting) refusal = "too many commands waiting";
    if (!refusal.empty()) {
      lock.unlock();
      Answer(unit, message, Failure(parsed.id, refusal));
      return;
    }
    queue.jobs.push_back(Job{unit, *parsed.command, parsed.id, message.correlation,
                             message.responseTopic});
    if (!queue.writer.joinable()) queue.writer = std::thread([this, unit] { Run(unit); });
    changed_.notify_all();
    return;
  }
}

void RemoteCommands::Run(std::size_t unit) {
  for (;;) {
    Job job;
    std::deque<Job> dropped;
    bool stop = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      std::deque<Job>& jobs = units_[unit].jobs;
      changed_.wait(lock, [&] { return stopping_ || !jobs.empty(); });
      stop = stopping_;
      if (stop) {
        dropped.swap(jobs);
      } else {
        job = std::move(jobs.front());
        jobs.pop_front();
      }
    }
    // What waits when the run ends is not written: no pass would read it back.
    if (stop) {
      for (const Job& waiting : dropped) Answer(waiting, Failure(waiting.id, "the run is ending"));
      return;
    }
    Execute(job);
  }
}

std::string RemoteCommands::LostRefusal(std::size_t unit) const {
  const std::string& since = units_[unit].lostSince;
  if (since.empty()) return std::string();
  return "the unit is not answering (lost since " + since + "); nothing was written";
}

void RemoteCommands::Execute(const Job& job) {
  ReadBack readBack;
  readBack.label = job.command.readBack;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Lost while the command waited.
    const std::string refusal = LostRefusal(job.unit);
    if (!refusal.empty()) {
      lock.unlock();
      Answer(job, Failure(job.id, refusal));
      return;
    }
    if (!job.command.readBack.empty()) units_[job.unit].readBack = &readBack;
  }
  static const unsigned char kNoInput = 0;
  std::vector<unsigned char> out(kControlOutput);
  int outUsed = 0;
  int result = 0;
  VDeviceInterface& device = devices_.Device(job.unit);
  const auto write = [&](const std::vector<unsigned char>& in) {
    return lines_.Post(job.unit,
              [&] {
                result = device.DeviceIoControl(job.command.code, in.empty() ? &kNoInput : in.data(),
                                                static_cast<int>(in.size()), out.data(),
                                                static_cast<int>(out.size()), outUsed);
                std::lock_guard<std::mutex> lock(mutex_);
                readBack.armed = true;
                readBack.recordedAt = units_[job.unit].recordedAt;
              })
        .get();
  };
  ExchangeOutcome reply = write(job.command.input);
  // The plug-in wrote nothing: the form it takes in its mode is the other.
  if ((result != 0 || reply.requests == 0) && !job.command.otherInput.empty()) {
    reply = write(job.command.otherInput);
  }
  std::string error;
  if (result != 0) {
    error = "the plug-in refused the command (result " + std::to_string(result) + ")";
  } else if (reply.requests == 0) {
    error = "the plug-in wrote nothing";
  } else if (!reply.ok) {
    error = "the write's reply failed: " + reply.reason;
  }
  Json::Value value;
  if (error.empty() && !job.command.readBack.empty()) {
    value = AwaitReadBack(job.unit, job.command.readBack, error);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    units_[job.unit].readBack = nullptr;
  }
  if (!error.empty()) {
    Answer(job, Failure(job.id, error));
    return;
  }
  Json::Value answer(Json::objectValue);
  if (!job.id.isNull()) answer["id"] = job.id;
  answer["ok"] = true;
  answer["value"] = value;
  Answer(job, answer);
}

Json::Value RemoteCommands::AwaitReadBack(std::size_t unit, const std::string& label,
                                          std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  ReadBack& readBack = *units_[unit].readBack;
  const bool read = changed_.wait_for(lock, settings_.readBackWait,
                                      [&] { return readBack.read || stopping_; });
  if (readBack.read) return readBack.value;
  error = read ? "written; the run ended before a pass read " + label + " back"
               : "written; no pass read " + label + " back in time";
  return Json::Value();
}

// On the session's thread: the ranges the commands are checked against,
// and the value a write waits for.
void RemoteCommands::OnPass(const PassDone& pass) {
  if (pass.turn.change != UnitHealth::Change::None) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& since = units_[pass.unit].lostSince;
    since.clear();
    if (pass.turn.change == UnitHealth::Change::Lost) since = UtcNowText();
  }
  if (!pass.turn.outcome.ok) return;
  const Json::Value* inPlace = SnapshotInPlace(devices_.Device(pass.unit));
  if (inPlace == nullptr) return;
  const Json::Value& snapshot = *inPlace;
  using namespace snapshot_labels;
  std::lock_guard<std::mutex> lock(mutex_);
  UnitQueue& queue = units_[pass.unit];
  queue.rules.temperature = RangeOf(snapshot, kSetTemperatureMin, kSetTemperatureMax);
  queue.rules.humidity = RangeOf(snapshot, kSetHumidityMin, kSetHumidityMax);
  const Json::Value& recordedAt = snapshot[kRecordTime];
  queue.recordedAt = recordedAt;
  ReadBack* readBack = queue.readBack;
  // A pass that started before the write went out says nothing of it, nor
  // does a snapshot the plug-in made before the write.
  if (readBack == nullptr || !readBack->armed || readBack->read) return;
  if (!recordedAt.isNull() && recordedAt == readBack->recordedAt) return;
  readBack->value = snapshot[readBack->label];
  readBack->read = true;
  changed_.notify_all();
}

bool RemoteCommands::OnRunEnd() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // Started only under mutex_, which no longer starts any once stopping_.
  for (UnitQueue& queue : units_) {
    if (queue.writer.joinable()) queue.writer.join();
  }
  return true;
}

void RemoteCommands::Answer(const Job& job, const Json::Value& result) {
  MqttMessage asked;
  asked.correlation = job.correlation;
  asked.responseTopic = job.responseTopic;
  Answer(job.unit, asked, result);
}

void RemoteCommands::Answer(std::size_t unit, const MqttMessage& asked, const Json::Value& result) {
  MqttMessage message;
  message.topic = settings_.base + "/" + units_[unit].name + "/result";
  // The value read back as the state and `show` write it.
  message.payload = PayloadText(result);
  message.qos = settings_.qos;
  message.correlation = asked.correlation;
  if (link_.Publish(message) < 0) {
    std::cerr << "hubhost: a command's result for " << units_[unit].name
              << " was lost: the broker is away\n";
  }
  if (!asked.responseTopic.empty()) {
    message.topic = asked.responseTopic;
    link_.Publish(message);
  }
}
