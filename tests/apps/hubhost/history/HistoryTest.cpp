// hubhost's history below the program: the SQLite store, the writer thread,
// the times people give, and the chart's gnuplot script.
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <future>
#include <fstream>
#include <ctime>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "history/ClockWatch.h"
#include "history/HistoryStore.h"
#include "history/HistoryTime.h"
#include "history/HistoryWriter.h"
#include "history/store/FormatConversion.h"
#include "history/store/RecordDelta.h"
#include "history/read/ProgressBar.h"
#include "history/read/TrendChart.h"
#include "support/HeldSyncs.h"
#include "support/TempWorkDir.h"

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// A record of 221 bytes that carries `seed` and zero bytes, so that a store
// that treats the bytes as text would lose them.
HistoryRecord MakeRecord(const std::string& unit, std::int64_t timeMs, unsigned char seed) {
  HistoryRecord record;
  record.unit = unit;
  record.dataId = 7;
  record.timeMs = timeMs;
  record.bytes.assign(221, '\0');
  for (std::size_t i = 0; i < record.bytes.size(); i += 3) {
    record.bytes[i] = static_cast<char>(seed + i);
  }
  return record;
}

std::vector<HistoryRecord> All(HistoryStore& store, const std::string& unit,
                               const HistoryRange& range = {}) {
  std::vector<HistoryRecord> found;
  store.Range(unit, range.fromMs, range.toMs,
              [&](const HistoryRecord& record) { found.push_back(record); });
  return found;
}

std::int64_t LocalMs(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

class History : public ::testing::Test {
 protected:
  TempWorkDir dir;
};

}  // namespace

TEST_F(History, RecordsComeBackByteForByteByUnitAndRange) {
  HistoryStore store("h.db");
  std::vector<HistoryRecord> stored;
  for (int i = 0; i < 4; ++i) {
    stored.push_back(MakeRecord("ac1", 1000 * i, static_cast<unsigned char>(i)));
    store.Append(stored.back());
    HistoryRecord other = MakeRecord("ac2", 1000 * i + 500, 99);
    store.Append(other);
  }
  EXPECT_LT(stored[0].id, stored[1].id);

  const auto all = All(store, "ac1");
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].bytes, stored[i].bytes);
    EXPECT_EQ(all[i].id, stored[i].id);
    EXPECT_EQ(all[i].timeMs, stored[i].timeMs);
    EXPECT_EQ(all[i].dataId, 7u);
    EXPECT_EQ(all[i].unit, "ac1");
  }
  // From included, to excluded.
  const auto middle = All(store, "ac1", {1000, 3000});
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(middle[0].timeMs, 1000);
  EXPECT_EQ(middle[1].timeMs, 2000);

  const auto latest = store.Latest("ac1");
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->id, stored[3].id);
  EXPECT_EQ(latest->bytes, stored[3].bytes);
  EXPECT_FALSE(store.Latest("ac3").has_value());

  EXPECT_EQ(store.Prune(2000), 4);  // two of each unit
  EXPECT_EQ(All(store, "ac1").size(), 2u);
  EXPECT_EQ(All(store, "ac2").size(), 2u);
}

// The clock may step back (a correction, a board without a clock of its
// own): the latest record is the last one stored, not the one with the
// latest time. Pruning never takes a unit's latest record, however old, so
// that a unit silent for longer than the retention is still restored.
TEST_F(History, TheLatestIsTheLastStoredAndPruningKeepsEachUnitsLatest) {
  HistoryStore store("h.db");
  const std::int64_t now = 100 * kDayMs;
  HistoryRecord first = MakeRecord("ac1", now, 1);
  store.Append(first);
  HistoryRecord stepBack = MakeRecord("ac1", now - 3600 * 1000, 2);
  store.Append(stepBack);
  EXPECT_EQ(store.Latest("ac1")->id, stepBack.id);

  HistoryRecord silent = MakeRecord("ac2", now - 8 * kDayMs, 3);
  store.Append(silent);
  HistoryRecord older = MakeRecord("ac2", now - 9 * kDayMs, 4);
  store.Append(older);
  store.Prune(now - 7 * kDayMs);
  const auto kept = All(store, "ac2");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, older.id);  // the last stored of ac2, though older
  EXPECT_EQ(All(store, "ac1").size(), 2u);
}

TEST_F(History, TheFileIsAWriteAheadLogDatabaseOfItsSchemaVersion) {
  {
    HistoryStore store("h.db");
    HistoryRecord record = MakeRecord("a", 1, 1);
    store.Append(record);
  }
  HistoryStore again("h.db");  // opens what it made
  EXPECT_EQ(All(again, "a").size(), 1u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("h.db", &db), SQLITE_OK);
  auto text = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::string value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(text("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(text("PRAGMA user_version"), std::to_string(HistoryStore::kSchemaVersion));
  sqlite3_close(db);
}

TEST_F(History, AFileThatIsNoHistoryIsAOneLineError) {
  dir.Write("text.db", "not a database, just some text that is long enough to be read\n");
  dir.Write("folder/x", "");
  sqlite3* db = nullptr;
  sqlite3_open("newer.db", &db);
  sqlite3_exec(db, "CREATE TABLE record (a); PRAGMA user_version=3;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  sqlite3_open("other.db", &db);
  sqlite3_exec(db, "CREATE TABLE songs (a);", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text.db", "not a database"},
      {"folder", "a folder, not a file"},
      {"missing/h.db", "no such folder missing"},
      {"newer.db", "schema version 3"},
      {"other.db", "schema version 0"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    try {
      HistoryStore store(path);
      ADD_FAILURE() << "opened";
    } catch (const HistoryError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(reason), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST_F(History, TheWriterStoresWhatAnyThreadHandsItInTurn) {
  {
    HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24));
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
      hosts.emplace_back([&writer, t] {
        // More than the queue holds: the hosts wait for the disk now and then.
        for (int i = 0; i < 100; ++i) {
          writer.Submit(MakeRecord("u" + std::to_string(t), i, static_cast<unsigned char>(i)));
        }
      });
    }
    for (auto& host : hosts) host.join();
    writer.Flush();
    EXPECT_TRUE(writer.TakeErrors().empty());
  }
  HistoryStore store("h.db");
  for (int t = 0; t < 4; ++t) {
    const auto records = All(store, "u" + std::to_string(t));
    ASSERT_EQ(records.size(), 100u);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(records[i].timeMs, i);
      EXPECT_EQ(records[i].bytes, MakeRecord("", 0, static_cast<unsigned char>(i)).bytes);
    }
  }
}

TEST_F(History, TheWriterPrunesByTheRecordsTimeAsTheyComeIn) {
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(7 * 24));
  HistoryStore reader("h.db");
  const std::int64_t start = 100 * kDayMs;
  writer.Submit(MakeRecord("a", start, 1));
  writer.Submit(MakeRecord("a", start + kDayMs, 2));
  writer.Flush();
  EXPECT_EQ(All(reader, "a").size(), 2u);
  // Seven days and a minute after the first: the first is past keeping.
  writer.Submit(MakeRecord("a", start + 7 * kDayMs + 60 * 1000, 3));
  writer.Flush();
  const auto kept = All(reader, "a");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].timeMs, start + kDayMs);
}

TEST_F(History, AWriteThatFailsIsToldOnceAndTheWriterGoesOn) {
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24));
  writer.Submit(MakeRecord("a", 1, 1));
  writer.Flush();
  // Another program breaks the database under the running writer.
  sqlite3* db = nullptr;
  sqlite3_open("h.db", &db);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE record", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < 3; ++i) writer.Submit(MakeRecord("a", 2 + i, 1));
  writer.Flush();
  const auto errors = writer.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("h.db: cannot store a record: no such table"), std::string::npos)
      << errors[0];
  // Repaired, it stores again; a new failure would be told again.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE record (id INTEGER PRIMARY KEY, unit TEXT NOT NULL,"
                         " data_id INTEGER NOT NULL, time_ms INTEGER NOT NULL, bytes BLOB NOT NULL,"
                         " form INTEGER NOT NULL DEFAULT 0, clock INTEGER NOT NULL DEFAULT 0);"
                         "DELETE FROM segment;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  writer.Submit(MakeRecord("a", 10, 1));
  writer.Flush();
  EXPECT_TRUE(writer.TakeErrors().empty());
  HistoryStore reader("h.db");
  EXPECT_EQ(All(reader, "a").size(), 1u);
}

// Stopping while another program keeps the database locked: the writer
// gives up waiting at a deadline and drops what is still queued; every
// record is either stored or counted as dropped.
TEST_F(History, AStopDropsWhatALockedDatabaseKeepsQueued) {
  auto writer = std::make_unique<HistoryWriter>(std::make_unique<HistoryStore>("h.db"),
                                                std::chrono::hours(24));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("h.db", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < 3; ++i) writer->Submit(MakeRecord("a", 1 + i, 1));
  EXPECT_FALSE(writer->FlushUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  const std::size_t dropped = writer->Discard();
  EXPECT_GE(dropped, 2u);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  writer->Flush();
  writer.reset();
  HistoryStore reader("h.db");
  EXPECT_EQ(All(reader, "a").size() + dropped, 3u);
}

// Stopping while a slow disk (a flash card whose syncs take long) commits a
// group: no other program holds the file, so nothing waits for a lock, and
// the records queued behind the group are stored, none dropped.
TEST_F(History, AStopStoresWhatASlowDiskKeepsQueued) {
  HeldSyncs disk;
  auto writer = std::make_unique<HistoryWriter>(std::make_unique<HistoryStore>("h.db"),
                                                std::chrono::hours(24));
  disk.Hold();
  writer->Submit(MakeRecord("a", 1, 1));
  EXPECT_FALSE(writer->FlushUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  ASSERT_TRUE(disk.AwaitHeldSync(std::chrono::seconds(30)));
  for (int i = 0; i < 3; ++i) writer->Submit(MakeRecord("a", 2 + i, 1));
  // The stop, as hubhost's: a short grace, then what waits for a lock goes.
  EXPECT_FALSE(writer->FlushUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  auto discarded = std::async(std::launch::async, [&writer] { return writer->Discard(); });
  // The stop has taken effect while the sync is still held.
  EXPECT_TRUE(writer->AwaitDiscardForTest(std::chrono::seconds(30)));
  EXPECT_EQ(discarded.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  disk.Release();
  EXPECT_EQ(discarded.get(), 0u);
  writer.reset();
  HistoryStore reader("h.db");
  EXPECT_EQ(All(reader, "a").size(), 4u);
}

// A tmpfs of `size` mounted at `path` for the test's life; only root may
// mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const char* size) : path_(path) {
    std::filesystem::create_directory(path);
    if (geteuid() != 0) {
      reason_ = "mounting a small tmpfs needs root";
    } else if (mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (reason_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }
  // Why the file system could not be made; empty when it is mounted.
  const std::string& Unavailable() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

std::int64_t CountRows(const std::string& path, const std::string& unit) {
  HistoryStore store(path, HistoryAccess::Read);
  return store.Count(unit, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max());
}

// On 2 MiB a week's history at 60 records an hour fits twice over. On any
// small disk the records fill it, a group of records that does not fit fails
// alone, nothing is left beside the database, and storing resumes, in the same
// run or after a restart, once space is free.
TEST_F(History, ASmallDiskFillsWithRecordsAndStoringResumesOnceSpaceIsFree) {
  const struct {
    const char* size;
    int bytes;
  } disks[] = {{"2m", 2 << 20}, {"1m", 1 << 20}, {"256k", 256 << 10}};
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.size);
    SmallFileSystem mounted("small", disk.size);
    if (!mounted.Unavailable().empty()) GTEST_SKIP() << mounted.Unavailable();
    // Another program's file, so that room can be given back later.
    std::ofstream("small/other", std::ios::binary) << std::string(disk.bytes / 8, 'x');
    const int submitted = disk.bytes / 150;  // more than fit
    std::int64_t stored = 0;
    {
      HistoryWriter writer(std::make_unique<HistoryStore>("small/h.db"), std::chrono::hours(24 * 365));
      // Records unlike each other, so that each takes the room of a whole
      // one, committed in groups of 50 as an interval's records are.
      for (int i = 0; i < submitted; ++i) {
        writer.Submit(MakeRecord("a", 1000 * i, static_cast<unsigned char>(i)));
        if (i % 50 == 49) writer.Flush();
      }
      writer.Flush();
      const auto errors = writer.TakeErrors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("small/h.db: cannot store a record: database or disk is full"),
                std::string::npos)
          << errors[0];
      stored = CountRows("small/h.db", "a");
      EXPECT_GT(stored, disk.bytes / 600) << "records on " << disk.size;
      EXPECT_EQ(writer.NotStored() + static_cast<std::size_t>(stored), static_cast<std::size_t>(submitted));
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator("small")) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"h.db", "other"}));

      std::filesystem::remove("small/other");
      for (int i = 0; i < 20; ++i) writer.Submit(MakeRecord("a", 20000000 + i, static_cast<unsigned char>(i)));
      writer.Flush();
      EXPECT_TRUE(writer.TakeErrors().empty());
      EXPECT_EQ(CountRows("small/h.db", "a"), stored + 20);
    }
    // Full again, then a restart once 64 KiB are free (or all the filler took).
    std::ofstream("small/filler", std::ios::binary)
        << std::string(static_cast<std::size_t>(disk.bytes), 'x');
    std::filesystem::resize_file(
        "small/filler", std::max<std::uintmax_t>(std::filesystem::file_size("small/filler"), 64 * 1024) - 64 * 1024);
    HistoryWriter restarted(std::make_unique<HistoryStore>("small/h.db"), std::chrono::hours(24 * 365));
    for (int i = 0; i < 20; ++i) restarted.Submit(MakeRecord("a", 30000000 + i, static_cast<unsigned char>(i)));
    restarted.Flush();
    const auto restartErrors = restarted.TakeErrors();
    EXPECT_TRUE(restartErrors.empty()) << restartErrors.front();
    HistoryStore reader("small/h.db", HistoryAccess::Read);
    EXPECT_EQ(reader.Count("a", 30000000, 30000020), 20);
  }
}

TEST_F(History, ASizeLimitPrunesTheOldestStoredFirst) {
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24 * 365),
                       256 * 1024);
  // A clock that steps back halfway: the oldest are the first stored.
  for (int i = 0; i < 4000; ++i) {
    writer.Submit(MakeRecord("a", i < 2000 ? 1000000 + i : i, static_cast<unsigned char>(i)));
  }
  writer.Submit(MakeRecord("b", 5, 2));
  writer.Flush();
  EXPECT_TRUE(writer.TakeErrors().empty());
  HistoryStore reader("h.db", HistoryAccess::Read);
  // The records' bytes: the long-term tier's tables are kept by their days.
  EXPECT_LE(reader.UsedBytes() - reader.TierBytes(), 256 * 1024);
  const auto kept = All(reader, "a");
  ASSERT_GT(kept.size(), 500u);
  ASSERT_LT(kept.size(), 2000u);
  // The last ones stored are kept (those of the earlier clock), and a
  // unit's only record however old.
  EXPECT_EQ(kept.front().timeMs, static_cast<std::int64_t>(4000 - kept.size()));
  EXPECT_EQ(kept.back().timeMs, 3999);
  EXPECT_EQ(All(reader, "b").size(), 1u);
}

// Pruning keeps working after the clock stepped either way: a record a
// year ahead, then the clock set right again.
TEST_F(History, PruningGoesOnAfterTheClockStepsBack) {
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(7 * 24));
  const std::int64_t now = 1000 * kDayMs;
  writer.Submit(MakeRecord("a", now + 365 * kDayMs, 1));
  for (int day = 30; day >= 0; --day) writer.Submit(MakeRecord("a", now - day * kDayMs, 2));
  writer.Flush();
  HistoryStore reader("h.db", HistoryAccess::Read);
  const auto kept = All(reader, "a");
  ASSERT_EQ(kept.size(), 9u);  // the last 7 days, both ends in, and the record ahead
  EXPECT_EQ(kept.front().timeMs, now - 7 * kDayMs);
  EXPECT_EQ(kept.back().timeMs, now + 365 * kDayMs);
}

// The file deleted, or replaced by another program's copy, under a running
// writer: it says so at once, never writes into the file now at the name
// nor leaves its log there for it, and what it stored stays in the file it
// had, wherever that went.
TEST_F(History, AFileDeletedOrReplacedUnderTheWriterIsToldAndLeftAlone) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    std::filesystem::remove_all("work");
    std::filesystem::create_directory("work");
    if (replace) {
      HistoryStore backup("work/backup.db");
      for (int i = 0; i < 3; ++i) {
        HistoryRecord record = MakeRecord("b", i, 9);
        backup.Append(record);
      }
    }
    HistoryWriter writer(std::make_unique<HistoryStore>("work/h.db"), std::chrono::hours(24));
    writer.Submit(MakeRecord("a", 1, 1));
    writer.Flush();
    if (replace) {
      std::filesystem::rename("work/h.db", "work/moved.db");
      std::filesystem::rename("work/backup.db", "work/h.db");
    } else {
      for (const char* name : {"work/h.db", "work/h.db-wal", "work/h.db-shm"}) std::remove(name);
    }
    for (int i = 0; i < 3; ++i) writer.Submit(MakeRecord("a", 2 + i, 1));
    writer.Flush();
    const auto errors = writer.TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("work/h.db: the history file was deleted, moved or replaced"),
              std::string::npos)
        << errors[0];
    EXPECT_TRUE(writer.FileGone());
    EXPECT_EQ(writer.NotStored(), 3u);
    if (!replace) {
      EXPECT_FALSE(std::filesystem::exists("work/h.db"));
      continue;
    }
    // Another program opens the name while the writer still runs.
    EXPECT_EQ(CountRows("work/h.db", "b"), 3);
    EXPECT_EQ(CountRows("work/h.db", "a"), 0);
    EXPECT_EQ(CountRows("work/moved.db", "a"), 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("work/h.db", &db), SQLITE_OK);
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    ASSERT_EQ(sqlite3_get_table(db, "PRAGMA integrity_check", &table, &rows, &columns, nullptr),
              SQLITE_OK);
    EXPECT_STREQ(table[1], "ok");
    sqlite3_free_table(table);
    sqlite3_close(db);
  }
}

// Between its transactions the store leaves nothing beside the database, a
// reader never leaves anything: so a file moved away and replaced by another
// program's database before the writer notices is never read with the
// writer's journal, and the moved file holds every record it took.
TEST_F(History, NothingLiesBesideTheDatabaseSoAReplacedFileIsSafe) {
  std::filesystem::create_directory("work");
  {
    HistoryStore other("work/other.db");
    HistoryRecord record = MakeRecord("b", 1, 9);
    other.Append(record);
  }
  HistoryWriter writer(std::make_unique<HistoryStore>("work/h.db"), std::chrono::hours(24));
  for (int i = 0; i < 5; ++i) writer.Submit(MakeRecord("a", i, 1));
  writer.Flush();
  { HistoryStore reader("work/h.db", HistoryAccess::Read); EXPECT_EQ(All(reader, "a").size(), 5u); }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("work")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"h.db", "other.db"}));
  // Another program opens the name before the writer's next record.
  std::filesystem::rename("work/h.db", "work/moved.db");
  std::filesystem::rename("work/other.db", "work/h.db");
  EXPECT_EQ(CountRows("work/h.db", "b"), 1);
  EXPECT_EQ(CountRows("work/h.db", "a"), 0);
  EXPECT_EQ(CountRows("work/moved.db", "a"), 5);
}

// The change from a record: small for a few words that drift, whole words
// either way, an odd last byte; none for another length or a change as big
// as the record; a damaged change is refused, never applied half.
TEST(RecordChange, SmallForDriftingWordsAndRefusedWhenDamaged) {
  std::string before(221, '\0');
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>(i * 7);
  std::string drifted = before;
  for (std::size_t word = 2; word < 107; word += 5) {
    const int step = word % 2 == 0 ? 3 : -2;  // a step down crosses a byte's edge below
    std::uint16_t value = static_cast<std::uint16_t>(static_cast<unsigned char>(drifted[2 * word]) |
                                                     static_cast<unsigned char>(drifted[2 * word + 1]) << 8);
    value = static_cast<std::uint16_t>(value + step);
    drifted[2 * word] = static_cast<char>(value & 0xFF);
    drifted[2 * word + 1] = static_cast<char>(value >> 8);
  }
  drifted[220] = static_cast<char>(drifted[220] + 1);  // the odd last byte
  std::string wrapped = before;
  wrapped[0] = '\xFF';
  wrapped[1] = '\xFF';  // 0xFFFF from 0x0700: a difference that wraps
  for (const std::string* next : {&before, &drifted, &wrapped}) {
    const auto change = EncodeChange(before, *next);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(ApplyChange(before, *change), *next);
  }
  EXPECT_EQ(EncodeChange(before, before)->size(), 14u);  // the bitmap alone
  EXPECT_LE(EncodeChange(before, drifted)->size(), 14u + 22u);
  EXPECT_FALSE(EncodeChange(before, before.substr(1)).has_value());
  std::string unlike = before;
  for (char& c : unlike) c = static_cast<char>(c ^ 0x55);
  EXPECT_FALSE(EncodeChange(before, unlike).has_value());

  const std::string change = *EncodeChange(before, drifted);
  for (const std::string& damaged :
       {change.substr(0, 10), change.substr(0, change.size() - 1), change + '\x01', std::string()}) {
    EXPECT_FALSE(ApplyChange(before, damaged).has_value()) << damaged.size();
  }
  EXPECT_FALSE(ApplyChange(before.substr(0, 200), change).has_value());  // another record's
}

// Records wait for their group: none is in the file before the group is due
// (an hour here) or asked for, then all are; the end commits what waits.
TEST_F(History, RecordsAreCommittedInGroupsAndTheEndCommitsTheLast) {
  {
    HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24), 0,
                         std::chrono::hours(1));
    for (int i = 0; i < 10; ++i) writer.Submit(MakeRecord("a", 1000 * i, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a writer that ignored the group would store now
    EXPECT_EQ(CountRows("h.db", "a"), 0);
    writer.Flush();
    EXPECT_EQ(CountRows("h.db", "a"), 10);
    for (int i = 10; i < 15; ++i) writer.Submit(MakeRecord("a", 1000 * i, 1));
  }
  EXPECT_EQ(CountRows("h.db", "a"), 15);
  // Past a full group, a group is committed without waiting.
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(24), 0,
                       std::chrono::hours(1));
  for (std::size_t i = 0; i < HistoryWriter::kGroupRecords; ++i) writer.Submit(MakeRecord("b", 5, 2));
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (CountRows("h.db", "b") == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(CountRows("h.db", "b"), static_cast<std::int64_t>(HistoryWriter::kGroupRecords));
}

// Segments of records, split where the clock stepped back: a range comes
// in the order of time across them, counts agree, the latest is the last
// stored, the catch-up reads from any record on, and a unit's records stay
// apart from another's stored between them.
TEST_F(History, ARangeMergesTheSegmentsByTimeWhereTheClockSteppedBack) {
  HistoryStore store("h.db");
  std::vector<HistoryRecord> stored;
  store.Begin();
  for (int i = 0; i < 300; ++i) {
    // 0..199 s, then back to 100 s: the second run overlaps the first.
    const std::int64_t time = 1000 * (i < 200 ? i : i - 100);
    stored.push_back(MakeRecord("a", time, static_cast<unsigned char>(i % 4)));
    store.Append(stored.back());
    HistoryRecord other = MakeRecord("b", time, 9);
    store.Append(other);
  }
  store.Commit();
  const auto range = All(store, "a", {150000, 250000});
  ASSERT_EQ(range.size(), 100u);  // 150-199 s of the first run and of the second
  EXPECT_EQ(store.Count("a", 150000, 250000), 100);
  EXPECT_TRUE(std::is_sorted(range.begin(), range.end(), [](const auto& x, const auto& y) {
    return x.timeMs != y.timeMs ? x.timeMs < y.timeMs : x.id < y.id;
  }));
  for (const HistoryRecord& record : range) {
    const auto original = std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.id == record.id; });
    ASSERT_NE(original, stored.end());
    EXPECT_EQ(record.bytes, original->bytes);
  }
  EXPECT_EQ(All(store, "a").size(), 300u);
  EXPECT_EQ(store.Latest("a")->id, stored.back().id);
  EXPECT_EQ(store.Latest("a", stored[150].id)->bytes, stored[149].bytes);
  const auto after = store.After("a", stored[120].id, 50);
  ASSERT_EQ(after.size(), 50u);
  EXPECT_EQ(after.front().id, stored[121].id);
  EXPECT_EQ(after.back().bytes, stored[170].bytes);
  EXPECT_EQ(store.CountAfter("a", stored[120].id, 1000), 179);
  EXPECT_EQ(store.LastId("a"), stored.back().id);
  // Pruning a part of a segment leaves the rest whole and readable.
  EXPECT_EQ(store.Prune(50000), 100);  // 0-49 s of a and of b
  const auto kept = All(store, "a");
  ASSERT_EQ(kept.size(), 250u);
  EXPECT_EQ(kept.front().bytes, stored[50].bytes);
  HistoryRecord next = MakeRecord("a", 300000, 3);
  store.Append(next);
  EXPECT_EQ(store.Latest("a")->bytes, next.bytes);
}

// Two programs store into one file (a control= run beside the one that
// polls): the other prunes the first part of the unit's open segment away
// (a shorter --history-days), and the records stored after that are still
// read back, none left outside a segment.
TEST_F(History, RecordsStoredAfterAnotherProgramPrunedTheOpenSegmentAreKept) {
  HistoryStore polling("h.db");
  for (int i = 1; i <= 3; ++i) {
    HistoryRecord record = MakeRecord("a", 1000 * i, 1);
    polling.Append(record);
  }
  {
    HistoryStore other("h.db");
    EXPECT_EQ(other.Prune(2500), 2);
  }
  HistoryRecord next = MakeRecord("a", 4000, 1);
  next.bytes[10] = 'x';  // a small change of the segment's first record
  polling.Append(next);
  HistoryStore reader("h.db", HistoryAccess::Read);
  const auto kept = All(reader, "a");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.back().id, next.id);
  EXPECT_EQ(kept.back().bytes, next.bytes);
  EXPECT_EQ(reader.Latest("a")->bytes, next.bytes);
}

// A history of the format before (every record whole, two indexes), made
// with plain SQL as that release made it: a reader reads it as it is; a
// store converts it once, keeping every record, and goes on storing.
TEST_F(History, AHistoryOfTheFormerFormatIsReadAndConvertedOnce) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("old.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE;"
                           "CREATE TABLE record (id INTEGER PRIMARY KEY, unit TEXT NOT NULL,"
                           " data_id INTEGER NOT NULL, time_ms INTEGER NOT NULL, bytes BLOB NOT NULL);"
                           "CREATE INDEX record_unit_time ON record (unit, time_ms);"
                           "CREATE INDEX record_time ON record (time_ms);"
                           "CREATE TABLE mqtt_cursor (unit TEXT PRIMARY KEY, record INTEGER NOT NULL);"
                           "INSERT INTO mqtt_cursor VALUES ('a', 2);"
                           "PRAGMA user_version=1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO record (unit, data_id, time_ms, bytes) VALUES (?, 7, ?, ?)", -1,
                       &insert, nullptr);
    for (int i = 0; i < 6; ++i) {
      const HistoryRecord record = MakeRecord(i % 2 == 0 ? "a" : "b", 1000 * (10 - i), static_cast<unsigned char>(i));
      sqlite3_bind_text(insert, 1, record.unit.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, record.timeMs);
      sqlite3_bind_blob(insert, 3, record.bytes.data(), static_cast<int>(record.bytes.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  auto check = [](HistoryStore& store) {
    const auto a = All(store, "a");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].timeMs, 6000);  // by time: the clock went back as they were stored
    EXPECT_EQ(a[0].bytes, MakeRecord("", 0, 4).bytes);
    EXPECT_EQ(a[0].dataId, 7u);
    EXPECT_EQ(store.Latest("b")->id, 6);
    EXPECT_EQ(store.After("a", 2, 10).size(), 2u);
    EXPECT_EQ(store.Count("b", 0, 10000), 3);
  };
  {
    HistoryStore reader("old.db", HistoryAccess::Read);
    EXPECT_FALSE(reader.Converted().has_value());
    check(reader);
  }
  {
    // A service manager waiting for the start is told that it converts.
    std::vector<std::string> told;
    HistoryStore store("old.db", HistoryAccess::Store, [&](const std::string& text) { told.push_back(text); });
    EXPECT_EQ(told, std::vector<std::string>{"converting the history to format 2: 6 records"});
    EXPECT_EQ(store.Converted(), 6);
    check(store);
    HistoryRecord next = MakeRecord("a", 20000, 9);
    store.Append(next);
    EXPECT_EQ(next.id, 7);
    EXPECT_EQ(store.Prune(7500), 2);  // a's of 6 s and b's of 7 s; b's latest (5 s) stays
  }
  HistoryStore again("old.db");
  EXPECT_FALSE(again.Converted().has_value());
  EXPECT_EQ(All(again, "a").size(), 3u);
  EXPECT_EQ(All(again, "b").size(), 2u);
}

// A history of the former format that has filled most of a small disk, as
// one without a size limit does: the release before went on storing into
// it; this one opens it for storing too, every record kept.
TEST_F(History, AHistoryOfTheFormerFormatOnAFullishDiskOpensForStoring) {
  SmallFileSystem mounted("small", "4m");
  if (!mounted.Unavailable().empty()) GTEST_SKIP() << mounted.Unavailable();
  constexpr int kRecords = 8000;  // about 2.7 MB with its two indexes
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("small/old.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE;"
                           "CREATE TABLE record (id INTEGER PRIMARY KEY, unit TEXT NOT NULL,"
                           " data_id INTEGER NOT NULL, time_ms INTEGER NOT NULL, bytes BLOB NOT NULL);"
                           "CREATE INDEX record_unit_time ON record (unit, time_ms);"
                           "CREATE INDEX record_time ON record (time_ms);"
                           "PRAGMA user_version=1; BEGIN;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO record (unit, data_id, time_ms, bytes) VALUES ('a', 7, ?, ?)", -1,
                       &insert, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      const HistoryRecord record = MakeRecord("a", 1000 * i, static_cast<unsigned char>(i));
      sqlite3_bind_int64(insert, 1, record.timeMs);
      sqlite3_bind_blob(insert, 2, record.bytes.data(), static_cast<int>(record.bytes.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // A disk with no room even for a step says so, and what to do.
  const auto size = std::filesystem::file_size("small/old.db");
  const auto free = std::filesystem::space("small").available;
  std::ofstream("small/other", std::ios::binary) << std::string(free - 4096, 'x');
  try {
    HistoryStore store("small/old.db");
    ADD_FAILURE() << "converted on a full disk";
  } catch (const HistoryError& e) {
    EXPECT_NE(std::string(e.what()).find("the disk is too full even for a step of 64 records"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("free some room on its disk"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists("small/old.db-journal"));
  // Another program's file leaves a tenth of the history's size free.
  ASSERT_GT(free, size / 10);
  std::ofstream("small/other", std::ios::binary) << std::string(free - size / 10, 'x');
  try {
    HistoryStore store("small/old.db");
    HistoryRecord next = MakeRecord("a", 1000 * kRecords, 9);
    store.Append(next);
    EXPECT_EQ(store.Count("a", 0, 1000 * (kRecords + 1)), kRecords + 1);
  } catch (const HistoryError& e) {
    ADD_FAILURE() << e.what();
  }
}

// A conversion stopped between its steps (a kill, a disk too full for the
// next one): a reader, who may not go on with it, reads every record once,
// the converted ones and the rest; the next store goes on with it and says
// so, and the records are as they were, also for a reader opened before.
TEST_F(History, AConversionLeftUnfinishedIsReadWholeAndGoesOnAtTheNextOpen) {
  constexpr int kRecords = 1000;
  std::vector<HistoryRecord> stored;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("old.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE record (id INTEGER PRIMARY KEY, unit TEXT NOT NULL,"
                           " data_id INTEGER NOT NULL, time_ms INTEGER NOT NULL, bytes BLOB NOT NULL);"
                           "CREATE INDEX record_unit_time ON record (unit, time_ms);"
                           "CREATE INDEX record_time ON record (time_ms);"
                           "PRAGMA user_version=1; BEGIN;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO record (unit, data_id, time_ms, bytes) VALUES (?, 7, ?, ?)", -1,
                       &insert, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      // Three units in turn, drifting a little; the clock steps back once.
      HistoryRecord record = MakeRecord("u" + std::to_string(i % 3), 1000 * (i < 600 ? 5000 + i : i), 1);
      record.bytes[10] = static_cast<char>(i / 7);
      record.bytes[40] = static_cast<char>(i);
      record.id = i + 1;
      sqlite3_bind_text(insert, 1, record.unit.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, record.timeMs);
      sqlite3_bind_blob(insert, 3, record.bytes.data(), static_cast<int>(record.bytes.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
      stored.push_back(record);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // Three steps of 100 records, then stopped.
    {
      FormatConversion conversion(db, "old.db", 100);
      ASSERT_TRUE(conversion.Start());
      for (int step = 0; step < 3; ++step) ASSERT_TRUE(conversion.Step());
    }
    EXPECT_TRUE(FormatConversion::Unfinished(db));
    sqlite3_close(db);
  }
  auto check = [&stored](HistoryStore& store) {
    for (int unit = 0; unit < 3; ++unit) {
      const std::string name = "u" + std::to_string(unit);
      SCOPED_TRACE(name);
      std::vector<const HistoryRecord*> expected;
      for (const HistoryRecord& record : stored) {
        if (record.unit == name) expected.push_back(&record);
      }
      const HistoryRecord& last = *expected.back();  // the last stored
      std::stable_sort(expected.begin(), expected.end(), [](const HistoryRecord* a, const HistoryRecord* b) {
        return a->timeMs < b->timeMs;
      });
      const auto found = All(store, name);
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].id, expected[i]->id);
        EXPECT_EQ(found[i].bytes, expected[i]->bytes) << "record " << found[i].id;
      }
      EXPECT_EQ(store.Count(name, 0, std::numeric_limits<std::int64_t>::max()),
                static_cast<std::int64_t>(expected.size()));
      EXPECT_EQ(store.Latest(name)->id, last.id);
      EXPECT_EQ(store.Latest(name)->bytes, last.bytes);
    }
  };
  HistoryStore before("old.db", HistoryAccess::Read);
  check(before);
  {
    HistoryStore store("old.db");
    EXPECT_EQ(store.Converted(), kRecords);
    EXPECT_TRUE(store.ConversionContinued());
    check(store);
  }
  check(before);
  HistoryStore after("old.db", HistoryAccess::Read);
  check(after);
  // Converted for good: the records are changes from their segments' first.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("old.db", &db), SQLITE_OK);
  EXPECT_FALSE(FormatConversion::Unfinished(db));
  sqlite3_stmt* changes = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM record WHERE form = 1", -1, &changes, nullptr);
  ASSERT_EQ(sqlite3_step(changes), SQLITE_ROW);
  EXPECT_GT(sqlite3_column_int(changes, 0), kRecords * 9 / 10);
  sqlite3_finalize(changes);
  sqlite3_close(db);
}

// A clock the test sets: the wall clock, the monotonic one, and the
// kernel's word on synchronisation.
class TestClock : public HistoryClock {
 public:
  std::int64_t wall = 1800000000000;  // 2027
  std::int64_t steady = 5000;
  bool synchronised = true;
  std::int64_t WallMs() override { return wall; }
  std::int64_t SteadyMs() override { return steady; }
  bool Synchronised() override { return synchronised; }
};

// Each reading's marks, and what is said: a clock the kernel calls
// unsynchronised (said once in the run), one before the build, steps either
// way (the one reading across each), slewing within a second (no step),
// and a clock trusted again.
TEST(ClockWatch, MarksUntrustedTimesAndStepsAndSaysSoOnce) {
  TestClock clock;
  const std::int64_t built = clock.wall - kDayMs;
  ClockWatch watch(clock, built);
  const struct {
    const char* what;
    std::int64_t wallBy;  // the wall clock moves by this more than the monotonic one (a step)
    bool synchronised;
    std::int64_t wallAt;  // 0: where it is
    int marks;
    const char* notice;  // a part of what is said; "" for nothing
  } steps[] = {
      {"trusted", 0, true, 0, 0, ""},
      {"slewed 0.9 s", 900, true, 0, 0, ""},
      {"unsynchronised", 0, false, 0, kClockUnsynchronised, "the kernel says it is not synchronised"},
      {"still", 0, false, 0, kClockUnsynchronised, ""},
      {"synchronised", 0, true, 0, 0, "trusted again"},
      {"unsynchronised again: not said twice", 0, false, 0, kClockUnsynchronised, ""},
      {"stepped forward", 3600 * 1000, true, 0, kClockStepped, "stepped by +3600.0 s"},
      {"after the step", 0, true, 0, 0, ""},
      {"stepped back before the build", 0, true, 1000, kClockStepped | kClockBeforeBuild,
       "stepped by -"},
      {"before the build", 0, true, 0, kClockBeforeBuild, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    clock.steady += 1000;
    clock.wall = step.wallAt != 0 ? step.wallAt : clock.wall + 1000 + step.wallBy;
    clock.synchronised = step.synchronised;
    const ClockWatch::Reading reading = watch.Read();
    EXPECT_EQ(reading.wallMs, clock.wall);
    EXPECT_EQ(reading.steadyMs, clock.steady);
    EXPECT_EQ(reading.marks, step.marks);
    if (std::string(step.notice).empty()) {
      EXPECT_FALSE(reading.notice.has_value()) << *reading.notice;
    } else {
      ASSERT_TRUE(reading.notice.has_value());
      EXPECT_NE(reading.notice->find(step.notice), std::string::npos) << *reading.notice;
    }
  }
  EXPECT_EQ(ClockMarksText(kClockUnsynchronised | kClockStepped), "unsynchronised stepped");
}

// Pruning never follows a wall clock that jumps forward: it goes by the
// monotonic clock from the time it went by before, and follows a clock
// that steps back at once.
TEST_F(History, PruningNeverFollowsAClockThatJumpsForward) {
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(7 * 24), 0,
                       std::chrono::hours(1));
  const std::int64_t now = 1000 * kDayMs;
  auto record = [](std::int64_t wall, std::int64_t steady, int clock) {
    HistoryRecord made = MakeRecord("a", wall, 1);
    made.steadyMs = steady;
    made.clock = clock;
    return made;
  };
  for (int minute = 0; minute < 3; ++minute) {
    writer.Submit(record(now + minute * 60000, minute * 60000, 0));
    writer.Flush();
  }
  // A year ahead, a minute later by the monotonic clock; and on from there.
  writer.Submit(record(now + 365 * kDayMs, 4 * 60000, kClockStepped));
  writer.Submit(record(now + 365 * kDayMs + 60000, 5 * 60000, 0));
  writer.Flush();
  writer.Submit(record(now + 365 * kDayMs + 120000, 6 * 60000, 0));
  writer.Flush();
  HistoryStore reader("h.db", HistoryAccess::Read);
  EXPECT_EQ(All(reader, "a").size(), 6u);
  // Set right again, eight days on by the monotonic clock: the first
  // records are past keeping now, and go; those of the year ahead stay
  // until that time has passed.
  writer.Submit(record(now + 8 * kDayMs, 8 * kDayMs, 0));
  writer.Flush();
  const auto kept = All(reader, "a");
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.front().timeMs, now + 8 * kDayMs);
  EXPECT_EQ(kept[1].clock, kClockStepped);
}

// A board with no real-time clock and no network: every boot starts at
// 1970, and the clock is never set. Its records are all before the build,
// yet --history-days still bounds them: thirty days of polling keep about
// the last seven, as the release before kept them, rather than the disk
// filling until nothing more can be stored.
TEST_F(History, ABoardWhoseClockIsNeverSetStillKeepsOnlyItsDays) {
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::hours(7 * 24), 0,
                       std::chrono::hours(1));
  constexpr std::int64_t kStepMs = 6 * 3600 * 1000;
  for (int i = 0; i < 30 * 4; ++i) {
    HistoryRecord record = MakeRecord("a", 1000 + i * kStepMs, 1);  // 1970, running
    record.steadyMs = 5000 + i * kStepMs;
    record.clock = kClockBeforeBuild | kClockUnsynchronised;
    writer.Submit(std::move(record));
    writer.Flush();
  }
  HistoryStore reader("h.db", HistoryAccess::Read);
  EXPECT_LE(All(reader, "a").size(), 7u * 4 + 4);
}

// The same board restarted (its monotonic clock starts again): the records
// of the run before go once this run has been up for the retention, not
// before; and no record of this run goes before the monotonic clock says
// it is that old.
TEST_F(History, RecordsOfAClockNeverSetGoOnlyOnceTheMonotonicClockSaysTheyArePastKeeping) {
  constexpr std::int64_t kStepMs = 6 * 3600 * 1000;
  constexpr std::int64_t kRetentionMs = 7 * kDayMs;
  auto untrusted = [](std::int64_t steady, unsigned char seed) {
    HistoryRecord record = MakeRecord("a", 1000 + steady, seed);  // 1970 at every boot
    record.steadyMs = steady;
    record.clock = kClockBeforeBuild | kClockUnsynchronised;
    return record;
  };
  {
    HistoryWriter before(std::make_unique<HistoryStore>("h.db"), std::chrono::milliseconds(kRetentionMs), 0,
                         std::chrono::hours(1));
    for (int i = 0; i < 12; ++i) {
      before.Submit(untrusted(5000 + i * kStepMs, 1));
      before.Flush();
    }
  }
  HistoryWriter writer(std::make_unique<HistoryStore>("h.db"), std::chrono::milliseconds(kRetentionMs), 0,
                       std::chrono::hours(1));
  HistoryStore reader("h.db", HistoryAccess::Read);
  const std::int64_t start = 2000;
  for (int i = 0; i < 12 * 4; ++i) {
    const std::int64_t now = start + i * kStepMs;
    writer.Submit(untrusted(now, 2));
    writer.Flush();
    SCOPED_TRACE("after " + std::to_string(i) + " steps of 6 hours");
    int before = 0;
    int young = 0;
    for (const HistoryRecord& record : All(reader, "a")) {
      if (record.bytes == MakeRecord("", 0, 1).bytes) {
        ++before;
      } else if (record.timeMs - 1000 + kRetentionMs > now) {  // its monotonic time
        ++young;
      }
    }
    // Up for longer than the retention: the run before is past keeping.
    EXPECT_EQ(before, now - start <= kRetentionMs ? 12 : 0);
    // Every record of the run younger than the retention is kept.
    EXPECT_EQ(young, std::min<std::int64_t>(i + 1, kRetentionMs / kStepMs));
  }
}

// Records stored while the clock said a time before the build (a board
// without a clock of its own, before NTP) are not pruned by that time:
// they go with the first records of a true time stored after them.
TEST_F(History, RecordsOfAMeaninglessTimeGoWithTheRecordsAfterThem) {
  HistoryStore store("h.db");
  const std::int64_t now = 1000 * kDayMs;
  for (int i = 0; i < 3; ++i) {
    HistoryRecord early = MakeRecord("a", 1000 * i, 1);  // 1970
    early.clock = kClockBeforeBuild;
    store.Append(early);
  }
  for (int day = 0; day < 10; ++day) {
    HistoryRecord record = MakeRecord("a", now + day * kDayMs, 1);
    store.Append(record);
  }
  // Seven days kept from day 9: the 1970 records stay while day 0 does.
  EXPECT_EQ(store.Prune(now - kDayMs), 0);
  const auto all = All(store, "a");
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all.front().clock, kClockBeforeBuild);
  EXPECT_EQ(store.Prune(now + 2 * kDayMs + 1), 3 + 3);
  const auto kept = All(store, "a");
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept.front().timeMs, now + 3 * kDayMs);
}

TEST(HistoryTime, RangesInLocalTimeOrSecondsSinceTheEpoch) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t ten = LocalMs(2026, 12, 15, 10, 0, 0);
  const struct {
    const char* text;
    std::int64_t from;
    std::int64_t to;
  } cases[] = {
      {"", kMin, kMax},
      {"2026-12-15T10:00:00", ten, kMax},
      {"2026-12-15T10:00:00:2026-12-15T11:30:15", ten, LocalMs(2026, 12, 15, 11, 30, 16)},
      {"2026-12-15T10:00:2026-12-15T11:30", ten, LocalMs(2026, 12, 15, 11, 31, 0)},
      {"2026-12-15", LocalMs(2026, 12, 15, 0, 0, 0), kMax},
      {":2026-12-15", kMin, LocalMs(2026, 12, 16, 0, 0, 0)},
      {"1797328800:1797332400", 1797328800000, 1797332401000},
      {"1797328800", 1797328800000, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const HistoryRange range = ParseHistoryRange(c.text);
    EXPECT_EQ(range.fromMs, c.from);
    EXPECT_EQ(range.toMs, c.to);
  }
  // A year, or a date without dashes, is no moment of 1970.
  for (const char* bad : {"yesterday", "2026-13-01", "2026-02-30", "2026-12-15T25:00",
                          "2026-12-15T10:00:00:2026-12-15T09:00:00", "10:00", "1:2:3", "2026",
                          ":20261215"}) {
    EXPECT_THROW(ParseHistoryRange(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(LocalTimeText(ten + 250), "2026-12-15T10:00:00.250");
}

// A day ends at the next midnight: on the days the clocks change that is 25
// or 23 hours after it began. (A POSIX zone rule, so that no zone data is
// needed.)
TEST(HistoryTime, ADayEndsAtTheNextMidnightAcrossAClockChange) {
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const HistoryRange autumn = ParseHistoryRange("2026-10-25:2026-10-25");
  EXPECT_EQ(autumn.toMs - autumn.fromMs, 25 * 3600 * 1000LL);
  const HistoryRange spring = ParseHistoryRange("2026-03-29:2026-03-29");
  EXPECT_EQ(spring.toMs - spring.fromMs, 23 * 3600 * 1000LL);
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(TrendScript, ALineBreakInALabelOrTheFileNameIsRefused) {
  const std::vector<TrendRow> rows = {TrendRow{1000, {1.0}, false}};
  EXPECT_THROW(TrendScript({"a\nsystem 'touch x'"}, rows, "out.svg"), std::runtime_error);
  EXPECT_THROW(TrendScript({"回风温度"}, rows, "out\nsystem 'touch x'\n.svg"), std::runtime_error);
}

TEST(TrendScript, OneDatablockLinePerRecordOneLinePerLabelAlarmSpansShaded) {
  const std::int64_t t0 = LocalMs(2026, 12, 15, 10, 0, 0);
  std::vector<TrendRow> rows;
  const bool alarms[] = {false, true, true, false, true};
  for (int i = 0; i < 5; ++i) {
    rows.push_back({t0 + 1000 * i, {20.5 + i, i == 2 ? std::nan("") : 50.0}, alarms[i]});
  }
  const std::string script = TrendScript({"回风温度", "it's"}, rows, "out dir/t.svg");

  EXPECT_NE(script.find("set terminal svg"), std::string::npos);
  EXPECT_NE(script.find("set output 'out dir/t.svg'"), std::string::npos);
  EXPECT_NE(script.find("set xdata time"), std::string::npos);
  const auto begin = script.find("$data << EOD\n");
  const auto end = script.find("\nEOD\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::istringstream block(script.substr(begin + 13, end - begin - 12));
  std::vector<std::string> lines;
  for (std::string line; std::getline(block, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), rows.size());
  EXPECT_EQ(lines[0], "2026-12-15T10:00:00.000 20.5 50");
  EXPECT_EQ(lines[2], "2026-12-15T10:00:02.000 22.5 NaN");

  EXPECT_NE(script.find("using 1:2 with lines linewidth 2 linecolor 1 title '回风温度'"), std::string::npos);
  EXPECT_NE(script.find("using 1:3 with lines linewidth 2 linecolor 2 title 'it''s'"), std::string::npos);
  // Two spans: records 1-2 up to record 3, and the last record alone.
  EXPECT_NE(script.find("set object rect from '2026-12-15T10:00:01.000', graph 0 to "
                        "'2026-12-15T10:00:03.000', graph 1"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("set object rect from '2026-12-15T10:00:04.000', graph 0 to "
                        "'2026-12-15T10:00:04.000', graph 1"),
            std::string::npos);
  EXPECT_NE(script.find("title 'alarm standing'"), std::string::npos);

  rows[1].alarmStanding = rows[2].alarmStanding = rows[4].alarmStanding = false;
  const std::string quiet = TrendScript({"回风温度"}, rows, "t.png");
  EXPECT_NE(quiet.find("set terminal pngcairo"), std::string::npos);
  EXPECT_EQ(quiet.find("set object"), std::string::npos);
  EXPECT_EQ(quiet.find("alarm standing"), std::string::npos);
  EXPECT_THROW(TrendTerminal("t.pdf"), std::invalid_argument);
}

// A gap in the records (hubhost stopped, a unit lost) breaks the lines: an
// empty line in the data; a single record is a point on a short axis.
TEST(TrendScript, AGapBreaksTheLinesAndALoneRecordIsAPoint) {
  const std::int64_t t0 = LocalMs(2026, 12, 15, 10, 0, 0);
  std::vector<TrendRow> rows;
  for (const int second : {0, 2, 4, 6, 60, 62, 64}) rows.push_back({t0 + 1000 * second, {20.0}, false});
  const std::string script = TrendScript({"回风温度"}, rows, "t.svg");
  EXPECT_NE(script.find("10:00:06.000 20\n\n2026-12-15T10:01:00.000 20\n"), std::string::npos)
      << script;
  EXPECT_EQ(script.find("\n\n2026-12-15T10:00:0"), std::string::npos) << script;

  const std::string lone = TrendScript({"回风温度"}, {rows[0]}, "t.svg");
  EXPECT_NE(lone.find("set xrange ['2026-12-15T09:59:00.000':'2026-12-15T10:01:00.000']"),
            std::string::npos)
      << lone;
  EXPECT_NE(lone.find("using 1:2 with points pointtype 7 pointsize 1.5 linecolor 1"), std::string::npos) << lone;

  // Records of one millisecond: points on the same short axis.
  const std::string same = TrendScript({"回风温度"}, {rows[0], rows[0]}, "t.svg");
  EXPECT_NE(same.find("set xrange ['2026-12-15T09:59:00.000':'2026-12-15T10:01:00.000']"),
            std::string::npos)
      << same;
  EXPECT_NE(same.find("using 1:2 with points pointtype 7 pointsize 1.5 linecolor 1"), std::string::npos) << same;

  // A record alone between two gaps (the one at 10:01:00) is drawn as a
  // point too, in its line's colour; the rest are lines only.
  std::vector<TrendRow> apart(rows.begin(), rows.begin() + 5);
  apart.push_back({t0 + 1000 * 120, {21.0}, false});
  apart.push_back({t0 + 1000 * 122, {21.0}, false});
  const std::string isolated = TrendScript({"回风温度"}, apart, "t.svg");
  EXPECT_NE(isolated.find("$lone << EOD\n2026-12-15T10:01:00.000 20\nEOD\n"), std::string::npos)
      << isolated;
  EXPECT_NE(isolated.find("$data using 1:2 with lines linewidth 2 linecolor 1 title '回风温度', "
                          "$lone using 1:2 with points pointtype 7 pointsize 1 linecolor 1 notitle"),
            std::string::npos)
      << isolated;
  EXPECT_EQ(script.find("$lone"), std::string::npos) << script;
}

// The bar fits the terminal it is drawn on, however narrow: a line wider
// than the terminal wraps, and each redraw would add a line.
TEST(ProgressLine, FitsTheTerminalLessItsLastColumn) {
  for (const int columns : {200, 80, 60, 40, 24, 10, 1}) {
    SCOPED_TRACE(columns);
    const std::string line = ProgressLine("history", 5000, 10000, 12, columns);
    EXPECT_LE(static_cast<int>(line.size()), columns - 1) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  EXPECT_EQ(ProgressLine("history", 5000, 10000, 12, 80),
            "history [###############               ] 5000/10000 records, 12 s left");
  EXPECT_EQ(ProgressLine("trend", 1, 4, 3, 40), "trend [##       ] 1/4 records, 3 s left");
  EXPECT_EQ(ProgressLine("trend", 1, 4, 3, 20), "trend 1/4 records, ");
}
