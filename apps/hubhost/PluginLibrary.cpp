/*
 * Loads a shared library, looks up its get_providers function and keeps the handle open for the
 * object's lifetime; it also works out where the plug-in lies by default.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

// RTLD_NOW makes an unresolved function fail here, at loading, and not at its first call in the
// middle of a run.
PluginLibrary::PluginLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)), getProviders_(nullptr) {
  if (handle_ == nullptr) throw PluginLoadError(dlerror());
  void* symbol = dlsym(handle_, "get_providers");
  if (symbol == nullptr) {
    // The text is copied before dlclose, which may replace the message. The handle is closed by
    // hand because a constructor that throws gets no destructor call.
    const std::string reason = dlerror();
    dlclose(handle_);
    throw PluginLoadError(path + ": no get_providers: " + reason);
  }
  getProviders_ = reinterpret_cast<decltype(getProviders_)>(symbol);
}

// Objects whose code lives in the library must be gone by now, or their destructors would run in
// unmapped code.
PluginLibrary::~PluginLibrary() { dlclose(handle_); }

std::vector<std::shared_ptr<Provider>> PluginLibrary::Providers() const {
  return getProviders_();
}

std::string DefaultPluginPath() {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the length it returns marks the end of the path.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "./tavik.so";
  std::string path(self, static_cast<std::size_t>(length));
  // The slash is kept: /opt/bin/hubhost gives /opt/bin/tavik.so.
  return path.substr(0, path.rfind('/') + 1) + "tavik.so";
}
