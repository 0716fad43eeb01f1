// The polling state machine under any sequence of passes, replies (good,
// garbled or stray), write echoes and commands, fed through the host's reply
// checking as a controller feeds them: a record is published only from a
// complete pass, and then holds exactly the words of that pass's 31 replies.
#include <cstring>
#include <vector>

#include "FuzzDevice.h"
#include "FuzzInput.h"
#include "device/PollPlan.h"
#include "line/ModbusPdu.h"

namespace {

// Tracks what the device has been given since the last RefreshStatus, and
// checks every record the device publishes against it.
class PassModel : public HostObserver {
 public:
  void Start() {
    delivered_ = 0;
    std::memset(&expected_, 0, sizeof expected_);
  }
  // A reply delivered in `state` with `words`.
  void Delivered(int state, const std::uint16_t* words) {
    const int step = state - kFirstPollState;
    if (step != delivered_) {
      delivered_ = -1;  // out of order: this pass can no longer complete
      return;
    }
    std::memcpy(reinterpret_cast<unsigned char*>(&expected_) + kPollPlan[step].recordOffset, words,
                2u * kPollPlan[step].count);
    ++delivered_;
  }
  void Interrupted() { delivered_ = -1; }

  void OnSendSP(int, const unsigned char* data, unsigned length, bool) override {
    if (length != sizeof(tavik_Data_t) || delivered_ != int(kPollPlan.size())) __builtin_trap();
    const auto* expected = reinterpret_cast<const unsigned char*>(&expected_);
    const std::size_t first = kPollPlan[0].recordOffset;
    const std::size_t end = offsetof(tavik_Data_t, timeStamp);
    if (std::memcmp(data + first, expected + first, end - first) != 0) __builtin_trap();
    ++published;
  }
  int published = 0;

 private:
  int delivered_ = -1;
  tavik_Data_t expected_{};
};

// A reply that answers `request`, with words from the input.
std::vector<std::uint8_t> AnswerWith(const ModbusRequest& request, FuzzInput& input) {
  std::vector<std::uint8_t> pdu{request.function};
  if (request.function == 3) {
    pdu.push_back(static_cast<std::uint8_t>(2 * request.count));
    for (unsigned i = 0; i < 2u * request.count; ++i) pdu.push_back(input.Take<std::uint8_t>());
  } else {
    pdu.push_back(static_cast<std::uint8_t>(request.address >> 8));
    pdu.push_back(static_cast<std::uint8_t>(request.address & 0xFF));
    pdu.push_back(input.Take<std::uint8_t>());
    pdu.push_back(input.Take<std::uint8_t>());
  }
  return pdu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SilenceStandardOutput();
  FuzzInput input(data, size);
  FuzzDevice device;
  PassModel model;
  device.SetObserver(&model);
  device.SetMode(input.Take<std::uint8_t>() % 6);

  while (input.Size() > 0) {
    switch (input.Take<std::uint8_t>() % 5) {
      case 0:
        model.Start();
        device.RefreshStatus();
        break;
      case 1:
      case 2: {  // the reply to the outstanding request, faithful or not
        ModbusRequest request;
        const bool outstanding = device.TakeRequest(request);
        std::vector<std::uint8_t> pdu;
        if (outstanding && (input.Take<std::uint8_t>() & 3) != 0) {
          pdu = AnswerWith(request, input);
        } else {
          pdu.resize(input.Take<std::uint8_t>() % 40);
          for (auto& byte : pdu) byte = input.Take<std::uint8_t>();
        }
        std::uint16_t words[ModbusRequest::kMaxRead];
        unsigned count = 0;
        int exception = 0;
        const bool answers = outstanding && CheckReplyPdu(request, pdu.data(), pdu.size(), words,
                                                          count, exception) == ReplyError::None;
        const int state = device.State();
        if (answers && request.function == 3 && state >= kFirstPollState && state <= kLastPollState) {
          model.Delivered(state, words);
        }
        const int result = device.process(pdu.data(), static_cast<unsigned>(pdu.size()));
        if (result != (answers ? result : -1) || result < -1 || result > 1) __builtin_trap();
        break;
      }
      case 3: {  // a command that takes the transaction over
        const std::uint16_t write[] = {input.Take<std::uint16_t>(), input.Take<std::uint16_t>()};
        int used = 0;
        device.DeviceIoControl(input.Take<std::uint8_t>() & 1 ? 206 : 210, write, sizeof write,
                               nullptr, 0, used);
        model.Interrupted();
        break;
      }
      default: {  // a whole pass over the simulated unit
        model.Start();
        device.SetObserver(nullptr);
        device.Pass();
        device.SetObserver(&model);
        model.Interrupted();
        break;
      }
    }
  }
  return 0;
}
