// read=START:COUNT: a range of a unit's holding registers, printed as words
// in hex and decimal with the time they were read.
#include <cstdio>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "commission/CommissionSteps.h"
#include "commission/StepLine.h"
#include "core/Options.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"
#include "core/output/RunOutput.h"
#include "core/seams/TimeText.h"
#include "core/steps/StepValues.h"
#include "line/ModbusPdu.h"

namespace {

constexpr std::uint8_t kReadHoldingRegisters = 3;

// Reads one range from each unit the step is for, over a single connection opened for the whole
// step. The parser in AddReadStep has already checked the range, so the code here relies on a
// count of 1 to 125 and on a last register of at most 65535.
class ReadStep : public Step {
 public:
  ReadStep(const StepWords& words, const Options& line, std::uint16_t start, std::uint16_t count)
      : Step(words.written, words.unit), line_(line), start_(start), count_(count) {}

  bool Run(Site& site) override {
    const std::shared_ptr<LineTransport> line = OpenStepLine(site, SessionLineSettings(line_, site));
    bool ok = true;
    for (std::size_t unit : site.UnitsOf(Unit())) {
      if (StopRequested()) return false;
      // ReadFrom stands left of the && so that it runs whatever came before: a unit that fails
      // makes the step fail but does not keep the units after it from being read.
      ok = ReadFrom(site, *line, unit) && ok;
    }
    return ok;
  }

 private:
  bool ReadFrom(Site& site, LineTransport& line, std::size_t unit) {
    ModbusRequest request;
    request.function = kReadHoldingRegisters;
    request.address = start_;
    request.count = count_;
    ReplyPdu reply;
    LinkFault fault = LinkFault::None;
    std::string reason;
    const std::string range = std::to_string(start_) + ":" + std::to_string(count_);
    Json::Value args(Json::arrayValue);
    args.append(start_);
    args.append(count_);
    bool answered = line.TransactWith(site.Config(unit).address, request, reply, fault, reason);
    // Taken as soon as the transaction ends, before the reply is checked or printed, so that the
    // time shown is close to that of the read.
    const std::int64_t at = NowMs();
    std::uint16_t words[ModbusRequest::kMaxRead];
    unsigned got = 0;
    int exception = 0;
    if (answered) {
      // A reply that came may still be an exception or not fit the request. Either is turned into
      // the same failure as no reply at all, with `reason` set from the check.
      const ReplyError error =
          CheckReplyPdu(request, reply.bytes.data(), reply.length, words, got, exception);
      if (error != ReplyError::None) {
        answered = false;
        reason = ReplyErrorText(error, exception);
      }
    }
    if (!answered) {
      // The third item of the event is the reason as a string on failure, and the array of
      // register values on success.
      args.append(reason);
      site.Output().Event(unit, "read", args);
      site.Output().Lines(unit, "read " + range + ": " + reason);
      return false;
    }
    std::string text = "read " + range + " at " + LocalTimeText(at) + ":";
    Json::Value values(Json::arrayValue);
    for (unsigned i = 0; i < got; ++i) {
      char row[48];
      std::snprintf(row, sizeof row, "\n  %5u  0x%04x  %5u", unsigned(start_ + i),
                    unsigned(words[i]), unsigned(words[i]));
      text += row;
      values.append(words[i]);
    }
    args.append(values);
    site.Output().Event(unit, "read", args);
    site.Output().Lines(unit, text);
    return true;
  }

  // Held by reference, here and in the parser's capture: the options are filled in after the step
  // is added to the table, and must outlive every step made from it.
  const Options& line_;
  std::uint16_t start_;
  std::uint16_t count_;
};

}  // namespace

void AddReadStep(StepTable& table, const Options& line) {
  table.Add("read",
            "  read=START:COUNT       COUNT (1-125) holding registers from START, as words in hex\n"
            "                         and decimal, with the time (a real line only)\n",
            [&line](const StepWords& words, const Options& options) -> std::unique_ptr<Step> {
              words.NeedValue(words.hasValue);
              if (!options.site.RealLine()) {
                throw std::invalid_argument("step \"" + words.text +
                                            "\" reads a real line: give --serial, --tcp or a "
                                            "site file's line");
              }
              const std::size_t colon = words.value.find(':');
              const std::string startText = words.value.substr(0, colon);
              // Without a colon the count is empty and so refused below; a second colon stays in
              // the count and fails the digits check.
              const std::string countText =
                  colon == std::string::npos ? "" : words.value.substr(colon + 1);
              // Digits alone on either side of one colon: no sign, space or
              // hex, which a number parser would let through or read otherwise.
              const auto digits = [](const std::string& text) {
                return !text.empty() && text.size() <= 5 &&
                       text.find_first_not_of("0123456789") == std::string::npos;
              };
              // Zero also stands for text that is not digits. As 0 is a valid start, the check
              // below asks digits(startText) again, while a count of 0 is refused in any case.
              const unsigned long start = digits(startText) ? ParseCount(startText, words.text) : 0;
              const unsigned long count = digits(countText) ? ParseCount(countText, words.text) : 0;
              // The sum may reach 65536 but not pass it: 65535:1 reads the last register, 65535:2
              // is refused. Both values then fit the 16-bit casts.
              if (!digits(startText) || start > 0xFFFF || count < 1 ||
                  count > ModbusRequest::kMaxRead || start + count > 0x10000) {
                throw std::invalid_argument("step \"" + words.text +
                                            "\": expected START:COUNT, START 0-65535 and COUNT "
                                            "1-125 within the registers");
              }
              return std::make_unique<ReadStep>(words, line, static_cast<std::uint16_t>(start),
                                                static_cast<std::uint16_t>(count));
            });
}
