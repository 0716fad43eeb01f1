#pragma once

#include <string>
#include <vector>

class Capability;
class PluginLibrary;
struct Options;

// The step `check`: what would make a run of the site fail at its start or
// soon after, found without polling and without opening a line or a port
// that a running service holds. The site file and the settings files were
// read with the options; here each capability checks its own (Check), each
// serial line's device is looked up (there, a character device, readable
// and writable by this user: a TCP gateway is not connected to, as it may
// serve one master at a time), and each unit's dictionary file, the one the
// plug-in will open, is read. Throws std::invalid_argument naming the file
// and the member; returns a line for people that says what was checked.
std::string CheckSite(const Options& options, const PluginLibrary& plugin,
                      const std::vector<Capability*>& capabilities);
