/*
 * Sets up a plug-in device for each configured unit, runs the steps of the command line against
 * them, and reports the results as JSON events or as text. The constructor gives a device its
 * observer, controller and settings and adds it to the scheduler. Polling passes and control
 * commands go through that scheduler, while snapshot, cache and query steps call the device
 * directly. Device callbacks land in the unit's observer, which forwards them as events and keeps
 * the tallies that ReportTurn prints. Records pass from the observer to the history writer, and
 * history steps read them back through a separate reader.
 */
#include "Session.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>

#include "DecodedRange.h"
#include "HistoryCsv.h"
#include "HistoryTime.h"
#include "NumberText.h"
#include "ProgressBar.h"
#include "RecordDecoder.h"
#include "ReplacingFile.h"
#include "TrendChart.h"
#include "SnapshotView.h"
#include "host/ModbusTransport.h"

namespace {

constexpr int kSnapshotText = 801;
constexpr std::size_t kControlOutput = 64 * 1024;

// The scheduler's clock in hubhost: the steady clock, and waits that a stop
// signal ends at once.
class InterruptibleClock : public SteadySiteClock {
 public:
  void SleepUntil(TimePoint time) override { StopSignalFlag().SleepUntil(time); }
};

// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  // Device and inode are compared, not the text, so links and other spellings of a path count as
  // the same file. A path that cannot be examined gives false.
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

Session::Observer::Observer(Sink sink) : JsonEventObserver(std::move(sink)) {}

void Session::Observer::OnCheckThresholdBool(int level, const std::string& a,
                                             const std::string& b, const std::string& c,
                                             const std::string& d, bool state,
                                             unsigned short seq) {
  JsonEventObserver::OnCheckThresholdBool(level, a, b, c, d, state, seq);
  // Cleared alarms are counted too, but standing takes the raised ones alone. With a and b both
  // "12" and d "Door" the entry is "Door (12)"; with a "Limit", b "12" and d "over 30" it is
  // "Limit (12): over 30".
  ++alarmReports;
  // A bit alarm names its label in the fourth place; a configured limit
  // names it first and describes itself in the fifth.
  if (state) standing.push_back(a == b ? d + " (" + b + ")" : a + " (" + b + "): " + d);
}

void Session::Observer::OnCheckThreshold(const std::string& id, const std::string& name,
                                         float value, int kind) {
  JsonEventObserver::OnCheckThreshold(id, name, value, kind);
  ++analogChecks;
}

void Session::Observer::OnCheckAOReport(const std::string& signalId, float value) {
  JsonEventObserver::OnCheckAOReport(signalId, value);
  ++changeReports;
}

void Session::Observer::OnSaveDeviceHistory(const unsigned char* data, unsigned length) {
  JsonEventObserver::OnSaveDeviceHistory(data, length);
  // keepRecord stays empty unless the session has a history writer, so the record is then just
  // reported as an event.
  if (keepRecord) keepRecord(data, length);
}

// Must run before a unit is polled: the tallies add up over callbacks, and without the reset a
// pass would also show the alarms of the one before.
void Session::Observer::StartPass() {
  standing.clear();
  alarmReports = analogChecks = changeReports = 0;
}

// Builds the units in a fixed order: history first, then each device with its wiring, and restored
// records last. An exception on the way means that no session exists.
Session::Session(const Options& options, const PluginLibrary& plugin,
                 const TransportFactory& makeTransport, EventLog& events, std::ostream& human)
    : options_(options),
      events_(events),
      human_(human),
      severalUnits_(options.site.units.size() > 1),
      clock_(std::make_unique<InterruptibleClock>()),
      scheduler_(options.site.backoff, *clock_) {
  const auto providers = plugin.Providers();
  if (providers.empty()) throw std::runtime_error("the plug-in offers no device");
  provider_ = providers.front();
  // Opened before the loop, because the loop hooks up record keeping only when historyWriter_ is
  // already there.
  if (!options.historyPath.empty()) OpenHistory();
  for (const UnitConfig& config : options.site.units) {
    units_.emplace_back();
    Unit& unit = units_.back();
    unit.config = &config;
    // Left empty for a single unit, which makes the sink below pass events on unchanged, without a
    // "unit" member.
    const std::string name = severalUnits_ ? config.name : "";
    unit.observer = std::make_unique<Observer>([this, name](const Json::Value& event) {
      if (name.empty()) return events_.Write(event);
      Json::Value named = event;
      named["unit"] = name;
      events_.Write(named);
    });
    unit.device.reset(providers.front()->create());
    // The plug-in creates general devices; the calls below need the Modbus interface, and the cast
    // gives null for a device that lacks it.
    unit.modbus = dynamic_cast<SPModbus*>(unit.device.get());
    if (unit.modbus == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
    auto controller = std::make_shared<HubController>(
        makeTransport(units_.size() - 1, unit.modbus->BaudRate()), options.site.retries);
    if (historyWriter_) {
      // The callback keeps a reference to unit while later units are still being added, so units_
      // must be a container that does not move its elements as it grows.
      unit.observer->keepRecord = [this, &unit](const unsigned char* data, unsigned length) {
        if (unit.restoring) return;
        HistoryRecord record;
        record.unit = unit.config->name;
        record.dataId = unit.config->dataId;
        record.timeMs = NowMs();
        record.bytes.assign(reinterpret_cast<const char*>(data), length);
        historyWriter_->Submit(std::move(record));
      };
    }
    // The observer is set before Init and InitSetting, so that a callback made during either has
    // somewhere to go.
    unit.modbus->SetObserver(unit.observer.get());
    unit.modbus->Init(controller, config.dataId, config.settings);
    unit.modbus->InitSetting(config.settings);
    // Units join the scheduler in the order of units_, so one index serves for both: ReportTurn
    // and RunControl rely on that.
    scheduler_.Add(config.name, *unit.modbus, controller);
  }
  // Restoring waits until the whole line is set up. It needs only the reader, so it also happens
  // in a session that writes no records.
  if (historyReader_) {
    for (Unit& unit : units_) Restore(unit);
  }
}

Session::~Session() {
  // The devices' code lives in the plug-in: destroy them before unloading.
  for (Unit& unit : units_) unit.device.reset();
}

std::vector<std::size_t> Session::UnitsOf(const Step& step) const {
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    // A step without a unit name applies to all units. A name that matches none gives an empty
    // list, and the step then does nothing.
    if (step.unit.empty() || units_[i].config->name == step.unit) which.push_back(i);
  }
  return which;
}

void Session::WriteEvent(const Unit& unit, const char* name, Json::Value args) {
  // Checked first to save building an event that nobody would get.
  if (!events_.Enabled()) return;
  Json::Value event(Json::objectValue);
  event["event"] = name;
  event["args"] = std::move(args);
  if (severalUnits_) event["unit"] = unit.config->name;
  events_.Write(event);
}

std::string Session::Prefix(const Unit& unit) const {
  return severalUnits_ ? unit.config->name + ": " : "";
}

void Session::Heading(const Unit& unit) {
  if (severalUnits_) human_ << "=== " << unit.config->name << "\n";
}

// Runs the steps in order and returns the exit status: 0 when the passes, control replies and
// history writes succeeded, else 1. A failed pass or control reply does not stop the steps after
// it.
int Session::Run(const std::vector<Step>& steps) {
  bool ok = true;
  for (const Step& step : steps) {
    // Stopped by a signal: the steps after the one it ended are not run.
    if (StopRequested()) break;
    if (step.kind == Step::Kind::Pass) {
      // The call stands left of && on purpose: the other way round, an earlier failure would skip
      // the passes altogether.
      ok = RunPasses(step) && ok;
      continue;
    }
    if (step.kind == Step::Kind::Sleep) {
      Pause(step.seconds);
      continue;
    }
    if (step.kind == Step::Kind::Watch) {
      RunWatch(step);
      ReportHistoryFailures();  // the lines held while the screen was taken
      continue;
    }
    for (std::size_t i : UnitsOf(step)) {
      Unit& unit = units_[i];
      switch (step.kind) {
        case Step::Kind::Control: ok = RunControl(step, unit, i) && ok; break;
        case Step::Kind::Snapshot:
          Heading(unit);
          human_ << SnapshotText(unit) << std::flush;
          break;
        case Step::Kind::Show: RunShow(unit); break;
        case Step::Kind::Cache: RunCache(step, unit); break;
        case Step::Kind::Query: RunQuery(step, unit); break;
        case Step::Kind::Settings: unit.modbus->InitSetting(step.settings); break;
        case Step::Kind::History:
        case Step::Kind::Trend: RunHistoryStep(step, unit); break;
        // These kinds were dealt with above. They are listed in place of a default so that the
        // compiler can warn about a new kind without a case.
        case Step::Kind::Pass:
        case Step::Kind::Sleep:
        case Step::Kind::Watch: break;
      }
    }
  }
  if (historyWriter_) {
    // The order counts: finishing may bring new failures and hold back a line about dropped
    // records, ReportHistoryFailures prints those, and the total comes last.
    FinishHistory();
    ReportHistoryFailures();
    ok = ReportUnstoredRecords() && ok;
  }
  return ok ? 0 : 1;
}

bool Session::RunPasses(const Step& step) {
  const std::vector<std::size_t> which = UnitsOf(step);
  bool ok = true;
  // A count of 0 runs until a stop signal. The pause comes before each pass but the first, so
  // pass=3 pauses twice and does not wait after the last.
  for (unsigned long n = 0; step.count == 0 || n < step.count; ++n) {
    if (n > 0) Pause(options_.interval);
    // Checked after the pause because a signal cuts the pause short; checked before it, one more
    // round would be polled.
    if (StopRequested()) break;
    for (std::size_t i : which) units_[i].observer->StartPass();
    scheduler_.RunRound(which, [&](const SiteScheduler::Turn& turn) {
      ReportTurn(turn);
      // One failed turn makes the whole step fail, but the remaining turns and passes still run.
      ok = ok && turn.outcome.ok;
    });
  }
  return ok;
}

// Called by the scheduler's round for each turn. It writes the events first, then the text for
// people, which is left out when events are on or watch owns the terminal.
void Session::ReportTurn(const SiteScheduler::Turn& turn) {
  Unit& unit = units_[turn.unit];
  const ExchangeOutcome& outcome = turn.outcome;
  const UnitHealth& health = scheduler_.Units()[turn.unit].health;
  // Counts failed passes as well and runs on from step to step, so the first pass reported is
  // number 1.
  ++unit.passIndex;
  Json::Value args(Json::arrayValue);
  args.append(Json::UInt64(unit.passIndex));
  args.append(outcome.ok ? "completed" : "failed");
  if (!outcome.ok) args.append(outcome.reason);
  WriteEvent(unit, "pass", args);
  // Written only when the unit's state changes, so a unit that stays lost brings one "lost" event
  // and not one for every failed pass.
  if (turn.change != UnitHealth::Change::None) {
    Json::Value change(Json::arrayValue);
    change.append(turn.change == UnitHealth::Change::Lost ? "lost" : "back");
    if (turn.change == UnitHealth::Change::Lost) change.append(health.Reason());
    WriteEvent(unit, "unit", change);
  }
  // Placed before the early return, so that history failures are reported in event and watch mode
  // as well.
  ReportHistoryFailures();
  if (events_.Enabled() || screenTaken_) return;

  const std::string prefix = Prefix(unit);
  const Observer& seen = *unit.observer;
  human_ << prefix << "pass " << unit.passIndex << ": " << (outcome.ok ? "completed" : "failed")
         << ", " << outcome.requests << " requests, "
         << FixedText(std::chrono::duration<double, std::milli>(turn.took).count(), 1) << " ms";
  if (!outcome.ok) human_ << ": " << outcome.reason;
  human_ << "\n";
  // The tallies are shown for completed passes only; a pass that failed midway may have reached
  // just part of the checks.
  if (outcome.ok) {
    human_ << "  " << seen.alarmReports << " alarm reports, " << seen.analogChecks
           << " analog checks, " << seen.changeReports << " change reports\n";
    human_ << "  alarms standing: " << (seen.standing.empty() ? "none" : "");
    for (std::size_t i = 0; i < seen.standing.size(); ++i) {
      human_ << (i ? "; " : "") << seen.standing[i];
    }
    human_ << "\n";
  }
  if (turn.change == UnitHealth::Change::Lost) {
    human_ << prefix << "unit lost: " << health.Reason() << "\n";
  } else if (turn.change == UnitHealth::Change::Back) {
    human_ << prefix << "unit back\n";
  }
  // Shown only when the unit gave no answer and backoff is on. The wait is what remains from now:
  // a try due at 12.0 s, seen at 9.5 s, prints 2.5 s.
  if (outcome.silent && scheduler_.Policy().enabled) {
    const auto wait = health.NotBefore() - clock_->Now();
    human_ << "  next try in " << FixedText(std::chrono::duration<double>(wait).count(), 1) << " s\n";
  }
  human_ << std::flush;
}

// Sends one control command through the scheduler and waits for it. The result says whether the
// write's reply was good; the device's own result code is reported but does not fail the run.
bool Session::RunControl(const Step& step, Unit& unit, std::size_t index) {
  // An empty vector may give a null data pointer, so a command without input passes the address of
  // this byte with length 0.
  static const unsigned char kNoInput = 0;
  std::vector<unsigned char> out(kControlOutput);
  int outUsed = 0;
  int result = 0;
  const void* in = step.in.empty() ? &kNoInput : step.in.data();
  // The command and the write it starts go between requests on the line.
  const ExchangeOutcome reply =
      scheduler_
          .Post(index,
                [&] {
                  // The lambda writes result and outUsed by reference. Waiting with get() is what
                  // makes them ready to read below and keeps these locals alive for as long as the
                  // command needs them.
                  result = unit.device->DeviceIoControl(step.code, in,
                                                        static_cast<int>(step.in.size()),
                                                        out.data(), static_cast<int>(out.size()),
                                                        outUsed);
                })
          .get();

  // outUsed is tested against the buffer because the device can name a length larger than the
  // space it was given, as SnapshotText expects.
  const bool placed = result == 0 && outUsed > 0 && outUsed <= static_cast<int>(out.size());
  const bool asText = step.code == kSnapshotText;
  // Output of other codes is shown even when the result is not 0, as long as it fits. A snapshot
  // must have succeeded: with 65536 bytes of room and outUsed 70000 the event carries null.
  const bool reported = placed || (!asText && outUsed > 0 && outUsed <= int(out.size()));
  Json::Value outValue;
  if (reported) {
    outValue = asText ? Json::Value(std::string(out.begin(), out.begin() + outUsed))
                      : Json::Value(HexOf(out.data(), static_cast<std::size_t>(outUsed)));
  }
  Json::Value args(Json::arrayValue);
  args.append(step.code);
  args.append(result);
  args.append(outUsed);
  args.append(outValue);
  WriteEvent(unit, "control", args);
  if (!events_.Enabled()) {
    human_ << Prefix(unit) << "control " << step.code << ": result " << result << ", " << outUsed
           << " bytes out";
    // Snapshot text is left out of this line, as it can be long; the snapshot and show steps print
    // it.
    if (reported && !asText) human_ << ": " << outValue.asString();
    human_ << "\n";
    // No requests means that the command started no write, so there is no reply to speak of.
    if (reply.requests > 0) {
      human_ << "  write " << (reply.ok ? "answered" : "failed: " + reply.reason) << "\n";
    }
    human_ << std::flush;
  }
  if (!reply.ok) {
    std::cerr << "hubhost: " << Prefix(unit) << "the write's reply failed: " << reply.reason << "\n";
  }
  return reply.ok;
}

std::string Session::SnapshotText(Unit& unit) {
  std::vector<char> out(kControlOutput);
  int outUsed = 0;
  // The first try uses 64 KiB. If the device fails and names a larger size, say 100000, the buffer
  // grows to that and the call is made once more; a second failure throws.
  int result = unit.device->DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                            static_cast<int>(out.size()), outUsed);
  if (result != 0 && outUsed > static_cast<int>(out.size())) {
    out.resize(static_cast<std::size_t>(outUsed));
    result = unit.device->DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                          static_cast<int>(out.size()), outUsed);
  }
  if (result != 0 || outUsed < 0) throw std::runtime_error("the plug-in gave no snapshot");
  return std::string(out.data(), static_cast<std::size_t>(outUsed));
}

Json::Value Session::ParsedSnapshot(Unit& unit) {
  const std::string text = SnapshotText(unit);
  Json::Value snapshot;
  std::string errors;
  Json::CharReaderBuilder reader;
  const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
  if (!parser->parse(text.data(), text.data() + text.size(), &snapshot, &errors)) {
    throw std::runtime_error("the plug-in's snapshot is not JSON: " + errors);
  }
  return snapshot;
}

void Session::RunShow(Unit& unit) {
  const Json::Value snapshot = ParsedSnapshot(unit);
  // Printed after parsing, so a snapshot that cannot be read leaves no lone heading behind.
  Heading(unit);
  // Valid JSON that is no object, such as null, is taken to mean that there is no data yet.
  if (!snapshot.isObject()) {
    human_ << "no snapshot yet (no pass completed)\n" << std::flush;
    return;
  }
  human_ << ShowText(snapshot, showWidth_) << std::flush;
}

void Session::RunCache(const Step& step, Unit& unit) {
  const std::string bytes(step.in.begin(), step.in.end());
  const int result = unit.device->LoadFromCache(bytes);
  Json::Value args(Json::arrayValue);
  args.append(result);
  WriteEvent(unit, "cache", args);
  // A refused record is reported but does not change the exit status, unlike a failed control
  // reply.
  if (!events_.Enabled()) {
    human_ << Prefix(unit) << "cache: " << (result == 1 ? "record taken over" : "refused") << " ("
           << bytes.size() << " bytes)\n";
  }
}

void Session::RunQuery(const Step& step, Unit& unit) {
  Json::Value args(Json::arrayValue);
  args.append(step.id);
  args.append(step.name);
  const std::string line = Prefix(unit) + "query " + std::to_string(step.id) + ":" + step.name;
  try {
    const float value = unit.device->Get_Value(step.id, step.name);
    args.append(FloatValue(value));
    if (!events_.Enabled()) human_ << line << ": " << value;
  } catch (const std::out_of_range& refusal) {
    args.append(refusal.what());
    if (!events_.Enabled()) human_ << line << ": refused: " << refusal.what();
  }
  if (!events_.Enabled()) human_ << "\n" << std::flush;
  WriteEvent(unit, "query", args);
}

void Session::Pause(double seconds) const {
  const auto until =
      clock_->Now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(seconds));
  clock_->SleepUntil(until);
}

void Session::OpenHistory() {
  // With no step that makes records the database is opened for reading only and there is no
  // writer, which the other history methods test for.
  if (!options_.MakesRecords()) {
    historyReader_ = std::make_unique<HistoryStore>(options_.historyPath, HistoryAccess::Read);
    return;
  }
  // The options allow fractions, so the product is rounded to whole milliseconds: 1.5 days gives
  // 129600000.
  const auto retention = std::chrono::milliseconds(std::llround(options_.historyDays * 24 * 3600 * 1000));
  const auto logBytes = std::llround(options_.historyLogKb * 1024);
  historyReader_ = std::make_unique<HistoryStore>(options_.historyPath, HistoryAccess::Store, logBytes);
  // The writer gets a store of its own and owns it, so reading and writing do not share one
  // object.
  historyWriter_ = std::make_unique<HistoryWriter>(
      std::make_unique<HistoryStore>(options_.historyPath, HistoryAccess::Store, logBytes),
      retention, std::llround(options_.historyMaxMb * 1024 * 1024));
}

// Returns false when records were lost, which turns the exit status into 1 even if all passes
// succeeded.
bool Session::ReportUnstoredRecords() {
  const std::size_t unstored = historyWriter_->NotStored();
  if (unstored == 0) return true;
  Json::Value args(Json::arrayValue);
  args.append("not stored");
  args.append(Json::UInt64(unstored));
  events_.Write("history", args);
  std::cerr << "hubhost: history: " << unstored << " records not stored"
            << (historyWriter_->FileGone() ? " (the file went from its name)" : "") << "\n"
            << std::flush;
  return false;
}

void Session::Restore(Unit& unit) {
  // A record the plug-in refuses (a damaged one) gives way to the one stored
  // before it, a few at most: a store of records of another layout is not
  // worth trying to the end.
  constexpr int kTries = 10;
  // Empty when the unit has no stored record; the loop is then skipped and the unit starts with
  // nothing restored.
  std::optional<HistoryRecord> record = historyReader_->Latest(unit.config->name);
  for (int tries = 0; record && tries < kTries; ++tries) {
    // The plug-in publishes, checks and stores a restored record like a
    // polled one, with the time of the restore: that record is the stored
    // one, and is not stored again. (Should the plug-in throw, the session
    // is not made, and the flag goes with it.)
    unit.restoring = true;
    const int result = unit.device->LoadFromCache(record->bytes);
    unit.restoring = false;
    const std::string time = LocalTimeText(record->timeMs);
    Json::Value args(Json::arrayValue);
    args.append("restored");
    args.append(Json::Int64(record->id));
    args.append(time);
    args.append(result);
    WriteEvent(unit, "history", args);
    if (!events_.Enabled()) {
      human_ << Prefix(unit) << "history: " << (result == 1 ? "restored" : "the plug-in refused")
             << " record " << record->id << " of " << time << " (" << record->bytes.size()
             << " bytes)\n"
             << std::flush;
    }
    if (result == 1) return;
    // The id of the refused record is passed so that the search goes on below it; without it the
    // same record would come back until the tries ran out.
    record = historyReader_->Latest(unit.config->name, record->id);
  }
}

void Session::ReportSkippedRecord(const Unit& unit, const HistoryRecord& record,
                                  const std::string& reason) {
  const std::string time = LocalTimeText(record.timeMs);
  Json::Value args(Json::arrayValue);
  args.append("skipped");
  args.append(Json::Int64(record.id));
  args.append(time);
  args.append(reason);
  WriteEvent(unit, "history", args);
  // Goes to standard error in event mode too, so a gap in the exported data does not go unnoticed.
  std::cerr << "hubhost: " << Prefix(unit) << "history: skipped record " << record.id << " of "
            << time << ": " << reason << "\n"
            << std::flush;
}

void Session::ReportHistoryFailures() {
  if (!historyWriter_) return;
  // The event is written at once, while the line for people joins a list that keeps the order of
  // the failures.
  for (const std::string& failure : historyWriter_->TakeErrors()) {
    Json::Value args(Json::arrayValue);
    args.append("failed");
    args.append(failure);
    events_.Write("history", args);
    heldHistoryLines_.push_back("hubhost: " + failure + " (polling goes on)\n");
  }
  // A line written while watch owns the terminal would tear its screen: it
  // waits until the screen is given back.
  if (screenTaken_) return;
  for (const std::string& line : heldHistoryLines_) std::cerr << line;
  std::cerr << std::flush;
  heldHistoryLines_.clear();
}

// Waits for queued records: without limit at a normal end, for up to ten seconds after a stop
// signal, and then drops what is left.
void Session::FinishHistory() {
  if (!StopRequested()) {
    historyWriter_->Flush();
    return;
  }
  // Stopped by a signal: a database that another program keeps locked must
  // not hold hubhost for the busy timeout of every queued record.
  constexpr std::chrono::seconds kStopGrace(10);
  if (historyWriter_->FlushUntil(std::chrono::steady_clock::now() + kStopGrace)) return;
  const std::size_t dropped = historyWriter_->Discard();
  Json::Value args(Json::arrayValue);
  args.append("dropped");
  args.append(Json::UInt64(dropped));
  events_.Write("history", args);
  // Only put in the list here; Run calls ReportHistoryFailures next, which prints it.
  heldHistoryLines_.push_back("hubhost: history: " + std::to_string(dropped) +
                              " records not stored (stopped while the database was busy)\n");
}

void Session::RunHistoryStep(const Step& step, Unit& unit) {
  // Records of the passes just run may still be queued. Flushing first lets the reader find them
  // in the database.
  if (historyWriter_) historyWriter_->Flush();
  ReportHistoryFailures();
  try {
    WriteHistoryFile(step, unit);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("step \"" + step.text + "\": " + e.what());
  }
}

void Session::WriteHistoryFile(const Step& step, Unit& unit) {
  // Writing over the database (or its log) would destroy the history.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // The database may have SQLite's write-ahead log and shared-memory file beside it, so the
    // output path is compared with three names before anything is written.
    if (SameFile(step.out, options_.historyPath + suffix)) {
      throw std::runtime_error(step.out + ": is the history database itself");
    }
  }
  // Done before the records are read, so that a font problem does not come up only after a long
  // decoding.
  if (step.kind == Step::Kind::Trend) CheckPngFont(step.labels, step.out);
  RecordDecoder decoder(*provider_, unit.config->dataId, unit.config->settings);
  DecodedRange records(*historyReader_, unit.config->name, step.range, decoder);
  // Both callbacks must be set before the records are read below, as reading is what calls them.
  records.refused = [&](const HistoryRecord& record, const std::string& reason) {
    ReportSkippedRecord(unit, record, reason);
  };
  const bool csv = step.kind == Step::Kind::History;
  // Drawn only when standard error is a terminal that watch does not hold, which keeps it out of
  // log files.
  ProgressBar bar(csv ? "history" : "trend", records.Size(), !screenTaken_ && isatty(STDERR_FILENO));
  records.progress = [&bar](std::int64_t done) { bar.Update(done); };
  // The output goes to a work path first. PutInPlace is reached only when nothing has thrown, so a
  // failed export does not put a half-written file under the final name.
  ReplacingFile file(step.out);
  std::size_t rows = 0;
  if (csv) {
    std::ofstream out(file.WorkPath(), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error(step.out + ": cannot open file for writing");
    rows = WriteHistoryCsv(records, out);
    // Buffered data may reach the disk only at close, so the stream is tested after it; a full
    // disk could otherwise pass for success.
    out.close();
    if (!out) throw std::runtime_error(step.out + ": cannot write the file");
  } else {
    const std::vector<TrendRow> trend = CollectTrend(records, step.labels);
    DrawTrend(TrendScript(step.labels, trend, file.WorkPath()));
    rows = trend.size();
  }
  file.PutInPlace();
  Json::Value args(Json::arrayValue);
  args.append(csv ? "csv" : "trend");
  args.append(step.out);
  args.append(Json::UInt64(rows));
  // Read after the export, since the count of skipped records grows while they are decoded.
  args.append(Json::UInt64(records.Skipped()));
  WriteEvent(unit, "history", args);
  if (!events_.Enabled()) {
    human_ << Prefix(unit) << (csv ? "history: " : "trend: ") << rows << " records "
           << (csv ? "to " : "drawn to ") << step.out;
    if (records.Skipped() > 0) human_ << " (" << records.Skipped() << " skipped)";
    human_ << "\n" << std::flush;
  }
}
