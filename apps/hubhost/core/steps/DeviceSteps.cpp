// snapshot, cache=PATH, query=ID:NAME and settings=PATH: the device's own
// calls, made between passes.
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <json/value.h>

#include "InputFiles.h"
#include "core/Options.h"
#include "core/output/RunOutput.h"
#include "core/steps/RunSteps.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/steps/StepValues.h"
#include "host/JsonEventObserver.h"

namespace {

// Prints the text as Site gives it, under the unit's heading, and adds no event.
class SnapshotStep : public UnitStep {
 public:
  using UnitStep::UnitStep;

 protected:
  bool RunFor(Site& site, std::size_t unit) override {
    site.Output().Heading(unit);
    site.Output().Text(site.SnapshotText(unit));
    return true;
  }
};

// Holds the bytes of a file that was read when the step was parsed: a file changed after that has
// no effect, and each unit the step runs for gets the same bytes.
class CacheStep : public UnitStep {
 public:
  CacheStep(const StepWords& words, std::vector<unsigned char> bytes)
      : UnitStep(words.written, words.unit), bytes_(bytes.begin(), bytes.end()) {}

  bool MakesRecords() const override { return true; }

 protected:
  // Only result 1 counts as taken over; other results read "refused" in the text, while the event
  // carries the number itself. A refusal does not fail the step, so the steps after it are not
  // held back by a false return.
  bool RunFor(Site& site, std::size_t unit) override {
    const int result = site.Device(unit).LoadFromCache(bytes_);
    Json::Value args(Json::arrayValue);
    args.append(result);
    site.Output().Event(unit, "cache", args);
    site.Output().Lines(unit, std::string("cache: ") + (result == 1 ? "record taken over" : "refused") +
                                  " (" + std::to_string(bytes_.size()) + " bytes)\n");
    return true;
  }

 private:
  std::string bytes_;
};

// Asks the device for one value by id and name, and treats a refusal as an answer to report, not
// as a failed step.
class QueryStep : public UnitStep {
 public:
  QueryStep(const StepWords& words, unsigned id, std::string name)
      : UnitStep(words.written, words.unit), id_(id), name_(std::move(name)) {}

 protected:
  // The event's third value is either the number or the text of the refusal, so a reader tells
  // them apart by type. Only std::out_of_range is taken as a refusal; another exception leaves the
  // step before its line and event are written.
  bool RunFor(Site& site, std::size_t unit) override {
    Json::Value args(Json::arrayValue);
    args.append(id_);
    args.append(name_);
    std::ostringstream line;
    line << "query " << id_ << ":" << name_;
    try {
      const float value = site.Device(unit).Get_Value(id_, name_);
      args.append(FloatValue(value));
      line << ": " << value;
    } catch (const std::out_of_range& refusal) {
      args.append(refusal.what());
      line << ": refused: " << refusal.what();
    }
    site.Output().Lines(unit, line.str());
    site.Output().Event(unit, "query", args);
    return true;
  }

 private:
  unsigned id_;
  std::string name_;
};

// Keeps the settings as parsed JSON, so a file that cannot be read or parsed shows up while the
// steps are parsed, not in the middle of a run.
class SettingsStep : public UnitStep {
 public:
  SettingsStep(const StepWords& words, Json::Value settings)
      : UnitStep(words.written, words.unit), settings_(std::move(settings)) {}

 protected:
  // Reports nothing of its own and returns true: trouble in InitSetting can leave here only as an
  // exception.
  bool RunFor(Site& site, std::size_t unit) override {
    site.InDictionaryFolder([&] { site.Modbus(unit).InitSetting(settings_); });
    return true;
  }

 private:
  Json::Value settings_;
};

}  // namespace

void AddSnapshotStep(StepTable& table) {
  table.Add("snapshot",
            "  snapshot               the snapshot text (code 801) as the plug-in gives it\n",
            [](const StepWords& words, const Options&) {
              words.NeedNoValue();
              return std::make_unique<SnapshotStep>(words.written, words.unit);
            });
}

void AddDeviceCallSteps(StepTable& table) {
  table.Add("cache", "  cache=PATH             LoadFromCache with the bytes of the file\n",
            [](const StepWords& words, const Options&) {
              // An empty path is turned away here, before ReadBytes tries to open it.
              words.NeedValue(words.hasValue && !words.value.empty());
              return std::make_unique<CacheStep>(words, ReadBytes(words.value));
            });
  table.Add("query", "  query=ID:NAME          Get_Value(ID, NAME)\n",
            [](const StepWords& words, const Options&) {
              words.NeedValue(words.hasValue);
              const auto colon = words.value.find(':');
              if (colon == std::string::npos) {
                throw std::invalid_argument("step \"" + words.text + "\": expected query=ID:NAME");
              }
              // The name is what follows the first colon: "7:a:b" asks for id 7 and name "a:b".
              // ParseCount refuses an empty id, as in ":a".
              const unsigned long id = ParseCount(words.value.substr(0, colon), words.text);
              // Where unsigned long has 64 bits, the cast below would turn 4294967296 into id 0,
              // so larger ids are refused first.
              if (id > UINT32_MAX) throw std::invalid_argument("step \"" + words.text + "\": id too large");
              return std::make_unique<QueryStep>(words, static_cast<unsigned>(id),
                                                 words.value.substr(colon + 1));
            });
  table.Add("settings", "  settings=PATH          InitSetting again with another settings file\n",
            [](const StepWords& words, const Options&) {
              words.NeedValue(words.hasValue && !words.value.empty());
              return std::make_unique<SettingsStep>(words, ReadJsonFile(words.value));
            });
}
