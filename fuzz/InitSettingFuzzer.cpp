// Settings objects of any shape (JSON text parsed first) in each mode, with
// a dictionary file whose text is fuzzed too; then a pass over what was
// loaded. The errors InitSetting may raise are the JSON library's and the
// INI reader's, and nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/property_tree/exceptions.hpp>
#include <json/reader.h>

#include "FuzzDevice.h"
#include "FuzzInput.h"

namespace {

// A working directory of the fuzzer's own, with an ini/ folder.
void EnterScratchDirectory() {
  static const bool entered = [] {
    char path[] = "/tmp/tavik-fuzz-XXXXXX";
    if (mkdtemp(path) == nullptr || chdir(path) != 0) std::abort();
    if (mkdir("ini", 0700) != 0) std::abort();
    return true;
  }();
  (void)entered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SilenceStandardOutput();
  EnterScratchDirectory();
  FuzzInput input(data, size);
  const auto which = input.Take<std::uint8_t>();
  const std::string settingsText = input.TakeUntil('\0');
  const std::string dictionary = input.TakeText(input.Size());
  const char* name = which & 1 ? "ini/tavik.ini" : "ini/1.yaml";
  unlink("ini/tavik.ini");
  unlink("ini/1.yaml");
  if (which & 2) std::ofstream(name, std::ios::binary) << dictionary;

  Json::Value settings;
  Json::Reader().parse(settingsText, settings);
  if ((which & 4) && (settings.isObject() || settings.isNull())) {
    // Each mode, whatever the text; an "appSetting" that is no object (the
    // text may give one) is replaced, as indexing it would throw here.
    Json::Value& app = settings["appSetting"];
    if (!app.isObject()) app = Json::Value(Json::objectValue);
    app["b_mode"] = (which >> 3) % 6;
  }
  FuzzDevice device;
  try {
    device.InitSetting(settings);
  } catch (const Json::Exception&) {
  } catch (const boost::property_tree::ptree_error&) {
  }
  device.Pass();
  device.Pass();
  return 0;
}
