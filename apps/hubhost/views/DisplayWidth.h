#pragma once

#include <string>

// Terminal columns of UTF-8 text: a Chinese character takes two, as the
// terminal draws it, whatever the locale of the process. Bytes that are not
// UTF-8 count one column each.
int DisplayWidth(const std::string& text);

// `text` cut to at most `width` columns, never inside a character.
std::string ClipToWidth(const std::string& text, int width);

// `text` followed by spaces up to `width` columns.
std::string PadToWidth(const std::string& text, int width);
