/*
 * Turns numeric control codes into register writes, snapshot exports or a report of the last
 * write's outcome. A write records what answer it expects before it is issued and returns at once;
 * process_payload later compares the echo and stores 1 for a match or 3 for a mismatch in
 * writeResult_, which holds -1 until then. A caller therefore learns the outcome from a later call
 * whose code falls to the default branch. Raw writes and snapshots answer on their own, while the
 * other codes also go on to the base device unless they fail.
 */
#include <cstring>
#include <iostream>
#include <vector>

#include <json/writer.h>

#include "config/SettingsText.h"
#include "control/CommandJson.h"
#include "control/SetValueWord.h"
#include "device/WriteEcho.h"
#include "device/tavik.h"

namespace {

// Operator signal ids of the unit's commands.
const char kSwitchOnId[] = "140800280010";
const char kSwitchOffId[] = "140800300010";
const char kSetTemperatureId[] = "150800310010";
const char kSetHumidityId[] = "150800340010";

// Registers the commands write.
constexpr int kOnOffRegister = 3000;
constexpr int kSetTemperatureRegister = 3001;
constexpr int kSetHumidityRegister = 3002;

constexpr int kSetPointCode = 310;
constexpr int kSwitchCode = 320;

// Copies instead of casting because the input buffer need not be aligned for 16-bit access. The
// word is taken in host byte order, and the caller has already checked that index lies within the
// input.
std::uint16_t InputWord(const void* in, int index) {
  std::uint16_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
  return word;
}

}  // namespace

int tavik::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                           int& outUsed) {
  std::cout << "tavik::DeviceIoControl " << code << std::endl;
  switch (code) {
    case kEchoSingle: return WriteRegistersCommand(in, inLen, false);
    case kEchoSeveral: return WriteRegistersCommand(in, inLen, true);
    case kSetPointCode:
      if (SetPointCommand(in, inLen) < 0) return -1;
      break;
    case kSwitchCode:
      if (SwitchCommand(in, inLen) < 0) return -1;
      break;
    case 801: return SnapshotTextCommand(out, outLen, outUsed);
    case 803: return SnapshotAddressCommand(out, outLen, outUsed);
    default:
      if (out != nullptr && outLen >= 4) {
        // Relaxed order is enough here, since the result stands alone and no other data is read on
        // the strength of it.
        const std::int32_t result = writeResult_.load(std::memory_order_relaxed);
        std::memcpy(out, &result, sizeof result);
        outUsed = 4;
      } else {
        outUsed = 0;
      }
      break;
  }
  return UniDataDevice::DeviceIoControl(code, in, inLen, out, outLen, outUsed);
}

// The first steps of every write, in this order; the caller then issues it.
void tavik::StartWrite(int echoState, int expectedEcho) {
  state_ = echoState;
  writeResult_ = -1;
  OpenPort();
  expectedEcho_ = expectedEcho;
}

// A command's own first step: the transaction is the command's from now on.
void tavik::StartCommand(int code) {
  // 310 and 320 lie outside the polling states 11 to 41, so a payload arriving from now on is
  // neither copied into the pass record nor followed by the next read.
  state_ = code;
  writeResult_ = -1;
  OpenPort();
}

// Writes a command's register word, passed on as a signed 16-bit number; the
// echo is compared as the unsigned word.
void tavik::WriteCommandWord(int echoState, int address, std::uint16_t word) {
  StartWrite(echoState, word);
  modbus_write_register(address, static_cast<std::int16_t>(word));
}

// Raw writes: word 0 is the address, the words after it the values. Needs an
// address and at least one value.
int tavik::WriteRegistersCommand(const void* in, int inLen, bool several) {
  if (in == nullptr || inLen < 4) return -1;
  const int address = InputWord(in, 0);
  if (!several) {
    const std::uint16_t value = InputWord(in, 1);
    StartWrite(kEchoSingle, value);
    modbus_write_register(address, value);
    return 0;
  }
  // The address takes one word and an odd last byte is dropped: 8 or 9 bytes both give 3 values.
  // The count is also the expected echo, as a multiple write is answered with its count, not its
  // values.
  const int count = inLen / 2 - 1;
  std::vector<unsigned short> values(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = InputWord(in, i + 1);
  StartWrite(kEchoSeveral, count);
  modbus_write_registers(address, count, values.data());
  return 0;
}

int tavik::SetPointCommand(const void* in, int inLen) {
  if (in == nullptr || inLen < 0) return -1;
  // Comes before parsing, so even a rejected or unknown command ends the current transaction and
  // leaves the result at -1.
  StartCommand(kSetPointCode);
  Json::Value command;
  if (!ParseCommand(static_cast<const char*>(in), inLen, command)) return -1;
  const Json::Value& id = command["signal_id"];
  const Json::Value& setValue = command["SetValue"];
  if (!Given(id) || !Given(setValue)) return 0;
  const std::string idText = TextOf(id);
  int echoState = 0;
  int address = 0;
  if (idText == kSetTemperatureId) {
    echoState = kEchoSetTemperature;
    address = kSetTemperatureRegister;
  } else if (idText == kSetHumidityId) {
    echoState = kEchoSetHumidity;
    address = kSetHumidityRegister;
  } else {
    return 0;
  }
  std::uint16_t word = 0;
  if (!SetValueWord(TextOf(setValue), word)) return -1;
  // For example, "25.5" for the temperature id writes 255 to register 3001 and expects 255 back.
  WriteCommandWord(echoState, address, word);
  return 0;
}

int tavik::SwitchCommand(const void* in, int inLen) {
  if (in == nullptr || inLen < 0) return -1;
  StartCommand(kSwitchCode);
  int mode = 0;
  {
    const auto lock = TakeMutex();
    // Copied under the lock, which is released before the port is used.
    mode = b_mode_;
  }
  std::string id;
  if (mode == 1) {
    // In mode 1 the input is the bare signal id, byte for byte.
    id.assign(static_cast<const char*>(in), static_cast<std::size_t>(inLen));
  } else {
    Json::Value command;
    if (!ParseCommand(static_cast<const char*>(in), inLen, command)) return -1;
    id = TextOf(command["signal_id"]);
  }
  if (id == kSwitchOnId) {
    WriteCommandWord(kEchoSwitchOn, kOnOffRegister, 1);
  } else if (id == kSwitchOffId) {
    WriteCommandWord(kEchoSwitchOff, kOnOffRegister, 0);
  }
  return 0;
}

int tavik::SnapshotTextCommand(void* out, int outLen, int& outUsed) {
  GenJsonData();
  std::string text;
  {
    const auto lock = TakeMutex();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    text = Json::FastWriter().write(jsonData_);
#pragma GCC diagnostic pop
  }
  // Set before the size check, so a call with a null or short buffer fails but still learns the
  // length needed. The text is copied without a terminating zero.
  outUsed = static_cast<int>(text.size());
  if (out == nullptr || outLen < outUsed) return -1;
  std::memcpy(out, text.data(), text.size());
  return 0;
}

int tavik::SnapshotAddressCommand(void* out, int outLen, int& outUsed) {
  GenJsonData();
  const Json::Value* address = &jsonData_;
  outUsed = static_cast<int>(sizeof address);
  if (out == nullptr || outLen < outUsed) return -1;
  // Copies the pointer itself, not the snapshot: it is valid only while this device lives, and
  // what it points to changes with later rebuilds.
  std::memcpy(out, &address, sizeof address);
  return 0;
}
