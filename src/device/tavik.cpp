/*
 * Gives a unit its defaults and its record's id.
 */
#include "device/tavik.h"

tavik::tavik() : writeResult_(-1), expectedEcho_(-1) {
  deviceType_ = "tavik";
  baudRate_ = 9600;
  slaveId_ = 1;
}

tavik::~tavik() = default;

int tavik::InitSetting(const Json::Value& settings) {
  {
    // Released before the base class's setup runs.
    const auto lock = TakeMutex();
    record_.dataId = DataId();
  }
  return UniDataDevice::InitSetting(settings);
}
