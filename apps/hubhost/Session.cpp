#include "Session.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <json/reader.h>

#include "NumberText.h"
#include "host/ModbusTransport.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

constexpr int kSnapshotText = 801;
constexpr std::size_t kControlOutput = 64 * 1024;

}  // namespace

void StopOnSignals() {
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
}

Session::Observer::Observer(EventLog& events)
    : JsonEventObserver([&events](const Json::Value& event) { events.Write(event); }) {}

void Session::Observer::OnCheckThresholdBool(int level, const std::string& a,
                                             const std::string& b, const std::string& c,
                                             const std::string& d, bool state,
                                             unsigned short seq) {
  JsonEventObserver::OnCheckThresholdBool(level, a, b, c, d, state, seq);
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

void Session::Observer::StartPass() {
  standing.clear();
  alarmReports = analogChecks = changeReports = 0;
}

Session::Session(const Options& options, const PluginLibrary& plugin,
                 const TransportFactory& makeTransport, EventLog& events, std::ostream& human)
    : options_(options), events_(events), human_(human), observer_(events) {
  const auto providers = plugin.Providers();
  if (providers.empty()) throw std::runtime_error("the plug-in offers no device");
  device_.reset(providers.front()->create());
  modbus_ = dynamic_cast<SPModbus*>(device_.get());
  if (modbus_ == nullptr) throw std::runtime_error("the plug-in's device is not a Modbus device");
  controller_ = std::make_shared<HubController>(makeTransport(modbus_->BaudRate()));
  modbus_->SetObserver(&observer_);
  modbus_->Init(controller_, options.dataId, options.settings);
  modbus_->InitSetting(options.settings);
}

Session::~Session() {
  // The device's code lives in the plug-in: destroy it before unloading.
  device_.reset();
}

int Session::Run(const std::vector<Step>& steps) {
  bool ok = true;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::Pass: ok = RunPasses(step) && ok; break;
      case Step::Kind::Control: ok = RunControl(step) && ok; break;
      case Step::Kind::Snapshot: std::cout << SnapshotText() << std::flush; break;
      case Step::Kind::Show: RunShow(); break;
      case Step::Kind::Cache: {
        const std::string bytes(step.in.begin(), step.in.end());
        const int result = device_->LoadFromCache(bytes);
        Json::Value args(Json::arrayValue);
        args.append(result);
        events_.Write("cache", args);
        if (!events_.Enabled()) {
          human_ << "cache: " << (result == 1 ? "record taken over" : "refused") << " ("
                 << bytes.size() << " bytes)\n";
        }
        break;
      }
      case Step::Kind::Query: RunQuery(step); break;
      case Step::Kind::Settings: modbus_->InitSetting(step.settings); break;
      case Step::Kind::Sleep: Pause(step.seconds); break;
    }
  }
  return ok ? 0 : 1;
}

bool Session::RunPasses(const Step& step) {
  bool ok = true;
  for (unsigned long n = 0; step.count == 0 || n < step.count; ++n) {
    if (stopRequested) break;
    if (n > 0) Pause(options_.interval);
    observer_.StartPass();
    const auto start = std::chrono::steady_clock::now();
    const ExchangeOutcome outcome = controller_->RunPass(*modbus_);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ++passIndex_;
    Json::Value args(Json::arrayValue);
    args.append(Json::UInt64(passIndex_));
    args.append(outcome.ok ? "completed" : "failed");
    if (!outcome.ok) args.append(outcome.reason);
    events_.Write("pass", args);
    if (!events_.Enabled()) {
      human_ << "pass " << passIndex_ << ": " << (outcome.ok ? "completed" : "failed") << ", "
             << outcome.requests << " requests, " << FixedText(took.count(), 1) << " ms";
      if (!outcome.ok) human_ << ": " << outcome.reason;
      human_ << "\n";
      if (outcome.ok) {
        human_ << "  " << observer_.alarmReports << " alarm reports, " << observer_.analogChecks
               << " analog checks, " << observer_.changeReports << " change reports\n";
        human_ << "  alarms standing: " << (observer_.standing.empty() ? "none" : "");
        for (std::size_t i = 0; i < observer_.standing.size(); ++i) {
          human_ << (i ? "; " : "") << observer_.standing[i];
        }
        human_ << "\n";
      }
      human_ << std::flush;
    }
    ok = ok && outcome.ok;
  }
  return ok;
}

bool Session::RunControl(const Step& step) {
  static const unsigned char kNoInput = 0;
  std::vector<unsigned char> out(kControlOutput);
  int outUsed = 0;
  const void* in = step.in.empty() ? &kNoInput : step.in.data();
  const int result = device_->DeviceIoControl(step.code, in, static_cast<int>(step.in.size()),
                                              out.data(), static_cast<int>(out.size()), outUsed);
  // A write the command started is answered before the next step.
  const ExchangeOutcome reply = controller_->Deliver(*modbus_);

  const bool placed = result == 0 && outUsed > 0 && outUsed <= static_cast<int>(out.size());
  const bool asText = step.code == kSnapshotText;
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
  events_.Write("control", args);
  if (!events_.Enabled()) {
    human_ << "control " << step.code << ": result " << result << ", " << outUsed
           << " bytes out";
    if (reported && !asText) human_ << ": " << outValue.asString();
    human_ << "\n";
    if (reply.requests > 0) {
      human_ << "  write " << (reply.ok ? "answered" : "failed: " + reply.reason) << "\n";
    }
    human_ << std::flush;
  }
  if (!reply.ok) std::cerr << "hubhost: the write's reply failed: " << reply.reason << "\n";
  return reply.ok;
}

std::string Session::SnapshotText() {
  std::vector<char> out(kControlOutput);
  int outUsed = 0;
  int result = device_->DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                        static_cast<int>(out.size()), outUsed);
  if (result != 0 && outUsed > static_cast<int>(out.size())) {
    out.resize(static_cast<std::size_t>(outUsed));
    result = device_->DeviceIoControl(kSnapshotText, nullptr, 0, out.data(),
                                      static_cast<int>(out.size()), outUsed);
  }
  if (result != 0 || outUsed < 0) throw std::runtime_error("the plug-in gave no snapshot");
  return std::string(out.data(), static_cast<std::size_t>(outUsed));
}

void Session::RunShow() {
  const std::string text = SnapshotText();
  Json::Value snapshot;
  std::string errors;
  Json::CharReaderBuilder reader;
  const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
  if (!parser->parse(text.data(), text.data() + text.size(), &snapshot, &errors)) {
    throw std::runtime_error("the plug-in's snapshot is not JSON: " + errors);
  }
  if (!snapshot.isObject()) {
    std::cout << "no snapshot yet (no pass completed)\n" << std::flush;
    return;
  }
  std::vector<std::string> standing;
  const Json::Value& alerts = snapshot["AlertArray"];
  if (alerts.isObject()) {
    for (const auto& name : alerts.getMemberNames()) {
      if (alerts[name].isBool() && alerts[name].asBool()) standing.push_back(name);
    }
  }
  std::cout << "alarms standing: " << (standing.empty() ? "none" : "") << "\n";
  for (const auto& name : standing) std::cout << "  " << name << "\n";
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::cout << "snapshot:\n" << Json::writeString(builder, snapshot) << "\n" << std::flush;
}

void Session::RunQuery(const Step& step) {
  Json::Value args(Json::arrayValue);
  args.append(step.id);
  args.append(step.name);
  try {
    const float value = device_->Get_Value(step.id, step.name);
    args.append(FloatValue(value));
    if (!events_.Enabled()) human_ << "query " << step.id << ":" << step.name << ": " << value;
  } catch (const std::out_of_range& refusal) {
    args.append(refusal.what());
    if (!events_.Enabled()) {
      human_ << "query " << step.id << ":" << step.name << ": refused: " << refusal.what();
    }
  }
  if (!events_.Enabled()) human_ << "\n" << std::flush;
  events_.Write("query", args);
}

void Session::Pause(double seconds) const {
  // Sleeps in short slices so that an interrupt ends a long pause quickly.
  using Clock = std::chrono::steady_clock;
  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!stopRequested && Clock::now() < until) {
    const Clock::duration left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
  }
}
