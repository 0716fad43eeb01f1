/*
 * Fetches a pointer to the device's live snapshot and checks the answer before handing it on.
 */
#include "export/state/SnapshotInPlace.h"

#include "host/VDeviceInterface.h"

namespace {

constexpr int kSnapshotAddressCode = 803;

}  // namespace

const Json::Value* SnapshotInPlace(VDeviceInterface& device) {
  const Json::Value* snapshot = nullptr;
  int used = 0;
  const int result = device.DeviceIoControl(kSnapshotAddressCode, nullptr, 0, &snapshot,
                                            static_cast<int>(sizeof snapshot), used);
  // A used other than a pointer's size would mean the address was not written whole.
  if (result != 0 || used != static_cast<int>(sizeof snapshot) || snapshot == nullptr ||
      !snapshot->isObject()) {
    return nullptr;
  }
  return snapshot;
}
