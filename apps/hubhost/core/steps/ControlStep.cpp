// control=CODE[:TEXT] and control-hex=CODE:HEX: DeviceIoControl, and the
// write it starts answered on the line.
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include <json/value.h>

#include "core/Options.h"
#include "core/output/RunOutput.h"
#include "core/plugin/ControlCodes.h"
#include "core/steps/RunSteps.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/steps/StepValues.h"
#include "core/steps/UnitSnapshot.h"
#include "host/JsonEventObserver.h"

namespace {

// Room for the output of one command. RunFor calls once only, so a command that reports more bytes
// than this has its length shown but not its bytes.
constexpr std::size_t kControlOutput = 64 * 1024;

// Serves both control= and control-hex=: the input is already plain bytes when the step is built,
// so RunFor does not know which spelling was used.
class ControlStep : public UnitStep {
 public:
  ControlStep(const StepWords& words, int code, std::vector<unsigned char> in)
      : UnitStep(words.written, words.unit), code_(code), in_(std::move(in)) {}

  bool MakesRecords() const override { return true; }

 protected:
  // Posts the command to the unit's line, waits for the outcome, then reports it as a "control"
  // event and as text. Only the outcome of the exchange decides what is returned: a nonzero result
  // from DeviceIoControl is printed, yet does not fail the step by itself.
  bool RunFor(Site& site, std::size_t unit) override {
    // An empty vector may give a null data(), so a command without input gets the address of this
    // byte with length 0 instead.
    static const unsigned char kNoInput = 0;
    std::vector<unsigned char> out(kControlOutput);
    int outUsed = 0;
    int result = 0;
    const void* in = in_.empty() ? &kNoInput : in_.data();
    VDeviceInterface& device = site.Device(unit);
    // The command and the write it starts go between requests on the line.
    const ExchangeOutcome reply =
        site.Post(unit,
                  [&] {
                    // The lambda writes to locals of RunFor by reference. That holds because get()
                    // waits for the outcome before they are read or go out of scope.
                    result = device.DeviceIoControl(code_, in, static_cast<int>(in_.size()),
                                                    out.data(), static_cast<int>(out.size()),
                                                    outUsed);
                  })
            .get();

    // outUsed comes from the plug-in, so it is checked against the buffer before it serves as a
    // length below.
    const bool placed = result == 0 && outUsed > 0 && outUsed <= static_cast<int>(out.size());
    const bool asText = code_ == control_codes::kSnapshotText;
    // Bytes that are not the snapshot text are shown even with a nonzero result: result 5 with 2
    // bytes out still prints them in hex. Snapshot text is shown only with result 0.
    const bool reported = placed || (!asText && outUsed > 0 && outUsed <= int(out.size()));
    // Stays null when nothing can be reported, so the event still has its four values in the same
    // places.
    Json::Value outValue;
    if (reported) {
      outValue = asText ? Json::Value(std::string(out.begin(), out.begin() + outUsed))
                        : Json::Value(HexOf(out.data(), static_cast<std::size_t>(outUsed)));
    }
    Json::Value args(Json::arrayValue);
    args.append(code_);
    args.append(result);
    args.append(outUsed);
    args.append(outValue);
    RunOutput& output = site.Output();
    output.Event(unit, "control", args);
    std::ostringstream lines;
    lines << "control " << code_ << ": result " << result << ", " << outUsed << " bytes out";
    if (reported && !asText) lines << ": " << outValue.asString();
    lines << "\n";
    if (reply.requests > 0) {
      lines << "  write " << (reply.ok ? "answered" : "failed: " + reply.reason) << "\n";
    } else if (control_codes::Writes(code_) && result == 0) {
      // Taken, yet nothing went out: an id it does not know, or the switch in
      // the other mode's form.
      lines << "  nothing written: the plug-in took the command but wrote no register (310 takes "
               "a set point's signal id; 320 the switch's signal id, bare in configuration mode 1, "
               "as {\"signal_id\": ...} in the others)\n";
    } else if (!control_codes::IsCommand(code_)) {
      lines << "  no command (206, 210, 310, 320, 801 and 803 are): the outcome of the last "
               "write, -1 none, 1 echoed, 3 a wrong echo\n";
    }
    output.Lines(unit, lines.str());
    if (!reply.ok) {
      std::cerr << "hubhost: " << output.Prefix(unit) << "the write's reply failed: " << reply.reason
                << "\n";
    }
    return reply.ok;
  }

 private:
  int code_;
  std::vector<unsigned char> in_;
};

// Splits at the first colon only, so the text of 310:{"signal_id": ...} keeps its own colons.
// Without a colon the whole value is the code and the input is empty, which only the plain form
// accepts; "801:" in the hex form is an empty input.
std::unique_ptr<Step> ParseControl(const StepWords& words, bool hex) {
  words.NeedValue(words.hasValue);
  const auto colon = words.value.find(':');
  const int code = ParseCode(words.value.substr(0, colon), words.text);
  const std::string input = colon == std::string::npos ? "" : words.value.substr(colon + 1);
  if (!hex) return std::make_unique<ControlStep>(words, code, std::vector<unsigned char>(input.begin(), input.end()));
  words.NeedValue(colon != std::string::npos);
  return std::make_unique<ControlStep>(words, code, ParseHex(input, words.text));
}

}  // namespace

void AddControlSteps(StepTable& table) {
  table.Add("control", "  control=CODE[:TEXT]    DeviceIoControl with the bytes of TEXT\n",
            [](const StepWords& words, const Options&) { return ParseControl(words, false); });
  table.Add("control-hex", "  control-hex=CODE:HEX   the same with the input bytes in hex\n",
            [](const StepWords& words, const Options&) { return ParseControl(words, true); });
}
