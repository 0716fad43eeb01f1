// history=CSV[:FROM[:TO]], trend=LABEL[,LABEL...]:OUT[:FROM[:TO]] and
// tier=minute|hour:CSV[:FROM[:TO]]: the stored records of a unit written as
// CSV or drawn (a long range from the long-term tier), and the tier as CSV.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <json/value.h>

#include "history/read/DecodedRange.h"
#include "history/read/HistoryCsv.h"
#include "history/HistoryKeeper.h"
#include "history/HistoryTime.h"
#include "history/read/ProgressBar.h"
#include "core/plugin/RecordDecoder.h"
#include "history/read/ReplacingFile.h"
#include "history/read/TierTrend.h"
#include "history/read/TrendChart.h"
#include "core/Options.h"
#include "core/output/RunOutput.h"
#include "core/Site.h"
#include "core/StepTable.h"
#include "core/StopSignals.h"

namespace {

// A stop signal came during the step: it ends without its file.
struct StepStopped {};

// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The path a name leads to, its links followed, also for a file not yet
// there (its folder's); the name itself when that cannot be found.
std::string ResolvedPath(const std::string& path) {
  std::error_code error;
  // Made absolute first: of a relative name whose first part does not
  // exist, weakly_canonical resolves nothing.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  return error ? path : resolved.string();
}

// What a history or trend step writes.
struct HistoryFile {
  std::string out;
  HistoryRange range;
  std::vector<std::string> labels;  // trend: the points drawn; none for CSV
  std::optional<TierLevel> tier;     // tier=: the level written as CSV
};

class HistoryFileStep : public UnitStep {
 public:
  HistoryFileStep(const StepWords& words, HistoryKeeper& keeper, HistoryFile file)
      : UnitStep(words.written, words.unit), keeper_(keeper), file_(std::move(file)) {}

 protected:
  bool RunFor(Site& site, std::size_t unit) override {
    keeper_.Flush();
    try {
      Write(site, unit);
    } catch (const StepStopped&) {
      return false;  // the run's status is the signal's
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("step \"" + Text() + "\": " + e.what());
    }
    return true;
  }

 private:
  void Write(Site& site, std::size_t unit) {
    // Writing over the database (or its journal, which exists only during a
    // transaction) would destroy the history. Compared by the paths the
    // names lead to, so that a link given as --history is seen through.
    const std::string database = ResolvedPath(keeper_.Path());
    const std::string out = ResolvedPath(file_.out);
    if (SameFile(file_.out, keeper_.Path()) || out == database || out == database + "-journal") {
      throw std::runtime_error(file_.out + ": is the history database itself");
    }
    if (!file_.labels.empty()) CheckPngFont(file_.labels, file_.out);
    const UnitConfig& config = site.Config(unit);
    if (file_.tier) {
      WriteTier(site, unit, keeper_.Reader().ReadTier(config.name, *file_.tier, file_.range.fromMs,
                                                      file_.range.toMs));
      return;
    }
    if (!file_.labels.empty()) {
      // A range of more than three days: from the long-term tier, when it
      // holds the range.
      const TierRange tier = TierForChart(keeper_.Reader(), config.name, file_.range);
      if (!tier.buckets.empty()) {
        WriteTier(site, unit, tier);
        return;
      }
    }
    // The scratch device reads the dictionary when it is configured.
    std::optional<RecordDecoder> decoder;
    site.InDictionaryFolder(
        [&] { decoder.emplace(site.DeviceProvider(), config.dataId, config.settings); });
    DecodedRange records(keeper_.Reader(), config.name, file_.range, *decoder);
    records.refused = [&](const HistoryRecord& record, const std::string& reason) {
      keeper_.ReportSkipped(unit, record, reason);
    };
    const bool csv = file_.labels.empty();
    ProgressBar bar(csv ? "history" : "trend", records.Size(),
                    !site.Output().ScreenTaken() && isatty(STDERR_FILENO));
    // A long range is a long wait: a stop signal ends it at the next record,
    // and the partial file goes with it.
    records.progress = [&bar](std::int64_t done) {
      if (StopRequested()) throw StepStopped();
      bar.Update(done);
    };
    ReplacingFile file(file_.out);
    std::size_t rows = 0;
    if (csv) {
      std::ofstream out(file.WorkPath(), std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error(file_.out + ": cannot open file for writing");
      rows = WriteHistoryCsv(records, out);
      out.close();
      if (!out) throw std::runtime_error(file_.out + ": cannot write the file");
    } else {
      const std::vector<TrendRow> trend = CollectTrend(records, file_.labels);
      DrawTrend(TrendScript(file_.labels, trend, file.WorkPath()), file.WorkPath());
      rows = trend.size();
    }
    // A stop that came while gnuplot drew: the chart is not put in place.
    if (StopRequested()) throw StepStopped();
    file.PutInPlace();
    Json::Value args(Json::arrayValue);
    args.append(csv ? "csv" : "trend");
    args.append(file_.out);
    args.append(Json::UInt64(rows));
    args.append(Json::UInt64(records.Skipped()));
    site.Output().Event(unit, "history", args);
    std::string line = std::string(csv ? "history: " : "trend: ") + std::to_string(rows) +
                       " records " + (csv ? "to " : "drawn to ") + file_.out;
    if (records.Skipped() > 0) line += " (" + std::to_string(records.Skipped()) + " skipped)";
    site.Output().Lines(unit, line + "\n");
  }

  // The tier's buckets as CSV (tier=) or as a chart (a long trend=).
  void WriteTier(Site& site, std::size_t unit, const TierRange& tier) {
    const TierLevel level = tier.level;
    const bool csv = file_.labels.empty();
    ReplacingFile file(file_.out);
    std::size_t rows = 0;
    if (csv) {
      std::ofstream out(file.WorkPath(), std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error(file_.out + ": cannot open file for writing");
      rows = WriteTierCsv(tier, out);
      out.close();
      if (!out) throw std::runtime_error(file_.out + ": cannot write the file");
    } else {
      const std::vector<TrendRow> trend = TierTrendRows(tier, file_.labels);
      DrawTrend(TrendScript(file_.labels, trend, file.WorkPath()), file.WorkPath());
      rows = trend.size();
    }
    if (StopRequested()) throw StepStopped();
    file.PutInPlace();
    Json::Value args(Json::arrayValue);
    args.append(csv ? "tier" : "trend");
    args.append(file_.out);
    args.append(Json::UInt64(rows));
    args.append(TierLevelName(level));
    site.Output().Event(unit, "history", args);
    site.Output().Lines(unit, std::string(csv ? "tier: " : "trend: ") + std::to_string(rows) + " " +
                                  TierLevelName(level) + (rows == 1 ? " bucket" : " buckets") +
                                  " of the long-term tier " +
                                  (csv ? "to " : "drawn to ") + file_.out + "\n");
  }

  HistoryKeeper& keeper_;
  HistoryFile file_;
};

// "OUT[:FROM[:TO]]" of history and trend steps.
void ParseOutAndRange(const std::string& value, const std::string& step, HistoryFile& parsed) {
  const auto colon = value.find(':');
  parsed.out = value.substr(0, colon);
  if (parsed.out.empty()) throw std::invalid_argument("step \"" + step + "\" needs a file to write");
  if (colon == std::string::npos) return;
  try {
    parsed.range = ParseHistoryRange(value.substr(colon + 1));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("step \"" + step + "\": " + e.what());
  }
}

std::vector<std::string> ParseLabels(const std::string& text, const std::string& step) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    labels.push_back(text.substr(start, comma - start));
    if (labels.back().empty()) throw std::invalid_argument("step \"" + step + "\": an empty label");
    if (comma == std::string::npos) return labels;
    start = comma + 1;
  }
}

// The checks both steps share, around the parsing of the file's own words.
enum class FileStep { Csv, Trend, Tier };

std::unique_ptr<Step> ParseHistoryFile(const StepWords& words, const Options& options,
                                       HistoryKeeper& keeper, FileStep kind) {
  const bool trend = kind == FileStep::Trend;
  words.NeedValue(words.hasValue && !words.value.empty());
  if (options.site.units.size() > 1 && words.unit.empty()) {
    throw std::invalid_argument("step \"" + words.written + "\": on a site, name its unit (@NAME)");
  }
  HistoryFile file;
  if (kind == FileStep::Tier) {
    const auto colon = words.value.find(':');
    const std::string level = words.value.substr(0, colon);
    if (level != "minute" && level != "hour") {
      throw std::invalid_argument("step \"" + words.text + "\": expected tier=minute:CSV or tier=hour:CSV");
    }
    file.tier = level == "minute" ? TierLevel::Minute : TierLevel::Hour;
    ParseOutAndRange(colon == std::string::npos ? "" : words.value.substr(colon + 1), words.text, file);
  } else if (!trend) {
    ParseOutAndRange(words.value, words.text, file);
  } else {
    const auto colon = words.value.find(':');
    if (colon == std::string::npos) {
      throw std::invalid_argument("step \"" + words.text + "\": expected trend=LABEL[,LABEL...]:OUT");
    }
    file.labels = ParseLabels(words.value.substr(0, colon), words.text);
    ParseOutAndRange(words.value.substr(colon + 1), words.text, file);
    TrendTerminal(file.out);
    // They become strings of the chart's script; a line break there would
    // be a command of its own.
    bool control = HasControlCharacter(file.out);
    for (const std::string& label : file.labels) control = control || HasControlCharacter(label);
    if (control) {
      // Not echoed: the control character would go to the terminal too.
      throw std::invalid_argument("a trend step with a control character in a label or its file name");
    }
  }
  if (keeper.Path().empty()) {
    throw std::invalid_argument("step \"" + words.written + "\" reads the history: give --history PATH");
  }
  return std::make_unique<HistoryFileStep>(words, keeper, std::move(file));
}

}  // namespace

void HistoryKeeper::AddSteps(StepTable& table) {
  table.Add("history",
            "  history=CSV[:FROM[:TO]]\n"
            "                         the stored records of a time range as CSV\n",
            [this](const StepWords& words, const Options& options) {
              return ParseHistoryFile(words, options, *this, FileStep::Csv);
            });
  table.Add("trend",
            "  trend=LABEL[,LABEL...]:OUT[:FROM[:TO]]\n"
            "                         the points over time as a chart, OUT .svg or .png; a range\n"
            "                         of more than 3 days from the long-term tier\n"
            "                         FROM and TO: local times, 2026-12-15T10:00:00, or seconds\n"
            "                         since the epoch; either may be left out\n",
            [this](const StepWords& words, const Options& options) {
              return ParseHistoryFile(words, options, *this, FileStep::Trend);
            });
  table.Add("tier",
            "  tier=minute|hour:CSV[:FROM[:TO]]\n"
            "                         the long-term tier's minimum, mean and maximum of each\n"
            "                         point per minute or hour (alarms: share standing) as CSV\n",
            [this](const StepWords& words, const Options& options) {
              return ParseHistoryFile(words, options, *this, FileStep::Tier);
            });
}
