#pragma once

#include <json/value.h>

// Parses a control command: JSON text of `length` bytes, read leniently
// (comments allowed). False unless it parses to an object whose
// "signal_id" and "SetValue", where given, have a text form. Never throws
// for any text: what the reader cannot take is not a command.
bool ParseCommand(const char* text, int length, Json::Value& command);
