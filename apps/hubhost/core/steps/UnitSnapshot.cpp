/*
 * Fetches a device's snapshot through DeviceIoControl, as text or as parsed JSON. ParsedSnapshot
 * builds on SnapshotText, so a missing snapshot and one that is not JSON both reach the caller as
 * std::runtime_error.
 */
#include "core/steps/UnitSnapshot.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <json/reader.h>

#include "core/plugin/ControlCodes.h"
#include "host/VDeviceInterface.h"

namespace {

constexpr std::size_t kFirstTextSize = 64 * 1024;

}  // namespace

std::string SnapshotText(VDeviceInterface& device) {
  std::vector<char> out(kFirstTextSize);
  int outUsed = 0;
  int result = device.DeviceIoControl(control_codes::kSnapshotText, nullptr, 0, out.data(),
                                      static_cast<int>(out.size()), outUsed);
  // A nonzero result with a length beyond the buffer is read as the size needed: if 70000 is
  // reported for the 65536 bytes offered, the buffer grows to 70000 and the call is made once
  // more, not in a loop.
  if (result != 0 && outUsed > static_cast<int>(out.size())) {
    out.resize(static_cast<std::size_t>(outUsed));
    result = device.DeviceIoControl(control_codes::kSnapshotText, nullptr, 0, out.data(),
                                    static_cast<int>(out.size()), outUsed);
  }
  // A negative length would become a huge size in the cast below.
  if (result != 0 || outUsed < 0) throw std::runtime_error("the plug-in gave no snapshot");
  return std::string(out.data(), static_cast<std::size_t>(outUsed));
}

Json::Value ParsedSnapshot(VDeviceInterface& device) {
  const std::string text = SnapshotText(device);
  Json::Value snapshot;
  std::string errors;
  Json::CharReaderBuilder reader;
  const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
  if (!parser->parse(text.data(), text.data() + text.size(), &snapshot, &errors)) {
    throw std::runtime_error("the plug-in's snapshot is not JSON: " + errors);
  }
  return snapshot;
}
