#pragma once

#include <ctime>

#include "host/HubVDevice.h"

// Whether `value` is due for a change report under `setting`: it moved more
// than the absolute limit or the percentage away from the last reported
// value, or the period has run out since the last report. Value tests are in
// 32-bit floats with strict comparisons. `now` is read only for the periodic
// test.
bool ChangeReportDue(const HubVDevice::BAOSetting& setting, float value, std::time_t (*now)());
