#include "alarm/ChangeReport.h"

#include <algorithm>

bool ChangeReportDue(const HubVDevice::BAOSetting& setting, float value,
                     std::time_t (*now)()) {
  const float last = setting.lastReportValue;
  if (setting.absoluteOn) {
    if (value > last + setting.absoluteLimit || value < last - setting.absoluteLimit) {
      return true;
    }
  }
  if (setting.percentOn) {
    const float upper = (setting.percentLimit + 100) * last / 100;
    const float lower = (100 - setting.percentLimit) * last / 100;
    // For a negative last value the two bounds swap places; taking the wider
    // side keeps a steady negative value quiet.
    if (value > std::max(upper, lower) || value < std::min(upper, lower)) return true;
  }
  if (setting.periodicOn) {
    // Exact in double: seconds since the epoch need more than a float's 24 bits.
    const double due = double(setting.lastReportTime) + double(setting.periodMinutes) * 60.0;
    if (double(now()) > due) return true;
  }
  return false;
}
