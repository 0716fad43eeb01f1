#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/HostApi.h"

// Sees every call a device makes into the host. The stand-in host reports
// through it so that tests can assert on the calls and hubhost can print them.
// Every hook does nothing by default.
class HOST_API HostObserver {
 public:
  virtual ~HostObserver();

  virtual void OnReadRegisters(int start, int count);
  virtual void OnWriteRegister(int address, int value);
  virtual void OnWriteRegisters(int address, int count, const std::uint16_t* values);
  virtual void OnOpenPort();
  virtual void OnReset();
  virtual void OnSendSP(int dataId, const unsigned char* data, unsigned length, bool flag);
  virtual void OnSaveDeviceHistory(const unsigned char* data, unsigned length);
  virtual void OnCheckThresholdBool(int level, const std::string& a, const std::string& b,
                                    const std::string& c, const std::string& d, bool state,
                                    unsigned short seq);
  virtual void OnCheckThreshold(const std::string& id, const std::string& name, float value,
                                int kind);
  virtual void OnCheckAOReport(const std::string& signalId, float value);
  virtual void OnDoBatchCheckThreshold(std::size_t recordCount);
  virtual void OnDeviceIoControl(int code, int inLen, int outLen);
  // The host's own settings step, which a device runs at the end of its
  // InitSetting.
  virtual void OnInitSetting();
};
