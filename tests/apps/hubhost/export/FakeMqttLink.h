#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "export/link/MqttLink.h"

// The export's connection as its parts see it, without a broker: what they
// publish and subscribe is kept, and a test plays the broker's side
// (connects, messages) by calling the handlers.
class FakeMqttLink : public MqttLink {
 public:
  bool Connected() const override { return connected; }
  int Publish(const MqttMessage& message) override {
    if (!connected) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    published_.push_back(message);
    return static_cast<int>(published_.size());
  }
  void Subscribe(const std::string& filter, int /*qos*/) override { subscribed.push_back(filter); }
  void OnConnect(ConnectHandler handler) override { connects_.push_back(std::move(handler)); }
  void OnDisconnect(ConnectHandler handler) override { losses_.push_back(std::move(handler)); }
  void OnMessage(MessageHandler handler) override { messages_.push_back(std::move(handler)); }
  void OnAck(AckHandler handler) override { acks_.push_back(std::move(handler)); }

  void Connect() {
    connected = true;
    for (const ConnectHandler& handler : connects_) handler();
  }
  void Deliver(const MqttMessage& message) {
    for (const MessageHandler& handler : messages_) handler(message);
  }
  std::vector<MqttMessage> Published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    published_.clear();
  }

  bool connected = false;
  std::vector<std::string> subscribed;

 private:
  std::mutex mutex_;
  std::vector<MqttMessage> published_;
  std::vector<ConnectHandler> connects_;
  std::vector<ConnectHandler> losses_;
  std::vector<MessageHandler> messages_;
  std::vector<AckHandler> acks_;
};
