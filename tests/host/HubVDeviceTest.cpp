/*
 * Checks the services a device gets from its host side: alarm records, change-report settings
 * taken from JSON, a bounded history and the 7-byte time stamp. AlarmStateBook is tested on its
 * own: Record tells whether a signal's state differs from the last one reported, and Rewind starts
 * a new pass over the signals.
 */
#include <gtest/gtest.h>

#include "host/get_ttime.h"
#include "support/TestDevice.h"

TEST(HostServices, AlarmRecordsFollowChangesOfEachSignal) {
  TestTavik device;
  // New and clear: no record; raised: one; raised again: none; cleared: one.
  device.CheckThresholdBool(2, "id1", "id1", "火灾告警", "火灾告警", false, 1);
  EXPECT_TRUE(device.ruleValues_.empty());
  device.CheckThresholdBool(2, "id1", "id1", "火灾告警", "火灾告警", true, 1);
  device.CheckThresholdBool(2, "id1", "id1", "火灾告警", "火灾告警", true, 1);
  device.CheckThresholdBool(3, "回风温度", "id2", "31", "当前值31高于阈值:30", true, 1);
  device.CheckThresholdBool(2, "id1", "id1", "火灾告警", "火灾告警", false, 2);
  // Five reports leave three records: id1 raised, id2 raised, id1 cleared. The first clear report
  // and the repeated raise add none.
  ASSERT_EQ(device.ruleValues_.size(), 3u);
  EXPECT_TRUE(device.ruleValues_[0].active);
  EXPECT_EQ(device.ruleValues_[1].signalId, "id2");
  EXPECT_EQ(device.ruleValues_[1].description, "当前值31高于阈值:30");
  EXPECT_FALSE(device.ruleValues_[2].active);
  EXPECT_EQ(device.ruleValues_[2].seq, 2u);
}

TEST(HostServices, ChangeReportSettingsComeFromAoSetting) {
  TestTavik device;
  Json::Value settings;
  settings["aoSetting"]["150600311010"]["absoluteOn"] = true;
  settings["aoSetting"]["150600311010"]["absoluteLimit"] = 0.5;
  settings["aoSetting"]["150600311010"]["lastReportTime"] = 1700000000u;
  device.SPModbus::InitSetting(settings);
  ASSERT_EQ(device.aoSettingMap_.count("150600311010"), 1u);
  const auto& s = device.aoSettingMap_["150600311010"];
  EXPECT_TRUE(s.absoluteOn);
  EXPECT_FLOAT_EQ(s.absoluteLimit, 0.5f);
  // percentOn and lastReportValue are missing from the JSON above, so they have to come out as
  // false and 0.
  EXPECT_FALSE(s.percentOn);
  EXPECT_EQ(s.lastReportTime, 1700000000u);
  EXPECT_EQ(s.lastReportValue, 0.0f);
}

TEST(HostServices, HistoryKeepsTheLastRecords) {
  TestTavik device;
  for (unsigned char i = 0; i < 20; ++i) device.SaveDeviceHistory(&i, 1);
  EXPECT_EQ(device.HistoryCount(), 20u);
  EXPECT_EQ(device.History().size(), HubVDevice::kHistoryDepth);
}

TEST(HostServices, TimeStampIsYearLittleEndianThenFields) {
  const auto stamp = get_ttime(boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5),
                                                        boost::posix_time::time_duration(9, 7, 2)));
  // 2024 is 0x07E8, so its low byte 0xE8 comes first; each of the other fields takes one byte.
  const std::array<unsigned char, 7> expected{0xE8, 0x07, 3, 5, 9, 7, 2};
  EXPECT_EQ(stamp, expected);
  // A default ptime is not_a_date_time and has no fields to write, so the call has to throw.
  EXPECT_THROW(get_ttime(boost::posix_time::ptime()), std::out_of_range);
}

TEST(AlarmStateBook, FindsEdgesWhateverTheOrderOfReports) {
  AlarmStateBook book;
  const std::string a = "a", b = "b", c = "c";
  EXPECT_FALSE(book.Record(a, false));
  // A signal not seen before is taken as clear: raised at first sight is a change, clear is not.
  EXPECT_TRUE(book.Record(b, true));
  book.Rewind();
  EXPECT_FALSE(book.Record(a, false));  // same order
  EXPECT_FALSE(book.Record(b, true));
  book.Rewind();
  EXPECT_TRUE(book.Record(b, false));  // another order, a new signal
  EXPECT_TRUE(book.Record(c, true));
  // The last state of a was clear, so this is an edge even though a now comes last in the pass and
  // not first.
  EXPECT_TRUE(book.Record(a, true));
  book.Rewind();
  EXPECT_FALSE(book.Record(b, false));
  EXPECT_FALSE(book.Record(c, true));
  EXPECT_TRUE(book.Record(a, false));
  EXPECT_FALSE(book.Record(a, false));  // twice in one pass
}
