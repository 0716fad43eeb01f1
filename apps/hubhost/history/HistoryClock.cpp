/*
 * Supplies wall time, monotonic time and the synchronised flag, from the system or shifted as a
 * file says.
 */
#include "history/HistoryClock.h"

#include <sys/timex.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/seams/TimeText.h"

std::int64_t SystemClock::WallMs() { return NowMs(); }

std::int64_t SystemClock::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SystemClock::Synchronised() {
  // Mode 0 reads and changes nothing, and needs no privilege.
  struct timex state {};
  // Only -1 is a failure; other results are clock states, so the answer comes from the status
  // bits.
  if (adjtimex(&state) == -1) return true;
  return (state.status & STA_UNSYNC) == 0;
}

void FileClock::ReadFile() {
  // Read by WallMs, which comes first at each reading; Synchronised uses
  // what it read.
  std::ifstream file(path_);
  std::int64_t offset = 0;
  int synchronised = 1;
  // Both numbers must parse: "2500 0" gives 2500 ms ahead and unsynchronised, while "2500" alone
  // counts as unread and leaves the system's clock.
  read_ = static_cast<bool>(file >> offset >> synchronised);
  offsetMs_ = read_ ? offset : 0;
  synchronised_ = !read_ || synchronised != 0;
}

std::int64_t FileClock::WallMs() {
  ReadFile();
  return SystemClock::WallMs() + offsetMs_;
}

bool FileClock::Synchronised() { return read_ ? synchronised_ : SystemClock::Synchronised(); }

std::unique_ptr<HistoryClock> MakeHistoryClock() {
  const char* path = std::getenv("HUBHOST_CLOCK_FILE");
  // An empty variable counts as unset.
  if (path != nullptr && *path != '\0') return std::make_unique<FileClock>(path);
  return std::make_unique<SystemClock>();
}
