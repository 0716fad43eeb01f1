// Thousands of passes over a line that misbehaves: every published record is
// the registers of one complete pass, no pass hangs, the outcome of every
// write is what its echo warrants, and the device does not grow.
#include <malloc.h>

#include <cstring>

#include <gtest/gtest.h>

#include "device/PollPlan.h"
#include "support/FaultyTransport.h"
#include "support/TestDevice.h"

namespace {

constexpr int kPasses = 5000;

// Records the pass number that each published record carries in every one
// of its 31 blocks.
class PublishedRecords : public HostObserver {
 public:
  void OnSendSP(int, const unsigned char* data, unsigned length, bool) override {
    ASSERT_EQ(length, sizeof(tavik_Data_t));
    std::uint16_t first = 0;
    std::memcpy(&first, data + kPollPlan[0].recordOffset, 2);
    for (const PollStep& step : kPollPlan) {
      std::uint16_t word = 0;
      std::memcpy(&word, data + step.recordOffset, 2);
      if (word != first) ++mixed;
    }
    ++published;
    last = first;
  }
  int published = 0;
  int mixed = 0;
  std::uint16_t last = 0;
};

std::size_t HeapInUse() { return mallinfo2().uordblks; }

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace

TEST(Soak, PassesOverAFaultyLine) {
  auto unit = std::make_shared<UnitRegisters>();
  auto faulty = std::make_unique<FaultyTransport>(std::make_unique<SimulatedTransport>(unit),
                                                  0.02, 20261215);
  FaultyTransport& line = *faulty;
  auto controller = std::make_shared<HubController>(std::move(faulty));
  TestTavik device;
  PublishedRecords records;
  device.SetObserver(&records);
  device.Init(controller, 1, Json::Value(Json::objectValue));

  testing::internal::CaptureStdout();  // the device's diagnostic lines
  int completed = 0;
  std::size_t heapAfterWarmUp = 0;
  for (int pass = 1; pass <= kPasses; ++pass) {
    // Every block's first register carries the pass number: a record made
    // of two passes shows it.
    for (const PollStep& step : kPollPlan) unit->Set(step.start, static_cast<std::uint16_t>(pass));

    const int publishedBefore = records.published;
    const ExchangeOutcome outcome = controller->RunPass(device);
    ASSERT_LE(outcome.requests, 31u);
    if (outcome.ok) {
      ++completed;
      ASSERT_EQ(records.published, publishedBefore + 1) << pass;
      ASSERT_EQ(records.last, pass);
    } else {
      ASSERT_EQ(records.published, publishedBefore) << pass << ": " << outcome.reason;
    }

    if (pass % 5 == 0) {
      const std::uint16_t write[] = {3002, static_cast<std::uint16_t>(pass)};
      int used = 0;
      device.DeviceIoControl(206, write, sizeof write, nullptr, 0, used);
      const ExchangeOutcome reply = controller->Deliver(device);
      const int expected = !reply.ok ? -1 : (line.LastEchoWrong() ? 3 : 1);
      ASSERT_EQ(device.writeResult_, expected) << pass << ": " << reply.reason;
    }
    if (pass == 100) heapAfterWarmUp = HeapInUse();
  }
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(records.mixed, 0);
  EXPECT_EQ(records.published, completed);
  EXPECT_GT(completed, kPasses / 2);
  const auto& injected = line.Injected();
  EXPECT_GT(injected.timeouts, 0u);
  EXPECT_GT(injected.badChecksums, 0u);
  EXPECT_GT(injected.malformed, 0u);
  EXPECT_GT(injected.exceptions, 0u);
  EXPECT_GT(injected.otherRequest, 0u);
  EXPECT_GT(injected.wrongEchoes, 0u);
  if (!UnderAddressSanitizer()) {
    // Leaks show under LeakSanitizer; here, the heap in use stays put.
    EXPECT_LE(HeapInUse(), heapAfterWarmUp + 4096);
  }
}
