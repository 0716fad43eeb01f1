// The controller's handling of replies that do not answer their request.
#include <deque>
#include <optional>

#include <gtest/gtest.h>

#include "host/HubController.h"
#include "line/ModbusTransport.h"
#include "host/SPModbus.h"

namespace {

// A line that hands out prepared reply PDUs and counts the resyncs asked for.
class ScriptedLine : public ModbusTransport {
 public:
  // The count is kept by reference because the controller takes ownership of the line: the test
  // reads it from its own variable afterwards, which therefore has to outlive the controller.
  explicit ScriptedLine(std::deque<std::vector<std::uint8_t>> replies, int& resyncs)
      : replies_(std::move(replies)), resyncs_(resyncs) {}
  // Reports success whatever the PDU holds, so that refusing it is left to the controller. Each
  // call uses up one scripted reply; front() on an empty deque is undefined, so a script needs as
  // many replies as the controller makes calls.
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
  // The reply that fits this request is function 3, byte count 4 (two registers of two bytes),
  // then four data bytes. process_payload asks for nothing more, which ends the pass after this
  // one read.
  int RefreshStatus() override { return modbus_read_registers(100, 2); }
  int process_payload(tab_type, unsigned) override { return 0; }
  int on_error() override { return 0; }
};

// What a line does with one request: answers with a PDU, or fails.
struct Attempt {
  LinkFault fault;
  std::vector<std::uint8_t> reply;
  // Left empty, the controller goes by the fault: the cases below expect one request counted for a
  // timeout or a reply, none for Stopped or Unsent. A 0 means that the attempt put nothing on the
  // line, a 2 that the line sent the request twice by itself.
  std::optional<unsigned> sent = std::nullopt;  // as the line tells it, if it does
};

// A line that plays its attempts in turn.
class AttemptLine : public ModbusTransport {
 public:
  explicit AttemptLine(std::deque<Attempt> attempts) : attempts_(std::move(attempts)) {}
  bool Transact(const ModbusRequest&, ReplyPdu& reply, LinkFault& fault, std::string& reason) override {
    // Copied, not referenced, because pop_front destroys the element. As in ScriptedLine, the
    // script must cover every call, retries included.
    const Attempt next = attempts_.front();
    attempts_.pop_front();
    fault = next.fault;
    reason = "line says so";
    std::copy(next.reply.begin(), next.reply.end(), reply.bytes.begin());
    reply.length = next.reply.size();
    reply.sent = next.sent;
    return fault == LinkFault::None;
  }

 private:
  std::deque<Attempt> attempts_;
};

// A device whose pass is `reads` reads of two registers, one after the other.
class ReadsDevice : public SPModbus {
 public:
  explicit ReadsDevice(int reads) : reads_(reads) {}
  // Starts the count afresh, so that each pass makes its full number of reads.
  int RefreshStatus() override {
    done_ = 0;
    return modbus_read_registers(100, 2);
  }
  int process_payload(tab_type, unsigned) override {
    // Asks for the next read from inside the handling of the last reply, which keeps the pass
    // going. With reads_ at 2, the first reply makes done_ 1 and asks again; the second makes it 2
    // and the pass ends.
    if (++done_ < reads_) modbus_read_registers(100, 2);
    return 0;
  }
  int on_error() override {
    ++errors;
    return 0;
  }
  int errors = 0;

 private:
  int reads_;
  int done_ = 0;
};

}  // namespace

// A reply that belongs to something else suggests that the line is out of step, so one resync is
// due. 0x83 is function 3 with the exception bit 0x80 set: it fails the pass but does answer this
// request, so the line is left alone. 0x86 answers a function 6 that was not asked for, and counts
// as a stray.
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

TEST(HubController, SendsAnUnansweredRequestAgainAndCountsWhatWentOnTheLine) {
  const Attempt reply{LinkFault::None, {3, 4, 0, 1, 0, 2}};
  const Attempt timeout{LinkFault::Timeout, {}};
  // Exceptions 11 and 10 come from a gateway that could not reach the unit, so they are treated as
  // silence: sent again, and silent if nothing better follows. Exception 2 comes from the unit
  // itself, which settles the request at once.
  const Attempt gateway11{LinkFault::None, {0x83, 11}};
  const Attempt gateway10{LinkFault::None, {0x83, 10}};
  struct Case {
    const char* name;
    int reads;
    unsigned retries;
    std::deque<Attempt> attempts;
    bool ok, silent;
    std::uint64_t requests, retried, replies, timeouts;
    // Repeats made by the line within one attempt, as against `retried`, which counts the
    // controller's own. Both add to `requests`: the fresh connection case has 2 requests, 0
    // retried and 1 resent.
    std::uint64_t resent = 0;
    unsigned sent = 1;  // requests of the pass that went on the line
  };
  // The numbers after the two flags are requests, retried, replies, timeouts, then resent and sent
  // where they differ from 0 and 1. `replies` counts good replies only, so an exception or a bad
  // CRC leaves it at 0. In the last case the first read is answered, the second times out twice: 3
  // requests, 1 retried, 1 reply, 2 timeouts, and 2 sent, since a retry is not a new request of
  // the pass.
  const std::vector<Case> cases = {
      {"a timeout, then the reply", 1, 1, {timeout, reply}, true, false, 2, 1, 1, 1},
      {"a timeout, then its late reply before the retry went out", 1, 1,
       {timeout, {LinkFault::None, {3, 4, 0, 1, 0, 2}, 0}}, true, false, 1, 0, 1, 1},
      {"a timeout and its retry's", 1, 1, {timeout, timeout}, false, true, 2, 1, 0, 2},
      {"two retries, the second answered", 1, 2, {timeout, timeout, reply}, true, false, 3, 2, 1, 2},
      {"no retries", 1, 0, {timeout}, false, true, 1, 0, 0, 1},
      {"a gateway's exception 11, then the reply", 1, 1, {gateway11, reply}, true, false, 2, 1, 1, 0},
      {"a gateway's exceptions 11 and 10", 1, 1, {gateway11, gateway10}, false, true, 2, 1, 0, 0},
      {"another exception: answered, not sent again", 1, 1, {{LinkFault::None, {0x83, 2}}}, false, false, 1, 0, 0, 0},
      {"a bad CRC: answered, not sent again", 1, 1, {{LinkFault::Crc, {}}}, false, false, 1, 0, 0, 0},
      {"line noise and its retry's: not the unit's silence", 1, 1, {{LinkFault::Noise, {}}, {LinkFault::Noise, {}}},
       false, false, 2, 1, 0, 0},
      {"line noise, then silence: not the unit's silence", 1, 1, {{LinkFault::Noise, {}}, timeout}, false, false, 2,
       1, 0, 1},
      {"a reply cut short, then the reply", 1, 1, {{LinkFault::BadReply, {}}, reply}, true, false, 2, 1, 1, 0},
      {"stopped while waiting for the reply: it went out", 1, 1, {{LinkFault::Stopped, {}, 1}}, false, false, 1, 0,
       0, 0},
      {"stopped before sending", 1, 1, {{LinkFault::Stopped, {}}}, false, false, 0, 0, 0, 0, 0, 0},
      {"sent again on a fresh connection: twice on the line", 1, 1, {{LinkFault::None, {3, 4, 0, 1, 0, 2}, 2}},
       true, false, 2, 0, 1, 0, 1},
      {"a line that cannot be opened: nothing sent", 1, 1, {{LinkFault::Unsent, {}}}, false, true, 0, 0, 0, 0, 0, 0},
      {"answered earlier in the pass: not silent", 2, 1, {reply, timeout, timeout}, false, false, 3, 1, 1, 2, 0, 2},
  };
  for (const Case& c : cases) {
    // The line plays a copy of the attempts, so the case still has its last one for the check for
    // a stop below.
    HubController controller(std::make_unique<AttemptLine>(c.attempts), c.retries);
    ReadsDevice device(c.reads);
    const ExchangeOutcome outcome = controller.RunPass(device);
    EXPECT_EQ(outcome.ok, c.ok) << c.name;
    EXPECT_EQ(outcome.silent, c.silent) << c.name;
    const LinkStats& stats = controller.Stats();
    EXPECT_EQ(stats.requests, c.requests) << c.name;
    EXPECT_EQ(stats.retries, c.retried) << c.name;
    EXPECT_EQ(stats.replies, c.replies) << c.name;
    EXPECT_EQ(stats.timeouts, c.timeouts) << c.name;
    EXPECT_EQ(stats.resent, c.resent) << c.name;
    EXPECT_EQ(outcome.sent, c.sent) << c.name;
    // A stop ends the pass without a verdict: the device is not told.
    const bool stopped = c.attempts.back().fault == LinkFault::Stopped;
    // A failed pass tells the device once, however many attempts it took: two timeouts still make
    // one error.
    EXPECT_EQ(device.errors, c.ok || stopped ? 0 : 1) << c.name;
  }
}

// With no retries the single exception decides the pass. The line reported no fault, so the reason
// has to be worded from the exception code and not taken from the line's own text.
TEST(HubController, AGatewaysSilenceIsNamedInTheReason) {
  HubController controller(
      std::make_unique<AttemptLine>(std::deque<Attempt>{{LinkFault::None, {0x83, 11}}}), 0);
  ReadsDevice device(1);
  const ExchangeOutcome outcome = controller.RunPass(device);
  EXPECT_EQ(outcome.reason, "the gateway: exception response 11 (gateway target device failed to respond)");
  EXPECT_EQ(controller.Stats().exceptions, 1u);
}

// One retry is allowed, yet the script holds a single attempt: a stop must end the pass without
// another try. The line does not say that anything went out, so no request is counted.
TEST(HubController, AStoppedExchangeSaysNothingOfTheUnit) {
  HubController controller(
      std::make_unique<AttemptLine>(std::deque<Attempt>{{LinkFault::Stopped, {}}}), 1);
  ReadsDevice device(1);
  const ExchangeOutcome outcome = controller.RunPass(device);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.silent);
  EXPECT_EQ(device.errors, 0);
  EXPECT_EQ(controller.Stats().requests, 0u);
}
