/*
 * Turns a finished pass into text for a person: its result, request count and time, then the
 * reports of a good pass, a unit lost or back, and the wait before the next try. The text is built
 * whole and handed to the output in one call, under the pass's unit. A quiet output gets nothing.
 */
#include "core/output/HumanPassLines.h"

#include <chrono>
#include <sstream>

#include "core/seams/NumberText.h"
#include "core/output/RunOutput.h"
#include "core/Site.h"

void HumanPassLines::OnPass(const PassDone& pass) {
  RunOutput& output = pass.output;
  if (output.Quiet()) return;
  const ExchangeOutcome& outcome = pass.turn.outcome;
  // A failed pass is still printed when only changes are wanted, even if the unit's health did not
  // change.
  if (onlyChanges_ && outcome.ok && pass.turn.change == UnitHealth::Change::None) return;
  const UnitHealth& health = pass.Polled().health;
  const PassReports& seen = pass.reports;
  std::ostringstream lines;
  lines << "pass " << pass.index << ": " << (outcome.ok ? "completed" : "failed") << ", "
        << outcome.sent << (outcome.sent == 1 ? " request, " : " requests, ")
        << FixedText(std::chrono::duration<double, std::milli>(pass.turn.took).count(), 1) << " ms";
  if (!outcome.ok) lines << ": " << outcome.reason;
  lines << "\n";
  if (outcome.ok) {
    lines << "  " << seen.alarmReports << " alarm reports, " << seen.analogChecks
          << " analog checks, " << seen.changeReports << " change reports\n";
    lines << "  alarms standing: " << (seen.standing.empty() ? "none" : "");
    for (std::size_t i = 0; i < seen.standing.size(); ++i) {
      lines << (i ? "; " : "") << seen.standing[i];
    }
    lines << "\n";
  }
  if (pass.turn.change == UnitHealth::Change::Lost) {
    lines << "unit lost: " << health.Reason() << "\n";
  } else if (pass.turn.change == UnitHealth::Change::Back) {
    lines << "unit back\n";
  }
  if (outcome.silent && pass.scheduler.Policy().enabled) {
    // What is left of the wait by the pass's clock at this moment, not the full backoff.
    const auto wait = health.NotBefore() - pass.clock.Now();
    lines << "  next try in " << FixedText(std::chrono::duration<double>(wait).count(), 1) << " s\n";
  }
  output.Lines(pass.unit, lines.str());
}
