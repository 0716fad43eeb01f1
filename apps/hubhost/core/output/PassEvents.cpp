/*
 * Turns a pass into one "pass" event and, when the unit's health changed in it, a "unit" event
 * after it; both go out through RunOutput, which names the unit.
 */
#include "core/output/PassEvents.h"

#include <json/value.h>

#include "core/output/RunOutput.h"
#include "core/Site.h"

void PassEvents::OnPass(const PassDone& pass) {
  RunOutput& output = pass.output;
  const ExchangeOutcome& outcome = pass.turn.outcome;
  Json::Value args(Json::arrayValue);
  args.append(Json::UInt64(pass.index));
  args.append(outcome.ok ? "completed" : "failed");
  if (!outcome.ok) args.append(outcome.reason);
  output.Event(pass.unit, "pass", args);
  if (pass.turn.change != UnitHealth::Change::None) {
    Json::Value change(Json::arrayValue);
    const bool lost = pass.turn.change == UnitHealth::Change::Lost;
    change.append(lost ? "lost" : "back");
    // The reason is read from the polled unit's health, and only for a loss.
    if (lost) change.append(pass.Polled().health.Reason());
    output.Event(pass.unit, "unit", change);
  }
}
