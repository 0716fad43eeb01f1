// Any bytes as the reply to a request: the host's reply checking accepts
// exactly the replies that answer it, and hands the device only the words
// the request asked for.
#include "FuzzDevice.h"
#include "FuzzInput.h"
#include "line/ModbusPdu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SilenceStandardOutput();
  FuzzInput input(data, size);
  ModbusRequest request;
  const std::uint8_t functions[] = {3, 6, 16};
  request.function = functions[input.Take<std::uint8_t>() % 3];
  request.address = input.Take<std::uint16_t>();
  request.count = request.function == 6 ? 1 : 1 + input.Take<std::uint8_t>() % 123;

  std::uint16_t words[ModbusRequest::kMaxRead];
  unsigned count = 0;
  int exception = 0;
  const ReplyError error = CheckReplyPdu(request, input.Data(), input.Size(), words, count, exception);
  if (error == ReplyError::None) {
    const unsigned expected = request.function == 3 ? request.count : request.function == 6 ? 1 : 2;
    if (count != expected) __builtin_trap();
    if (input.Data()[0] != request.function) __builtin_trap();
  } else if (count != 0) {
    __builtin_trap();
  }
  ReplyErrorText(error, exception);

  // The same bytes through a device that waits for a reply to its first read.
  FuzzDevice device;
  device.RefreshStatus();
  ModbusRequest first;
  device.TakeRequest(first);
  std::vector<unsigned char> pdu(input.Data(), input.Data() + input.Size());
  const int result = device.process(pdu.data(), static_cast<unsigned>(pdu.size()));
  if (result != -1 && result != 1) __builtin_trap();
  return 0;
}
