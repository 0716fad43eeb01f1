// The MQTT export's parts that need no broker: the broker's URL, the
// payloads, the reconnect waits, the cursor of the catch-up and its table
// in the history database.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/link/BrokerAddress.h"
#include "history/CursorTable.h"
#include "export/state/ExportCursor.h"
#include "export/state/ExportPayloads.h"
#include "export/state/MqttExporter.h"
#include "export/link/ReconnectBackoff.h"
#include "history/HistoryStore.h"
#include "line/StopFlag.h"
#include "support/TempWorkDir.h"
#include "FakeMqttLink.h"

namespace {

// A text that doesn't parse is a non-fatal failure that prints the text. The caller then goes on
// with whatever value the reader left, so its own checks may fail after this one.
Json::Value Parsed(const std::string& text) {
  Json::Value value;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

TEST(BrokerUrl, TakesBothSchemesWithTheirDefaultPortsAndRefusesTheRest) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    bool tls;
  };
  for (const Case& c : std::vector<Case>{{"mqtt://127.0.0.1:1884", "127.0.0.1", 1884, false},
                                         {"mqtt://broker.example", "broker.example", 1883, false},
                                         {"mqtts://broker.example", "broker.example", 8883, true},
                                         {"mqtts://10.0.0.2:18883/", "10.0.0.2", 18883, true}}) {
    const BrokerAddress address = ParseBrokerUrl(c.url);
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
    EXPECT_EQ(address.tls, c.tls) << c.url;
  }
  // Each text breaks one rule: no scheme or another one, no host, a port outside 1 to 65535, a
  // port with a letter after its digits, a user name, or a colon with no port behind it. The
  // parser must throw for them and not fall back to a default port.
  for (const char* url : {"", "tcp://host:1883", "mqtt://", "mqtt://:1883", "mqtt://host:0", "mqtt://host:65536",
                          "mqtt://host:1x", "mqtt://user@host:1883", "mqtt://host:"}) {
    EXPECT_THROW(ParseBrokerUrl(url), std::invalid_argument) << url;
  }
}

// The milliseconds count forward from the second below, before 1970 too: -1 ms is second -1 plus
// 999 ms, so 23:59:59.999. A division that rounds towards zero would give second 0 and a remainder
// of -1. After the epoch, 1797434401123 splits into 1797434401 s and 123 ms.
TEST(Payloads, TimesAreUtcWithMillisecondsAtBothSidesOfTheEpoch) {
  EXPECT_EQ(UtcTimeText(1797434401123), "2026-12-16T15:20:01.123Z");
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(UtcTimeText(-1), "1969-12-31T23:59:59.999Z");
}

TEST(Payloads, StateAndHistoryCarryTheSnapshotByLabelBesideTheirOwnMembers) {
  Json::Value snapshot(Json::objectValue);
  snapshot["回风温度"] = 23.5;
  snapshot["AlertArray"]["火灾告警"] = true;
  const Json::Value state = Parsed(StatePayload(snapshot, 1797434401123, 42, 7, ""));
  EXPECT_EQ(state["回风温度"].asDouble(), 23.5);
  EXPECT_TRUE(state["AlertArray"]["火灾告警"].asBool());
  EXPECT_EQ(state["time"].asString(), "2026-12-16T15:20:01.123Z");
  EXPECT_EQ(state["seq"].asUInt64(), 42u);
  EXPECT_EQ(state["record"].asInt64(), 7);
  // The line's name only on a site of named lines.
  EXPECT_FALSE(state.isMember("line"));
  EXPECT_EQ(Parsed(StatePayload(snapshot, 0, 1, Json::Value(), "rs485-a"))["line"].asString(), "rs485-a");
  EXPECT_FALSE(Parsed(StatePayload(snapshot, 0, 1, Json::Value(), "")).isMember("record"));
  EXPECT_EQ(PassIdentity("ac1", 1797434401123), "ac1/2026-12-16T15:20:01.123Z");
  // Labels go out as UTF-8, not as escapes.
  EXPECT_NE(StatePayload(snapshot, 0, 1, Json::Value(), "").find("回风温度"), std::string::npos);

  const Json::Value history = Parsed(HistoryPayload(snapshot, 1000, 7));
  EXPECT_EQ(history["record"].asInt64(), 7);
  EXPECT_EQ(history["time"].asString(), "1970-01-01T00:00:01.000Z");
  EXPECT_FALSE(history.isMember("seq"));

  // A time not to be trusted carries its marks as the history's CSV writes
  // them; a time to trust carries none.
  EXPECT_FALSE(state.isMember("clock"));
  EXPECT_FALSE(history.isMember("clock"));
  EXPECT_EQ(Parsed(StatePayload(snapshot, 0, 1, 7, "", kClockUnsynchronised))["clock"].asString(), "unsynchronised");
  EXPECT_EQ(Parsed(HistoryPayload(snapshot, 0, 7, kClockUnsynchronised | kClockStepped))["clock"].asString(),
            "unsynchronised stepped");

  const Json::Value alarms = Parsed(AlarmsPayload({"火灾告警", "地板溢水告警"}, 0));
  ASSERT_EQ(alarms["standing"].size(), 2u);
  EXPECT_EQ(alarms["standing"][1].asString(), "地板溢水告警");
  EXPECT_TRUE(Parsed(AlarmsPayload({}, 0))["standing"].isArray());
}

// The unit's single-precision values widened to double are written as show
// writes them, in state and history alike, nested or not; whole numbers and
// doubles of their own are kept.
TEST(Payloads, SinglePrecisionValuesAreWrittenAsShowWritesThem) {
  Json::Value snapshot(Json::objectValue);
  snapshot["SetValue"] = double(22.6f);  // 22.600000381469727
  snapshot["回风湿度"] = double(15.2f);
  snapshot["Limits"]["low"] = double(-0.05f);
  snapshot["count"] = 3;
  snapshot["fine"] = 0.123456;
  for (const std::string& text : {StatePayload(snapshot, 0, 1, Json::Value(), ""), HistoryPayload(snapshot, 0, 1)}) {
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("\"SetValue\":22.6,"), std::string::npos);
    EXPECT_NE(text.find("\"回风湿度\":15.2}"), std::string::npos);
    EXPECT_NE(text.find("\"low\":-0.05}"), std::string::npos);
    EXPECT_NE(text.find("\"count\":3,"), std::string::npos);
    EXPECT_NE(text.find("\"fine\":0.123456,"), std::string::npos);
  }
}

// Both snapshots are the same but for "更新时间", which moves on by a second, and that alone must not
// count as a change. A step of 0.1 in another value does.
TEST(Payloads, ASnapshotWhoseOnlyNewValueIsItsTimeStampIsNoChange) {
  Json::Value before(Json::objectValue);
  before["更新时间"] = "2026-12-16 15:20:01";
  before["回风温度"] = 23.5;
  Json::Value later = before;
  later["更新时间"] = "2026-12-16 15:20:02";
  EXPECT_TRUE(SameValues(before, later));
  later["回风温度"] = 23.6;
  EXPECT_FALSE(SameValues(before, later));
  // A null value stands for having no earlier snapshot. It differs from a filled one, so a first
  // snapshot counts as a change.
  EXPECT_FALSE(SameValues(Json::Value(), before));
}

// The test keeps the expected wait beside the real one: 500, 1000, 2000, 4000, 8000, 16000, then
// 30000, as 32000 is over the cap. Twelve attempts therefore stay at the cap for the last six.
// Each wait may lie 20 % to either side, with 1 ms more for rounding to whole milliseconds.
TEST(Backoff, DoublesFromHalfASecondToItsCapWithinTheJitter) {
  ReconnectBackoff backoff(1);
  double base = 500;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const double wait = static_cast<double>(backoff.Next().count());
    EXPECT_GE(wait, base * 0.8 - 1) << attempt;
    EXPECT_LE(wait, base * 1.2 + 1) << attempt;
    base = std::min(base * 2, 30000.0);
  }
  backoff.Reset();
  // After Reset the next wait starts from 500 ms again, so with the jitter it is at most 600 ms.
  // Without the reset it would be near 30 s.
  EXPECT_LE(backoff.Next().count(), 600);
}

// The seeds 1 and 2 stand for two bridges. A single equal wait may happen by chance and is
// allowed; only eight equal ones out of eight would mean that the seed has no effect.
TEST(Backoff, TwoBridgesDoNotWaitInStep) {
  ReconnectBackoff one(1);
  ReconnectBackoff other(2);
  int same = 0;
  for (int attempt = 0; attempt < 8; ++attempt) same += one.Next() == other.Next();
  EXPECT_LT(same, 8);
}

// Taken returns whether the cursor moved. Message 2 is acknowledged first, but record 11 is still
// open, so the cursor stays at 10. When message 1 follows, it passes 11 and 12 in one step, as 12
// was already taken. Sent runs ahead on its own and is 13 from the start.
TEST(Cursor, ARecordNotAcknowledgedHoldsTheCursorBelowItWhateverCameAfter) {
  ExportCursor cursor(2);
  cursor.Load(0, 10);
  cursor.RecordSent(1, 0, 11);
  cursor.RecordSent(2, 0, 12);
  cursor.RecordSent(3, 0, 13);
  EXPECT_EQ(cursor.Sent(0), 13);
  EXPECT_FALSE(cursor.Taken(2));
  EXPECT_EQ(cursor.Acknowledged(0), 10);
  EXPECT_TRUE(cursor.Taken(1));
  EXPECT_EQ(cursor.Acknowledged(0), 12);
  EXPECT_TRUE(cursor.Taken(3));
  EXPECT_EQ(cursor.Acknowledged(0), 13);
  EXPECT_EQ(cursor.Acknowledged(1), 0);  // the other unit's stays
}

// Message 2 is a state that covers the records up to 20. Its acknowledgement is remembered but has
// no effect while record 5 is open. Once message 1 is taken, the cursor goes from 4 straight to
// 20, not to 5.
TEST(Cursor, AStateStandsForTheRecordsBeforeItOnceEarlierRecordsAreTaken) {
  ExportCursor cursor(1);
  cursor.Load(0, 4);
  cursor.RecordSent(1, 0, 5);
  cursor.StateSent(2, 0, 20);
  EXPECT_FALSE(cursor.Taken(2));  // record 5 may still be lost
  EXPECT_EQ(cursor.Acknowledged(0), 4);
  EXPECT_TRUE(cursor.Taken(1));
  EXPECT_EQ(cursor.Acknowledged(0), 20);
  // A state that stands for fewer records never moves the cursor back.
  cursor.StateSent(3, 0, 8);
  EXPECT_FALSE(cursor.Taken(3));
  EXPECT_EQ(cursor.Acknowledged(0), 20);
}

TEST(Cursor, AReconnectSendsAgainFromTheCursorAndForgetsTheOldMessageIds) {
  ExportCursor cursor(1);
  cursor.Load(0, 100);
  cursor.RecordSent(7, 0, 101);
  cursor.RecordSent(8, 0, 102);
  cursor.Rewind();
  EXPECT_EQ(cursor.Sent(0), 100);
  // The same message id, now another message of the new connection.
  EXPECT_FALSE(cursor.Taken(8));
  EXPECT_EQ(cursor.Acknowledged(0), 100);
  // No acknowledgement will ever come for a skipped record, so the cursor has to be told to pass
  // it. Then the acknowledgement of 102 alone brings it from 100 to 102.
  cursor.Skipped(0, 101);  // a record the plug-in refused
  cursor.RecordSent(1, 0, 102);
  EXPECT_TRUE(cursor.Taken(1));
  EXPECT_EQ(cursor.Acknowledged(0), 102);
}

class ExportHistory : public ::testing::Test {
 protected:
  TempWorkDir dir;
  // The path is built from `dir`, so `dir` must stay declared above it: members are initialised in
  // the order of their declaration.
  const std::string path = dir.Path() + "/history.db";

  // Each call counts from 0 again, so times and bytes repeat between calls for the same unit, and
  // only the id tells such records apart.
  void Store(HistoryStore& store, const std::string& unit, int count) {
    for (int i = 0; i < count; ++i) {
      HistoryRecord record;
      record.unit = unit;
      record.timeMs = 1000 + i;
      record.bytes = unit + std::to_string(i);
      store.Append(record);
    }
  }
};

TEST_F(ExportHistory, RecordsAfterAnIdComeByUnitInTheOrderOfStoring) {
  HistoryStore store(path);
  EXPECT_EQ(store.LastId("ac1"), 0);
  // Ids are handed out across all units, so each round gives ac1 two and ac2 the next: 1, 2 and 3,
  // then 4, 5 and 6, then 7, 8 and 9. A unit's own ids therefore have gaps, and CountAfter can't
  // be worked out by subtracting ids.
  for (int i = 0; i < 3; ++i) {
    Store(store, "ac1", 2);
    Store(store, "ac2", 1);
  }
  // ac1's records are 1, 2, 4, 5, 7, 8.
  EXPECT_EQ(store.LastId("ac1"), 8);
  EXPECT_EQ(store.LastId("ac2"), 9);
  EXPECT_EQ(store.CountAfter("ac1", 2, 100), 4);
  // The third argument is a limit on the count as well: four records lie after id 2, but counting
  // stops at 3.
  EXPECT_EQ(store.CountAfter("ac1", 2, 3), 3);
  std::vector<std::int64_t> ids;
  for (const HistoryRecord& record : store.After("ac1", 2, 3)) ids.push_back(record.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 5, 7}));
  // "ac10" is the unit "ac1" followed by the index 0, the bytes of record 4, the first one stored
  // in the second round.
  EXPECT_EQ(store.After("ac1", 2, 3)[0].bytes, "ac10");
  EXPECT_TRUE(store.After("ac2", 9, 10).empty());
}

TEST_F(ExportHistory, TheCursorsLiveInATableOfTheirOwnBesideTheRecords) {
  {
    HistoryStore store(path);
    Store(store, "ac1", 3);
  }
  {
    CursorTable table(path);
    EXPECT_FALSE(table.Load("ac1"));
    // The second save names ac1 only. Its 3 replaces the 2, and ac2 must still read 0 when the
    // table is opened again below.
    table.Save({{"ac1", 2}, {"ac2", 0}});
    table.Save({{"ac1", 3}});
  }
  CursorTable again(path);
  EXPECT_EQ(again.Load("ac1"), 3);
  EXPECT_EQ(again.Load("ac2"), 0);
  // The history opens as before, its records whole, for storing and reading.
  HistoryStore reopened(path);
  EXPECT_EQ(reopened.LastId("ac1"), 3);
  HistoryStore reader(path, HistoryAccess::Read);
  EXPECT_EQ(reader.CountAfter("ac1", 0, 100), 3);
}

TEST_F(ExportHistory, ASaveWhileAnotherProgramHoldsTheDatabaseFailsSoonAndLaterSucceeds) {
  { HistoryStore store(path); }
  CursorTable table(path);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // An exclusive transaction on a second connection keeps SQLite from giving the table its write
  // lock. The table was opened before this, so the lock meets the save alone.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(table.Save({{"ac1", 5}}), HistoryError);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The same table object is used again after its failed save, so that failure must leave its
  // connection fit for the next save.
  table.Save({{"ac1", 5}});
  EXPECT_EQ(table.Load("ac1"), 5);
}

// The pause between rounds is offered to the export under the session's
// hand-off lock, which every line's passes need. With the broker away there
// is nothing to send: the export hands the pause back at once, or on a site
// of several lines each line's pause would hold the others' passes up.
TEST(Idle, WithTheBrokerAwayThePauseIsHandedBackAtOnce) {
  FakeMqttLink link;
  MqttExporter exporter(link, ExportSettings{});
  StopFlag stop;
  const auto start = std::chrono::steady_clock::now();
  exporter.OnIdle(start + std::chrono::seconds(20), stop);
  // Well within the pause, on a loaded machine too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
