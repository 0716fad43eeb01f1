#pragma once

#include <memory>
#include <string>

#include "device/tavik.h"
#include "host/HubController.h"
#include "line/SimulatedTransport.h"
#include "sim/UnitRegisters.h"
#include "support/RecordingObserver.h"

// Opens the device's protected members to the tests.
class TestTavik : public tavik {
 public:
  using tavik::aiSignalMap_;
  using tavik::alarmSignalIdMap_;
  using tavik::aoSettingMap_;
  using tavik::b_mode_;
  using tavik::checkSeq_;
  using tavik::configGeneration_;
  using tavik::dataReady_;
  using tavik::jsonData_;
  using tavik::jsonTime_;
  using tavik::lastDataTime_;
  using tavik::low2ThresholdMap_;
  using tavik::lowThresholdMap_;
  using tavik::mobileAlarmIdMap_;
  using tavik::mobileSignalNameMap_;
  using tavik::mutex_;
  using tavik::passFirst_;
  using tavik::record_;
  using tavik::regBuffer_;
  using tavik::roundCheckFlag_;
  using tavik::ruleValues_;
  using tavik::signalLevelMap_;
  using tavik::signalValueMap_;
  using tavik::state_;
  using tavik::up2ThresholdMap_;
  using tavik::upThresholdMap_;
  using tavik::expectedEcho_;
  using tavik::writeResult_;

  // Delivers a reply of `words` to the device as the host does.
  int ReplyForTest(std::initializer_list<std::uint16_t> words);
};

// A device on the simulated unit, with a recording observer.
struct SimulatedRig {
  SimulatedRig();
  // RefreshStatus and every reply of the pass.
  ExchangeOutcome Pass();
  // Delivers the reply to a write a command issued.
  ExchangeOutcome Deliver();

  std::shared_ptr<UnitRegisters> unit = std::make_shared<UnitRegisters>();
  std::shared_ptr<HubController> controller;
  TestTavik device;
  RecordingObserver observer;
};

// A fixed clock for the device: Now() returns TestClock::now.
struct TestClock {
  explicit TestClock(std::time_t start);
  ~TestClock();
  static std::time_t now;
};
