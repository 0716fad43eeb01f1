#pragma once

#include <ctime>

// The calendar time that the plug-in reads on this thread, set while an
// object lives. The plug-in reads its clock with the C library's `time`;
// hubhost exports its own `time` (PluginClock.cpp), which the plug-in's
// reference binds to ahead of the C library's: it gives the system's time,
// or the time set here on the thread that set it.
//
// A device rebuilds its snapshot only for a record of a new second of its
// clock: the decoder of stored records sets each record's own time, so that
// one device reads many records to the second, and the snapshot's time
// stamp is the record's.
class PluginClock {
 public:
  explicit PluginClock(std::time_t seconds);
  ~PluginClock();
  PluginClock(const PluginClock&) = delete;
  PluginClock& operator=(const PluginClock&) = delete;

 private:
  std::time_t previous_;
};
