#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "host/AlarmStateBook.h"
#include "host/HostApi.h"
#include "host/HostObserver.h"
#include "host/VDeviceInterface.h"
#include "host/rule_value.h"

class HubController;

// Device services of the host: record forwarding and history, alarm and
// change-report services, settings. Every call a device makes into these
// services is reported to the observer.
class HOST_API HubVDevice : public VDeviceInterface {
 public:
  // Change-report setting of one analog value.
  struct BAOSetting {
    bool absoluteOn = false;
    float absoluteLimit = 0;
    bool percentOn = false;
    float percentLimit = 0;
    bool periodicOn = false;
    float periodMinutes = 0;
    std::uint32_t lastReportTime = 0;  // seconds since the epoch
    float lastReportValue = 0;
  };

  HubVDevice();
  ~HubVDevice() override;

  // VDeviceInterface
  using VDeviceInterface::LoadFromCache;
  int LoadFromCache(const unsigned char* data, int length) override;
  // Records the call and returns 0: the stand-in host handles no code itself.
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                      int& outUsed) override;

  // Ends the device's current transaction. Does nothing at this level.
  virtual void Reset();
  // Configures a child device of `parent`; takes over the data id.
  virtual int InitV(HubVDevice* parent, unsigned dataId, const Json::Value& settings);
  // Attaches the device to its controller and sets its data id.
  virtual int Init(std::weak_ptr<HubController> controller, unsigned dataId,
                   const Json::Value& settings);
  // Settings of the device services: "aoSetting" fills aoSettingMap_ (an
  // object from signal id to the eight BAOSetting fields under their own
  // names; a missing field is false or 0). Returns 0.
  virtual int InitSetting(const Json::Value& settings);
  virtual bool IsSupportDevice(const std::string& type) const;
  virtual std::shared_ptr<HubVDevice> GetChildVDevice(unsigned dataId);
  virtual std::vector<std::shared_ptr<HubVDevice>> GetAllChildVDevices();
  // Hands a record to the host's data stream. Returns 0.
  virtual int SendSP(int dataId, const unsigned char* data, unsigned length, bool flag);
  // The stand-in host has no delayed data, digital outputs or channels:
  // these report -1 (not supported).
  virtual int SendDelayData(int dataId);
  virtual int SendDoData(int channel, char value);
  virtual int ReadDi(int channel);
  virtual float ReadAi(int channel);
  // Throws std::out_of_range("不支持变量").
  virtual float Get_SP_Value(unsigned id, const std::string& name);

  // Services (not virtual).
  // Keeps the last records in memory (kHistoryDepth of them). Returns 0.
  int SaveDeviceHistory(const unsigned char* data, unsigned length);
  // Reports the full state of one alarm. The stand-in host keeps the last
  // state per signal id (`b`) and adds a rule_value when it changes; a signal
  // seen for the first time counts as changed only when it is active.
  int CheckThresholdBool(int level, const std::string& a, const std::string& b,
                         const std::string& c, const std::string& d, bool state,
                         unsigned short seq);
  int CheckThreshold(const std::string& id, const std::string& name, const float& value,
                     int kind);
  // The change report of one analog value.
  int CheckAOReport(const std::string& signalId, float value);
  // Takes the records of a pass; true when there was any.
  bool DoBatchCheckThreshold(const std::vector<rule_value>& records);

  // The host process's side.
  void SetObserver(HostObserver* observer);
  const std::vector<std::vector<unsigned char>>& History() const { return history_; }
  std::size_t HistoryCount() const { return historyCount_; }

  static constexpr std::size_t kHistoryDepth = 4;

 protected:
  // Guards dataReady_ and lastDataTime_ against readers on other threads:
  // hold it to write them, and to read them off the device thread.
  mutable std::mutex dataStateMutex_;
  bool dataReady_ = false;
  boost::posix_time::ptime lastDataTime_;
  std::uint16_t checkSeq_ = 0;
  bool roundCheckFlag_ = false;
  std::vector<rule_value> ruleValues_;
  std::map<std::string, BAOSetting> aoSettingMap_;
  std::map<std::string, int> signalLevelMap_;
  std::map<std::string, float> signalValueMap_;
  HostObserver* observer_;

 private:
  AlarmStateBook alarmStates_;
  std::vector<std::vector<unsigned char>> history_;  // ring of kHistoryDepth
  std::size_t historyCount_ = 0;
};
