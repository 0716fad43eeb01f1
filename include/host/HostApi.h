#pragma once

// Host classes are defined by the host process and resolved by the plug-ins it
// loads. Plug-ins build with hidden visibility, so the host's declarations
// must say explicitly that their symbols come from outside.
#define HOST_API __attribute__((visibility("default")))
