/*
 * Steps the device through its polling and write states, by hand or with a simulated rig.
 * RefreshStatus issues the first read; process_payload then stores each reply and issues the next
 * read, until the last block completes the round. In a write state the reply is compared with
 * expectedEcho_ instead, and the outcome goes to writeResult_. The number in state_ decides how a
 * reply is understood, so the tests set or check it around each one.
 */
#include <gtest/gtest.h>

#include "device/PollPlan.h"
#include "support/TestDevice.h"

namespace {

// The reads of one pass, in order, as the unit's map lists them.
const std::pair<int, int> kExpectedReads[] = {
    {2100, 20}, {2130, 4}, {2139, 9}, {2142, 1}, {2145, 3}, {2152, 5}, {2173, 2}, {2180, 3},
    {2206, 7},  {2217, 1}, {2226, 2}, {2500, 5}, {2505, 9}, {2515, 1}, {2516, 3}, {2530, 2},
    {2532, 4},  {2537, 2}, {2539, 1}, {2540, 1}, {2542, 2}, {2544, 1}, {2600, 1}, {2603, 1},
    {2604, 1},  {2974, 2}, {3000, 1}, {3001, 2}, {3052, 1}, {3064, 4}, {3184, 4},
};

}  // namespace

TEST(PollingSequence, AFullPassReadsTheBlocksInOrderAndEndsOnce) {
  TestTavik device;
  RecordingObserver observer;
  device.SetObserver(&observer);

  EXPECT_EQ(device.RefreshStatus(), 1);
  int ones = 0;
  for (const auto& [start, count] : kExpectedReads) {
    // A result of 1 means a step to the next block, so state_ has to stand at kFirstPollState plus
    // the steps so far. The 31 blocks need 30 steps, from 11 to 41; the reply that ends the pass
    // returns 0.
    ASSERT_EQ(device.state_, kFirstPollState + ones);
    // Each word is its register's address, so every field shows its source.
    for (int i = 0; i < count; ++i) device.regBuffer_[i] = static_cast<std::uint16_t>(start + i);
    const int result = device.process_payload(device.regBuffer_.data(), count);
    if (result == 1) ++ones;
    else EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(ones, 30);
  EXPECT_EQ(device.state_, 41);

  const auto reads = observer.Named("modbus_read_registers");
  ASSERT_EQ(reads.size(), 31u);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i]["args"][0].asInt(), kExpectedReads[i].first) << i;
    EXPECT_EQ(reads[i]["args"][1].asInt(), kExpectedReads[i].second) << i;
  }
  // The pass ended in round completion exactly once.
  EXPECT_EQ(observer.Count("SendSP"), 1u);

  // Every register field holds the word of its own register; the block at
  // 2139 and the second reads of 2142 and 2145..2147 keep their copies.
  const tavik_Data_t& r = device.record_;
  EXPECT_EQ(r.reg2100, 2100);
  EXPECT_EQ(r.reg2119, 2119);
  EXPECT_EQ(r.reg2139, 2139);
  // The block at 2139 has nine registers and so runs to 2147. It already covers 2142 and 2145 to
  // 2147, which are read again later into separate fields.
  EXPECT_EQ(r.reg2142_first, 2142);
  EXPECT_EQ(r.reg2147_first, 2147);
  EXPECT_EQ(r.reg2142, 2142);
  EXPECT_EQ(r.reg2145, 2145);
  EXPECT_EQ(r.reg2147, 2147);
  EXPECT_EQ(r.reg2974, 2974);
  EXPECT_EQ(r.reg2975, 2975);
  EXPECT_EQ(r.reg3187, 3187);
}

TEST(PollingSequence, WriteEchoesSetTheOutcome) {
  struct Case {
    int state;
    int expectedEcho;
    std::initializer_list<std::uint16_t> reply;
    int writeResult;
  };
  const Case cases[] = {
      {206, 1, {1}, 1},          {206, 250, {251}, 3},
      {500, 1, {1}, 1},          {500, 1, {0}, 3},
      {506, 0, {0}, 1},          {600, 65506, {0xFFE2}, 1},
      {600, 255, {254}, 3},      {602, 500, {500}, 1},
      {210, 3, {16, 3}, 1},      {210, 3, {6, 3}, 3},
      {210, 3, {16, 2}, 3},
  };
  // A match gives writeResult_ 1 and a mismatch 3: in state 206, 250 was expected and 251 came, so
  // 3. The value 65506 is 0xFFE2, the 16-bit form of -30. State 210 looks at two words, 16 and the
  // count; {6, 3} and {16, 2} each get one of them wrong.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TestTavik device;
    RecordingObserver observer;
    device.SetObserver(&observer);
    device.state_ = c.state;
    device.expectedEcho_ = c.expectedEcho;
    EXPECT_EQ(device.ReplyForTest(c.reply), 0);
    EXPECT_EQ(device.writeResult_, c.writeResult);
    EXPECT_EQ(device.state_, c.state);
    EXPECT_EQ(observer.Count("Reset"), 1u);
    EXPECT_EQ(observer.Count("modbus_read_registers"), 0u);
  }
}

TEST(PollingSequence, StatesThatExpectNoReplyChangeNothing) {
  for (int state : {0, 10, 42, 310, 320, 501, -1}) {
    SCOPED_TRACE(state);
    TestTavik device;
    RecordingObserver observer;
    device.SetObserver(&observer);
    device.state_ = state;
    // The result 1 alone does not prove a poll step: here state_ stays put and nothing is stored.
    EXPECT_EQ(device.ReplyForTest({0x1234, 0x5678}), 1);
    EXPECT_EQ(device.state_, state);
    EXPECT_EQ(device.writeResult_, -1);
    EXPECT_TRUE(observer.events.empty());
    const tavik_Data_t zero{};
    EXPECT_EQ(std::memcmp(&device.record_, &zero, sizeof zero), 0);
  }
}

TEST(PollingSequence, AWriteMidPassAbandonsThePass) {
  SimulatedRig rig;
  rig.device.RefreshStatus();
  ModbusRequest request;
  ASSERT_TRUE(rig.device.TakeRequest(request));
  // The first read is already out when the state changes, so the one-word reply is checked as a
  // write echo. 7 matches 7, and the pass is not resumed: no round completes, hence no SendSP.
  rig.device.state_ = 206;  // a command took the transaction over
  rig.device.expectedEcho_ = 7;
  rig.device.regBuffer_[0] = 7;
  EXPECT_EQ(rig.device.process_payload(rig.device.regBuffer_.data(), 1), 0);
  EXPECT_EQ(rig.device.writeResult_, 1);
  EXPECT_EQ(rig.observer.Count("SendSP"), 0u);
  // The next pass starts again at the first block and completes.
  rig.observer.Clear();
  EXPECT_TRUE(rig.Pass().ok);
  EXPECT_EQ(rig.observer.Named("modbus_read_registers").front()["args"][0].asInt(), 2100);
  EXPECT_EQ(rig.observer.Count("SendSP"), 1u);
}

TEST(PollingSequence, AFailedReadLeavesTheStateAndTheNextPassStartsOver) {
  SimulatedRig rig;
  TestTavik& device = rig.device;
  device.RefreshStatus();
  ModbusRequest request;
  ASSERT_TRUE(device.TakeRequest(request));
  device.AbandonRequest();
  device.on_error();
  // The failure leaves state_ at 11, the first poll state, with no request pending. A new pass
  // must not depend on what state_ held before.
  EXPECT_EQ(device.state_, 11);
  EXPECT_FALSE(device.TakeRequest(request));
  EXPECT_TRUE(rig.Pass().ok);
  EXPECT_EQ(rig.observer.Count("SendSP"), 1u);
}
