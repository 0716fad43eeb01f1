#pragma once

#include <string>

#include <json/value.h>

class VDeviceInterface;

// The device's snapshot text (code 801) as the plug-in gives it. Throws
// std::runtime_error when it gives none.
std::string SnapshotText(VDeviceInterface& device);

// The same parsed: not an object before a pass completed. Throws
// std::runtime_error when it is not JSON.
Json::Value ParsedSnapshot(VDeviceInterface& device);
