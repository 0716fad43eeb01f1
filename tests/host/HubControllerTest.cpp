// The controller's handling of replies that do not answer their request.
#include <deque>

#include <gtest/gtest.h>

#include "host/HubController.h"
#include "host/ModbusTransport.h"
#include "host/SPModbus.h"

namespace {

// A line that hands out prepared reply PDUs and counts the resyncs asked for.
class ScriptedLine : public ModbusTransport {
 public:
  explicit ScriptedLine(std::deque<std::vector<std::uint8_t>> replies, int& resyncs)
      : replies_(std::move(replies)), resyncs_(resyncs) {}
  bool Transact(const ModbusRequest&, ReplyPdu& reply, LinkFault&, std::string&) override {
    const std::vector<std::uint8_t> next = replies_.front();
    replies_.pop_front();
    std::copy(next.begin(), next.end(), reply.bytes.begin());
    reply.length = next.size();
    return true;
  }
  void Resync() override { ++resyncs_; }

 private:
  std::deque<std::vector<std::uint8_t>> replies_;
  int& resyncs_;
};

// A device whose pass is one read of two registers.
class TwoRegisterDevice : public SPModbus {
 public:
  int RefreshStatus() override { return modbus_read_registers(100, 2); }
  int process_payload(tab_type, unsigned) override { return 0; }
  int on_error() override { return 0; }
};

}  // namespace

TEST(HubController, ARefusedReplyBringsTheLineBackInStepAnExceptionDoesNot) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    bool ok;
    int resyncs;
  };
  const Case cases[] = {
      {"the reply", {3, 4, 0, 1, 0, 2}, true, 0},
      {"a reply of another count (to an earlier request)", {3, 2, 0, 1}, false, 1},
      {"a reply to another function", {6, 0, 100, 0, 1}, false, 1},
      {"an exception answering the request", {0x83, 2}, false, 0},
      {"an exception to another function", {0x86, 2}, false, 1},
  };
  for (const Case& c : cases) {
    int resyncs = 0;
    HubController controller(std::make_unique<ScriptedLine>(
        std::deque<std::vector<std::uint8_t>>{c.reply}, resyncs));
    TwoRegisterDevice device;
    EXPECT_EQ(controller.RunPass(device).ok, c.ok) << c.name;
    EXPECT_EQ(resyncs, c.resyncs) << c.name;
  }
}
