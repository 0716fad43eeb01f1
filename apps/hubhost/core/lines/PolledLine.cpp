#include "core/lines/PolledLine.h"

#include "SerialTiming.h"
#include "line/LinePause.h"

namespace {

// What the thread does between two requests that is not a wait: the
// plug-in's work on a reply, the hand-off to the listeners. Seconds on a
// loaded board, never more.
constexpr std::chrono::seconds kWorkBetweenRequests{2};
// A line that read noise drains it for a second at most (LineTransport).
constexpr std::chrono::seconds kLongestDrain{1};

}  // namespace

void ProgressClock::SleepUntil(TimePoint time) {
  progress_.Waiting(time);
  InterruptibleClock::SleepUntil(time);
  progress_.Working(Now());
}

ProgressTransport::ProgressTransport(std::unique_ptr<ModbusTransport> line, LineProgress& progress)
    : line_(std::move(line)), progress_(progress) {}

bool ProgressTransport::Transact(const ModbusRequest& request, ReplyPdu& reply, LinkFault& fault,
                                 std::string& reason) {
  progress_.Working(std::chrono::steady_clock::now());
  const bool answered = line_->Transact(request, reply, fault, reason);
  progress_.Working(std::chrono::steady_clock::now());
  return answered;
}

PolledLine::PolledLine(const LineConfig& line, const BackoffPolicy& policy)
    : config(line), progress(WorkBound(line)), clock(progress), scheduler(policy, clock) {}

std::chrono::steady_clock::duration WorkBound(const LineConfig& line) {
  // The slowest rate a serial line takes has the longest quiet time.
  constexpr int kSlowestBaud = 110;
  const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(line.timeout));
  const auto quiet = LinePause(line.pause, !line.tcp.empty(), line.baud > 0 ? line.baud : kSlowestBaud,
                               serial_timing::CharacterBits(line.parity, line.stopBits));
  return quiet + 4 * timeout + kLongestDrain + kWorkBetweenRequests;
}
