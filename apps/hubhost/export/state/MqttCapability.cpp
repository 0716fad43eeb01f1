/*
 * Joins the MQTT export to a run: it takes the options, checks them, and builds and ends the
 * objects that do the work. Configure merges the site file with the command line, Prepare reads
 * the credentials, and Start builds the link, the exporter and the report without connecting.
 * Begin then starts the connection, Finish ends it and tells what is left, and Close frees
 * everything. Without a broker URL Start builds nothing, and the null link_ turns the later steps
 * into no-ops.
 */
#include "export/state/MqttCapability.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <boost/program_options.hpp>

#include "core/Options.h"
#include "core/Site.h"
#include "export/link/BrokerAddress.h"
#include "export/link/MosquittoLink.h"
#include "export/link/MqttLinkReport.h"
#include "export/state/ExportPayloads.h"
#include "export/state/MqttExporter.h"

namespace po = boost::program_options;

namespace {

// Refuses `file` now, naming it, when it is missing, a folder or unreadable:
// the TLS library would only say its arguments are invalid, once connecting.
void CheckReadableFile(const std::string& file, const std::string& option) {
  // Tested first because opening a folder for reading can succeed on Linux, so the stream test
  // below would let it through. A missing path is no folder and fails there.
  if (std::filesystem::is_directory(file)) {
    throw std::invalid_argument(option + " " + file + ": is a folder, not a file");
  }
  if (!std::ifstream(file)) throw std::invalid_argument(option + " " + file + ": cannot be read");
}

}  // namespace

// No wildcard, no empty level, no leading or trailing '/', no first level
// starting with '$' (brokers keep those topics to themselves and refuse
// clients' publishes there).
std::string TopicPrefixRefusal(const std::string& prefix) {
  // Each text completes a message that begins with the option's name; an empty result means
  // accepted. An empty prefix is accepted here too, so Configure refuses it by itself.
  if (prefix.find_first_of("+#") != std::string::npos) return "may hold no wildcard ('+', '#')";
  if (!prefix.empty() && prefix.front() == '$') return "may not start with '$' (the broker's own topics)";
  // "a/b" passes, while "/a", "a/" and "a//b" each hold a level without a name.
  if (!prefix.empty() && (prefix.front() == '/' || prefix.back() == '/' ||
                          prefix.find("//") != std::string::npos)) {
    return "may hold no empty level ('/' first, last or twice)";
  }
  return "";
}

MqttCapability::MqttCapability() = default;

MqttCapability::~MqttCapability() {
  // For a run that ended without Finish or Close: the connection's thread must not outlive the
  // objects its handlers use.
  if (link_ && !finished_) link_->Stop();
}

// Valid only between a Start with a broker URL and Close; at other times link_ is null.
MqttLink& MqttCapability::Link() { return *link_; }

// No option has a default value in the parser, so Configure can tell by count() whether it was
// given. The defaults named in the texts have to be kept in step with the settings by hand.
void MqttCapability::AddOptions(po::options_description& options) {
  options.add_options()
      ("mqtt", po::value(&given_.url)->value_name("URL"),
       "publish the units' availability, state and alarms to the MQTT broker at mqtt://HOST:PORT "
       "or mqtts://HOST:PORT (TLS), default ports 1883 and 8883; with --history, the records "
       "stored while the broker is away follow its return")
      ("mqtt-credentials", po::value(&given_.credentials)->value_name("FILE"),
       "the broker's user name (line 1) and password (line 2) from FILE; else from "
       "HUBHOST_MQTT_USERNAME and HUBHOST_MQTT_PASSWORD")
      ("mqtt-ca", po::value(&given_.ca)->value_name("FILE"), "CA file for mqtts:// (default: the system's, /etc/ssl/certs)")
      ("mqtt-client-id", po::value(&given_.clientId)->value_name("ID"), "the client id (default hubhost-SITE)")
      ("mqtt-keepalive", po::value(&given_.keepalive)->value_name("SECONDS"), "seconds of the MQTT keepalive (default 30)")
      ("mqtt-qos", po::value(&given_.qos)->value_name("N"),
       "QoS of state, availability and alarms, 0 to 2 (default 1); with --history, the history "
       "topic's is 1 at least")
      ("mqtt-prefix", po::value(&given_.prefix)->value_name("PREFIX"), "the topics' first level: PREFIX/SITE/... (default tavik)")
      ("mqtt-heartbeat", po::value(&given_.heartbeat)->value_name("SECONDS"),
       "seconds: a unit's state is published at least this often while it answers (default 60)")
      ("mqtt-queue", po::value(&givenQueue_)->value_name("N"),
       "without --history: messages kept while the broker is away; the oldest are dropped "
       "beyond (default 10000)");
}

// These are the names Configure reads from the site file; a new setting has to be added in both
// places.
std::vector<std::string> MqttCapability::SiteFileMembers() const {
  return {"mqtt.url", "mqtt.credentials", "mqtt.ca", "mqtt.client_id", "mqtt.keepalive",
          "mqtt.qos", "mqtt.prefix", "mqtt.heartbeat", "mqtt.queue"};
}

// Settings are merged first and checked afterwards, so a value from either source meets the same
// limits. The messages name the command-line option whichever source the value came from.
void MqttCapability::Configure(const po::variables_map& given, const SiteMembers& file,
                               const Options& options) {
  MqttSettings& mqtt = settings_;
  // The site file's, with what the command line gives in its place.
  if (file.Has("mqtt.url")) mqtt.url = file.Text("mqtt.url");
  if (file.Has("mqtt.credentials")) mqtt.credentials = file.Path("mqtt.credentials");
  if (file.Has("mqtt.ca")) mqtt.ca = file.Path("mqtt.ca");
  if (file.Has("mqtt.client_id")) mqtt.clientId = file.Text("mqtt.client_id");
  if (file.Has("mqtt.keepalive")) mqtt.keepalive = int(file.Whole("mqtt.keepalive", 5, 65535));
  if (file.Has("mqtt.qos")) mqtt.qos = int(file.Whole("mqtt.qos", 0, 2));
  if (file.Has("mqtt.prefix")) mqtt.prefix = file.Text("mqtt.prefix");
  if (file.Has("mqtt.heartbeat")) mqtt.heartbeat = file.Delay("mqtt.heartbeat");
  if (file.Has("mqtt.queue")) mqtt.queue = std::size_t(file.Whole("mqtt.queue", 0, kMostMqttQueued));
  // Tested by presence, not by value, so an empty --mqtt on the command line overrides the file's
  // URL and turns the export off.
  if (given.count("mqtt")) mqtt.url = given_.url;
  if (given.count("mqtt-credentials")) mqtt.credentials = given_.credentials;
  if (given.count("mqtt-ca")) mqtt.ca = given_.ca;
  if (given.count("mqtt-client-id")) mqtt.clientId = given_.clientId;
  if (given.count("mqtt-keepalive")) mqtt.keepalive = given_.keepalive;
  if (given.count("mqtt-qos")) mqtt.qos = given_.qos;
  if (given.count("mqtt-prefix")) mqtt.prefix = given_.prefix;
  if (given.count("mqtt-heartbeat")) mqtt.heartbeat = given_.heartbeat;
  if (given.count("mqtt-queue")) {
    // Checked before the cast, since a negative number would become a huge std::size_t. This runs
    // even without a broker URL, unlike the checks further down.
    if (givenQueue_ < 0 || givenQueue_ > kMostMqttQueued) {
      throw std::invalid_argument("--mqtt-queue must be 0 to " + std::to_string(kMostMqttQueued) +
                                  " messages");
    }
    mqtt.queue = std::size_t(givenQueue_);
  }
  site_ = options.site.name;
  base_ = mqtt.prefix + "/" + site_;
  // Without a broker the remaining settings are left unchecked: a bad prefix or CA file does not
  // stop a run that publishes nothing.
  if (mqtt.url.empty()) return;
  ParseBrokerUrl(mqtt.url);
  if (mqtt.keepalive < 5 || mqtt.keepalive > 65535) {
    throw std::invalid_argument("--mqtt-keepalive must be 5 to 65535 seconds");
  }
  if (mqtt.qos < 0 || mqtt.qos > 2) throw std::invalid_argument("--mqtt-qos must be 0, 1 or 2");
  // Written as a negated range so that a NaN, for which every comparison is false, is refused as
  // well.
  if (!(mqtt.heartbeat > 0 && mqtt.heartbeat <= 24 * 3600)) {
    throw std::invalid_argument("--mqtt-heartbeat must be more than 0 and at most a day");
  }
  if (mqtt.prefix.empty() || mqtt.prefix.find_first_of("+#") != std::string::npos) {
    throw std::invalid_argument("--mqtt-prefix must be a topic without '+' or '#'");
  }
  if (!TopicPrefixRefusal(mqtt.prefix).empty()) {
    throw std::invalid_argument("--mqtt-prefix " + TopicPrefixRefusal(mqtt.prefix));
  }
  if (!mqtt.ca.empty()) CheckReadableFile(mqtt.ca, "--mqtt-ca");
  // The site's name becomes one level of every topic, where a '/' or a wildcard would change the
  // topic's structure. It also goes into the default client id below.
  if (!IsUnitName(site_)) {
    throw std::invalid_argument("the site's name \"" + site_ +
                                "\" is not a topic level: give the site file a \"name\" of letters, digits, "
                                "'_', '-' and '.'");
  }
  if (mqtt.clientId.empty()) mqtt.clientId = "hubhost-" + site_;
}

void MqttCapability::Check(const Options&) {
  // Read and dropped: the run reads them again at its start.
  if (Enabled()) ReadMqttCredentials(settings_.credentials, std::cerr);
}

// The credentials stay in credentials_ until Start moves them on, so Prepare has to run before it.
void MqttCapability::Prepare(const Options&) {
  if (Enabled()) credentials_ = ReadMqttCredentials(settings_.credentials, std::cerr);
}

// Nothing connects here: MqttLink requires all handlers to be added before its thread starts,
// which is left to Begin.
void MqttCapability::Start(RunStart& run) {
  if (!Enabled()) return;
  ExportSettings exported;
  exported.prefix = settings_.prefix;
  exported.site = site_;
  exported.qos = settings_.qos;
  exported.heartbeat = settings_.heartbeat;
  exported.queue = settings_.queue;
  MqttLinkSettings link;
  link.broker = ParseBrokerUrl(settings_.url);
  link.ca = settings_.ca;
  // Moved, so this object does not keep the password; another Start would need Prepare again.
  link.credentials = std::move(credentials_);
  link.clientId = settings_.clientId;
  link.keepalive = settings_.keepalive;
  link.qos = settings_.qos;
  // The history topic's catch-up waits for the broker's acknowledgements.
  link.catchUp = run.seams.storedRecords != nullptr;
  // With stored records, --mqtt-qos 0 still needs a broker that takes QoS 1, and 2 needs QoS 2.
  // Without them, 0 stays 0 and any broker's QoS will do.
  link.neededQos = link.catchUp ? std::max(settings_.qos, 1) : settings_.qos;
  link.bridgeTopic = ExportTopics(exported.prefix, exported.site).Bridge();
  link_ = std::make_unique<MosquittoLink>(link);
  exporter_ = std::make_unique<MqttExporter>(*link_, exported);
  if (run.seams.storedRecords != nullptr) exporter_->UseStoredRecords(*run.seams.storedRecords);
  exporter_->UseClockMarks(run.seams.clockMarks);
  exporter_->Start(run.site);
  report_ = std::make_unique<MqttLinkReport>(*link_, link.broker.Url(), run.site.Output());
  // The site is given the report itself, not a copy, so it must make no call to it after Close.
  run.site.AddListener(*report_);
  // The function holds a plain pointer to the exporter and may be called only until Close destroys
  // it.
  run.seams.exportStatus = [exporter = exporter_.get()] { return std::optional(exporter->Status()); };
}

// Connects (on the connection's own thread) once everything listens.
void MqttCapability::Begin() {
  if (link_) link_->Start();
}

bool MqttCapability::Finish() {
  if (!link_) return true;
  // Tells Close and the destructor that the link has been stopped already.
  finished_ = true;
  // "offline" on the bridge and a clean disconnect, half a second at most.
  link_->Stop();
  // The changes queued since the last pass are told here, after the stop, so that those made while
  // stopping are included.
  report_->Flush();
  return exporter_->Finish();
}

void MqttCapability::Close() {
  // The connection is stopped before anything is freed, because handlers run on its thread.
  if (link_ && !finished_) link_->Stop();
  // The report holds a reference to the link and the exporter was built on it, so the link goes
  // last.
  report_.reset();
  exporter_.reset();
  link_.reset();
}
