#pragma once

#include <vector>

class Capability;

// hubhost's run, whatever capabilities it has: parses the command line
// (the core's options and each capability's), loads the plug-in, makes the
// site's devices, starts the capabilities on it, runs the steps and ends
// everything in order. Returns the exit status: 0 done, 1 a step or a
// capability failed, 2 a usage error or a line that cannot be set up as
// asked; ended by a stop signal, it exits 128 + the signal's number.
int RunHub(int argc, char** argv, const std::vector<Capability*>& capabilities);
