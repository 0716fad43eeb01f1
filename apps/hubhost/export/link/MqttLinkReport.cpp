/*
 * Turns each change queued by the connection's thread into an event and a line on standard error.
 * TakeChanges hands every change over once, so what is taken here must be told or held. Events go
 * out at once, while lines wait in heldLines_ as long as the screen is taken. OnRunEnd tells the
 * last changes first and then the refusal totals.
 */
#include "export/link/MqttLinkReport.h"

#include <iostream>

#include <json/value.h>

#include "core/output/RunOutput.h"

void MqttLinkReport::Flush() {
  for (const MqttLinkChange& change : link_.TakeChanges()) {
    Json::Value args(Json::arrayValue);
    std::string line = "hubhost: mqtt: ";
    switch (change.kind) {
      case MqttLinkChange::Kind::Connected:
        args.append("connected");
        line += "connected to " + url_;
        if (!change.reason.empty()) line += " (" + change.reason + ": the broker speaks no MQTT 5)";
        break;
      case MqttLinkChange::Kind::Lost:
        args.append("lost");
        line += "lost the broker at " + url_ + ": " + change.reason + " (polling goes on; connecting again)";
        break;
      case MqttLinkChange::Kind::Unreachable:
        args.append("unreachable");
        line += "cannot reach the broker at " + url_ + ": " + change.reason + " (polling goes on; trying again)";
        break;
      case MqttLinkChange::Kind::Refused:
        args.append("refused");
        line += "the broker at " + url_ + " refused a message on " +
                (change.topic.empty() ? std::string("a topic of its own") : change.topic) + ": " + change.reason +
                " (more refusals for this reason are counted, told at the end)";
        break;
      case MqttLinkChange::Kind::GivenUp:
        args.append("given up");
        line += "the broker at " + url_ + " will not do: " + change.reason +
                " (polling goes on; not connecting again)";
        break;
    }
    args.append(url_);
    // The arguments are told apart by position: a connection under MQTT 5 gives ["connected",
    // URL], one under 3.1.1 adds "MQTT 3.1.1" as the third.
    if (!change.reason.empty()) args.append(change.reason);
    if (change.kind == MqttLinkChange::Kind::Refused) args.append(change.topic);
    output_.Event("mqtt", args);
    // Lines pass through the held list even when the screen is free, so older held ones come out
    // first.
    heldLines_.push_back(line + "\n");
  }
  // A line written while watch owns the terminal would tear its screen.
  if (screenTaken_) return;
  for (const std::string& line : heldLines_) std::cerr << line;
  std::cerr << std::flush;
  heldLines_.clear();
}

bool MqttLinkReport::OnRunEnd() {
  Flush();
  for (const auto& [reason, count] : link_.Refusals()) {
    Json::Value args(Json::arrayValue);
    args.append("refusals");
    args.append(url_);
    args.append(reason);
    args.append(Json::UInt64(count));
    output_.Event("mqtt", args);
    std::cerr << "hubhost: mqtt: the broker at " << url_ << " refused " << count
              << (count == 1 ? " message: " : " messages: ") << reason << "\n";
  }
  return true;
}

void MqttLinkReport::OnScreen(bool taken) {
  // Set before the flush, which would otherwise still find the screen taken and keep the lines.
  screenTaken_ = taken;
  if (!taken) Flush();
}
