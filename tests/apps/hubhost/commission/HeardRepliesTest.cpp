/*
 * Checks how replies overheard from another master are gathered per unit and then served in place
 * of the line. One test feeds reads in varying order and asks when a unit's whole plan has been
 * heard. The other puts a counting transport under HeardOrLine and shows that requests reach it
 * before listening is switched on and no longer afterwards.
 */
#include "commission/monitor/HeardReplies.h"

#include <gtest/gtest.h>

namespace {

ModbusRequest ReadOf(std::uint16_t first, std::uint16_t count) {
  ModbusRequest read;
  read.function = 3;
  read.address = first;
  read.count = count;
  return read;
}

// A read reply is the function, a byte count, then two bytes for each register: ReplyOf(2) gives
// 3, 4 and four bytes of 0x11, the six bytes expected as reply.length below.
std::vector<std::uint8_t> ReplyOf(std::uint16_t count) {
  std::vector<std::uint8_t> pdu{3, std::uint8_t(2 * count)};
  pdu.resize(2 + 2u * count, 0x11);
  return pdu;
}

void Hear(HeardReplies& heard, int unit, const ModbusRequest& read) {
  heard.Keep(unit, read.function, read.address, read.count, ReplyOf(read.count));
}

TEST(HeardRepliesTest, AUnitIsReadThroughWhenEveryReadOfItsPlanFollowedTheFirst) {
  const std::vector<ModbusRequest> plan = {ReadOf(2100, 20), ReadOf(2130, 4), ReadOf(3184, 4)};
  HeardReplies heard;
  Hear(heard, 1, plan[1]);  // the middle of a cycle begun before the listening
  Hear(heard, 1, plan[2]);
  EXPECT_FALSE(heard.ReadThrough(1, plan));
  Hear(heard, 1, plan[0]);
  Hear(heard, 1, plan[1]);
  Hear(heard, 2, plan[2]);  // another unit's
  EXPECT_FALSE(heard.ReadThrough(1, plan));
  Hear(heard, 1, plan[2]);
  EXPECT_TRUE(heard.ReadThrough(1, plan));
  // Handed uses up the finished cycle, so the same replies do not count a second time.
  heard.Handed(1);
  EXPECT_FALSE(heard.ReadThrough(1, plan));
  // A cycle started over before it ended: only a whole one counts.
  Hear(heard, 1, plan[0]);
  Hear(heard, 1, plan[1]);
  // Hearing the first read again drops the progress made, so the plan[1] heard before it must be
  // heard anew.
  Hear(heard, 1, plan[0]);
  EXPECT_FALSE(heard.ReadThrough(1, plan));
  Hear(heard, 1, plan[1]);
  Hear(heard, 1, plan[2]);
  EXPECT_TRUE(heard.ReadThrough(1, plan));
}

// The line hubhost would poll: counts what reaches it.
class CountingLine : public ModbusTransport {
 public:
  // Every request fails here, so a Transact that succeeds through HeardOrLine was answered from
  // the kept replies.
  bool Transact(const ModbusRequest&, ReplyPdu&, LinkFault& fault, std::string& reason) override {
    ++requests;
    fault = LinkFault::Timeout;
    reason = "no reply (timeout)";
    return false;
  }
  int requests = 0;
};

TEST(HeardRepliesTest, WhileListeningTheUnitIsAnsweredFromWhatWasHeardAndNothingIsSent) {
  auto heard = std::make_shared<HeardReplies>();
  auto line = std::make_unique<CountingLine>();
  // Taken before the move, which passes on ownership without relocating the object; the reference
  // holds as long as unit keeps the line.
  CountingLine& counted = *line;
  HeardOrLine unit(std::move(line), heard, 1);
  ReplyPdu reply;
  LinkFault fault = LinkFault::None;
  std::string reason;
  EXPECT_FALSE(unit.Transact(ReadOf(2100, 2), reply, fault, reason));
  EXPECT_EQ(counted.requests, 1);  // not listening: the line's

  heard->SetListening(true);
  Hear(*heard, 1, ReadOf(2100, 2));
  ASSERT_TRUE(unit.Transact(ReadOf(2100, 2), reply, fault, reason));
  EXPECT_EQ(reply.length, 6u);
  EXPECT_EQ(reply.bytes[0], 3);
  EXPECT_EQ(reply.sent, 0u);
  EXPECT_FALSE(unit.Transact(ReadOf(2130, 4), reply, fault, reason));
  EXPECT_EQ(fault, LinkFault::Timeout);
  EXPECT_EQ(reason, "the other master did not read 2130:4");
  ModbusRequest write;
  write.function = 6;
  write.address = 3000;
  write.count = 1;
  EXPECT_FALSE(unit.Transact(write, reply, fault, reason));
  EXPECT_EQ(fault, LinkFault::Unsent);
  EXPECT_EQ(counted.requests, 1);
}

}  // namespace
