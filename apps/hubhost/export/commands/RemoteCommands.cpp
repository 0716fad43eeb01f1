#include "export/commands/RemoteCommands.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include <json/writer.h>

#include "export/state/SnapshotLabels.h"
#include "core/Site.h"

namespace {

constexpr std::size_t kMostWaiting = 64;  // commands queued for the writing thread
constexpr std::size_t kControlOutput = 64 * 1024;

std::optional<SetPointRange> RangeOf(const Json::Value& snapshot, const char* min, const char* max) {
  if (!snapshot[min].isNumeric() || !snapshot[max].isNumeric()) return std::nullopt;
  return SetPointRange{snapshot[min].asDouble(), snapshot[max].asDouble()};
}

std::string CompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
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
    : link_(link), devices_(devices), lines_(lines), settings_(settings) {
  for (std::size_t unit = 0; unit < units.UnitCount(); ++unit) {
    units_.push_back(units.Config(unit).name);
    CommandRules rules;
    rules.rawWrites = settings_.rawWrites;
    rules_.push_back(rules);
    readBacks_.push_back(nullptr);
    recordedAt_.emplace_back();
    lostSince_.emplace_back();
    const std::string topic = settings_.base + "/" + units_.back();
    for (const char* leaf : {"/set", "/climate/mode/set", "/climate/temperature/set"}) {
      link_.Subscribe(topic + leaf, settings_.qos);
    }
  }
  link_.OnMessage([this](const MqttMessage& message) { Take(message); });
  writer_ = std::thread([this] { Run(); });
}

RemoteCommands::~RemoteCommands() { OnRunEnd(); }

// On the connection's thread: parses, answers what is refused, queues the rest.
void RemoteCommands::Take(const MqttMessage& message) {
  for (std::size_t unit = 0; unit < units_.size(); ++unit) {
    const std::string topic = settings_.base + "/" + units_[unit];
    ParsedCommand (*parse)(const std::string&, const CommandRules&) = nullptr;
    if (message.topic == topic + "/set") parse = ParseSetPayload;
    if (message.topic == topic + "/climate/mode/set") parse = ParseClimateMode;
    if (message.topic == topic + "/climate/temperature/set") parse = ParseClimateTemperature;
    if (parse == nullptr) continue;
    // A retained command would be written again on every connect.
    if (message.retain) {
      std::cerr << "hubhost: a retained message on " << message.topic
                << " is not taken as a command\n";
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const ParsedCommand parsed = parse(message.payload, rules_[unit]);
    if (!parsed.command) {
      lock.unlock();
      Answer(unit, message, Failure(parsed.id, parsed.error));
      return;
    }
    std::string refusal = LostRefusal(unit);
    if (stopping_) refusal = "the run is ending";
    if (refusal.empty() && jobs_.size() >= kMostWaiting) refusal = "too many commands waiting";
    if (!refusal.empty()) {
      lock.unlock();
      Answer(unit, message, Failure(parsed.id, refusal));
      return;
    }
    jobs_.push_back(Job{unit, *parsed.command, parsed.id, message.correlation,
                        message.responseTopic});
    changed_.notify_all();
    return;
  }
}

void RemoteCommands::Run() {
  for (;;) {
    Job job;
    std::deque<Job> dropped;
    bool stop = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      stop = stopping_;
      if (stop) {
        dropped.swap(jobs_);
      } else {
        job = std::move(jobs_.front());
        jobs_.pop_front();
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
  if (lostSince_[unit].empty()) return std::string();
  return "the unit is not answering (lost since " + lostSince_[unit] + "); nothing was written";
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
    if (!job.command.readBack.empty()) readBacks_[job.unit] = &readBack;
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
                readBack.recordedAt = recordedAt_[job.unit];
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
    readBacks_[job.unit] = nullptr;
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
  ReadBack& readBack = *readBacks_[unit];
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
    std::string& since = lostSince_[pass.unit];
    since.clear();
    if (pass.turn.change == UnitHealth::Change::Lost) since = UtcNowText();
  }
  if (!pass.turn.outcome.ok) return;
  Json::Value snapshot;
  try {
    snapshot = pass.site.Snapshot(pass.unit);
  } catch (const std::runtime_error&) {
    return;
  }
  if (!snapshot.isObject()) return;
  using namespace snapshot_labels;
  std::lock_guard<std::mutex> lock(mutex_);
  CommandRules& rules = rules_[pass.unit];
  rules.temperature = RangeOf(snapshot, kSetTemperatureMin, kSetTemperatureMax);
  rules.humidity = RangeOf(snapshot, kSetHumidityMin, kSetHumidityMax);
  const Json::Value& recordedAt = snapshot[kRecordTime];
  recordedAt_[pass.unit] = recordedAt;
  ReadBack* readBack = readBacks_[pass.unit];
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
  if (writer_.joinable()) writer_.join();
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
  message.topic = settings_.base + "/" + units_[unit] + "/result";
  message.payload = CompactText(result);
  message.qos = settings_.qos;
  message.correlation = asked.correlation;
  if (link_.Publish(message) < 0) {
    std::cerr << "hubhost: a command's result for " << units_[unit]
              << " was lost: the broker is away\n";
  }
  if (!asked.responseTopic.empty()) {
    message.topic = asked.responseTopic;
    link_.Publish(message);
  }
}
