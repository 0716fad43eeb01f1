/*
 * Turns the command line into an Options value in one pass: it declares the options, builds the
 * help text, parses, checks the values against each other, and last reads the settings file and
 * parses the steps. Library errors are turned into std::invalid_argument, so a caller has one type
 * to catch for usage errors. Option values are written straight into the Options members, whose
 * initial values serve as the defaults.
 */
#include "Options.h"

#include <sstream>
#include <stdexcept>

#include <boost/program_options.hpp>

#include "InputFiles.h"

namespace po = boost::program_options;


Options ParseOptions(int argc, char** argv, std::string& helpText) {
  Options options;
  std::string settingsPath;
  std::vector<std::string> steps;
  po::options_description described("Options");
  // No default_value is given to the library, so an option left out keeps the initializer in
  // Options, and values.count() tells whether the user gave it.
  described.add_options()
      ("help", "print this help and exit")
      ("version", "print the version and exit")
      ("plugin", po::value(&options.plugin),
       "the plug-in to load (default: tavik.so beside hubhost, else the installed one)")
      ("simulate", "poll the simulated unit inside the process (the default)")
      ("registers", po::value(&options.registersPath),
       "JSON object of register address to value for the simulated unit")
      ("serial", po::value(&options.serial), "poll a unit on this serial device (Modbus RTU)")
      ("baud", po::value(&options.baud), "baud rate of the serial line (default 9600)")
      ("tcp", po::value(&options.tcp), "poll a unit over Modbus TCP at HOST:PORT")
      ("slave", po::value(&options.slave), "Modbus unit address (default 1)")
      ("rs485", "switch the serial adapter to RS-485 mode")
      ("timeout", po::value(&options.timeout), "seconds to wait for a reply (default 1)")
      ("pause", po::value(&options.pause), "seconds between requests (default 0.02)")
      ("debug", "print the raw frames on standard error")
      ("settings", po::value(&settingsPath), "JSON settings object for InitSetting")
      ("data-id", po::value(&options.dataId), "the device's data id (default 1)")
      ("events", po::value(&options.eventsPath), "write one JSON line per event to PATH (- for stdout)")
      ("interval", po::value(&options.interval), "seconds between the passes of pass=N (default 1)");
  po::options_description hidden;
  // Steps are declared apart from the described options so that the help text does not list
  // --step, though the parser must know the name to collect positional words under it.
  hidden.add_options()("step", po::value(&steps));
  po::options_description all;
  all.add(described).add(hidden);
  po::positional_options_description positional;
  // -1 sets no limit on the number of positional words.
  positional.add("step", -1);

  std::ostringstream help;
  help << "usage: hubhost [OPTIONS] [STEP ...]\n\n"
       << described << "\n"
       << "Steps (default: pass show):\n"
          "  pass[=N]               N polling passes (default 1; 0 until interrupted)\n"
          "  control=CODE[:TEXT]    DeviceIoControl with the bytes of TEXT\n"
          "  control-hex=CODE:HEX   the same with the input bytes in hex\n"
          "  snapshot               the snapshot text (code 801) as the plug-in gives it\n"
          "  show                   the snapshot for people\n"
          "  cache=PATH             LoadFromCache with the bytes of the file\n"
          "  query=ID:NAME          Get_Value(ID, NAME)\n"
          "  settings=PATH          InitSetting again with another settings file\n"
          "  sleep=SECONDS          pause\n";
  // Filled before parsing, so the caller has the help text even when the parsing below throws.
  helpText = help.str();

  po::variables_map values;
  try {
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
              values);
    // The bound variables are written by notify, not by store; until this call options still holds
    // its defaults.
    po::notify(values);
  } catch (const po::error& e) {
    throw std::invalid_argument(e.what());
  }
  // Options without an argument have no variable bound to them, so their presence is read from the
  // map.
  options.help = values.count("help") > 0;
  options.version = values.count("version") > 0;
  options.rs485 = values.count("rs485") > 0;
  options.debug = values.count("debug") > 0;

  if (!options.serial.empty() && !options.tcp.empty()) {
    throw std::invalid_argument("--serial and --tcp exclude each other");
  }
  if (values.count("simulate") && (!options.serial.empty() || !options.tcp.empty())) {
    throw std::invalid_argument("--simulate excludes --serial and --tcp");
  }
  if (options.slave < 0 || options.slave > 255) {
    throw std::invalid_argument("--slave must be 0..255");
  }
  // The count matters because 0 in options.baud means that no rate was given: leaving --baud out
  // passes, while --baud 0 is refused.
  if (values.count("baud") && options.baud <= 0) {
    throw std::invalid_argument("--baud must be a positive rate");
  }
  // Written as a negated comparison so that NaN is refused too: NaN < 0 would be false and let it
  // through. The two checks below do the same.
  if (!(options.interval >= 0)) throw std::invalid_argument("--interval must be 0 or more");
  if (!(options.timeout > 0 && options.timeout <= 60)) {
    throw std::invalid_argument("--timeout must be more than 0 and at most 60 seconds");
  }
  if (!(options.pause >= 0 && options.pause <= 10)) {
    throw std::invalid_argument("--pause must be 0 to 10 seconds");
  }
  if (options.rs485 && options.serial.empty()) throw std::invalid_argument("--rs485 needs --serial");
  // Files are read after the cheap checks, so a contradictory command line is reported before a
  // bad file.
  if (!settingsPath.empty()) options.settings = ReadJsonFile(settingsPath);
  if (steps.empty()) steps = {"pass", "show"};
  // The order of the command line is kept, since steps run in that order.
  for (const std::string& step : steps) options.steps.push_back(ParseStep(step));
  return options;
}
