#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/SiteFile.h"
#include "core/StopSignals.h"
#include "core/lines/LineProgress.h"
#include "line/ModbusTransport.h"
#include "line/SiteScheduler.h"

// The clock a line's scheduler waits on: hubhost's, whose waits a stop
// ends, and each wait told to the line's progress.
class ProgressClock : public InterruptibleClock {
 public:
  explicit ProgressClock(LineProgress& progress) : progress_(progress) {}
  void SleepUntil(TimePoint time) override;

 private:
  LineProgress& progress_;
};

// A unit's side of its line, each request told to the line's progress.
class ProgressTransport : public ModbusTransport {
 public:
  ProgressTransport(std::unique_ptr<ModbusTransport> line, LineProgress& progress);
  bool Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                std::string& reason) override;
  void Resync() override { line_->Resync(); }
  void CloseIdle() override { line_->CloseIdle(); }

 private:
  std::unique_ptr<ModbusTransport> line_;
  LineProgress& progress_;
};

// One line of a site in the session: its scheduler on a clock of its own,
// its progress, and its units.
struct PolledLine {
  PolledLine(const LineConfig& line, const BackoffPolicy& policy);

  const LineConfig& config;
  LineProgress progress;
  ProgressClock clock;
  SiteScheduler scheduler;
  std::vector<std::size_t> units;  // their indices in the site, by index on the line
};

// The longest a line's thread works between two marks of its progress: one
// request with every wait it may hold (the quiet time before it, a connect
// and the reply, both again on a fresh connection, a drain of the line),
// and the work around it.
std::chrono::steady_clock::duration WorkBound(const LineConfig& line);
