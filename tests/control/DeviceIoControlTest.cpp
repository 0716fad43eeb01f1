/*
 * Runs the device's control codes against a simulated unit: raw register writes (206, 210), set
 * points (310), switching (320), the snapshot (801, 803) and codes handed on to the base class.
 * Call clears the observer, makes the call and keeps its log, so checks on the observer must come
 * before the next Call. A writing code issues the write and notes the echo it expects;
 * rig.Deliver() then carries it to the unit, and writeResult_ goes from -1 to 1.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestDevice.h"

namespace {

// The device on the simulated unit; each call's diagnostic line is captured.
class DeviceIoControl_ : public ::testing::Test {
 protected:
  int Call(int code, const void* in, int inLen, void* out = nullptr, int outLen = 0) {
    rig.observer.Clear();
    // A value no call reports, so a test can tell whether outUsed was written.
    outUsed = -7;
    testing::internal::CaptureStdout();
    const int result = rig.device.DeviceIoControl(code, in, inLen, out, outLen, outUsed);
    log = testing::internal::GetCapturedStdout();
    // The diagnostic line comes first, for refused calls too.
    EXPECT_EQ(log.rfind("tavik::DeviceIoControl " + std::to_string(code) + "\n", 0), 0u) << log;
    return result;
  }
  int Command(int code, const std::string& text) {
    return Call(code, text.data(), static_cast<int>(text.size()));
  }
  // The single write the call issued, as [address, value].
  Json::Value Write() {
    const auto writes = rig.observer.Named("modbus_write_register");
    // Null unless exactly one such write was issued; its elements then read as 0 and fail the
    // address check.
    return writes.size() == 1 ? writes[0]["args"] : Json::Value();
  }
  std::size_t Writes() {
    return rig.observer.Count("modbus_write_register") + rig.observer.Count("modbus_write_registers");
  }

  SimulatedRig rig;
  int outUsed = 0;
  std::string log;
};

}  // namespace

TEST_F(DeviceIoControl_, RawWritesOfOneAndSeveralRegisters) {
  // The input is a row of 16-bit words, the address first. A single write expects its value back
  // as echo, a write of several the number of registers.
  const std::uint16_t one[] = {3001, 250};
  EXPECT_EQ(Call(206, one, 4), 0);
  EXPECT_EQ(rig.device.state_, 206);
  EXPECT_EQ(rig.device.writeResult_, -1);
  EXPECT_EQ(rig.device.expectedEcho_, 250);
  EXPECT_EQ(Write()[0].asInt(), 3001);
  EXPECT_EQ(Write()[1].asInt(), 250);
  EXPECT_EQ(outUsed, -7);  // untouched
  EXPECT_TRUE(rig.Deliver().ok);
  EXPECT_EQ(rig.device.writeResult_, 1);
  EXPECT_EQ(rig.unit->Get(3001), 250);

  // The length decides how many words count: 8 bytes are the address and three values, an odd
  // ninth byte is dropped, and 0xAAAA must not be sent.
  const std::uint16_t several[] = {3064, 160, 300, 200, 0xAAAA};
  for (int bytes : {8, 9}) {
    EXPECT_EQ(Call(210, several, bytes), 0);
    const auto writes = rig.observer.Named("modbus_write_registers");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["args"][0].asInt(), 3064);
    EXPECT_EQ(writes[0]["args"][1].asInt(), 3);
    EXPECT_EQ(writes[0]["args"][2][2].asInt(), 200);
    EXPECT_EQ(rig.device.expectedEcho_, 3);
    EXPECT_EQ(rig.device.state_, 210);
    EXPECT_TRUE(rig.Deliver().ok);
    EXPECT_EQ(rig.device.writeResult_, 1);
  }
  // The input need not be aligned.
  unsigned char unaligned[5] = {0};
  std::memcpy(unaligned + 1, one, 4);
  EXPECT_EQ(Call(206, unaligned + 1, 4), 0);
  EXPECT_EQ(Write()[0].asInt(), 3001);
}

TEST_F(DeviceIoControl_, RawWritesWithoutAnAddressAndAValueAreRefused) {
  const std::uint16_t words[] = {3001, 250};
  // An accepted call would set the code and -1, so these values show that a refused one touches
  // neither.
  rig.device.state_ = 41;
  rig.device.writeResult_ = 1;
  struct Case {
    int code;
    const void* in;
    int inLen;
  };
  // Code 206 needs 4 bytes. For 210, 2 bytes hold just the address and 3 bytes half a value.
  // Negative lengths and null inputs are refused as well.
  for (const Case& c : {Case{206, words, 3}, Case{206, nullptr, 4}, Case{206, words, -4},
                        Case{210, words, 2}, Case{210, words, 3}, Case{210, nullptr, 8},
                        Case{210, words, -1}}) {
    EXPECT_EQ(Call(c.code, c.in, c.inLen), -1);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(rig.device.state_, 41);
    EXPECT_EQ(rig.device.writeResult_, 1);
  }
}

TEST_F(DeviceIoControl_, SetPointsAreWrittenInTenths) {
  struct Case {
    const char* command;
    int address;
    int value;  // as modbus_write_register receives it
    int echoState;
    int expectedEcho;
  };
  // The echo is the unsigned 16-bit register: -30 comes back as 65536 - 30 = 65506. 6553.7 is
  // 65537 tenths, which leaves 1 after the wrap. 25.56 is 255.6 tenths and is cut to 255; a text
  // with no number gives 0.
  const Case cases[] = {
      {R"({"signal_id":"150800310010","SetValue":"25.5"})", 3001, 255, 600, 255},
      {R"({"signal_id":"150800310010","SetValue":25.56})", 3001, 255, 600, 255},
      {R"({"signal_id":"150800310010","SetValue":-3})", 3001, -30, 600, 65506},
      // Fractions of a tenth go toward zero, below zero too.
      {R"({"signal_id":"150800310010","SetValue":-2.55})", 3001, -25, 600, 0xFFE7},
      {R"({"signal_id":"150800310010","SetValue":"-0.05"})", 3001, 0, 600, 0},
      {R"({"signal_id":150800310010,"SetValue":22.5})", 3001, 225, 600, 225},
      {R"({"signal_id":"150800340010","SetValue":"55"})", 3002, 550, 602, 550},
      {R"({"signal_id":"150800340010","SetValue":"warm"})", 3002, 0, 602, 0},
      {R"(/* lenient */ {"signal_id":"150800310010","SetValue":6553.7})", 3001, 1, 600, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Command(310, c.command), 0);
    EXPECT_EQ(Write()[0].asInt(), c.address);
    EXPECT_EQ(Write()[1].asInt(), c.value);
    EXPECT_EQ(rig.device.state_, c.echoState);
    EXPECT_EQ(rig.device.expectedEcho_, c.expectedEcho);
    EXPECT_EQ(rig.observer.Count("OpenPort"), 2u);  // the command's and the write's
    EXPECT_EQ(rig.observer.Count("DeviceIoControl"), 1u);  // passed on to the base
    EXPECT_TRUE(rig.Deliver().ok);
    EXPECT_EQ(rig.device.writeResult_, 1);
  }
}

TEST_F(DeviceIoControl_, SetPointCommandsThatWriteNothing) {
  const char* commands[] = {
      R"({"signal_id":"150800340010"})",
      R"({"signal_id":"150800310010","SetValue":null})",
      R"({"signal_id":"999","SetValue":1})",
      R"({"SetValue":1})",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Command(310, command), 0);  // the base's result
    EXPECT_EQ(Writes(), 0u);
    // A write would have replaced the code by 600 or 602.
    EXPECT_EQ(rig.device.state_, 310);
    EXPECT_EQ(rig.device.writeResult_, -1);
    EXPECT_EQ(rig.observer.Count("DeviceIoControl"), 1u);
  }
}

TEST_F(DeviceIoControl_, CommandsThatAreNotUsableObjectsAreRefused) {
  const std::string commands[] = {
      "not json", "", "[1,2]", "25.5", "\"text\"",
      R"({"signal_id":["150800310010"],"SetValue":1})",
      R"({"signal_id":"150800310010","SetValue":{"v":1}})",
      R"({"signal_id":"150800310010","SetValue":"nan"})",
      R"({"signal_id":"150800310010","SetValue":"inf"})",
      // Nested past the reader's depth limit, where it throws.
      std::string(5000, '['),
      R"({"signal_id":"150800310010","SetValue":)" + std::string(1500, '[') + "1" +
          std::string(1500, ']') + "}",
  };
  for (int code : {310, 320}) {
    // Code 320 reads a JSON object in mode 5, whereas in mode 1 it compares a bare id.
    rig.device.b_mode_ = 5;
    for (const std::string& command : commands) {
      SCOPED_TRACE(command.substr(0, 60));
      // Leaves out just the "nan" and "inf" commands. A SetValue that is an object or nested too
      // deep is refused for 320 as well.
      if (code == 320 && command.find("SetValue") != std::string::npos &&
          command.find('[') == std::string::npos && command.find("{\"v") == std::string::npos) {
        continue;  // set values play no part in switching
      }
      EXPECT_EQ(Command(code, command), -1);
      EXPECT_EQ(Writes(), 0u);
      EXPECT_EQ(rig.observer.Count("DeviceIoControl"), 0u);
    }
    EXPECT_EQ(Call(code, nullptr, 5), -1);
    EXPECT_EQ(Call(code, "x", -1), -1);
  }
}

TEST_F(DeviceIoControl_, SwitchingTheUnit) {
  // This id writes 1 to register 3000 and ends in state 500; the one used further down writes 0
  // and ends in state 506.
  EXPECT_EQ(Command(320, "140800280010"), 0);  // mode 1: the bare id
  EXPECT_EQ(Write()[0].asInt(), 3000);
  EXPECT_EQ(Write()[1].asInt(), 1);
  EXPECT_EQ(rig.device.state_, 500);
  EXPECT_EQ(rig.device.expectedEcho_, 1);

  // The id must match byte for byte. An unknown one is no error: the result is 0, nothing is
  // written and state_ keeps the code 320.
  EXPECT_EQ(Command(320, "140800280010\n"), 0);
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(rig.device.state_, 320);
  EXPECT_EQ(Call(320, "140800280010", 13), 0);  // the terminating zero counts
  EXPECT_EQ(Writes(), 0u);

  rig.device.b_mode_ = 5;
  EXPECT_EQ(Command(320, R"({"signal_id":"140800300010"})"), 0);
  EXPECT_EQ(Write()[1].asInt(), 0);
  EXPECT_EQ(rig.device.state_, 506);
  EXPECT_EQ(rig.device.expectedEcho_, 0);
  EXPECT_TRUE(rig.Deliver().ok);
  EXPECT_EQ(rig.unit->Get(3000), 0);
  EXPECT_EQ(Command(320, "{}"), 0);
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(DeviceIoControl_, SnapshotTextWithItsSizeProtocol) {
  char small[16];
  // The needed size is reported even when the buffer is too small, so a caller can ask, allocate
  // and call again. Before the first pass the snapshot is null, 5 bytes with the line break.
  EXPECT_EQ(Call(801, nullptr, 0, small, 4), -1);
  EXPECT_EQ(outUsed, 5);
  std::vector<char> out(5);
  EXPECT_EQ(Call(801, nullptr, 0, out.data(), 5), 0);
  EXPECT_EQ(std::string(out.data(), 5), "null\n");

  testing::internal::CaptureStdout();
  ASSERT_TRUE(rig.Pass().ok);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Call(801, nullptr, 0, small, sizeof small), -1);
  const int needed = outUsed;
  EXPECT_GT(needed, 1000);
  // One byte more than needed, to show that nothing is written past the reported size.
  out.assign(static_cast<std::size_t>(needed) + 1, '#');
  EXPECT_EQ(Call(801, nullptr, 0, out.data(), needed), 0);
  EXPECT_EQ(outUsed, needed);
  EXPECT_EQ(out[static_cast<std::size_t>(needed) - 1], '\n');
  EXPECT_EQ(out[static_cast<std::size_t>(needed)], '#');  // no terminating zero
  EXPECT_NE(std::string(out.data(), out.size()).find("\"AlertArray\""), std::string::npos);
  EXPECT_EQ(Call(801, nullptr, 0, nullptr, needed), -1);  // no buffer is too small
  EXPECT_EQ(Call(801, nullptr, 0, out.data(), -1), -1);
}

TEST_F(DeviceIoControl_, SnapshotAddressFollowsThePointerSize) {
  // The caller gets the address of jsonData_ itself, not of a copy, as raw pointer bytes, so the
  // size depends on the platform.
  const int size = static_cast<int>(sizeof(void*));
  unsigned char out[16] = {0};
  EXPECT_EQ(Call(803, nullptr, 0, out, size - 1), -1);
  EXPECT_EQ(outUsed, size);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(Call(803, nullptr, 0, out, size), 0);
  EXPECT_EQ(outUsed, size);
  const Json::Value* address = nullptr;
  std::memcpy(&address, out, sizeof address);
  EXPECT_EQ(address, &rig.device.jsonData_);
}

TEST_F(DeviceIoControl_, OtherCodesReportTheLastWriteThenPassOn) {
  const std::uint16_t one[] = {3001, 250};
  Call(206, one, 4);
  rig.Deliver();
  unsigned char out[8] = {0};
  EXPECT_EQ(Call(1, nullptr, 0, out, 4), 0);
  std::int32_t result = 0;
  std::memcpy(&result, out, 4);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(outUsed, 4);
  const auto passed = rig.observer.Named("DeviceIoControl");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0]["args"][0].asInt(), 1);
  // A buffer that cannot hold the 4-byte result, or none at all, is no error here, unlike for 801
  // and 803: outUsed is 0 and the call still succeeds.
  EXPECT_EQ(Call(1, nullptr, 0, out, 2), 0);
  EXPECT_EQ(outUsed, 0);
  EXPECT_EQ(Call(7, nullptr, 0, nullptr, 4), 0);
  EXPECT_EQ(outUsed, 0);
}
