#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/tavik_Data_t.h"

// One read of a polling pass: `count` holding registers from `start`, whose
// words go to the record from byte `recordOffset` on.
struct PollStep {
  std::uint16_t start;
  std::uint8_t count;
  std::uint8_t recordOffset;
};

// The pass: 31 reads, one at a time, in this order. The transaction state of
// step i is kFirstPollState + i. reg2139..reg2147 is read as one block and
// reg2142 and reg2145..reg2147 again on their own, into fields of their own.
inline constexpr int kFirstPollState = 11;
inline constexpr std::array<PollStep, 31> kPollPlan = {{
    {2100, 20, 4},  {2130, 4, 44},  {2139, 9, 52},  {2142, 1, 70},  {2145, 3, 72},
    {2152, 5, 78},  {2173, 2, 88},  {2180, 3, 92},  {2206, 7, 98},  {2217, 1, 112},
    {2226, 2, 114}, {2500, 5, 118}, {2505, 9, 128}, {2515, 1, 146}, {2516, 3, 148},
    {2530, 2, 154}, {2532, 4, 158}, {2537, 2, 166}, {2539, 1, 170}, {2540, 1, 172},
    {2542, 2, 174}, {2544, 1, 178}, {2600, 1, 180}, {2603, 1, 182}, {2604, 1, 184},
    {2974, 2, 186}, {3000, 1, 190}, {3001, 2, 192}, {3052, 1, 196}, {3064, 4, 198},
    {3184, 4, 206},
}};
inline constexpr int kLastPollState = kFirstPollState + int(kPollPlan.size()) - 1;

// Byte offset in the record of the word of `address`. A register read twice
// resolves to its later copy, the one the points use. 0 when no read holds it.
constexpr std::size_t RecordOffsetOf(unsigned address) {
  for (std::size_t i = kPollPlan.size(); i-- > 0;) {
    const PollStep& step = kPollPlan[i];
    if (address >= step.start && address < step.start + step.count) {
      return step.recordOffset + 2 * (address - step.start);
    }
  }
  return 0;
}

namespace poll_plan_checks {

// The reads tile record bytes 4..213 exactly, and each fits one request.
constexpr bool TilesTheRecord() {
  std::size_t next = offsetof(tavik_Data_t, reg2100);
  for (const PollStep& step : kPollPlan) {
    if (step.recordOffset != next || step.count < 1 || step.count > 125) return false;
    next += 2u * step.count;
  }
  return next == offsetof(tavik_Data_t, timeStamp);
}
static_assert(TilesTheRecord(), "the poll plan must fill the register part of the record");
static_assert(RecordOffsetOf(2142) == offsetof(tavik_Data_t, reg2142), "second copy of reg2142");
static_assert(RecordOffsetOf(2147) == offsetof(tavik_Data_t, reg2147), "second copy of reg2147");
static_assert(RecordOffsetOf(2139) == offsetof(tavik_Data_t, reg2139), "reg2139");
static_assert(RecordOffsetOf(2975) == offsetof(tavik_Data_t, reg2975), "energy high word");
static_assert(RecordOffsetOf(3187) == offsetof(tavik_Data_t, reg3187), "last register");

}  // namespace poll_plan_checks
