#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <json/value.h>

#include "core/SiteFile.h"
#include "host/Provider.h"
#include "host/SPModbus.h"
#include "host/VDeviceInterface.h"
#include "line/SiteClock.h"
#include "line/SiteScheduler.h"

class PassListener;
class RunOutput;

// The units of a run as steps and capabilities see them, in four parts by
// who needs what; the session is the one Site that exists.

// The site's units: their configuration and their snapshots.
class SiteUnits {
 public:
  virtual ~SiteUnits() = default;

  virtual std::size_t UnitCount() const = 0;
  virtual const UnitConfig& Config(std::size_t unit) const = 0;
  // The units named by a step's @NAME, by index; every unit for "".
  virtual std::vector<std::size_t> UnitsOf(const std::string& name) const = 0;
  // The snapshot text (code 801) as the plug-in gives it, and parsed: not
  // an object before a pass completed. Throw std::runtime_error.
  virtual std::string SnapshotText(std::size_t unit) = 0;
  virtual Json::Value Snapshot(std::size_t unit) = 0;
};

// The units' devices, for what calls them.
class SiteDevices {
 public:
  virtual ~SiteDevices() = default;

  virtual VDeviceInterface& Device(std::size_t unit) = 0;
  virtual SPModbus& Modbus(std::size_t unit) = 0;  // the same device
  // The plug-in's provider the devices were made by, for devices of a step's own.
  virtual const Provider& DeviceProvider() const = 0;
  // Runs `call` where the plug-in finds its dictionary: around a
  // configuration of a device (InitSetting).
  virtual void InDictionaryFolder(const std::function<void()>& call) = 0;
};

// Where commands for the units go.
class SiteCommands {
 public:
  virtual ~SiteCommands() = default;

  // Runs `call` on the unit's device between two requests on its line (see
  // SiteScheduler::Post). Any thread.
  virtual std::future<ExchangeOutcome> Post(std::size_t unit, std::function<void()> call) = 0;
};

// The units' lines: each has its scheduler, polled on a thread of its own
// while a step polls several lines.
class SiteLine : public SiteCommands {
 public:

  virtual std::size_t LineCount() const = 0;
  // The line's scheduler (its units by their index on the line), for what
  // reads its units' health and counters; a line is given by its index in
  // the site's order (UnitConfig::line).
  virtual const SiteScheduler& LineScheduler(std::size_t line) const = 0;
  // The unit's health, kept by its line's scheduler.
  virtual const UnitHealth& Health(std::size_t unit) const = 0;
  virtual const BackoffPolicy& Backoff() const = 0;
  // The site's clock: for the time; each line waits on a clock of its own.
  virtual SiteClock& Clock() = 0;
  // One pass of each of `units` (each unit due, in turn; line after line),
  // every one handed to the listeners; false when one failed.
  virtual bool RunRound(const std::vector<std::size_t>& units) = 0;
  // `rounds` rounds (0: until a stop) of `units` (every unit for none),
  // `interval` seconds apart: each line with units among them on a thread
  // of its own, at its own pace; false when a pass failed.
  virtual bool Poll(const std::vector<std::size_t>& units, unsigned long rounds, double interval) = 0;
  // Waits, until a stop signal at the latest.
  virtual void Pause(double seconds) = 0;
  // Closes the units' lines while a step uses one of its own (the next pass
  // opens them again): a gateway may serve one connection at a time.
  virtual void CloseIdleLine() = 0;
  // Whether every line's thread is making progress: no line is in a wait
  // past its bound (see LineProgress). Any thread.
  virtual bool LinesProgressing() const = 0;
};

// Where what the run does goes: the listeners, and the run's output.
class SitePasses {
 public:
  virtual ~SitePasses() = default;

  // Where steps tell what they did: events and human lines.
  virtual RunOutput& Output() = 0;
  // Listeners get the passes in the order they were added, one hand-off at
  // a time whichever line's thread makes it: a listener is never called on
  // two threads at once.
  virtual void AddListener(PassListener& listener) = 0;
  virtual void RemoveListener(PassListener& listener) = 0;
  // Tells the listeners that a step takes the terminal (or gives it back).
  virtual void SetScreenTaken(bool taken) = 0;
};

class Site : public SiteUnits, public SiteDevices, public SiteLine, public SitePasses {};
