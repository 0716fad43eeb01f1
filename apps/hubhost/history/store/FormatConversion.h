#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// Converts a history of format 1 (every record whole, indexed twice) to
// format 2 in place, in steps that are each a transaction of their own, so
// that it needs the room of one step's journal, not of a second copy: Start
// drops the two indexes and makes the segment table (a small transaction);
// each Step then rewrites the next records, in the order of storing, as
// segments of a whole record and its changes, and the pages their smaller
// rows free are reused by the steps after it. The table format1_conversion
// says how far it got: a kill between two steps (or within one, rolled back)
// leaves a file that the next Start and Finish go on converting, and that a
// reader reads whole meanwhile, the records not yet converted as segments of
// one (see kUnconverted).
class FormatConversion {
 public:
  static constexpr int kStepRecords = 2048;  // a journal of about 600 KiB
  static constexpr int kSmallestStep = 64;   // about 20 KiB

  // The records a conversion has not reached, as segments of one record
  // each: those stored after the segments' last record (format 2 keeps every
  // record in a segment, so none are once the conversion is finished).
  static const char kUnconverted[];

  // db: a connection that may write, for this object's life; path names the
  // file in messages. Throws HistoryError.
  FormatConversion(sqlite3* db, std::string path, int stepRecords = kStepRecords);
  ~FormatConversion();
  FormatConversion(const FormatConversion&) = delete;
  FormatConversion& operator=(const FormatConversion&) = delete;

  // Whether the file holds a conversion not yet finished.
  static bool Unfinished(sqlite3* db);

  // Begins converting a file of format 1; returns false when it is of
  // format 2 already, a conversion begun before (or by another program)
  // left unfinished or finished. Throws HistoryError.
  bool Start();
  // How many records the history of format 1 held when its conversion began.
  std::int64_t Records() const { return records_; }
  // Converts the next records; false once none were left, the conversion
  // then finished. Throws HistoryError.
  bool Step();
  // Steps until the conversion is finished, telling `stepDone` (if any)
  // after each. A step the disk has no room for is tried again at half its
  // size, down to kSmallestStep; past that, a HistoryError says that the
  // disk is too full and what to do.
  void Finish(const std::function<void()>& stepDone = {});

 private:
  // Why a step failed, and whether for want of room.
  struct Failure {
    std::string reason;
    bool full = false;
  };
  sqlite3_stmt* Prepare(const char* sql);
  // Runs `sql`; on a failure rolls the transaction back and throws Failure.
  void Execute(const char* sql);
  // Steps the statement; throws Failure unless it gave `expected`.
  void Done(sqlite3_stmt* statement, int expected);
  Failure Failed();
  [[noreturn]] void Throw(const Failure& failure) const;
  // Step's work; throws Failure.
  bool RunStep();

  sqlite3* db_;
  std::string path_;
  int stepRecords_;
  std::int64_t records_ = 0;
  sqlite3_stmt* next_ = nullptr;
  sqlite3_stmt* toChange_ = nullptr;
  sqlite3_stmt* segment_ = nullptr;
  sqlite3_stmt* progress_ = nullptr;
};
