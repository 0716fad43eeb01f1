#include "RecordDecoder.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <streambuf>

#include <json/reader.h>

#include "host/HubController.h"
#include "host/Provider.h"
#include "host/SPModbus.h"

namespace {

constexpr int kSnapshotText = 801;
constexpr std::size_t kFirstTextSize = 64 * 1024;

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

}  // namespace

RecordDecoder::RecordDecoder(const Provider& provider, unsigned dataId, Json::Value settings)
    : provider_(provider), dataId_(dataId), settings_(std::move(settings)), text_(kFirstTextSize) {}

std::unique_ptr<VDeviceInterface> RecordDecoder::NewDevice() const {
  std::unique_ptr<VDeviceInterface> device(provider_.create());
  auto* modbus = dynamic_cast<SPModbus*>(device.get());
  if (modbus == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
  // No controller: the scratch device never polls.
  modbus->Init(std::weak_ptr<HubController>(), dataId_, settings_);
  modbus->InitSetting(settings_);
  return device;
}

Json::Value RecordDecoder::Decode(const std::string& bytes) {
  int used = 0;
  int result = 0;
  {
    const QuietOutput quiet;
    const std::unique_ptr<VDeviceInterface> device = NewDevice();
    if (device->LoadFromCache(bytes) != 1) {
      throw std::runtime_error("the plug-in refused a stored record of " +
                               std::to_string(bytes.size()) + " bytes");
    }
    result = device->DeviceIoControl(kSnapshotText, nullptr, 0, text_.data(),
                                      static_cast<int>(text_.size()), used);
    if (result != 0 && used > static_cast<int>(text_.size())) {
      text_.resize(static_cast<std::size_t>(used));
      result = device->DeviceIoControl(kSnapshotText, nullptr, 0, text_.data(),
                                        static_cast<int>(text_.size()), used);
    }
  }
  if (result != 0 || used <= 0) throw std::runtime_error("the plug-in gave no snapshot of a stored record");
  Json::Value snapshot;
  std::string errors;
  const std::unique_ptr<Json::CharReader> parser(Json::CharReaderBuilder().newCharReader());
  if (!parser->parse(text_.data(), text_.data() + used, &snapshot, &errors) || !snapshot.isObject()) {
    throw std::runtime_error("the plug-in's snapshot of a stored record is not a JSON object");
  }
  return snapshot;
}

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
  const Json::Value& alerts = snapshot["AlertArray"];
  if (!alerts.isObject()) return false;
  for (const Json::Value& state : alerts) {
    if (state.isBool() && state.asBool()) return true;
  }
  return false;
}
