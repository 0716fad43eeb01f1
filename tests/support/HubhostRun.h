#pragma once

#include <string>
#include <vector>

#include <json/value.h>

// hubhost run as a program by a test, in the current directory: standard
// input from /dev/null, standard error to hubhost-stderr.txt, under the
// cross build's emulator when there is one.

struct HubhostResult {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
  std::vector<Json::Value> events;  // the event lines of `out`

  // The events of one name, in order.
  std::vector<Json::Value> Named(const std::string& name) const;
};

// `before`: a command that runs hubhost (setpriv as another user).
HubhostResult RunHubhost(const std::vector<std::string>& args,
                         const std::vector<std::string>& before = {});

// The last snapshot hubhost printed: the last line of `out` that is a JSON
// object with "AlertArray"; null when there is none.
Json::Value SnapshotOf(const HubhostResult& result);

// An argument quoted for the shell.
std::string ShellQuote(const std::string& arg);

std::string ReadFile(const std::string& path);

// Whether hubhost runs under an emulator (the armhf suite).
bool Emulated();
