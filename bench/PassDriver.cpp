/*
 * Drives a configured device through polling passes with no controller, by copying prepared
 * register words into its reply buffer and calling process_payload. The constructor silences
 * output, swaps the clock and loads the mode's settings; Pass then ticks the clock, calls
 * RefreshStatus and delivers the replies in kPollPlan order. Both reply sets are built once from a
 * default UnitRegisters and shared between drivers, as are the clock and the output redirection.
 */
#include "PassDriver.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <json/reader.h>

#include "device/UnitPoints.h"
#include "device/WallClock.h"
#include "sim/UnitRegisters.h"

namespace {

// Gives the driver what a host gives a device: replies in regBuffer_.
class Access : public tavik {
 public:
  static int Reply(tavik& device, const std::vector<std::uint16_t>& words) {
    auto& self = static_cast<Access&>(device);
    std::copy(words.begin(), words.end(), self.regBuffer_.begin());
    return self.process_payload(self.regBuffer_.data(), static_cast<unsigned>(words.size()));
  }
  static boost::posix_time::ptime& DataTime(tavik& device) {
    return static_cast<Access&>(device).lastDataTime_;
  }
};

Json::Value ReadSettings(const std::string& path) {
  std::ifstream in(path);
  Json::Value settings;
  if (!in || !Json::Reader().parse(in, settings)) throw std::runtime_error("cannot read " + path);
  return settings;
}

Json::Value ThresholdSettings() {
  Json::Value settings;
  settings["appSetting"]["b_mode"] = 5;
  int n = 0;
  for (const std::string& label : AnalogLabels()) {
    Json::Value& item = settings["thresholdSetting"]["point" + std::to_string(++n)];
    // Numbering starts at 1 on top of 10000, so the first label gets "150810001" and the IDs keep
    // one length.
    item["ID"] = "1508" + std::to_string(10000 + n);
    item["SignalName"] = label;
    item["UpValue"] = 1e6;
    item["UpReconverValue"] = 9e5;
    item["UpAlarmLevel"] = 2;
  }
  return settings;
}

// Standard output goes nowhere while any driver lives.
class QuietOutput {
 public:
  static void Enter() {
    // Only the first driver saves the real buffer; a second save would store null_ and lose it.
    if (users_++ == 0) saved_ = std::cout.rdbuf(&null_);
  }
  static void Leave() {
    if (--users_ == 0) std::cout.rdbuf(saved_);
  }

 private:
  class NullBuffer : public std::streambuf {
   protected:
    // Returning the character reports success, so std::cout stays good and insertions still do
    // their formatting.
    int overflow(int c) override { return c; }
  };
  static inline NullBuffer null_;
  static inline std::streambuf* saved_ = nullptr;
  static inline int users_ = 0;
};

}  // namespace

std::time_t PassDriver::now_ = 1765800000;

std::time_t PassDriver::Now() { return now_; }

std::vector<std::string> AnalogLabels() {
  std::vector<std::string> labels;
  for (const Point& point : kUnitPoints) {
    switch (point.conversion) {
      case Conversion::Alarm:
      case Conversion::TwoState:
      case Conversion::Choice:
      case Conversion::ChoiceLowByte:
      case Conversion::TimeStamp:
        break;
      // A conversion kind not listed above counts as a number, so a new non-numeric kind needs its
      // own case.
      default:
        labels.emplace_back(point.label);
    }
  }
  return labels;
}

const PassDriver::Replies& PassDriver::UnitReplies(bool changed) {
  static const auto make = [](std::uint16_t change) {
    const UnitRegisters unit;
    Replies replies;
    for (std::size_t i = 0; i < kPollPlan.size(); ++i) {
      for (unsigned r = 0; r < kPollPlan[i].count; ++r) {
        const auto address = static_cast<std::uint16_t>(kPollPlan[i].start + r);
        // XOR with 0x0101 flips the lowest bit of both bytes, so each word differs: 0x1234 becomes
        // 0x1335. XOR with 0 keeps it.
        replies[i].push_back(static_cast<std::uint16_t>(unit.Get(address) ^ change));
      }
    }
    return replies;
  };
  static const Replies steady = make(0);
  static const Replies other = make(0x0101);
  return changed ? other : steady;
}

PassDriver::PassDriver(Mode mode, bool changing) : changing_(changing) {
  QuietOutput::Enter();
  wall_clock::SetSourceForTest(&PassDriver::Now);
  device_.Init({}, 1, Json::Value());
  const std::string examples = TAVIK_EXAMPLES_DIR;
  switch (mode) {
    case Mode::Dictionary: {
      char cwd[PATH_MAX];
      // The dictionary is found relative to the working directory, so InitSetting has to run
      // inside the examples folder. ReadSettings also runs after the chdir, so a relative
      // TAVIK_EXAMPLES_DIR would be looked up from within itself.
      if (getcwd(cwd, sizeof cwd) == nullptr || chdir(examples.c_str()) != 0) {
        throw std::runtime_error("cannot enter " + examples);
      }
      device_.InitSetting(ReadSettings(examples + "/settings-mode1.json"));
      if (chdir(cwd) != 0) throw std::runtime_error("cannot return to the working directory");
      break;
    }
    case Mode::Thresholds: device_.InitSetting(ThresholdSettings()); break;
    case Mode::Other: {
      Json::Value settings;
      settings["appSetting"]["b_mode"] = 3;
      device_.InitSetting(settings);
      break;
    }
  }
}

PassDriver::~PassDriver() {
  QuietOutput::Leave();
  wall_clock::SetSourceForTest(nullptr);
}

void PassDriver::Pass() {
  ++now_;
  device_.RefreshStatus();
  // With changing_ set, pass 1 makes passes_ 1 and gets the steady words, pass 2 the changed ones,
  // and so on by turns. Otherwise passes_ stays 0.
  const Replies& replies = UnitReplies(changing_ && (++passes_ % 2) == 0);
  for (const auto& reply : replies) Access::Reply(device_, reply);
}

void PassDriver::RebuildSnapshot() {
  Access::DataTime(device_) += boost::posix_time::seconds(1);
  device_.GenJsonData();
}

void PassDriver::SnapshotText() {
  if (text_.empty()) text_.resize(64 * 1024);
  int used = 0;
  device_.DeviceIoControl(801, nullptr, 0, text_.data(), static_cast<int>(text_.size()), used);
}
