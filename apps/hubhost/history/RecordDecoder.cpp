/*
 * Turns a stored record's bytes back into a JSON snapshot by loading them into a scratch Modbus
 * device of the plug-in and asking that device for its text. Decode sets the second the plug-in
 * works by, loads, reads and parses; the device, the text buffer and the last second loaded carry
 * over from one record to the next. The two functions at the end work on the parsed snapshot
 * alone.
 */
#include "RecordDecoder.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <streambuf>

#include <json/reader.h>

#include "HistoryTime.h"
#include "PluginClock.h"
#include "host/HubController.h"
#include "host/Provider.h"
#include "host/SPModbus.h"

namespace {

constexpr int kSnapshotText = 801;
constexpr std::size_t kFirstTextSize = 64 * 1024;

// Swallows what is written to it.
class NullBuffer : public std::streambuf {
 protected:
  // Returning eof would tell the stream that the write failed.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Sends standard output nowhere while it lives: the plug-in writes its
// diagnostic lines there.
class QuietOutput {
 public:
  // The buffer is swapped for the whole process, so other threads' std::cout output is swallowed
  // too while this lives.
  QuietOutput() : previous_(std::cout.rdbuf(&null_)) {}
  ~QuietOutput() { std::cout.rdbuf(previous_); }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  NullBuffer null_;
  std::streambuf* previous_;
};

}  // namespace

RecordDecoder::RecordDecoder(const Provider& provider, unsigned dataId,
                             const Json::Value& settings)
    : text_(kFirstTextSize), parser_(Json::CharReaderBuilder().newCharReader()) {
  const QuietOutput quiet;
  device_.reset(provider.create());
  auto* modbus = dynamic_cast<SPModbus*>(device_.get());
  if (modbus == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
  // No controller: the scratch device never polls.
  modbus->Init(std::weak_ptr<HubController>(), dataId, settings);
  modbus->InitSetting(settings);
}

// The device's code lives in the plug-in, which outlives the decoder.
RecordDecoder::~RecordDecoder() = default;

int RecordDecoder::LoadAndRead(const std::string& bytes, std::time_t seconds, int& used) {
  const PluginClock clock(seconds);
  if (device_->LoadFromCache(bytes) != 1) {
    throw RecordRefused("the plug-in refused it (" + std::to_string(bytes.size()) + " bytes)");
  }
  int result = device_->DeviceIoControl(kSnapshotText, nullptr, 0, text_.data(),
                                        static_cast<int>(text_.size()), used);
  // A failure with `used` above the buffer's size is taken as the size needed: 100000 against the
  // first 65536 grows the text and asks once more. The text never shrinks, so later records reuse
  // the room.
  if (result != 0 && used > static_cast<int>(text_.size())) {
    text_.resize(static_cast<std::size_t>(used));
    result = device_->DeviceIoControl(kSnapshotText, nullptr, 0, text_.data(),
                                      static_cast<int>(text_.size()), used);
  }
  builtAt_ = seconds;
  return result;
}

Json::Value RecordDecoder::Decode(const std::string& bytes, std::int64_t timeMs) {
  // The plug-in's calendar ends there: it would throw for the whole range.
  if (!InCalendarYears(timeMs)) throw RecordRefused("its time is outside the years 1400-9999");
  // Rounds down before 1970 too: -1 ms belongs to second -1, where plain division would give 0.
  const std::time_t seconds =
      static_cast<std::time_t>(timeMs >= 0 ? timeMs / 1000 : (timeMs - 999) / 1000);
  int used = 0;
  int result = 0;
  {
    const QuietOutput quiet;
    // A record of the same second as the last load is first loaded one second later, so that its
    // own load follows a different second: records at 5000 and 5400 ms load at 5, 6, 5.
    if (seconds == builtAt_) LoadAndRead(bytes, seconds + 1, used);
    result = LoadAndRead(bytes, seconds, used);
  }
  if (result != 0 || used <= 0) throw std::runtime_error("the plug-in gave no snapshot of a stored record");
  Json::Value snapshot;
  std::string errors;
  if (!parser_->parse(text_.data(), text_.data() + used, &snapshot, &errors) || !snapshot.isObject()) {
    throw std::runtime_error("the plug-in's snapshot of a stored record is not a JSON object");
  }
  return snapshot;
}

// Flattens one level only: an object within an inner object stays a whole value, and an empty
// object adds no member.
std::vector<std::pair<std::string, Json::Value>> FlatMembers(const Json::Value& snapshot) {
  std::vector<std::pair<std::string, Json::Value>> members;
  for (auto member = snapshot.begin(); member != snapshot.end(); ++member) {
    const std::string name = member.name();
    if (member->isObject()) {
      for (auto inner = member->begin(); inner != member->end(); ++inner) {
        members.emplace_back(name + "." + inner.name(), *inner);
      }
    } else {
      members.emplace_back(name, *member);
    }
  }
  return members;
}

bool AnyAlarmStanding(const Json::Value& snapshot) {
  // On a const value a missing member reads as null, so a snapshot without alerts has none
  // standing.
  const Json::Value& alerts = snapshot["AlertArray"];
  if (!alerts.isObject()) return false;
  for (const Json::Value& state : alerts) {
    if (state.isBool() && state.asBool()) return true;
  }
  return false;
}
