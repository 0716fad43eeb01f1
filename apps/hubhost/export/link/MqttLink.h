#pragma once

#include <functional>
#include <string>

// One message as the broker delivered it, or as it is to be sent.
struct MqttMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  // Received: retained, whether handed over at subscribe or, under MQTT 5,
  // delivered live (Retain-As-Published).
  bool retain = false;
  // MQTT 5: the caller's correlation data and response topic, when it gave
  // them ("" otherwise, and always under MQTT 3.1.1).
  std::string correlation;
  std::string responseTopic;
};

// The export's connection to its broker, as the parts of the export use it.
// The connection is kept on its own thread, and made again after every loss
// for as long as the run lasts; none of these calls waits for the broker.
// Handlers run on the connection's thread: they must not block it.
class MqttLink {
 public:
  using MessageHandler = std::function<void(const MqttMessage&)>;
  using ConnectHandler = std::function<void()>;
  using AckHandler = std::function<void(int messageId)>;

  virtual ~MqttLink() = default;

  virtual bool Connected() const = 0;
  // Hands a message to the connection; returns its message id (QoS 1 and 2
  // are acknowledged to OnAck under that id), or -1 when not connected, in
  // which case nothing was sent and nothing is kept, or kTooLarge when the
  // broker takes no message that large (its maximum packet size): it will
  // never be sent, and is refused as the broker refuses messages.
  virtual int Publish(const MqttMessage& message) = 0;
  static constexpr int kTooLarge = -2;
  // Subscribed now when connected, and again after every connect.
  virtual void Subscribe(const std::string& filter, int qos) = 0;

  // Each call adds a handler, called in the order added: after every
  // connect (once the bridge is "online"), on every loss, for every message
  // on a subscribed topic, for every message the broker acknowledged. All
  // handlers are added before the connection starts.
  virtual void OnConnect(ConnectHandler handler) = 0;
  virtual void OnDisconnect(ConnectHandler handler) = 0;
  virtual void OnMessage(MessageHandler handler) = 0;
  virtual void OnAck(AckHandler handler) = 0;
};
