// Cache restores of any bytes and length: taken exactly when there are 221,
// and then the record is those bytes with the time of the restore.
#include <cstring>

#include "FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SilenceStandardOutput();
  FuzzDevice device;
  const tavik_Data_t before = device.Record();
  const int taken = device.LoadFromCache(data, static_cast<int>(size));
  if (taken != (size == sizeof(tavik_Data_t) ? 1 : 0)) __builtin_trap();
  if (taken == 1) {
    if (std::memcmp(&device.Record(), data, offsetof(tavik_Data_t, timeStamp)) != 0) __builtin_trap();
  } else if (std::memcmp(&device.Record(), &before, sizeof before) != 0) {
    __builtin_trap();
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (device.LoadFromCache(bytes) != taken) __builtin_trap();
  return 0;
}
