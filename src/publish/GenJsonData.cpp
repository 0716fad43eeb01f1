#include "device/tavik.h"

void tavik::GenJsonData() {
  const auto lock = TakeMutex();
  boost::posix_time::ptime dataTime;
  {
    std::lock_guard<std::mutex> dataLock(dataStateMutex_);
    dataTime = lastDataTime_;
  }
  // One build per pass: the snapshot already belongs to this data time.
  if (dataTime == jsonTime_) return;
  jsonTime_ = dataTime;
  snapshot_.Build(record_, jsonData_);
}
