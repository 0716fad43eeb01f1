/*
 * Gives a device default answers that need no hardware: host calls are passed to an observer and
 * then return fixed results, while direct reads and delayed or digital sends fail with -1. Two
 * kinds of data are also kept in memory: raw history records in a bounded ring, and rule values in
 * a list that this code only appends to.
 */
#include "host/HubVDevice.h"

#include <ctime>
#include <stdexcept>

namespace {

// Shared by all devices without an observer of their own, so observer_ is never null and the
// methods call it unchecked.
HostObserver& SilentObserver() {
  static HostObserver observer;
  return observer;
}

}  // namespace

HubVDevice::HubVDevice() : observer_(&SilentObserver()) {}
HubVDevice::~HubVDevice() = default;

int HubVDevice::LoadFromCache(const unsigned char*, int) { return 0; }

int HubVDevice::DeviceIoControl(int code, const void*, int inLen, void*, int outLen, int&) {
  observer_->OnDeviceIoControl(code, inLen, outLen);
  return 0;
}

void HubVDevice::Reset() {}

int HubVDevice::InitV(HubVDevice*, unsigned dataId, const Json::Value&) {
  dataId_ = dataId;
  return 0;
}

int HubVDevice::Init(std::weak_ptr<HubController>, unsigned dataId, const Json::Value&) {
  dataId_ = dataId;
  return 0;
}

int HubVDevice::InitSetting(const Json::Value&) { return 0; }

bool HubVDevice::IsSupportDevice(const std::string& type) const { return type == deviceType_; }

std::shared_ptr<HubVDevice> HubVDevice::GetChildVDevice(unsigned) { return {}; }

std::vector<std::shared_ptr<HubVDevice>> HubVDevice::GetAllChildVDevices() { return {}; }

int HubVDevice::SendSP(int dataId, const unsigned char* data, unsigned length, bool flag) {
  observer_->OnSendSP(dataId, data, length, flag);
  return 0;
}

int HubVDevice::SendDelayData(int) { return -1; }
int HubVDevice::SendDoData(int, char) { return -1; }
int HubVDevice::ReadDi(int) { return -1; }
float HubVDevice::ReadAi(int) { return -1; }

// Throws instead of returning a number, so a caller must be ready for out_of_range.
float HubVDevice::Get_SP_Value(unsigned, const std::string&) {
  throw std::out_of_range("不支持变量");
}

int HubVDevice::SaveDeviceHistory(const unsigned char* data, unsigned length) {
  observer_->OnSaveDeviceHistory(data, length);
  // The ring gains one slot per call until it is full, then the modulo wraps: with a depth of 3,
  // the record stored at count 3 lands in slot 0, over the oldest.
  if (history_.size() < kHistoryDepth) history_.emplace_back();
  // Reuses the slot's storage: a ring of same-sized records allocates only
  // while it fills.
  history_[historyCount_ % kHistoryDepth].assign(data, data + length);
  ++historyCount_;
  return 0;
}

int HubVDevice::CheckThresholdBool(int level, const std::string& a, const std::string& b,
                                   const std::string& c, const std::string& d, bool state,
                                   unsigned short seq) {
  observer_->OnCheckThresholdBool(level, a, b, c, d, state, seq);
  // The observer hears of every call, but a rule value is appended only when Record returns true.
  // The time and seq go before c and d in the record, unlike in the parameters.
  if (alarmStates_.Record(b, state)) {
    ruleValues_.push_back({level, a, b, static_cast<std::uint32_t>(std::time(nullptr)), seq, c,
                           d, state});
  }
  return 0;
}

int HubVDevice::CheckThreshold(const std::string& id, const std::string& name,
                               const float& value, int kind) {
  observer_->OnCheckThreshold(id, name, value, kind);
  return 0;
}

int HubVDevice::CheckAOReport(const std::string& signalId, float value) {
  observer_->OnCheckAOReport(signalId, value);
  return 0;
}

bool HubVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& records) {
  observer_->OnDoBatchCheckThreshold(records.size());
  // Runs for an empty batch too, although the result is then false.
  alarmStates_.Rewind();
  return !records.empty();
}

// Null brings back the silent observer. The device does not own the pointer, so the observer must
// outlive its use here.
void HubVDevice::SetObserver(HostObserver* observer) {
  observer_ = observer != nullptr ? observer : &SilentObserver();
}
