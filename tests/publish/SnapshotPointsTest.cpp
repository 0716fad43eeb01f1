#include <cstdint>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "device/WallClock.h"
#include "support/PointFixture.h"
#include "support/TestDevice.h"

namespace pf = point_fixture;

// The fixture writes the record by byte offset.
static_assert(sizeof(tavik_Data_t) == 221);

namespace {

const char* ImageName(pf::Image image) {
  static const char* const names[] = {"all zero", "all ones", "mixed", "complement"};
  return names[image];
}

const char* TypeName(Json::ValueType type) {
  switch (type) {
    case Json::nullValue: return "null";
    case Json::intValue: return "int";
    case Json::uintValue: return "uint";
    case Json::realValue: return "real";
    case Json::stringValue: return "string";
    case Json::booleanValue: return "bool";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
  }
  return "?";
}

// The member's JSON type and value, exactly: a real is compared to the last
// bit, since every conversion is one defined float or integer operation.
void ExpectMember(const Json::Value& actual, const pf::Member& expected) {
  ASSERT_STREQ(TypeName(actual.type()), TypeName(expected.type));
  switch (expected.type) {
    case Json::stringValue: EXPECT_EQ(actual.asString(), expected.text); break;
    case Json::intValue: EXPECT_EQ(actual.asInt64(), static_cast<Json::Int64>(expected.number)); break;
    case Json::uintValue:
      EXPECT_EQ(actual.asUInt64(), static_cast<Json::UInt64>(expected.number));
      break;
    default:
      EXPECT_EQ(actual.asDouble(), expected.number)
          << std::setprecision(17) << actual.asDouble() << " is not " << expected.number;
      break;
  }
}

std::string Trace(const pf::Point& point, const char* image) {
  std::ostringstream text;
  text << point.label << " (reg" << point.reg << " @" << point.offset;
  if (point.bit >= 0) text << " bit " << point.bit;
  text << ", " << point.conversion << ") in the " << image << " image";
  return text.str();
}

// Every member against the fixture: the 171 points under their labels, each
// alarm once more as a boolean in "AlertArray", and nothing else.
void ExpectSnapshot(const Json::Value& snapshot, pf::Image image, const pf::Point* changed = nullptr) {
  ASSERT_TRUE(snapshot.isObject());
  EXPECT_EQ(snapshot.size(), 172u);
  const Json::Value& alerts = snapshot["AlertArray"];
  ASSERT_TRUE(alerts.isObject());
  EXPECT_EQ(alerts.size(), pf::kAlarmCount);
  for (std::size_t i = 0; i < std::size(pf::kPoints); ++i) {
    const pf::Point& point = pf::kPoints[i];
    // With `changed` given, the image is all zero but for that point's bit.
    const pf::Image expectedImage = &point == changed ? pf::kAllOnes : image;
    SCOPED_TRACE(Trace(point, changed ? "single-bit" : ImageName(image)));
    ASSERT_TRUE(snapshot.isMember(point.label));
    ExpectMember(snapshot[point.label], point.expected[expectedImage]);
    if (i < pf::kAlarmCount) {
      const Json::Value& alert = alerts[point.label];
      ASSERT_TRUE(alert.isBool());
      EXPECT_EQ(alert.asBool(), std::string(point.expected[expectedImage].text) == "告警");
    } else {
      EXPECT_FALSE(alerts.isMember(point.label));
    }
  }
}

class SnapshotPoints : public ::testing::Test {
 protected:
  // Builds the snapshot of a new pass over the record as it stands.
  const Json::Value& Rebuild() {
    device.lastDataTime_ += boost::posix_time::seconds(1);
    device.GenJsonData();
    return device.jsonData_;
  }
  std::uint8_t* Record() { return reinterpret_cast<std::uint8_t*>(&device.record_); }

  TestTavik device;
};

}  // namespace

// Each image in turn on one device: every alarm set, then half of them clear,
// then every one flips, then all clear, the time text changing with each pass.
TEST_F(SnapshotPoints, EveryMemberFollowsEachRegisterImage) {
  device.lastDataTime_ = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5));
  for (pf::Image image : {pf::kAllOnes, pf::kMixed, pf::kComplement, pf::kAllZero}) {
    pf::WriteImage(Record(), image);
    ExpectSnapshot(Rebuild(), image);
  }
}

// Each bit point alone: its own member changes and no other, which shows the
// register and bit of every alarm, two-state text and flag.
TEST_F(SnapshotPoints, EachBitChangesOnlyItsOwnMember) {
  device.lastDataTime_ = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5));
  for (const pf::Point& point : pf::kPoints) {
    if (point.bit < 0) continue;
    pf::WriteImage(Record(), pf::kAllZero);
    Record()[point.offset + point.bit / 8] = static_cast<std::uint8_t>(1u << (point.bit % 8));
    ExpectSnapshot(Rebuild(), pf::kAllZero, &point);
    if (HasFatalFailure()) return;
  }
}

// The same points through a polling pass on the simulated unit, registers set
// by address: the reads land where the snapshot takes them from.
TEST(SnapshotPointsOnTheUnit, APassPublishesTheRegistersOfTheUnit) {
  TestClock clock(1709629622);  // 2024-03-05 09:07:02 UTC
  SimulatedRig rig;
  for (const pf::ImageWord& word : pf::kImageWords) rig.unit->Set(word.reg, word.mixed);
  testing::internal::CaptureStdout();
  rig.Pass();
  testing::internal::GetCapturedStdout();

  const Json::Value& snapshot = rig.device.jsonData_;
  ASSERT_EQ(snapshot.size(), 172u);
  for (const pf::Point& point : pf::kPoints) {
    if (point.reg == 0) continue;  // the time text, below
    SCOPED_TRACE(Trace(point, "mixed"));
    ExpectMember(snapshot[point.label], point.expected[pf::kMixed]);
  }
  const boost::posix_time::ptime now = wall_clock::LocalNow();
  const auto date = now.date().year_month_day();
  const auto time = now.time_of_day();
  std::ostringstream text;
  text << date.year << '-' << date.month.as_number() << '-' << date.day << ' ' << time.hours()
       << ':' << time.minutes() << ':' << time.seconds();
  EXPECT_EQ(snapshot["更新时间"], text.str());
}
