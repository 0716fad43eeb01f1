#include "line/listen/SilenceSplitter.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using TimePoint = SilenceSplitter::TimePoint;

const TimePoint kStart{};
// 3.5 characters at 9600 baud 8N1.
constexpr std::chrono::nanoseconds kSilence = 3646us;

std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> bytes) { return bytes; }

TEST(SilenceSplitterTest, ReadsCloserThanTheSilenceMakeOneBurst) {
  SilenceSplitter splitter(kSilence);
  const auto first = Bytes({1, 3, 8});
  const auto second = Bytes({0x34, 0, 20});
  EXPECT_FALSE(splitter.Add(first.data(), first.size(), kStart));
  EXPECT_FALSE(splitter.Add(second.data(), second.size(), kStart + 3ms));
  EXPECT_FALSE(splitter.Quiet(kStart + 6ms));  // 3 ms after the last read
  ASSERT_TRUE(splitter.EndsAt());
  EXPECT_EQ(*splitter.EndsAt(), kStart + 3ms + kSilence);
  const auto burst = splitter.Quiet(kStart + 3ms + kSilence);
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->bytes, Bytes({1, 3, 8, 0x34, 0, 20}));
  EXPECT_EQ(burst->end, kStart + 3ms);
  EXPECT_FALSE(splitter.EndsAt());
  EXPECT_FALSE(splitter.Flush());
}

TEST(SilenceSplitterTest, ASilenceBetweenReadsEndsTheBurstBeforeThem) {
  SilenceSplitter splitter(kSilence);
  const auto request = Bytes({1, 3});
  const auto reply = Bytes({1, 3, 2});
  EXPECT_FALSE(splitter.Add(request.data(), request.size(), kStart));
  // Read late, with no quiet check between: the gap still counts.
  const auto ended = splitter.Add(reply.data(), reply.size(), kStart + kSilence);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->bytes, request);
  const auto rest = splitter.Flush();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->bytes, reply);
  EXPECT_EQ(rest->end, kStart + kSilence);
}

}  // namespace
