/*
 * Loads the plug-in, looks up its one entry point and works out where the plug-in lies by default.
 * The constructor either ends with both handle and function set or throws, so Providers needs no
 * check. The handle is closed in the destructor, after which the function pointer is dead.
 */
#include "core/plugin/PluginLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

PluginLibrary::PluginLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)), getProviders_(nullptr) {
  if (handle_ == nullptr) throw PluginLoadError(dlerror());
  void* symbol = dlsym(handle_, "get_providers");
  if (symbol == nullptr) {
    // Copied before dlclose, which may overwrite dlerror's text. The close is done by hand because
    // a throwing constructor runs no destructor.
    const std::string reason = dlerror();
    dlclose(handle_);
    throw PluginLoadError(path + ": no get_providers: " + reason);
  }
  getProviders_ = reinterpret_cast<decltype(getProviders_)>(symbol);
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

std::vector<std::shared_ptr<Provider>> PluginLibrary::Providers() const {
  return getProviders_();
}

std::string DefaultPluginPath() {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "./tavik.so";
  const std::string program(self, static_cast<std::size_t>(length));
  // Keeps the slash: "/opt/bin/x" gives "/opt/bin/".
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  const std::string beside = folder + "tavik.so";
  if (access(beside.c_str(), F_OK) == 0) return beside;
  // Installed: the plug-in folder, given relative to the programs' folder
  // unless it lies outside the install prefix.
  const std::string installed = HUBHOST_INSTALLED_PLUGIN;
  return installed.front() == '/' ? installed : folder + installed;
}
