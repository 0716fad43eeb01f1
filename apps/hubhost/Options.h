#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Step.h"

// What the command line asks for. Files it names are read here too, so that
// bad input stops the run before anything is loaded.
struct Options {
  std::string plugin;
  std::string serial;
  int baud = 0;  // 0: the line's default of 9600
  std::string tcp;
  int slave = 1;
  bool rs485 = false;
  bool debug = false;
  double timeout = 1.0;  // seconds to wait for a reply on a real line
  double pause = 0.02;   // seconds of quiet between requests on a real line
  std::string registersPath;
  Json::Value settings{Json::objectValue};
  unsigned dataId = 1;
  std::string eventsPath;  // "" no events, "-" standard output
  double interval = 1;
  std::vector<Step> steps;
  bool help = false;
  bool version = false;
};

// Parses argv. Throws std::invalid_argument with a one-line reason for
// people on any usage error or unreadable file.
Options ParseOptions(int argc, char** argv, std::string& helpText);
