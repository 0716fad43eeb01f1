#include "export/link/MosquittoLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// How long the broker may take to answer a connection attempt (TCP, TLS
// and CONNACK together) before the attempt counts as failed: a broker that
// takes packets and never answers is tried again like one that refuses.
constexpr std::chrono::seconds kConnectTimeout(10);
// A connection that lasted this long was a real one: the next loss starts
// the waits from the first again.
constexpr std::chrono::seconds kLastingConnection(10);
// How long a wait of the network loop lasts at most: how soon the thread
// sees Stop.
constexpr int kLoopMs = 100;
// How long the end of a run waits for the broker to take "offline".
constexpr std::chrono::milliseconds kGoodbyeTime(500);

const char kOnline[] = "online";
const char kOffline[] = "offline";

void InitLibrary() {
  static const int done = [] {
    mosquitto_lib_init();
    return 0;
  }();
  (void)done;
}

std::string ErrorText(int rc) {
  // The library has no text of its own for a missed keepalive.
  if (rc == MOSQ_ERR_KEEPALIVE) return "no answer from the broker within the keepalive";
  return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

// A binary or string property of a received message, "" when absent.
std::string BinaryProperty(const mosquitto_property* properties, int id) {
  void* value = nullptr;
  std::uint16_t length = 0;
  if (mosquitto_property_read_binary(properties, id, &value, &length, false) == nullptr) return "";
  std::string text(static_cast<const char*>(value), length);
  std::free(value);
  return text;
}

std::string StringProperty(const mosquitto_property* properties, int id) {
  char* value = nullptr;
  if (mosquitto_property_read_string(properties, id, &value, false) == nullptr) return "";
  std::string text(value);
  std::free(value);
  return text;
}

}  // namespace

MosquittoLink::MosquittoLink(MqttLinkSettings settings) : settings_(std::move(settings)) {
  InitLibrary();
  client_ = mosquitto_new(settings_.clientId.c_str(), true, this);
  if (client_ == nullptr) throw std::runtime_error("mqtt: cannot make a client: " + ErrorText(MOSQ_ERR_ERRNO));
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // This link runs the network loop on its own thread: a publish only
  // queues its packet and wakes that thread.
  mosquitto_threaded_set(client_, true);
  mosquitto_connect_v5_callback_set(client_, &MosquittoLink::ConnectDone);
  mosquitto_disconnect_v5_callback_set(client_, &MosquittoLink::Disconnected);
  mosquitto_publish_v5_callback_set(client_, &MosquittoLink::Published);
  mosquitto_message_v5_callback_set(client_, &MosquittoLink::Received);
}

MosquittoLink::~MosquittoLink() {
  Stop();
  mosquitto_destroy(client_);
}

void MosquittoLink::Start() {
  const MqttCredentials& credentials = settings_.credentials;
  if (!credentials.user.empty() &&
      mosquitto_username_pw_set(client_, credentials.user.c_str(), credentials.password.c_str()) !=
          MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("mqtt: the user name is not valid UTF-8");
  }
  if (settings_.broker.tls) {
    const bool file = !settings_.ca.empty();
    const int rc = mosquitto_tls_set(client_, file ? settings_.ca.c_str() : nullptr,
                                     file ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("mqtt: cannot use the CA " + (file ? settings_.ca : "folder /etc/ssl/certs") +
                               ": " + ErrorText(rc));
    }
  }
  const int will = mosquitto_will_set_v5(client_, settings_.bridgeTopic.c_str(), sizeof kOffline - 1,
                                         kOffline, settings_.qos, true, nullptr);
  if (will != MOSQ_ERR_SUCCESS) throw std::runtime_error("mqtt: cannot set the last will: " + ErrorText(will));
  thread_ = std::thread(&MosquittoLink::Run, this);
}

void MosquittoLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::vector<MqttLinkChange> MosquittoLink::TakeChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(changes_, {});
}

int MosquittoLink::Publish(const MqttMessage& message) {
  if (!connected_ || stopping_) return -1;
  mosquitto_property* properties = nullptr;
  // MQTT 3.1.1 has no properties: what they carry is in the payloads.
  if (mqtt5_ && !message.correlation.empty()) {
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, message.correlation.data(),
                                  static_cast<std::uint16_t>(message.correlation.size()));
  }
  if (mqtt5_ && !message.responseTopic.empty()) {
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, message.responseTopic.c_str());
  }
  int mid = -1;
  int rc = MOSQ_ERR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(topicsMutex_);
    rc = mosquitto_publish_v5(client_, &mid, message.topic.c_str(),
                              static_cast<int>(message.payload.size()), message.payload.data(),
                              message.qos, message.retain, properties);
    if (rc == MOSQ_ERR_SUCCESS && message.qos > 0) topics_[mid] = message.topic;
  }
  mosquitto_property_free_all(&properties);
  if (rc == MOSQ_ERR_OVERSIZE_PACKET) {
    // Told as the broker's refusals are: the first time, with its topic.
    const std::string text =
        "larger than the broker's maximum packet size (mosquitto: max_packet_size)";
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusals_[text]++ == 0) changes_.push_back({MqttLinkChange::Kind::Refused, text, message.topic});
    return kTooLarge;
  }
  return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void MosquittoLink::Subscribe(const std::string& filter, int qos) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.emplace_back(filter, qos);
  if (connected_) SendSubscribe(filter, qos);
}

// Under MQTT 5, with Retain-As-Published: a retained message delivered live
// keeps its retain flag (the broker clears it otherwise), so that whoever
// reads it can tell a retained command at any time, not only at connect.
void MosquittoLink::SendSubscribe(const std::string& filter, int qos) {
  mosquitto_subscribe_v5(client_, nullptr, filter.c_str(), qos, mqtt5_ ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0,
                         nullptr);
}

void MosquittoLink::GiveUp(const std::string& reason) {
  givenUp_ = true;
  Tell(MqttLinkChange::Kind::GivenUp, reason);
}

void MosquittoLink::Run() {
  bool first = true;
  while (!stopping_ && !givenUp_) {
    Attend(first);
    first = false;
    if (retryNow_) {
      retryNow_ = false;
    } else if (!stopping_ && !givenUp_) {
      Rest(backoff_.Next());
    }
  }
  // Given up: nothing more until the stop.
  while (!stopping_) Rest(std::chrono::hours(1));
  SayGoodbye();
}

void MosquittoLink::Attend(bool first) {
  lastFailure_.clear();
  // Both calls start a non-blocking connect; the loop below completes it.
  int rc = first ? mosquitto_connect_bind_async(client_, settings_.broker.host.c_str(),
                                                settings_.broker.port, settings_.keepalive, nullptr)
                 : mosquitto_reconnect_async(client_);
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  while (rc == MOSQ_ERR_SUCCESS && !stopping_) {
    rc = mosquitto_loop(client_, kLoopMs, 1);
    if (rc == MOSQ_ERR_SUCCESS && !connected_ && std::chrono::steady_clock::now() > deadline) {
      lastFailure_ = "no answer within " + std::to_string(kConnectTimeout.count()) + " s";
      break;
    }
  }
  if (stopping_ || givenUp_ || retryNow_) return;
  if (lastFailure_.empty()) lastFailure_ = ErrorText(rc);
  if (connected_.exchange(false)) {
    // The library told no loss (it does when the broker closes the
    // connection): told here.
    Tell(MqttLinkChange::Kind::Lost, lastFailure_);
    for (const ConnectHandler& handler : disconnectHandlers_) handler();
  } else if (!failing_) {
    failing_ = true;
    Tell(MqttLinkChange::Kind::Unreachable, lastFailure_);
  }
}

void MosquittoLink::SayGoodbye() {
  if (!connected_) return;
  int mid = -1;
  goodbyeMid_ = -1;
  const int qos = settings_.qos > 0 ? settings_.qos : 1;
  if (mosquitto_publish_v5(client_, &mid, settings_.bridgeTopic.c_str(), sizeof kOffline - 1, kOffline, qos,
                           true, nullptr) == MOSQ_ERR_SUCCESS) {
    goodbyeMid_ = mid;
    const auto deadline = std::chrono::steady_clock::now() + kGoodbyeTime;
    while (!goodbyeTaken_ && std::chrono::steady_clock::now() < deadline &&
           mosquitto_loop(client_, 20, 1) == MOSQ_ERR_SUCCESS) {
    }
  }
  // A normal disconnect: the broker drops the will. Not a loss to tell.
  connected_ = false;
  mosquitto_disconnect_v5(client_, 0, nullptr);
  mosquitto_loop(client_, 20, 1);
}

void MosquittoLink::Tell(MqttLinkChange::Kind kind, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  changes_.push_back({kind, reason});
}

std::map<std::string, std::uint64_t> MosquittoLink::Refusals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

void MosquittoLink::Refused(int mid, int reason) {
  std::string topic;
  {
    std::lock_guard<std::mutex> lock(topicsMutex_);
    const auto found = topics_.find(mid);
    if (found != topics_.end()) {
      topic = found->second;
      topics_.erase(found);
    }
  }
  if (topic.empty() && mid == goodbyeMid_) topic = settings_.bridgeTopic;
  const std::string text = mosquitto_reason_string(reason);
  std::lock_guard<std::mutex> lock(mutex_);
  if (refusals_[text]++ == 0) changes_.push_back({MqttLinkChange::Kind::Refused, text, topic});
}

void MosquittoLink::Rest(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, wait, [this] { return stopping_.load(); });
}

void MosquittoLink::ConnectDone(mosquitto*, void* self, int rc, int, const mosquitto_property* properties) {
  auto& link = *static_cast<MosquittoLink*>(self);
  const std::string qos = std::to_string(link.settings_.neededQos);
  switch (rc) {
    case MOSQ_ERR_SUCCESS: break;
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
      if (link.mqtt5_) {
        // A broker of MQTT 3.1.1 only: asked again in its version, at once.
        link.mqtt5_ = false;
        mosquitto_int_option(link.client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        link.retryNow_ = true;
        return;
      }
      link.lastFailure_ = std::string("refused: ") + mosquitto_reason_string(rc);
      return;
    case MQTT_RC_RETAIN_NOT_SUPPORTED:
      link.GiveUp("the broker does not keep retained messages, which the export needs (its "
                  "availability, state and last will): allow them on the broker (mosquitto: "
                  "retain_available true)");
      return;
    case MQTT_RC_QOS_NOT_SUPPORTED:
      link.GiveUp("the broker takes a lower QoS than the export's " + qos +
                  (link.settings_.catchUp
                       ? " (the history topic's catch-up moves its cursor by the broker's "
                         "acknowledgements): raise the broker's maximum (mosquitto: max_qos), or "
                         "export without --history"
                       : ": give --mqtt-qos (mqtt.qos in the site file) the broker's maximum, or "
                         "raise it (mosquitto: max_qos)"));
      return;
    default:
      link.lastFailure_ = std::string("refused: ") + mosquitto_reason_string(rc);
      return;
  }
  std::uint8_t maximumQos = 2;
  if (mosquitto_property_read_byte(properties, MQTT_PROP_MAXIMUM_QOS, &maximumQos, false) != nullptr &&
      maximumQos < link.settings_.neededQos) {
    // The broker took the connection, but would refuse the export's messages.
    link.GiveUp("the broker takes QoS " + std::to_string(maximumQos) + " at most; the export's is " + qos +
                (link.settings_.catchUp && maximumQos < 1
                     ? " (the history topic's catch-up moves its cursor by the broker's acknowledgements): "
                       "raise the broker's maximum (mosquitto: max_qos), or export without --history"
                     : ": give --mqtt-qos " + std::to_string(maximumQos) +
                           " (mqtt.qos in the site file), or raise the broker's maximum (mosquitto: max_qos)"));
    mosquitto_disconnect_v5(link.client_, 0, nullptr);
    return;
  }
  int onlineMid = -1;
  if (mosquitto_publish_v5(link.client_, &onlineMid, link.settings_.bridgeTopic.c_str(), sizeof kOnline - 1,
                           kOnline, link.settings_.qos, true, nullptr) == MOSQ_ERR_SUCCESS &&
      link.settings_.qos > 0) {
    std::lock_guard<std::mutex> lock(link.topicsMutex_);
    link.topics_[onlineMid] = link.settings_.bridgeTopic;
  }
  {
    std::lock_guard<std::mutex> lock(link.mutex_);
    for (const auto& [filter, qos] : link.subscriptions_) link.SendSubscribe(filter, qos);
    link.changes_.push_back({MqttLinkChange::Kind::Connected, link.mqtt5_ ? "" : "MQTT 3.1.1"});
  }
  link.connected_ = true;
  link.failing_ = false;
  link.connectedAt_ = std::chrono::steady_clock::now();
  ++link.connects_;
  for (const ConnectHandler& handler : link.connectHandlers_) handler();
}

void MosquittoLink::Disconnected(mosquitto*, void* self, int rc, const mosquitto_property*) {
  auto& link = *static_cast<MosquittoLink*>(self);
  if (!link.connected_.exchange(false)) return;
  // The waits start again from the first only after a connection that
  // lasted: one the broker drops at once (another client taking the
  // session with the same client id, a broker that throws the client out)
  // counts as a failed attempt, so that two such clients do not take the
  // session from each other once a second forever.
  if (std::chrono::steady_clock::now() - link.connectedAt_ >= kLastingConnection) {
    link.backoff_.Reset();
  }
  link.lastFailure_ = ErrorText(rc);
  link.failing_ = true;  // the loss is told; failed attempts after it are not
  link.Tell(MqttLinkChange::Kind::Lost, link.lastFailure_);
  for (const ConnectHandler& handler : link.disconnectHandlers_) handler();
}

void MosquittoLink::Published(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
  auto& link = *static_cast<MosquittoLink*>(self);
  if (mid == link.goodbyeMid_) link.goodbyeTaken_ = true;
  // A reason of 0x80 or more: the broker refused the message.
  if (reason >= 0x80) {
    link.Refused(mid, reason);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(link.topicsMutex_);
    link.topics_.erase(mid);
  }
  ++link.acknowledged_;
  for (const AckHandler& handler : link.ackHandlers_) handler(mid);
}

void MosquittoLink::Received(mosquitto*, void* self, const mosquitto_message* message,
                             const mosquitto_property* properties) {
  auto& link = *static_cast<MosquittoLink*>(self);
  MqttMessage received;
  received.topic = message->topic;
  if (message->payloadlen > 0) {
    received.payload.assign(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(message->payloadlen));
  }
  received.qos = message->qos;
  received.retain = message->retain;
  received.correlation = BinaryProperty(properties, MQTT_PROP_CORRELATION_DATA);
  received.responseTopic = StringProperty(properties, MQTT_PROP_RESPONSE_TOPIC);
  for (const MessageHandler& handler : link.messageHandlers_) handler(received);
}
