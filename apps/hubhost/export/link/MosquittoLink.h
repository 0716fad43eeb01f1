#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "export/link/BrokerAddress.h"
#include "export/link/MqttCredentials.h"
#include "export/link/MqttLink.h"
#include "export/link/ReconnectBackoff.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

// How the link reaches its broker.
struct MqttLinkSettings {
  BrokerAddress broker;
  std::string ca;  // CA file for TLS; "": the system's CA folder
  MqttCredentials credentials;
  std::string clientId;
  int keepalive = 30;
  int qos = 1;  // of the bridge's own messages
  // The highest QoS the export publishes at: a broker that takes less is
  // told, and not tried again.
  int neededQos = 1;
  // Stored records are caught up: the history topic needs QoS 1 at least,
  // whatever --mqtt-qos says.
  bool catchUp = false;
  std::string bridgeTopic;  // "online" on every connect, "offline" as the will and at the end
};

// A change of the connection, for the run's output: made, lost, or an
// attempt that failed (the first of a series only).
struct MqttLinkChange {
  // Refused: the broker refused a message, told for the first of each reason.
  // GivenUp: the broker lacks what the export needs; no attempt follows.
  enum class Kind { Connected, Lost, Unreachable, Refused, GivenUp } kind;
  // Connected: "MQTT 3.1.1" when the broker speaks no MQTT 5, else "".
  // GivenUp: what the broker lacks and the option that would change it.
  std::string reason;
  std::string topic = {};  // Refused: the refused message's
};

// The connection to the broker with libmosquitto, on a thread of its own: it
// connects, keeps the connection alive, and connects again after every loss
// or failed attempt (ReconnectBackoff), for as long as it runs. It speaks
// MQTT 5, and MQTT 3.1.1 from the first broker that refuses 5 on: then no
// message carries properties (correlation data, response topic) and a
// retained message delivered live cannot be told from another. A broker
// that cannot retain, or takes a lower QoS than the export publishes at,
// is told once (GivenUp) and not tried again.
// Publishing hands the message to that thread and never waits for the
// network, so a broker that refuses, is away, or takes packets and never
// answers cannot slow whoever publishes.
class MosquittoLink : public MqttLink {
 public:
  explicit MosquittoLink(MqttLinkSettings settings);
  ~MosquittoLink() override;
  MosquittoLink(const MosquittoLink&) = delete;
  MosquittoLink& operator=(const MosquittoLink&) = delete;

  // Starts the connection's thread. Throws std::runtime_error when the
  // connection cannot be set up (a CA file that does not load).
  void Start();
  // Ends it: "offline" on the bridge topic and a clean disconnect when
  // connected (waiting half a second at most for the broker), else nothing.
  void Stop();

  // The changes since the last call, oldest first.
  std::vector<MqttLinkChange> TakeChanges();
  std::uint64_t Connects() const { return connects_; }
  std::uint64_t Acknowledged() const { return acknowledged_; }
  // How many messages the broker refused, by reason, since the start.
  std::map<std::string, std::uint64_t> Refusals();

  // MqttLink
  bool Connected() const override { return connected_; }
  int Publish(const MqttMessage& message) override;
  void Subscribe(const std::string& filter, int qos) override;
  void OnConnect(ConnectHandler handler) override { connectHandlers_.push_back(std::move(handler)); }
  void OnDisconnect(ConnectHandler handler) override { disconnectHandlers_.push_back(std::move(handler)); }
  void OnMessage(MessageHandler handler) override { messageHandlers_.push_back(std::move(handler)); }
  void OnAck(AckHandler handler) override { ackHandlers_.push_back(std::move(handler)); }

 private:
  static void ConnectDone(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
  static void Disconnected(mosquitto*, void* self, int rc, const mosquitto_property*);
  static void Published(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);
  static void Received(mosquitto*, void* self, const mosquitto_message* message,
                       const mosquitto_property* properties);

  void SendSubscribe(const std::string& filter, int qos);
  // Ends the attempts: the broker lacks what the export needs.
  void GiveUp(const std::string& reason);
  void Run();
  // One attempt and the connection it makes, until it is lost or the stop.
  void Attend(bool first);
  void SayGoodbye();
  void Tell(MqttLinkChange::Kind kind, const std::string& reason);
  // Counts a message the broker refused; the first of each reason is told.
  void Refused(int mid, int reason);
  // Waits `wait`, or until Stop.
  void Rest(std::chrono::milliseconds wait);

  const MqttLinkSettings settings_;
  mosquitto* client_ = nullptr;
  std::thread thread_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> connects_{0};
  std::atomic<std::uint64_t> acknowledged_{0};
  ReconnectBackoff backoff_;
  std::chrono::steady_clock::time_point connectedAt_;  // the connection's thread only
  bool failing_ = false;  // the attempts fail since the last connection: told once
  std::atomic<bool> mqtt5_{true};  // until a broker refuses MQTT 5
  bool retryNow_ = false;  // the attempt failed for MQTT 5: 3.1.1 follows at once
  std::atomic<bool> givenUp_{false};
  std::string lastFailure_;  // why the connection went or the attempt failed
  int goodbyeMid_ = -1;  // the message id of the last "offline"
  std::atomic<bool> goodbyeTaken_{false};

  std::mutex mutex_;  // the members below
  std::condition_variable wake_;
  std::vector<MqttLinkChange> changes_;
  std::vector<std::pair<std::string, int>> subscriptions_;
  std::map<std::string, std::uint64_t> refusals_;

  // Held across a publish and its record: the broker's answer, on the
  // connection's thread, may come before the publish returns.
  std::mutex topicsMutex_;
  std::unordered_map<int, std::string> topics_;  // of the messages awaiting an answer, by id

  std::vector<ConnectHandler> connectHandlers_;
  std::vector<ConnectHandler> disconnectHandlers_;
  std::vector<MessageHandler> messageHandlers_;
  std::vector<AckHandler> ackHandlers_;
};
