/*
 * Packs the arguments of each callback into a JSON array, which Emit wraps with the event's name
 * and hands to the sink. The sink runs inside the callback, with no queue between, so events
 * arrive in call order and an exception from the sink reaches the host's caller. An empty sink
 * throws at the first event.
 */
#include "host/JsonEventObserver.h"

#include <cmath>

JsonEventObserver::JsonEventObserver(Sink sink) : sink_(std::move(sink)) {}

std::string HexOf(const unsigned char* data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    // High half first, so 0x3F gives "3f" and 0x0A keeps its leading zero as "0a". With length 0
    // the data is never read.
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0xF];
  }
  return hex;
}

Json::Value FloatValue(float value) {
  // JSON has no NaN or infinity; those go as their text.
  if (!std::isfinite(value)) {
    // NaN is tested first because it compares false with everything: the sign test alone would
    // report it as "inf".
    return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  }
  // Widening to double is exact: 0.1f goes out as about 0.100000001490116, not 0.1.
  return Json::Value(static_cast<double>(value));
}

void JsonEventObserver::Emit(const char* name, Json::Value args) {
  Json::Value event(Json::objectValue);
  event["event"] = name;
  event["args"] = std::move(args);
  sink_(event);
}

namespace {

// Lets callers mix numbers, strings and arrays in one braced list, each converted to a
// Json::Value. The elements of an initializer list are const, so they are copied, not moved.
Json::Value Args(std::initializer_list<Json::Value> values) {
  Json::Value args(Json::arrayValue);
  for (const Json::Value& v : values) args.append(v);
  return args;
}

}  // namespace

void JsonEventObserver::OnReadRegisters(int start, int count) {
  Emit("modbus_read_registers", Args({start, count}));
}

void JsonEventObserver::OnWriteRegister(int address, int value) {
  Emit("modbus_write_register", Args({address, value}));
}

void JsonEventObserver::OnWriteRegisters(int address, int count, const std::uint16_t* values) {
  Json::Value list(Json::arrayValue);
  // Null values give an empty list while the count is still reported as passed, so the two can
  // differ.
  for (int i = 0; values != nullptr && i < count; ++i) list.append(values[i]);
  Emit("modbus_write_registers", Args({address, count, list}));
}

// An explicit empty array, as a default Json::Value would be written as null and args would no
// longer be an array.
void JsonEventObserver::OnOpenPort() { Emit("OpenPort", Json::Value(Json::arrayValue)); }

void JsonEventObserver::OnReset() { Emit("Reset", Json::Value(Json::arrayValue)); }

void JsonEventObserver::OnSendSP(int dataId, const unsigned char* data, unsigned length,
                                 bool flag) {
  Emit("SendSP", Args({dataId, HexOf(data, length), length, flag}));
}

void JsonEventObserver::OnSaveDeviceHistory(const unsigned char* data, unsigned length) {
  Emit("SaveDeviceHistory", Args({HexOf(data, length), length}));
}

void JsonEventObserver::OnCheckThresholdBool(int level, const std::string& a,
                                             const std::string& b, const std::string& c,
                                             const std::string& d, bool state,
                                             unsigned short seq) {
  Emit("CheckThresholdBool", Args({level, a, b, c, d, state, seq}));
}

void JsonEventObserver::OnCheckThreshold(const std::string& id, const std::string& name,
                                         float value, int kind) {
  Emit("CheckThreshold", Args({id, name, FloatValue(value), kind}));
}

void JsonEventObserver::OnCheckAOReport(const std::string& signalId, float value) {
  Emit("CheckAOReport", Args({signalId, FloatValue(value)}));
}

void JsonEventObserver::OnDoBatchCheckThreshold(std::size_t recordCount) {
  // The cast names one integer constructor of Json::Value; a plain size_t can be ambiguous where
  // its type matches none of them exactly.
  Emit("DoBatchCheckThreshold", Args({Json::UInt64(recordCount)}));
}

void JsonEventObserver::OnDeviceIoControl(int code, int inLen, int outLen) {
  Emit("DeviceIoControl", Args({code, inLen, outLen}));
}
