/*
 * Reads the broker's user name and password from a file's first two lines or, when no file is
 * named, from two environment variables. A named file replaces the environment altogether. A user
 * name is demanded only from a file, while a missing password line leaves the password empty.
 */
#include "export/link/MqttCredentials.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// getline keeps the '\r' of a CRLF line end, which would otherwise go to the broker as part of the
// name or password.
void StripReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

MqttCredentials ReadMqttCredentials(const std::string& file, std::ostream& warnings) {
  MqttCredentials credentials;
  if (file.empty()) {
    // An unset variable gives a null pointer, which must not be assigned to a std::string.
    if (const char* user = std::getenv("HUBHOST_MQTT_USERNAME")) credentials.user = user;
    if (const char* password = std::getenv("HUBHOST_MQTT_PASSWORD")) credentials.password = password;
    return credentials;
  }
  if (std::filesystem::is_directory(file)) {
    throw std::invalid_argument("--mqtt-credentials " + file + ": is a folder, not a file");
  }
  std::ifstream in(file);
  if (!in) throw std::invalid_argument("--mqtt-credentials " + file + ": cannot be read");
  std::getline(in, credentials.user);
  std::getline(in, credentials.password);
  StripReturn(credentials.user);
  StripReturn(credentials.password);
  if (credentials.user.empty()) {
    throw std::invalid_argument("--mqtt-credentials " + file + ": the first line must be the user name");
  }
  struct stat status {};
  if (stat(file.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    warnings << "hubhost: --mqtt-credentials " << file
             << ": others than its owner may read it (chmod 600 keeps the password to the owner)\n";
  }
  return credentials;
}
