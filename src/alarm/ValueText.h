#pragma once

#include <string>

// A 32-bit float as alarm reports write it: "%.*g" at precision 9 on the
// value widened to double ("nan" and "inf" with their sign). Appends to `out`.
void AppendValueText(float value, std::string& out);
std::string ValueText(float value);

// "当前值" value "高于阈值:" threshold (above) or "低于阈值:" (below).
void WriteThresholdDescription(float value, float threshold, bool above, std::string& out);
