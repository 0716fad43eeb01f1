/*
 * Runs hubhost through the shell and gathers its output for the tests. RunHubhost builds a quoted
 * command line, reads standard output through a pipe, then collects the exit status and the
 * standard error file. Output lines that parse as JSON objects become events or, in SnapshotOf,
 * the snapshot.
 */
#include "support/HubhostRun.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <json/reader.h>

namespace {

bool IsJsonObjectLine(const std::string& line, Json::Value& value) {
  // The brace test passes over plain text and JSON arrays before the parser is tried.
  return !line.empty() && line[0] == '{' && Json::Reader().parse(line, value);
}

}  // namespace

std::vector<Json::Value> HubhostResult::Named(const std::string& name) const {
  std::vector<Json::Value> found;
  for (const auto& e : events) {
    if (e["event"] == name) found.push_back(e);
  }
  return found;
}

std::string ShellQuote(const std::string& arg) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Emulated() { return !std::string(HUBHOST_EMULATOR).empty(); }

HubhostResult RunHubhost(const std::vector<std::string>& args,
                         const std::vector<std::string>& before) {
  std::string command;
  for (const auto& arg : before) command += ShellQuote(arg) + " ";
  // The emulator is left unquoted so that the shell can split it into a command and its options.
  command += std::string(HUBHOST_EMULATOR) + " " + ShellQuote(HUBHOST_PATH);
  for (const auto& arg : args) command += " " + ShellQuote(arg);
  command += " 2>hubhost-stderr.txt </dev/null";
  HubhostResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after pclose has waited for the command, so the file is complete. Each run
  // overwrites it.
  result.err = ReadFile("hubhost-stderr.txt");
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    Json::Value event;
    if (IsJsonObjectLine(line, event) && event.isMember("event")) result.events.push_back(event);
  }
  return result;
}

Json::Value SnapshotOf(const HubhostResult& result) {
  std::istringstream lines(result.out);
  Json::Value snapshot;
  for (std::string line; std::getline(lines, line);) {
    Json::Value value;
    // Each match replaces the one before, so the last one remains.
    if (IsJsonObjectLine(line, value) && value.isMember("AlertArray")) snapshot = value;
  }
  return snapshot;
}
