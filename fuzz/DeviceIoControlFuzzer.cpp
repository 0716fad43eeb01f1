// Control calls with any code, input and output capacity, in any mode,
// before and after a pass.
#include <vector>

#include "FuzzDevice.h"
#include "FuzzInput.h"

namespace {

// The codes the device handles, and a few it passes on.
constexpr int kCodes[] = {206, 210, 310, 320, 801, 803, 1, 0, -1, 7, 500, 600};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SilenceStandardOutput();
  FuzzInput input(data, size);
  FuzzDevice device;
  device.SetMode(input.Take<std::uint8_t>() % 6);
  if (input.Take<std::uint8_t>() & 1) device.Pass();
  while (input.Size() > 0) {
    const auto pick = input.Take<std::uint8_t>();
    const int code = pick < 240 ? kCodes[pick % std::size(kCodes)] : input.Take<int>();
    const int outLen = input.Take<std::uint16_t>() % 20000 - 10;
    // Inputs of a few KiB, so that command texts can nest past the JSON
    // reader's depth limit.
    const int inLen = input.Take<std::uint16_t>() % 8192;
    const std::string in = input.TakeText(static_cast<std::size_t>(inLen));
    std::vector<char> out(outLen > 0 ? static_cast<std::size_t>(outLen) : 0);
    int used = -12345;
    int result = 0;
    // No input of any length, shape or bytes makes a control call throw.
    try {
      // An input length that runs past the bytes given would read beyond the
      // caller's buffer: the length is the caller's promise, so keep it.
      result = device.DeviceIoControl(code, in.empty() ? nullptr : in.data(),
                                      static_cast<int>(in.size()), out.data(), outLen, used);
    } catch (...) {
      __builtin_trap();
    }
    if ((code == 801 || code == 803) && result == 0 && (used < 0 || used > outLen)) __builtin_trap();
    if (result == 0 && code != 801 && code != 803 && used != -12345 && used != 0 && used != 4) {
      __builtin_trap();
    }
    device.DeliverReplies();
    const int writeResult = device.WriteResult();
    if (writeResult != -1 && writeResult != 1 && writeResult != 3) __builtin_trap();
  }
  return 0;
}
