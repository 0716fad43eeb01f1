/*
 * Takes the history options from the command line and drives a HistoryKeeper with them through a
 * run. AddOptions binds the options to settings_, Configure checks their ranges and passes them to
 * the keeper, and Open then opens the store. Start attaches the keeper to the site and, in a run
 * that makes records, publishes the stored records and the clock marks through the run's seams.
 * Close takes the record source down before the keeper. With no --history path, Open opens
 * nothing.
 */
#include "history/HistoryCapability.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <boost/program_options.hpp>

#include "core/Options.h"

namespace po = boost::program_options;

void HistoryCapability::AddOptions(po::options_description& options) {
  // Parsed values go straight into settings_. An option not given leaves its member as
  // HistorySettings set it, so the defaults named in these help texts are not set here.
  options.add_options()
      ("history", po::value(&settings_.path)->value_name("PATH"),
       "store every record in this SQLite file, and restore each unit's latest at start")
      ("history-days", po::value(&settings_.days)->value_name("DAYS"), "days a stored record is kept (default 7)")
      ("history-max-mb", po::value(&settings_.maxMb)->value_name("MB"),
       "the most MB the stored records may take; the oldest go first (default: no limit)")
      ("history-commit", po::value(&settings_.commitSeconds)->value_name("SECONDS"),
       "seconds a record may wait to be committed with others: a kill or a power cut loses at "
       "most these (default 10; 0 commits each record alone)")
      ("history-tier-days", po::value(&settings_.tierDays)->value_name("DAYS"),
       "days the long-term tier's hourly minimum, mean and maximum are kept (default 365)")
      ("history-tier-minute-days", po::value(&settings_.tierMinuteDays)->value_name("DAYS"),
       "days the tier's figures of each minute are kept (default 31)");
}

void HistoryCapability::AddSteps(StepTable& table) { keeper_.AddSteps(table); }

void HistoryCapability::Configure(const po::variables_map&, const SiteMembers&, const Options&) {
  // Written as the negation of the allowed range, so a NaN would be refused too. The upper bound,
  // 36600 days, is about 3.2e12 ms and fits the 64-bit milliseconds the keeper turns it into.
  if (!(settings_.days > 0 && settings_.days <= 100 * 366)) {
    throw std::invalid_argument("--history-days must be more than 0 and at most a century");
  }
  if (!(settings_.tierDays > 0 && settings_.tierDays <= 100 * 366)) {
    throw std::invalid_argument("--history-tier-days must be more than 0 and at most a century");
  }
  if (!(settings_.tierMinuteDays > 0 && settings_.tierMinuteDays <= 100 * 366)) {
    throw std::invalid_argument("--history-tier-minute-days must be more than 0 and at most a century");
  }
  if (!(settings_.maxMb >= 0 && settings_.maxMb <= 1024 * 1024)) {
    throw std::invalid_argument("--history-max-mb must be 0 (no limit) or more, at most 1 TiB");
  }
  if (!(settings_.commitSeconds >= 0 && settings_.commitSeconds <= 3600)) {
    throw std::invalid_argument("--history-commit must be 0 to 3600 seconds");
  }
  // The keeper gets the settings only after every range has passed.
  keeper_.Configure(settings_);
}

void HistoryCapability::Check(const Options&) {
  // What opening the store would refuse, without opening it: a running
  // service holds it.
  const std::string& path = settings_.path;
  if (path.empty()) return;
  // A bare name such as "history.db" has an empty parent, which stands for the current folder
  // below.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string named = "--history " + path;
  if (!folder.empty() && !std::filesystem::is_directory(folder)) {
    throw std::invalid_argument(named + ": no such folder " + folder.string());
  }
  if (std::filesystem::is_directory(path)) throw std::invalid_argument(named + ": a folder, not a file");
  const std::string writable = folder.empty() ? "." : folder.string();
  // SQLite makes its journal beside the database, so the folder itself must be writable, not only
  // the file.
  if (access(writable.c_str(), W_OK) != 0) {
    throw std::invalid_argument(named + ": the folder " + writable + " cannot be written: " +
                                std::strerror(errno));
  }
}

void HistoryCapability::Open(const Options& options, RunSeams& seams) {
  if (!settings_.path.empty()) keeper_.Open(options.MakesRecords(), seams.starting);
}

void HistoryCapability::Start(RunStart& run) {
  if (!keeper_.IsOpen()) return;
  keeper_.Start(run.site);
  // Records are caught up from a history this run stores; a history it
  // only reads has nothing new to send.
  if (run.options.MakesRecords()) {
    // The callback has the keeper hand over and commit the records still waiting, for up to 200
    // ms, so that they can be found in the file.
    records_ = std::make_unique<HistoryRecords>(keeper_.Path(),
                                                [this] { return keeper_.CommitPending(); });
    // A plain pointer: records_ keeps the ownership, so the seam must not be used once Close has
    // run.
    run.seams.storedRecords = records_.get();
    run.seams.clockMarks = [this] { return keeper_.ClockMarks(); };
  }
}

void HistoryCapability::Close() {
  // Goes first, since its callback calls into the keeper.
  records_.reset();
  keeper_.Close();
}
