#pragma once

#include <memory>
#include <vector>

#include "host/Provider.h"

// The plug-in's entry point: the device factories it offers, here one. A C++
// return type through C linkage: host and plug-in are C++ built against the
// same library; the C linkage only gives the symbol a plain name.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// The entry point's type, for hosts that look it up with dlsym.
using GetProvidersFn = std::vector<std::shared_ptr<Provider>> (*)();
