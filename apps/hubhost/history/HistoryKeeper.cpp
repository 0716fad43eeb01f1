#include "HistoryKeeper.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>

#include <json/value.h>

#include "HistoryTime.h"
#include "run/RunOutput.h"
#include "run/Site.h"
#include "run/StopSignals.h"

void HistoryKeeper::Open(const std::string& path, double days) {
  const auto retention = std::chrono::milliseconds(std::llround(days * 24 * 3600 * 1000));
  path_ = path;
  reader_ = std::make_unique<HistoryStore>(path);
  writer_ = std::make_unique<HistoryWriter>(std::make_unique<HistoryStore>(path), retention);
}

void HistoryKeeper::Start(Site& site) {
  site_ = &site;
  site.AddListener(*this);
  for (std::size_t unit = 0; unit < site.UnitCount(); ++unit) Restore(unit);
}

void HistoryKeeper::Restore(std::size_t unit) {
  const std::optional<HistoryRecord> latest = reader_->Latest(site_->Config(unit).name);
  if (!latest) return;
  // The plug-in publishes, checks and stores a restored record like a polled
  // one, with the time of the restore: that record is the stored one, and
  // is not stored again. (Should the plug-in throw, the run ends, and the
  // flag goes with it.)
  restoring_ = true;
  const int result = site_->Device(unit).LoadFromCache(latest->bytes);
  restoring_ = false;
  const std::string time = LocalTimeText(latest->timeMs);
  Json::Value args(Json::arrayValue);
  args.append("restored");
  args.append(Json::Int64(latest->id));
  args.append(time);
  args.append(result);
  RunOutput& output = site_->Output();
  output.Event(unit, "history", args);
  output.Lines(unit, std::string("history: ") + (result == 1 ? "restored" : "the plug-in refused") +
                         " record " + std::to_string(latest->id) + " of " + time + " (" +
                         std::to_string(latest->bytes.size()) + " bytes)\n");
}

void HistoryKeeper::OnPass(const PassDone&) { ReportFailures(); }

void HistoryKeeper::OnRecord(std::size_t unit, const unsigned char* data, unsigned length) {
  if (restoring_) return;
  HistoryRecord record;
  record.unit = site_->Config(unit).name;
  record.dataId = site_->Config(unit).dataId;
  record.timeMs = NowMs();
  record.bytes.assign(reinterpret_cast<const char*>(data), length);
  writer_->Submit(std::move(record));
}

void HistoryKeeper::OnScreen(bool taken) {
  screenTaken_ = taken;
  if (!taken) ReportFailures();  // the lines held while the screen was taken
}

void HistoryKeeper::OnRunEnd() {
  Finish();
  ReportFailures();
}

void HistoryKeeper::Flush() {
  writer_->Flush();
  ReportFailures();
}

void HistoryKeeper::ReportFailures() {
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
  // not hold hubhost for the busy timeout of every queued record.
  constexpr std::chrono::seconds kStopGrace(10);
  if (writer_->FlushUntil(std::chrono::steady_clock::now() + kStopGrace)) return;
  const std::size_t dropped = writer_->Discard();
  Json::Value args(Json::arrayValue);
  args.append("dropped");
  args.append(Json::UInt64(dropped));
  site_->Output().Event("history", args);
  heldLines_.push_back("hubhost: history: " + std::to_string(dropped) +
                       " records not stored (stopped while the database was busy)\n");
}
