#include "core/plugin/RecordDecoder.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <streambuf>

#include "core/plugin/ControlCodes.h"
#include "core/plugin/PluginClock.h"
#include "host/HubController.h"
#include "host/Provider.h"
#include "host/SPModbus.h"

namespace {

// Whether a time lies in the years 1400 to 9999 (a day's margin at both
// ends for the time zone), the calendar the plug-in's dates cover.
bool InCalendarYears(std::int64_t timeMs) {
  constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
  constexpr std::int64_t kYear1400Ms = -17987443200000;   // 1400-01-01T00:00:00Z
  constexpr std::int64_t kYear10000Ms = 253402300800000;  // 10000-01-01T00:00:00Z
  return timeMs >= kYear1400Ms + kDayMs && timeMs < kYear10000Ms - kDayMs;
}


// Swallows what is written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Sends standard output nowhere while it lives: the plug-in writes its
// diagnostic lines there.
class QuietOutput {
 public:
  QuietOutput() : previous_(std::cout.rdbuf(&null_)) {}
  ~QuietOutput() { std::cout.rdbuf(previous_); }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  NullBuffer null_;
  std::streambuf* previous_;
};

// A member's name as the snapshot holds it, with no copy.
std::string_view NameOf(const Json::Value::const_iterator& member) {
  const char* end = nullptr;
  const char* begin = member.memberName(&end);
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

RecordDecoder::RecordDecoder(const Provider& provider, unsigned dataId,
                             const Json::Value& settings) {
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

const Json::Value* RecordDecoder::Load(const std::string& bytes, std::time_t seconds) {
  const PluginClock clock(seconds);
  if (device_->LoadFromCache(bytes) != 1) {
    throw RecordRefused("the plug-in refused it (" + std::to_string(bytes.size()) + " bytes)");
  }
  const Json::Value* snapshot = nullptr;
  int used = 0;
  const int result = device_->DeviceIoControl(control_codes::kSnapshotAddress, nullptr, 0, &snapshot,
                                              static_cast<int>(sizeof snapshot), used);
  builtAt_ = seconds;
  return result == 0 && used == static_cast<int>(sizeof snapshot) ? snapshot : nullptr;
}

const Json::Value& RecordDecoder::Decode(const std::string& bytes, std::int64_t timeMs) {
  // The plug-in's calendar ends there: it would throw for the whole range.
  if (!InCalendarYears(timeMs)) throw RecordRefused("its time is outside the years 1400-9999");
  const std::time_t seconds =
      static_cast<std::time_t>(timeMs >= 0 ? timeMs / 1000 : (timeMs - 999) / 1000);
  const Json::Value* snapshot = nullptr;
  {
    const QuietOutput quiet;
    if (seconds == builtAt_) Load(bytes, seconds + 1);
    snapshot = Load(bytes, seconds);
  }
  if (snapshot == nullptr) throw std::runtime_error("the plug-in gave no snapshot of a stored record");
  if (!snapshot->isObject()) {
    throw std::runtime_error("the plug-in's snapshot of a stored record is not a JSON object");
  }
  return *snapshot;
}

std::string FlatMember::Name() const {
  std::string name(outer);
  if (nested) name.append(".").append(inner);
  return name;
}

bool FlatMember::HasName(std::string_view name) const {
  if (!nested) return name == outer;
  return name.size() == outer.size() + 1 + inner.size() && name.substr(0, outer.size()) == outer &&
         name[outer.size()] == '.' && name.substr(outer.size() + 1) == inner;
}

void FlatMembers(const Json::Value& snapshot, std::vector<FlatMember>& members) {
  members.clear();
  for (auto member = snapshot.begin(), end = snapshot.end(); member != end; ++member) {
    if (member->isObject()) {
      for (auto inner = member->begin(), innerEnd = member->end(); inner != innerEnd; ++inner) {
        members.push_back({NameOf(member), NameOf(inner), true, &*inner});
      }
    } else {
      members.push_back({NameOf(member), {}, false, &*member});
    }
  }
}

bool AnyAlarmStanding(const Json::Value& snapshot) {
  const Json::Value& alerts = snapshot["AlertArray"];
  if (!alerts.isObject()) return false;
  for (const Json::Value& state : alerts) {
    if (state.isBool() && state.asBool()) return true;
  }
  return false;
}
