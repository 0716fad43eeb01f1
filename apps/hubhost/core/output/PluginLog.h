#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

// Keeps the plug-in's own lines apart from hubhost's output. The plug-in
// writes to standard output (its std::cout is the process's), so file
// descriptor 1 is pointed at the log file, byte for byte what the plug-in
// writes, and hubhost writes its own output to a copy of the original
// standard output. Restores descriptor 1 when destroyed.
class PluginLog {
 public:
  // Opens (truncates) `path`; throws std::invalid_argument when it cannot.
  explicit PluginLog(const std::string& path);
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // hubhost's own output: where standard output went before.
  std::ostream& HostOutput() { return hostStream_; }
  int HostDescriptor() const { return hostFd_; }

 private:
  int hostFd_ = -1;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> hostBuffer_;
  std::ostream hostStream_{nullptr};
};
