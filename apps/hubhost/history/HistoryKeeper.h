#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/ClockWatch.h"
#include "history/HistoryClock.h"
#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "core/PassListener.h"
#include "core/seams/StartProgress.h"

class RecordDecoder;
class Site;
class StepTable;

// What --history and its options ask for.
struct HistorySettings {
  std::string path;  // "" keeps no history
  double days = 7;   // how long stored records are kept
  double maxMb = 0;  // the most the records may take; 0, no limit
  double commitSeconds = 10;  // the longest a record waits to be committed
  double tierDays = 365;       // how long the tier's hourly buckets are kept
  double tierMinuteDays = 31;  // how long its buckets of a minute are kept
};

// The history of a run: every record a device hands to the host stored on
// the writer's thread, each unit's latest record handed back at start, the
// writer's failures told, and the queue waited for at the end.
class HistoryKeeper : public PassListener {
 public:
  HistoryKeeper();
  ~HistoryKeeper() override;
  // Adds history= and trend=, which read the history through this keeper.
  void AddSteps(StepTable& table);

  // Where the history is and how long it keeps what ("" keeps none).
  void Configure(HistorySettings settings) { settings_ = std::move(settings); }
  const HistorySettings& Settings() const { return settings_; }
  // Opens the database: to store records when a step makes them
  // (`makesRecords`), else to read it only. Its long work before the run
  // is ready (a conversion at Open, the tier's build at Start) is told to
  // `starting`, if any. Throws std::runtime_error when it cannot be used.
  void Open(bool makesRecords, StartProgress starting = {});
  bool IsOpen() const { return reader_ != nullptr; }
  // Listens to the site's passes, and hands each unit its latest record.
  void Start(Site& site);

  // Waits for the queued records, and tells any failure.
  void Flush();
  // Ends the writer and the tier's decoders, whose code is the plug-in's:
  // before the plug-in goes.
  void Close();
  // Commits the queued records, waiting a fifth of a second at most (not
  // for another program's lock); false when some are left.
  bool CommitPending();
  // A stored record the plug-in refused, named by its id and time.
  void ReportSkipped(std::size_t unit, const HistoryRecord& record, const std::string& reason);
  HistoryStore& Reader() { return *reader_; }
  // The marks of the clock's latest reading (StoredClockMark bits). Any
  // thread.
  int ClockMarks() const { return clockMarks_.load(); }
  const std::string& Path() const { return settings_.path; }

  // PassListener
  void OnPass(const PassDone& pass) override;
  void OnRecord(std::size_t unit, const unsigned char* data, unsigned length) override;
  void OnScreen(bool taken) override;
  bool OnRunEnd() override;

 private:
  void Restore(std::size_t unit);
  // Reads the clock; under clockMutex_.
  ClockWatch::Reading ReadClock();
  // Makes each unit's decoder for the tier, and adds to the tier the
  // records stored before it, in steps told to starting_ (saying so in a
  // line at the end, and in one before a long build).
  void StartTier();
  // A record's points for the tier, by its unit's decoder; false when the
  // plug-in refuses it.
  bool SampleOf(const HistoryRecord& record, TierSample& sample);
  // Decodes the records handed over since (for the tier) and queues them
  // for the writer: on the polling thread, after a pass.
  void HandOver();
  void ReportFailures();
  // Waits for the queued records; after a stop signal only for a while.
  void Finish();
  // Says how many records were not stored, if any; false then.
  bool ReportUnstored();

  HistorySettings settings_;
  StartProgress starting_;
  Site* site_ = nullptr;
  std::unique_ptr<HistoryStore> reader_;  // the polling thread's connection
  std::unique_ptr<HistoryWriter> writer_;  // none when no step makes records
  // Each unit's decoder for the tier, by name: made at Start, used on the
  // polling thread.
  std::map<std::string, std::unique_ptr<RecordDecoder>> tierDecoders_;
  // Held while the records are decoded and queued: the lines of a site
  // complete their passes on threads of their own, and a decoder is one
  // device, used by one thread at a time, in the order the records came.
  std::mutex handOverMutex_;
  bool restoring_ = false;  // the record handed back now is the stored one
  bool screenTaken_ = false;
  std::vector<std::string> heldLines_;  // failures not yet on standard error
  std::unique_ptr<HistoryClock> clock_ = MakeHistoryClock();
  std::mutex clockMutex_;  // guards the three below: records may come from any thread
  ClockWatch clockWatch_{*clock_, kBuiltMs};
  std::vector<std::pair<int, std::string>> clockNotices_;  // marks and line, not yet told
  std::vector<HistoryRecord> pending_;  // records not yet decoded for the tier nor queued
  std::atomic<int> clockMarks_{0};  // the latest reading's
  static const std::int64_t kBuiltMs;
};
