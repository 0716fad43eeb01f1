#pragma once

#include <ostream>
#include <string>

// The user name and password the broker is given; both empty for none.
// The password is never written anywhere.
struct MqttCredentials {
  std::string user;
  std::string password;
};

// From `file` (first line the user name, second the password) when given,
// else from HUBHOST_MQTT_USERNAME and HUBHOST_MQTT_PASSWORD. A file that
// others may read is used, with a line about it on `warnings`. Throws
// std::invalid_argument when the file cannot be read.
MqttCredentials ReadMqttCredentials(const std::string& file, std::ostream& warnings);
