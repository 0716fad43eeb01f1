#pragma once

#include <json/value.h>

class VDeviceInterface;

// The device's own snapshot where it lies (code 803 gives its address;
// hubhost and the plug-in share the JSON library), with no text made and
// parsed back: what the export reads after every pass. Valid until the
// device's next pass, on the thread that polls it; null when the plug-in
// gives none or it is no object (no pass completed yet).
const Json::Value* SnapshotInPlace(VDeviceInterface& device);
