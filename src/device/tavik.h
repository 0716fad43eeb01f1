#pragma once

#include <array>
#include <atomic>
#include <string>

#include "device/UniDataDevice.h"
#include "device/UnitPoints.h"
#include "device/tavik_Data_t.h"
#include "host/SPModbus.h"
#include "publish/SnapshotBuilder.h"

extern template class UniDataDevice<tavik_Data_t, SPModbus, 5156>;

// One precision air-conditioning unit on a Modbus line.
class tavik : public UniDataDevice<tavik_Data_t, SPModbus, 5156> {
 public:
  tavik();
  ~tavik() override;

  // VDeviceInterface
  // Refuses every query, saying why: no data yet, data too old, or no such
  // variable. Throws std::out_of_range.
  float Get_Value(unsigned id, const std::string& name) const override;
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                      int& outUsed) override;

  // HubVDevice
  int InitSetting(const Json::Value& settings) override;

  // HubSPDevice
  int RefreshStatus() override;

  // SPModbus
  int process_payload(SPModbus::tab_type table, unsigned count) override;

  // UniDataDevice
  void RunCheckThreshold() override;
  void GenJsonData() override;
  void TakePassRecord() override;

 protected:
  // Read back by control calls that may come from other threads.
  std::atomic<int> writeResult_;
  int expectedEcho_;

 private:
  // Control commands.
  void StartWrite(int echoState, int expectedEcho);
  void StartCommand(int code);
  void WriteCommandWord(int echoState, int address, std::uint16_t word);
  int WriteRegistersCommand(const void* in, int inLen, bool several);
  int SetPointCommand(const void* in, int inLen);
  int SwitchCommand(const void* in, int inLen);
  int SnapshotTextCommand(void* out, int outLen, int& outUsed);
  int SnapshotAddressCommand(void* out, int outLen, int& outUsed);

  void ResolveAlarmSignals();

  // The registers of the pass under way, written only by the thread that
  // delivers its replies.
  tavik_Data_t passRecord_{};
  // Its last reply is in: the record takes it. Atomic, as a restore on
  // another thread looks at it too.
  std::atomic<bool> passWhole_{false};
  SnapshotBuilder snapshot_;
  // Copies of the alarms' signal ids, for reports made without mutex_.
  std::array<std::string, kAlarmPointCount> alarmSignals_{};
  unsigned alarmSignalsGeneration_ = ~0u;
};
