#include "commission/monitor/MonitorReport.h"

#include <cmath>

#include "core/seams/NumberText.h"

namespace {

double Tenths(double ms) { return std::round(ms * 10) / 10; }

std::string SpreadText(const TimeSpread& spread) {
  return FixedText(spread.min, 1) + "/" + FixedText(spread.Mean(), 1) + "/" +
         FixedText(spread.max, 1) + " ms";
}

Json::Value SpreadArgs(const TimeSpread& spread) {
  if (spread.count == 0) return Json::Value();
  Json::Value args(Json::objectValue);
  args["min"] = Tenths(spread.min);
  args["mean"] = Tenths(spread.Mean());
  args["max"] = Tenths(spread.max);
  return args;
}

const char* OutcomeWord(HeardExchange::Outcome outcome) {
  switch (outcome) {
    case HeardExchange::Outcome::Reply: return "reply";
    case HeardExchange::Outcome::Exception: return "exception";
    case HeardExchange::Outcome::BadCrc: return "crc";
    case HeardExchange::Outcome::Timeout: return "timeout";
  }
  return "";
}

}  // namespace

std::string MonitorReportText(const std::string& line, double seconds, const ExchangePairing& heard) {
  std::uint64_t requests = 0;
  std::uint64_t replies = 0;
  for (const auto& [address, unit] : heard.Units()) {
    requests += unit.requests;
    replies += unit.replies;
  }
  std::string text = "--- monitor " + line + ", " + FixedText(seconds, 1) + " s ---\n";
  text += "the other master: " + std::to_string(requests) + " requests, " +
          std::to_string(replies) + " replies";
  if (heard.MasterPause().count > 0) {
    text += "; its pause after a reply " + SpreadText(heard.MasterPause()) + " (min/mean/max)";
  }
  text += "\n";
  for (const auto& [address, unit] : heard.Units()) {
    text += (address == 0 ? std::string("broadcast") : "unit " + std::to_string(address)) + ": " +
            std::to_string(unit.requests) + " requests, " + std::to_string(unit.replies) +
            " replies, " + std::to_string(unit.crcErrors) + " CRC errors, " +
            std::to_string(unit.exceptions) + " exceptions, " + std::to_string(unit.timeouts) +
            " timeouts, " + std::to_string(unit.noise) + " noise bytes";
    if (unit.replyMs.count > 0) text += "; replies in " + SpreadText(unit.replyMs);
    text += "\n";
  }
  if (heard.LineNoise() > 0) {
    text += "line: " + std::to_string(heard.LineNoise()) + " noise bytes outside exchanges\n";
  }
  return text;
}

Json::Value MonitorReportArgs(double seconds, const ExchangePairing& heard) {
  Json::Value args(Json::objectValue);
  std::uint64_t requests = 0;
  std::uint64_t replies = 0;
  Json::Value units(Json::objectValue);
  for (const auto& [address, unit] : heard.Units()) {
    requests += unit.requests;
    replies += unit.replies;
    Json::Value& counts = units[std::to_string(address)];
    counts["requests"] = Json::UInt64(unit.requests);
    counts["replies"] = Json::UInt64(unit.replies);
    counts["crcErrors"] = Json::UInt64(unit.crcErrors);
    counts["exceptions"] = Json::UInt64(unit.exceptions);
    counts["timeouts"] = Json::UInt64(unit.timeouts);
    counts["noise"] = Json::UInt64(unit.noise);
    counts["replyMs"] = SpreadArgs(unit.replyMs);
  }
  args["seconds"] = Tenths(seconds);
  args["requests"] = Json::UInt64(requests);
  args["replies"] = Json::UInt64(replies);
  args["pauseMs"] = SpreadArgs(heard.MasterPause());
  args["units"] = units;
  args["lineNoise"] = Json::UInt64(heard.LineNoise());
  return args;
}

Json::Value ExchangeArgs(const HeardExchange& exchange) {
  Json::Value args(Json::objectValue);
  args["unit"] = exchange.unit;
  args["function"] = exchange.function;
  args["register"] = exchange.first;
  args["count"] = exchange.count;
  args["outcome"] = OutcomeWord(exchange.outcome);
  if (exchange.outcome == HeardExchange::Outcome::Exception) args["exception"] = exchange.exceptionCode;
  args["ms"] = exchange.ms ? Json::Value(Tenths(*exchange.ms)) : Json::Value();
  return args;
}
