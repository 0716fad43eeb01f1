#pragma once

#include <cstdint>
#include <string>

// The register word of a set value given as text: the leading number, in
// tenths, truncated toward zero, cut to its low 16 bits as two's complement
// ("25.5" gives 255, "-3" gives 0xFFE2, text without a number gives 0).
// False for "nan" and "inf", which no register word stands for.
bool SetValueWord(const std::string& text, std::uint16_t& word);
