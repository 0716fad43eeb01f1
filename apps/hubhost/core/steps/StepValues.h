#pragma once

#include <string>
#include <vector>

// The values of steps, each parsed whole; `step` names the step in the
// std::invalid_argument thrown for a value that is not one.
unsigned long ParseCount(const std::string& text, const std::string& step);
int ParseCode(const std::string& text, const std::string& step);
double ParseSeconds(const std::string& text, const std::string& step);
std::vector<unsigned char> ParseHex(const std::string& hex, const std::string& step);
// A file's bytes; throws std::invalid_argument when it cannot be read.
std::vector<unsigned char> ReadBytes(const std::string& path);
