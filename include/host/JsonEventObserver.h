#pragma once

#include <functional>

#include <json/value.h>

#include "host/HostObserver.h"

// Turns every host call into an event {"event": NAME, "args": [...]}, the
// args in the order of the call, byte buffers as lowercase hex, and hands it
// to a sink. hubhost writes the events as lines; tests collect them.
class JsonEventObserver : public HostObserver {
 public:
  using Sink = std::function<void(const Json::Value& event)>;
  explicit JsonEventObserver(Sink sink);

  void OnReadRegisters(int start, int count) override;
  void OnWriteRegister(int address, int value) override;
  void OnWriteRegisters(int address, int count, const std::uint16_t* values) override;
  void OnOpenPort() override;
  void OnReset() override;
  void OnSendSP(int dataId, const unsigned char* data, unsigned length, bool flag) override;
  void OnSaveDeviceHistory(const unsigned char* data, unsigned length) override;
  void OnCheckThresholdBool(int level, const std::string& a, const std::string& b,
                            const std::string& c, const std::string& d, bool state,
                            unsigned short seq) override;
  void OnCheckThreshold(const std::string& id, const std::string& name, float value,
                        int kind) override;
  void OnCheckAOReport(const std::string& signalId, float value) override;
  void OnDoBatchCheckThreshold(std::size_t recordCount) override;
  void OnDeviceIoControl(int code, int inLen, int outLen) override;

 private:
  void Emit(const char* name, Json::Value args);
  Sink sink_;
};

// Lowercase hex of `length` bytes.
std::string HexOf(const unsigned char* data, std::size_t length);

// An event line's args value for a float: a double that reads back, rounded
// to float, as the same float.
Json::Value FloatValue(float value);
