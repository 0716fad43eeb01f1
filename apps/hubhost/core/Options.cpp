/*
 * Turns the command line into the options a run works from, and answers three questions about the
 * steps in them. Core options are parsed into local variables and a line description first. They
 * are then laid over a site file, or made into a site of one unit, and the merged site is checked.
 * After that the capabilities take their own options and site members, and last the step words
 * become steps through the table. Bad input leaves as an exception, so a caller gets either
 * complete options or none.
 */
#include "core/Options.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/program_options.hpp>

#include "InputFiles.h"
#include "LineBauds.h"
#include "LineFraming.h"
#include "core/Capability.h"
#include "core/StepTable.h"

namespace po = boost::program_options;


namespace {

// The name of the one unit of a site made from the single-unit options.
constexpr const char* kSingleUnitName = "unit";

}  // namespace

// The order inside matters: capabilities add options before the parse, configure after the site is
// merged, and steps are parsed last because the table is handed the options. Setting help or
// version does not end the parse, so the checks still run and a bad value beside --help throws.
Options ParseOptions(int argc, char** argv, const StepTable& table,
                     const std::vector<Capability*>& capabilities, std::string& helpText) {
  Options options;
  SiteConfig& site = options.site;
  // The command line's line: the single unit's, or in place of a site file's.
  LineConfig given;
  // The defaults stand in these variables and not in the option descriptions, so values.count()
  // below is above zero just for a core option that was typed. The merge with a site file rests on
  // that.
  std::string settingsPath;
  std::string sitePath;
  std::string registersPath;
  int slave = 1;
  unsigned dataId = 1;
  double backoffCap = 60;
  // Signed, so that -1 arrives at the range check as -1 and not as a huge unsigned number.
  int retries = 1;
  double pause = 0;
  std::string parity;
  std::string stopBits;
  std::vector<std::string> steps;
  po::options_description described("Options");
  described.add_options()
      ("help", "print this help and exit")
      ("version", "print the version and exit")
      ("plugin", po::value(&options.plugin)->value_name("PATH"),
       "the plug-in to load (default: tavik.so beside hubhost, else the installed one)")
      ("simulate", "poll the simulated unit inside the process (the default)")
      ("site", po::value(&sitePath)->value_name("PATH"), "the units of a site and their line, from a JSON file")
      ("registers", po::value(&registersPath)->value_name("PATH"),
       "JSON object of register address to value for the simulated unit")
      ("serial", po::value(&given.serial)->value_name("DEVICE"), "poll a unit on this serial device (Modbus RTU)")
      ("baud", po::value(&given.baud)->value_name("N"),
       "baud rate of the serial line (default 9600), one of the standard rates 110 to 4000000")
      ("parity", po::value(&parity)->value_name("none|even|odd"),
       "parity of the serial line: none (the default), even or odd")
      ("stop-bits", po::value(&stopBits)->value_name("1|2"),
       "stop bits of the serial line: 1 (the default) or 2")
      ("tcp", po::value(&given.tcp)->value_name("HOST:PORT"), "poll a unit over Modbus TCP at HOST:PORT")
      ("slave", po::value(&slave)->value_name("N"), "Modbus unit address (default 1)")
      ("rs485", "switch the serial adapter to RS-485 mode")
      ("timeout", po::value(&given.timeout)->value_name("SECONDS"),
       "seconds a request may take, from sending to the last byte of its reply (default 1)")
      ("pause", po::value(&pause)->value_name("SECONDS"),
       "seconds between a reply and the next request (default: the line's 3.5-character "
       "silence, 1.75 ms above 19200 baud; none over TCP)")
      ("retries", po::value(&retries)->value_name("N"),
       "times a request that got no reply is sent again before its pass fails (default 1)")
      ("backoff-cap", po::value(&backoffCap)->value_name("SECONDS"),
       "longest wait, in seconds, before a silent unit is tried again (default 60)")
      ("no-backoff", "try a silent unit at every turn")
      ("debug", "print the raw frames on standard error")
      ("quiet", "no human lines for a pass that completed and changed nothing: only failures, "
                "units lost and back (a journal's pace)")
      ("settings", po::value(&settingsPath)->value_name("PATH"), "JSON settings object for InitSetting")
      ("data-id", po::value(&dataId)->value_name("N"), "the device's data id (default 1)")
      ("events", po::value(&options.eventsPath)->value_name("PATH"), "write one JSON line per event to PATH (- for stdout)")
      ("plugin-log", po::value(&options.pluginLog)->value_name("PATH"),
       "the plug-in's own lines to PATH instead of standard output")
      ("dictionary", po::value(&site.dictionary)->value_name("DIR"),
       "the folder that holds the plug-in's dictionary folder ini/ (default: the current folder)")
      ("interval", po::value(&options.interval)->value_name("SECONDS"), "seconds between the passes of pass=N (default 1)");
  // Must come before `all` is put together: add() copies the descriptions as they are at that
  // moment, so an option added later would be neither parsed nor, once the text is streamed, in
  // the help.
  for (Capability* capability : capabilities) capability->AddOptions(described);
  // Bare words are collected under the name "step". It is described apart so that the help,
  // printed from `described`, does not list it as an option.
  po::options_description hidden;
  hidden.add_options()("step", po::value(&steps));
  po::options_description all;
  all.add(described).add(hidden);
  po::positional_options_description positional;
  // -1 sets no limit: however many bare words there are, they go to "step" in the order typed.
  positional.add("step", -1);

  std::ostringstream help;
  help << "usage: hubhost [OPTIONS] [STEP ...]\n\n"
       << described << "\n"
       << "Steps (default: pass show):\n"
       << table.Help()
       << "  check                  read the site file, the settings and dictionary files, every\n"
          "                         option, and find each line's device, then exit: 0 when all\n"
          "                         is well, else 2 with what is wrong (a step of its own)\n"
       << "A step other than sleep may end in @NAME: then it is for that unit of the site\n"
          "only, else for every unit in turn (a step that reads one unit's records needs it).\n"
          "Exit status: 0 done, 1 a step failed (a pass, a write, a read of the history) or\n"
          "what the run stores or sends did, 2 a usage error,\n"
          "128+N ended by signal N (129 SIGHUP, 130 SIGINT, 143 SIGTERM; a second signal keeps the\n"
          "first's).\n";
  helpText = help.str();

  po::variables_map values;
  try {
    // store() parses and converts; the bound variables keep their defaults until notify() writes
    // them. Nothing may read them in between.
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
              values);
    po::notify(values);
  } catch (const po::error& e) {
    throw std::invalid_argument(e.what());
  }
  options.help = values.count("help") > 0;
  options.version = values.count("version") > 0;
  options.debug = values.count("debug") > 0;
  options.quiet = values.count("quiet") > 0;
  given.rs485 = values.count("rs485") > 0;
  // Copied when given and not otherwise: the local 0 would ask for no pause at all, where the
  // default is the line's own silence.
  if (values.count("pause")) given.pause = pause;
  // Negated on purpose: NaN compares false with everything, so it is refused here, while `interval
  // < 0` would let it through.
  if (!(options.interval >= 0)) throw std::invalid_argument("--interval must be 0 or more");
  if (values.count("simulate") && given.RealLine()) {
    throw std::invalid_argument("--simulate excludes --serial and --tcp");
  }
  // Refusal() returns an empty text for a rate that is accepted, else the words that follow the
  // option's name in the message.
  if (values.count("baud") && !line_bauds::Refusal(given.baud).empty()) {
    throw std::invalid_argument("--baud " + line_bauds::Refusal(given.baud));
  }
  if (values.count("parity")) {
    const std::optional<char> letter = line_framing::ParityOfWord(parity);
    if (!letter) throw std::invalid_argument("--parity must be none, even or odd (got \"" + parity + "\")");
    given.parity = *letter;
  }
  if (values.count("stop-bits")) {
    const std::optional<int> bits = line_framing::StopBitsOfText(stopBits);
    if (!bits) throw std::invalid_argument("--stop-bits must be 1 or 2 (got \"" + stopBits + "\")");
    given.stopBits = *bits;
  }
  if (retries < 0 || retries > int(kMaxRetries)) {
    throw std::invalid_argument("--retries must be 0 to " + std::to_string(kMaxRetries));
  }
  given.retries = static_cast<unsigned>(retries);
  // The same negated form refuses NaN. The upper bound is 86400 seconds, itself allowed.
  if (!(backoffCap > 0 && backoffCap <= 24 * 3600)) {
    throw std::invalid_argument("--backoff-cap must be more than 0 and at most a day");
  }

  if (!sitePath.empty()) {
    // Refused when typed, even with the default value: --slave 1 beside --site throws too.
    for (const char* single : {"slave", "registers", "settings", "data-id", "simulate"}) {
      if (values.count(single)) {
        throw std::invalid_argument(std::string("--") + single +
                                    " is for a single unit; the site file gives its units");
      }
    }
    // The names the capabilities expect in the site file go to its reader; the members it keeps
    // reach them through Configure below.
    std::vector<std::string> theirs;
    for (const Capability* capability : capabilities) {
      for (const std::string& member : capability->SiteFileMembers()) theirs.push_back(member);
    }
    // --dictionary was written straight into `site`, which the next statement replaces whole. The
    // value is saved here and put back after the merge if it was given.
    const std::string dictionary = site.dictionary;
    site = ReadSiteFile(sitePath, theirs);
    // The presence of the member decides, not the count: a file whose "lines" holds a single line
    // still refuses the device options.
    const bool lines = site.members.Has("lines");
    // The site file's lines, with what the command line gives in their
    // place: a line's device only on a site file of one "line".
    for (const char* device : {"serial", "tcp", "baud", "parity", "stop-bits", "rs485"}) {
      if (lines && values.count(device)) {
        throw std::invalid_argument(std::string("--") + device +
                                    " is for a site of one line; the site file gives its lines");
      }
    }
    for (LineConfig& line : site.lines) {
      if (given.RealLine()) {
        // Both devices are copied, the empty one too: --tcp over a file's serial line empties
        // `serial`, so the line does not end up with two devices.
        line.member.clear();  // the command line's device, in messages
        line.serial = given.serial;
        line.tcp = given.tcp;
        // The file's framing goes with its serial line, as its rs485 does.
        line.rs485 = given.rs485;
        line.parity = given.parity;
        line.stopBits = given.stopBits;
      }
      if (values.count("rs485")) line.rs485 = true;
      // Unlike the framing, the file's baud outlives a new device: with 19200 in the file,
      // --serial alone keeps 19200 but sets parity and stop bits back to the defaults.
      if (values.count("baud")) line.baud = given.baud;
      if (values.count("parity")) line.parity = given.parity;
      if (values.count("stop-bits")) line.stopBits = given.stopBits;
      // Timeout, pause and retries are allowed with several lines as well, and then apply to each
      // of them.
      if (values.count("timeout")) line.timeout = given.timeout;
      if (values.count("pause")) line.pause = given.pause;
      if (values.count("retries")) line.retries = given.retries;
    }
    if (values.count("dictionary")) site.dictionary = dictionary;
    // Runs after the merge, so a unit with registers is also refused when it is --serial or --tcp
    // that made its line a real one.
    for (const UnitConfig& unit : site.units) {
      if (site.lines[unit.line].RealLine() && !unit.registersPath.empty()) {
        throw std::invalid_argument(sitePath + ": unit \"" + unit.name +
                                    "\": registers only for simulated units (no line)");
      }
    }
  } else {
    site.name = kSingleUnitName;
    // Without --serial or --tcp both devices are empty here, which leaves the unit simulated.
    site.Line() = given;
    if (slave < 0 || slave > 255) throw std::invalid_argument("--slave must be 0..255");
    UnitConfig unit;
    unit.name = kSingleUnitName;
    unit.address = slave;
    unit.dataId = dataId;
    unit.registersPath = registersPath;
    if (!settingsPath.empty()) unit.settings = ReadJsonFile(settingsPath);
    site.units.push_back(std::move(unit));
  }
  // Changed when given, else a site file's cap stays. The value is rounded to whole milliseconds:
  // 2.5 becomes 2500.
  if (values.count("backoff-cap")) {
    site.backoff.cap = std::chrono::milliseconds(std::llround(backoffCap * 1000));
  }
  if (values.count("no-backoff")) site.backoff.enabled = false;
  // Framing given for a line that has none is refused whatever its value,
  // none and 1 too, as tavik-sim refuses it.
  if ((values.count("parity") || values.count("stop-bits")) && site.Line().serial.empty()) {
    // The test is on the merged line: --parity even without --serial passes over a site file's
    // serial line, but fails when --tcp has replaced it.
    throw std::invalid_argument("--parity and --stop-bits need --serial");
  }
  CheckLine(site);
  if (!site.dictionary.empty() && !std::filesystem::is_directory(site.dictionary)) {
    throw std::invalid_argument(site.dictionary + ": no such folder (the dictionary's, which holds ini/)");
  }

  // The site is final by now, but options.steps is still empty: a capability that asks about the
  // steps here, through Watches() for instance, gets false.
  for (Capability* capability : capabilities) capability->Configure(values, site.members, options);

  // Looked for among the raw words, before the table sees them. It comes after Configure so that
  // the capabilities' options are checked for this step too; "pass check" throws, and "check"
  // alone returns with no steps.
  if (std::find(steps.begin(), steps.end(), "check") != steps.end()) {
    if (steps.size() > 1) throw std::invalid_argument("check is a step of its own");
    options.check = true;
    return options;
  }
  if (steps.empty()) steps = {"pass", "show"};
  for (const std::string& step : steps) {
    options.steps.push_back(table.Parse(step, options));
  }
  // Has to follow the loop above, since Watches() looks at the parsed steps.
  if (options.eventsPath == "-" && options.Watches()) {
    throw std::invalid_argument("watch takes the terminal: give --events a file");
  }
  return options;
}

// One such step is enough, and with no steps, as for check, the answer is false.
bool Options::MakesRecords() const {
  for (const std::shared_ptr<Step>& step : steps) {
    if (step->MakesRecords()) return true;
  }
  return false;
}

bool Options::Watches() const {
  for (const std::shared_ptr<Step>& step : steps) {
    if (step->TakesScreen()) return true;
  }
  return false;
}

// Needs every step to listen: one that does not makes it false. The empty list is answered first,
// because the loop would find no objection and return true. RunHub chooses the exit status by this
// when a line cannot be set up during the run.
bool Options::OnlyListens() const {
  if (steps.empty()) return false;
  for (const std::shared_ptr<Step>& step : steps) {
    if (!step->Listens()) return false;
  }
  return true;
}
