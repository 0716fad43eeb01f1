#pragma once

#include <functional>
#include <string>

// What long work before the run is ready (a history's conversion, the
// building of its long-term tier) says of how far it is: a short text at
// each of its steps, a few seconds apart at most, so that a service
// manager waiting for the start sees it move rather than kill it as hung
// ("building the long-term tier: 120000 of 2592000 records"). Called on
// the thread that sets the run up, before Begin.
using StartProgress = std::function<void(const std::string& text)>;
