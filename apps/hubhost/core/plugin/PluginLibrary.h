#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Provider.h"

// The plug-in could not be loaded or has no entry point.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A device plug-in loaded with dlopen, as the host loads it. The library
// stays loaded as long as the object lives; destroy every device and
// provider first.
class PluginLibrary {
 public:
  // Throws PluginLoadError with dlerror's text.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  std::vector<std::shared_ptr<Provider>> Providers() const;

 private:
  void* handle_;
  std::vector<std::shared_ptr<Provider>> (*getProviders_)();
};

// tavik.so in the folder of the running program when it is there (a build
// folder), else the installed plug-in.
std::string DefaultPluginPath();
