/*
 * Checks a device object without a line: its starting values, the restore of a cached record and
 * the order of its virtual functions. The restore test passes raw bytes to LoadFromCache and
 * judges the outcome by the record and by the events that a RecordingObserver collects. The slot
 * test turns pointers to members into vtable indexes, so it depends on the platform's C++ ABI.
 */
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "device/WallClock.h"
#include "host/get_ttime.h"
#include "support/TestDevice.h"

TEST(DeviceObject, ANewDeviceHasItsDefaults) {
  TestTavik device;
  EXPECT_EQ(device.DeviceType(), "tavik");
  EXPECT_EQ(device.b_mode_, 1);
  EXPECT_EQ(device.writeResult_, -1);
  EXPECT_EQ(device.expectedEcho_, -1);
  EXPECT_EQ(device.BaudRate(), 9600);
  EXPECT_EQ(device.SlaveId(), 1);
  EXPECT_TRUE(device.jsonData_.isNull());
  EXPECT_TRUE(device.jsonTime_.is_not_a_date_time());
  EXPECT_FALSE(device.UseControllerDb());
  EXPECT_EQ(device.GetChildVDevice(1), nullptr);
  EXPECT_TRUE(device.GetAllChildVDevices().empty());
  const tavik_Data_t zero{};
  EXPECT_EQ(std::memcmp(&device.record_, &zero, sizeof zero), 0);
}

TEST(DeviceObject, TheRootInterfaceRefusesQueriesAsNotReady) {
  TestTavik device;
  const VDeviceInterface& root = device;
  try {
    // The qualified name turns off virtual dispatch, so the base class's own Get_Value runs
    // although the object is a TestTavik.
    root.VDeviceInterface::Get_Value(1, "x");
    FAIL() << "no refusal";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "数据未就绪");
  }
}

TEST(DeviceObject, LoadFromCacheTakesExactlyOneRecord) {
  TestClock clock(1717243200);  // 2024-06-01 12:00:00 UTC
  // One byte longer than a record, so that length 222 stays within the array. The pattern i * 7
  // wraps modulo 256 (index 37 gives 259, stored as 3) and makes neighbouring bytes differ, so a
  // shifted copy would show.
  unsigned char bytes[222];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7);

  for (int length : {220, 222, 0, -1}) {
    SCOPED_TRACE(length);
    TestTavik device;
    RecordingObserver observer;
    device.SetObserver(&observer);
    EXPECT_EQ(device.LoadFromCache(bytes, length), 0);
    const tavik_Data_t zero{};
    EXPECT_EQ(std::memcmp(&device.record_, &zero, sizeof zero), 0);
    EXPECT_TRUE(observer.events.empty());
  }

  TestTavik device;
  RecordingObserver observer;
  device.SetObserver(&observer);
  EXPECT_EQ(device.LoadFromCache(std::string(reinterpret_cast<char*>(bytes), 221)), 1);
  // The comparison stops at 214, where the 7-byte time stamp begins that fills the record up to
  // 221.
  EXPECT_EQ(std::memcmp(&device.record_, bytes, 214), 0);
  // The time stamp is the time of the restore, not the one stored.
  const auto stamp = get_ttime(wall_clock::LocalNow());
  EXPECT_EQ(std::memcmp(device.record_.timeStamp, stamp.data(), 7), 0);
  EXPECT_TRUE(device.dataReady_);
  EXPECT_EQ(observer.Count("SendSP"), 1u);
  EXPECT_EQ(observer.Count("SaveDeviceHistory"), 1u);

  // Refusals leave the record the device already holds as it is.
  const tavik_Data_t held = device.record_;
  observer.Clear();
  for (int length : {220, 222}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(device.LoadFromCache(bytes, length), 0);
    EXPECT_EQ(std::memcmp(&device.record_, &held, sizeof held), 0);
  }
  // The length is right here, so the null pointer alone has to cause the refusal.
  EXPECT_EQ(device.LoadFromCache(nullptr, 221), 0);
  EXPECT_EQ(std::memcmp(&device.record_, &held, sizeof held), 0);
  EXPECT_TRUE(observer.events.empty());
}

namespace {

// The vtable slot of a virtual member function, from its pointer to member:
// the Itanium C++ ABI stores the byte offset in the table plus one; the Arm
// C++ ABI stores the offset and marks virtual functions in the adjustment.
template <typename F>
std::ptrdiff_t Slot(F function) {
  // The copy below needs a pointer to member of exactly two words, the function part and the
  // adjustment.
  static_assert(sizeof function == 2 * sizeof(std::ptrdiff_t), "an Itanium pointer to member");
  std::ptrdiff_t words[2];
  std::memcpy(words, &function, sizeof words);
#if defined(__arm__)
  const std::ptrdiff_t offset = words[0];
#else
  // With 8-byte pointers, slot 3 is stored as 25: taking off the 1 leaves offset 24, and 24 / 8
  // gives 3.
  const std::ptrdiff_t offset = words[0] - 1;
#endif
  return offset / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace

TEST(DeviceObject, VirtualOperationsAreInTheHostsSlotOrder) {
  using C = tavik;
  const std::ptrdiff_t slots[] = {
      Slot(&C::Get_Value),
      Slot(static_cast<int (C::*)(const std::string&)>(&C::LoadFromCache)),
      Slot(static_cast<int (C::*)(const unsigned char*, int)>(&C::LoadFromCache)),
      Slot(&C::DataId),
      Slot(&C::DeviceType),
      Slot(&C::DeviceIoControl),
      Slot(&C::RoundDone),
      Slot(&C::UseControllerDb),
      // The virtual destructor takes two slots here.
      Slot(&C::Reset),
      Slot(&C::InitV),
      Slot(&C::Init),
      Slot(&C::InitSetting),
      Slot(&C::IsSupportDevice),
      Slot(&C::GetChildVDevice),
      Slot(&C::GetAllChildVDevices),
      Slot(&C::SendSP),
      Slot(&C::SendDelayData),
      Slot(&C::SendDoData),
      Slot(&C::ReadDi),
      Slot(&C::ReadAi),
      Slot(&C::Get_SP_Value),
      Slot(&C::RefreshStatus),
      Slot(&C::process),
      Slot(&C::IsProcessing),
      Slot(&C::IsStalled),
      Slot(&C::SendData),
      Slot(&C::SendParityData),
      Slot(&C::OpenPort),
      Slot(&C::ClosePort),
      Slot(&C::process_payload),
      Slot(&C::on_error),
      Slot(&C::RunCheckThreshold),
      Slot(&C::GenJsonData),
  };
  for (std::size_t i = 0; i < std::size(slots); ++i) {
    // The first eight entries sit at their own index. The destructor pair holds slots 8 and 9, so
    // entry 8, Reset, is expected at 10 and the entries after it are moved by two as well.
    const std::ptrdiff_t expected = static_cast<std::ptrdiff_t>(i < 8 ? i : i + 2);
    EXPECT_EQ(slots[i], expected) << "operation " << i;
  }
}
