#include "history/HistoryKeeper.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "history/HistoryTime.h"
#include "history/TierSampling.h"
#include "core/plugin/RecordDecoder.h"
#include "core/output/RunOutput.h"
#include "core/Site.h"
#include "core/StopSignals.h"

// When this program was built (the build's configuration, or
// SOURCE_DATE_EPOCH): a wall clock before it is surely wrong.
const std::int64_t HistoryKeeper::kBuiltMs = static_cast<std::int64_t>(HUBHOST_BUILT_S) * 1000;

HistoryKeeper::HistoryKeeper() = default;

HistoryKeeper::~HistoryKeeper() { Close(); }

void HistoryKeeper::Close() {
  // The writer's thread decodes with the tier's decoders: it ends first.
  writer_.reset();
  tierDecoders_.clear();
}

namespace {

std::chrono::milliseconds DaysMs(double days) {
  return std::chrono::milliseconds(std::llround(days * 24 * 3600 * 1000));
}

}  // namespace

void HistoryKeeper::Open(bool makesRecords, StartProgress starting) {
  const std::string& path = settings_.path;
  starting_ = std::move(starting);
  if (!makesRecords) {
    reader_ = std::make_unique<HistoryStore>(path, HistoryAccess::Read);
    return;
  }
  const auto retention = DaysMs(settings_.days);
  reader_ = std::make_unique<HistoryStore>(path, HistoryAccess::Store, starting_);
  if (const auto records = reader_->Converted()) {
    std::cerr << "hubhost: " << path << ": history converted from format 1 to format "
              << HistoryStore::kSchemaVersion
              << (reader_->ConversionContinued() ? ", going on with a conversion left unfinished" : "") << " ("
              << *records << " records, all kept)\n"
              << std::flush;
  }
  // Each record comes with its points, decoded on the polling thread (the
  // plug-in's devices are used from that thread alone): HandOver.
  HistoryTierSettings tier;
  tier.fill = true;
  tier.minuteRetention = DaysMs(settings_.tierMinuteDays);
  tier.hourRetention = DaysMs(settings_.tierDays);
  writer_ = std::make_unique<HistoryWriter>(
      std::make_unique<HistoryStore>(path, HistoryAccess::Store), retention,
      std::llround(settings_.maxMb * 1024 * 1024),
      std::chrono::milliseconds(std::llround(settings_.commitSeconds * 1000)), std::move(tier));
}

void HistoryKeeper::Start(Site& site) {
  site_ = &site;
  site.AddListener(*this);
  if (writer_) {
    // Read once before the first record, so that how far the clock can be
    // trusted is known (and said) from the start.
    std::lock_guard<std::mutex> lock(clockMutex_);
    ReadClock();
  }
  if (writer_) StartTier();
  for (std::size_t unit = 0; unit < site.UnitCount(); ++unit) Restore(unit);
}

void HistoryKeeper::StartTier() {
  for (std::size_t unit = 0; unit < site_->UnitCount(); ++unit) {
    const UnitConfig& config = site_->Config(unit);
    // The scratch device reads the dictionary when it is configured.
    site_->InDictionaryFolder([&] {
      tierDecoders_[config.name] =
          std::make_unique<RecordDecoder>(site_->DeviceProvider(), config.dataId, config.settings);
    });
  }
  // Records stored before the tier existed (a history of format 1, or of
  // the release before), or by a release without it: added once, now. A
  // unit of the file that is not one of the site's waits for a run that
  // has it.
  std::vector<std::pair<std::string, std::int64_t>> behind;
  std::int64_t total = 0;
  for (const std::string& name : reader_->UnitsBehindTier()) {
    if (tierDecoders_.count(name) == 0) continue;
    behind.emplace_back(name, reader_->CountBehindTier(name));
    total += behind.back().second;
  }
  if (behind.empty()) return;
  const std::string units = std::to_string(behind.size()) + (behind.size() == 1 ? " unit" : " units");
  // Some seconds of work (58,000 records a second here, less on a board)
  // before the first pass: said before it, not only after.
  constexpr std::int64_t kLongBuild = 20 * HistoryStore::kTierStepRecords;
  if (total >= kLongBuild) {
    std::cerr << "hubhost: " << settings_.path << ": building the long-term tier from " << total
              << " stored records (" << units
              << ") before polling; a run stopped meanwhile keeps what it built\n"
              << std::flush;
  }
  std::int64_t built = 0;
  const auto tell = [&](std::int64_t done) {
    if (starting_) {
      starting_("building the long-term tier: " + std::to_string(done) + " of " + std::to_string(total) +
                " records");
    }
  };
  tell(0);
  for (const auto& [name, count] : behind) {
    const std::int64_t before = built;
    built += reader_->BuildTier(
        name, [&](const HistoryRecord& record, TierSample& sample) { return SampleOf(record, sample); },
        [&](std::int64_t done) { tell(before + done); });
  }
  std::cerr << "hubhost: " << settings_.path << ": long-term tier built from " << built
            << " stored records (" << units << ")\n"
            << std::flush;
}

void HistoryKeeper::Restore(std::size_t unit) {
  // A record the plug-in refuses (a damaged one) gives way to the one stored
  // before it, a few at most: a store of records of another layout is not
  // worth trying to the end.
  constexpr int kTries = 10;
  const std::string& name = site_->Config(unit).name;
  std::optional<HistoryRecord> record = reader_->Latest(name);
  for (int tries = 0; record && tries < kTries; ++tries) {
    // The plug-in publishes, checks and stores a restored record like a
    // polled one, with the time of the restore: that record is the stored
    // one, and is not stored again. (Should the plug-in throw, the run
    // ends, and the flag goes with it.)
    restoring_ = true;
    const int result = site_->Device(unit).LoadFromCache(record->bytes);
    restoring_ = false;
    const std::string time = LocalTimeText(record->timeMs);
    Json::Value args(Json::arrayValue);
    args.append("restored");
    args.append(Json::Int64(record->id));
    args.append(time);
    args.append(result);
    RunOutput& output = site_->Output();
    output.Event(unit, "history", args);
    output.Lines(unit, std::string("history: ") + (result == 1 ? "restored" : "the plug-in refused") +
                           " record " + std::to_string(record->id) + " of " + time + " (" +
                           std::to_string(record->bytes.size()) + " bytes)\n");
    if (result == 1) return;
    record = reader_->Latest(name, record->id);
  }
}

void HistoryKeeper::ReportSkipped(std::size_t unit, const HistoryRecord& record,
                                  const std::string& reason) {
  const std::string time = LocalTimeText(record.timeMs);
  Json::Value args(Json::arrayValue);
  args.append("skipped");
  args.append(Json::Int64(record.id));
  args.append(time);
  args.append(reason);
  site_->Output().Event(unit, "history", args);
  std::cerr << "hubhost: " << site_->Output().Prefix(unit) << "history: skipped record " << record.id
            << " of " << time << ": " << reason << "\n"
            << std::flush;
}

bool HistoryKeeper::SampleOf(const HistoryRecord& record, TierSample& sample) {
  const auto decoder = tierDecoders_.find(record.unit);
  if (decoder == tierDecoders_.end()) return false;
  try {
    TierSampleOf(decoder->second->Decode(record.bytes, record.timeMs), sample);
  } catch (const std::runtime_error&) {
    return false;  // refused: the history steps tell it when they read it
  }
  return true;
}

void HistoryKeeper::HandOver() {
  std::lock_guard<std::mutex> handing(handOverMutex_);
  std::vector<HistoryRecord> records;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    records.swap(pending_);
  }
  for (HistoryRecord& record : records) {
    record.sampled = SampleOf(record, record.sample);
    writer_->Submit(std::move(record));
  }
}

void HistoryKeeper::OnPass(const PassDone&) {
  if (writer_) HandOver();
  ReportFailures();
}

void HistoryKeeper::OnRecord(std::size_t unit, const unsigned char* data, unsigned length) {
  if (restoring_ || !writer_) return;
  HistoryRecord record;
  record.unit = site_->Config(unit).name;
  record.dataId = site_->Config(unit).dataId;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    const ClockWatch::Reading now = ReadClock();
    record.timeMs = now.wallMs;
    record.steadyMs = now.steadyMs;
    record.clock = now.marks;
  }
  record.bytes.assign(reinterpret_cast<const char*>(data), length);
  // Decoded for the tier after the pass, outside the plug-in's own call.
  std::lock_guard<std::mutex> lock(clockMutex_);
  pending_.push_back(std::move(record));
}

ClockWatch::Reading HistoryKeeper::ReadClock() {
  const ClockWatch::Reading now = clockWatch_.Read();
  clockMarks_ = now.marks;
  if (now.notice) clockNotices_.emplace_back(now.marks, *now.notice);
  return now;
}

void HistoryKeeper::OnScreen(bool taken) {
  screenTaken_ = taken;
  if (!taken) ReportFailures();  // the lines held while the screen was taken
}

bool HistoryKeeper::OnRunEnd() {
  if (!writer_) return true;
  HandOver();
  Finish();
  ReportFailures();
  return ReportUnstored();
}

bool HistoryKeeper::CommitPending() {
  if (writer_) HandOver();
  return !writer_ || writer_->FlushUntil(std::chrono::steady_clock::now() +
                                         std::chrono::milliseconds(200));
}

void HistoryKeeper::Flush() {
  if (writer_) {
    HandOver();
    writer_->Flush();
  }
  ReportFailures();
}

bool HistoryKeeper::ReportUnstored() {
  const std::size_t unstored = writer_->NotStored();
  if (unstored == 0) return true;
  Json::Value args(Json::arrayValue);
  args.append("not stored");
  args.append(Json::UInt64(unstored));
  site_->Output().Event("history", args);
  std::cerr << "hubhost: history: " << unstored << " records not stored"
            << (writer_->FileGone() ? " (the file went from its name)" : "") << "\n"
            << std::flush;
  return false;
}

void HistoryKeeper::ReportFailures() {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    for (const auto& [marks, notice] : clockNotices_) {
      Json::Value args(Json::arrayValue);
      args.append("clock");
      args.append(ClockMarksText(marks));
      args.append(notice);
      site_->Output().Event("history", args);
      std::size_t start = 0;
      for (std::size_t end; (end = notice.find('\n', start)) != std::string::npos; start = end + 1) {
        heldLines_.push_back("hubhost: " + notice.substr(start, end - start) + "\n");
      }
      heldLines_.push_back("hubhost: " + notice.substr(start) + "\n");
    }
    clockNotices_.clear();
  }
  for (const std::string& failure : writer_->TakeErrors()) {
    Json::Value args(Json::arrayValue);
    args.append("failed");
    args.append(failure);
    site_->Output().Event("history", args);
    heldLines_.push_back("hubhost: " + failure + " (polling goes on)\n");
  }
  // A line written while watch owns the terminal would tear its screen: it
  // waits until the screen is given back.
  if (screenTaken_) return;
  for (const std::string& line : heldLines_) std::cerr << line;
  std::cerr << std::flush;
  heldLines_.clear();
}

void HistoryKeeper::Finish() {
  if (!StopRequested()) {
    writer_->Flush();
    return;
  }
  // Stopped by a signal: a database that another program keeps locked must
  // not hold hubhost for the busy timeout of every queued record. A free
  // database stores what is queued well within the grace; the stop must
  // end within half a second. Past the grace, the groups that wait for a
  // lock are dropped; a slow disk's commits, which wait for none, go on.
  constexpr std::chrono::milliseconds kStopGrace(100);
  if (writer_->FlushUntil(std::chrono::steady_clock::now() + kStopGrace)) return;
  const std::size_t dropped = writer_->Discard();
  if (dropped == 0) return;  // a slow disk, not a lock: everything stored
  Json::Value args(Json::arrayValue);
  args.append("dropped");
  args.append(Json::UInt64(dropped));
  site_->Output().Event("history", args);
  heldLines_.push_back("hubhost: history: " + std::to_string(dropped) +
                       " records not stored (stopped while the database was busy)\n");
}
