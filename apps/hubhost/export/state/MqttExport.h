#pragma once

#include <memory>

#include "core/seams/ExportStatus.h"
#include "export/link/MqttCredentials.h"

class HistoryKeeper;
class HomeAssistantDiscovery;
class MosquittoLink;
class MqttExporter;
class MqttLinkReport;
class RemoteCommands;
class RunOutput;
class Site;
struct Options;

// The MQTT side of a run, as --mqtt and its options ask: the connection,
// the units' topics and the catch-up, Home Assistant's discovery and the
// commands, all listening to the site's passes. Made after the session and
// destroyed before it and before the plug-in: the commands post to the
// session's scheduler and the catch-up decodes with devices of the plug-in.
class MqttExport {
 public:
  // Connects (on the connection's own thread) once everything listens.
  MqttExport(const Options& options, MqttCredentials credentials, Site& site,
             HistoryKeeper& history, RunOutput& output);
  ~MqttExport();
  MqttExport(const MqttExport&) = delete;
  MqttExport& operator=(const MqttExport&) = delete;

  // The end of the run: "offline" on the bridge, the connection closed,
  // the cursors saved and the drops told. False when a cursor could not be
  // saved.
  bool Finish();
  MqttStatus Status() const;

 private:
  // In this order: the connection's thread calls the others until it is
  // stopped, which the destructor does first.
  std::unique_ptr<MosquittoLink> link_;
  std::unique_ptr<MqttExporter> exporter_;
  std::unique_ptr<MqttLinkReport> report_;
  std::unique_ptr<HomeAssistantDiscovery> discovery_;
  std::unique_ptr<RemoteCommands> commands_;
  bool finished_ = false;
};
