#include <stdexcept>

#include "device/WallClock.h"
#include "device/tavik.h"

namespace {

// Data older than this many whole seconds is no longer current.
constexpr long long kMaxDataAgeSeconds = 60;

}  // namespace

float tavik::Get_Value(unsigned, const std::string&) const {
  bool ready = false;
  boost::posix_time::ptime dataTime;
  {
    std::lock_guard<std::mutex> lock(dataStateMutex_);
    ready = dataReady_;
    dataTime = lastDataTime_;
  }
  if (!ready) throw std::out_of_range("数据未就绪");
  // Special times follow the time library: not-a-date-time and -infinity
  // age without bound, +infinity is never old.
  const long long age = (wall_clock::LocalNow() - dataTime).total_microseconds() / 1000000;
  if (age > kMaxDataAgeSeconds) throw std::out_of_range("数据已超时");
  throw std::out_of_range("不支持变量");
}
