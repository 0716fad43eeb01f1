#pragma once

#include <cstddef>
#include <cstdint>

// How the MQTT export stands, for whoever reports on it (the metrics).
struct MqttStatus {
  bool connected = false;
  std::uint64_t connects = 0;    // connections made since the start
  std::size_t queued = 0;        // messages waiting for the broker
  std::uint64_t published = 0;   // messages the broker took
  std::uint64_t dropped = 0;     // messages lost to a full queue
  std::size_t backlog = 0;       // stored records still to send on the history topics
};
