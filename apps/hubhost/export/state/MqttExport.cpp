/*
 * Turns the run's options into a working MQTT export and takes it down again. The constructor
 * copies the settings into the link, then builds on that one link the exporter, the connection
 * report and, where asked for, discovery and commands. The report, discovery and commands are
 * added to the site as listeners here, the exporter adds itself in its Start. The link starts last
 * and is stopped first, as its thread calls into the other objects.
 */
#include "export/state/MqttExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "history/CursorTable.h"
#include "export/homeassistant/HomeAssistantDiscovery.h"
#include "export/link/MosquittoLink.h"
#include "export/state/MqttExporter.h"
#include "export/link/MqttLinkReport.h"
#include "export/commands/RemoteCommands.h"
#include "history/HistoryKeeper.h"
#include "core/Options.h"
#include "core/Site.h"

MqttExport::MqttExport(const Options& options, MqttCredentials credentials, Site& site,
                       HistoryKeeper& history, RunOutput& output) {
  const MqttConfig& mqtt = options.site.mqtt;
  ExportSettings settings;
  settings.prefix = mqtt.prefix;
  settings.site = options.site.name;
  settings.qos = mqtt.qos;
  settings.heartbeat = mqtt.heartbeat;
  settings.queue = mqtt.queue;
  MqttLinkSettings link;
  link.broker = ParseBrokerUrl(mqtt.url);
  link.ca = mqtt.ca;
  link.credentials = std::move(credentials);
  link.clientId = mqtt.clientId;
  link.keepalive = mqtt.keepalive;
  link.qos = mqtt.qos;
  link.bridgeTopic = ExportTopics(settings.prefix, settings.site).Bridge();
  link_ = std::make_unique<MosquittoLink>(link);
  exporter_ = std::make_unique<MqttExporter>(*link_, settings);
  // Records are caught up from a history this run stores; a history it
  // only reads has nothing new to send.
  if (history.IsOpen() && options.MakesRecords()) {
    exporter_->UseHistory(history.Reader(), std::make_unique<CursorTable>(history.Path()));
  }
  exporter_->Start(site);
  report_ = std::make_unique<MqttLinkReport>(*link_, link.broker.Url(), output);
  site.AddListener(*report_);
  const std::string base = settings.prefix + "/" + settings.site;
  if (!mqtt.discoveryPrefix.empty()) {
    DiscoveryUnit pattern;
    pattern.discoveryPrefix = mqtt.discoveryPrefix;
    pattern.base = base;
    pattern.site = settings.site;
    pattern.version = HUBHOST_VERSION;
    pattern.commands = mqtt.commands;
    discovery_ = std::make_unique<HomeAssistantDiscovery>(*link_, pattern,
                                                          options.site.UnitNames(), mqtt.qos);
    site.AddListener(*discovery_);
  }
  if (mqtt.commands) {
    RemoteCommands::Settings taken;
    taken.base = base;
    taken.rawWrites = mqtt.rawWrites;
    taken.qos = mqtt.qos;
    // Three passes apart at least, and never less than half a minute.
    taken.readBackWait = std::chrono::milliseconds(
        std::llround(1000 * std::max(30.0, 3 * options.interval)));
    commands_ = std::make_unique<RemoteCommands>(*link_, site, taken);
    site.AddListener(*commands_);
  }
  // The exporter's connect handler walks the units laid out by its Start: a connection made before
  // that would announce none of them.
  link_->Start();
}

MqttExport::~MqttExport() {
  // Without Finish the link's thread may still run, and the members it calls are destroyed before
  // link_, which is declared first.
  if (!finished_) link_->Stop();
}

bool MqttExport::Finish() {
  finished_ = true;
  // "offline" on the bridge and a clean disconnect, half a second at most.
  link_->Stop();
  report_->Flush();
  // Saved after the stop, so that no later acknowledgement moves a cursor past the place written.
  return exporter_->Finish();
}

MqttStatus MqttExport::Status() const { return exporter_->Status(); }
