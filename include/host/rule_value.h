#pragma once

#include <cstdint>
#include <string>

#include "host/HostApi.h"

// An alarm record the host collects while a device reports alarm states.
// The stand-in host adds one for every change of a signal's state seen by
// HubVDevice::CheckThresholdBool.
struct rule_value {
  std::int32_t level = 0;
  std::string key;          // label of the point, or the signal id again
  std::string signalId;
  std::uint32_t time = 0;   // seconds since the epoch when the change was seen
  std::uint32_t seq = 0;    // sequence number the device passed with the report
  std::string valueText;
  std::string description;
  bool active = false;      // the alarm stands after the change
};
