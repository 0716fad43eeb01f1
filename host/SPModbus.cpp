/*
 * Holds the device's side of a Modbus exchange as two slots, one request waiting and one in
 * flight. The modbus_* calls check their arguments and fill the waiting slot, TakeRequest moves it
 * in flight, and process checks the reply against it before handing the words to process_payload.
 * An exchange without a usable reply ends with AbandonRequest instead. requestMutex_ guards the
 * flags that say which slots are full.
 */
#include "host/SPModbus.h"

#include <iostream>

#include "line/ModbusPdu.h"

namespace {

constexpr std::uint8_t kReadHolding = 3;
constexpr std::uint8_t kWriteSingle = 6;
constexpr std::uint8_t kWriteMultiple = 16;

HubVDevice::BAOSetting ParseAOSetting(const Json::Value& item) {
  HubVDevice::BAOSetting setting;
  setting.absoluteOn = item.get("absoluteOn", false).asBool();
  setting.absoluteLimit = item.get("absoluteLimit", 0).asFloat();
  setting.percentOn = item.get("percentOn", false).asBool();
  setting.percentLimit = item.get("percentLimit", 0).asFloat();
  setting.periodicOn = item.get("periodicOn", false).asBool();
  setting.periodMinutes = item.get("periodMinutes", 0).asFloat();
  setting.lastReportTime = item.get("lastReportTime", 0).asUInt();
  setting.lastReportValue = item.get("lastReportValue", 0).asFloat();
  return setting;
}

}  // namespace

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

int SPModbus::InitSetting(const Json::Value& settings) {
  observer_->OnInitSetting();
  const Json::Value& ao = settings.isObject() ? settings["aoSetting"] : Json::Value::nullSingleton();
  if (ao.isObject()) {
    // Entries are keyed by member name: a repeated name replaces the earlier setting, names not
    // mentioned keep theirs, and members that are not objects are skipped.
    for (auto it = ao.begin(); it != ao.end(); ++it) {
      if (it->isObject()) aoSettingMap_[it.name()] = ParseAOSetting(*it);
    }
  }
  return HubSPDevice::InitSetting(settings);
}

int SPModbus::process(unsigned char* pdu, unsigned length) {
  bool answersARequest = false;
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    answersARequest = hasInFlight_;
    // Cleared before the reply is checked, so even a refused reply uses up the request and a
    // second one gets -1. The lock ends with this block because Issue takes the same mutex, which
    // process_payload would need to queue a following request.
    hasInFlight_ = false;
  }
  if (!answersARequest) {
    lastReplyError_ = "reply without a request";
    on_error();
    return -1;
  }
  unsigned count = 0;
  int exceptionCode = 0;
  const ReplyError error =
      CheckReplyPdu(inFlight_, pdu, length, regBuffer_.data(), count, exceptionCode);
  if (error != ReplyError::None) {
    lastReplyError_ = ReplyErrorText(error, exceptionCode);
    on_error();
    return -1;
  }
  return process_payload(regBuffer_.data(), count);
}

bool SPModbus::IsProcessing() {
  std::lock_guard<std::mutex> lock(requestMutex_);
  return hasWaiting_ || hasInFlight_;
}

int SPModbus::on_error() {
  std::cout << "SPModbus get error" << std::endl;
  return 0;
}

int SPModbus::modbus_read_registers(int start, int count) {
  observer_->OnReadRegisters(start, count);
  // The last register must not pass 65535: start 65535 with count 1 is accepted, with count 2
  // refused. A refusal leaves the waiting slot as it was.
  if (start < 0 || start > 0xFFFF || count < 1 || count > int(ModbusRequest::kMaxRead) ||
      start + count > 0x10000) {
    return -1;
  }
  ModbusRequest request;
  request.function = kReadHolding;
  request.address = static_cast<std::uint16_t>(start);
  request.count = static_cast<std::uint16_t>(count);
  Issue(request);
  return 0;
}

int SPModbus::modbus_write_register(int address, int value) {
  observer_->OnWriteRegister(address, value);
  if (address < 0 || address > 0xFFFF) return -1;
  ModbusRequest request;
  request.function = kWriteSingle;
  request.address = static_cast<std::uint16_t>(address);
  request.count = 1;
  // Keeps the low 16 bits, so -1 goes out as 0xFFFF.
  request.values[0] = static_cast<std::uint16_t>(value & 0xFFFF);
  Issue(request);
  return 0;
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
  // The observer is told before the checks, so it can see a null pointer or a count out of range.
  observer_->OnWriteRegisters(address, count, values);
  if (address < 0 || address > 0xFFFF || count < 1 || count > int(ModbusRequest::kMaxWrite) ||
      address + count > 0x10000 || values == nullptr) {
    return -1;
  }
  ModbusRequest request;
  request.function = kWriteMultiple;
  request.address = static_cast<std::uint16_t>(address);
  request.count = static_cast<std::uint16_t>(count);
  for (int i = 0; i < count; ++i) request.values[i] = values[i];
  Issue(request);
  return 0;
}

bool SPModbus::TakeRequest(ModbusRequest& request) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  if (!hasWaiting_) return false;
  // Both flags change under one lock, so IsProcessing cannot see the request in neither slot.
  hasWaiting_ = false;
  inFlight_ = waiting_;
  hasInFlight_ = true;
  request = inFlight_;
  return true;
}

void SPModbus::AbandonRequest() {
  std::lock_guard<std::mutex> lock(requestMutex_);
  // A request already waiting stays queued; only the one in flight is given up.
  hasInFlight_ = false;
}

void SPModbus::Issue(const ModbusRequest& request) {
  std::lock_guard<std::mutex> lock(requestMutex_);
  // There is one slot and no queue: a second request issued before TakeRequest replaces the first.
  waiting_ = request;
  hasWaiting_ = true;
}
