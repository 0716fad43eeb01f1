#include "views/DisplayWidth.h"

#include <clocale>
#include <cwchar>
#include <locale.h>

namespace {

// The UTF-8 locale that every Debian system has, made once and used only on
// the calling thread for the duration of a measurement: the process's own
// locale, which the plug-in shares, is left as it is.
locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8;
}

// Walks `text` character by character: `visit(bytes, columns)` for each,
// until it returns false. Returns the bytes walked.
template <typename Visit>
std::size_t EachCharacter(const std::string& text, Visit visit) {
  const locale_t utf8 = Utf8Locale();
  const locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
  std::mbstate_t state{};
  std::size_t at = 0;
  while (at < text.size()) {
    wchar_t character = 0;
    std::size_t bytes = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    int columns = 1;
    if (bytes == static_cast<std::size_t>(-1) || bytes == static_cast<std::size_t>(-2) ||
        bytes == 0) {
      bytes = 1;
      state = std::mbstate_t{};
    } else {
      columns = wcwidth(character);
      if (columns < 0) columns = 1;
    }
    if (!visit(bytes, columns)) break;
    at += bytes;
  }
  if (utf8) uselocale(previous);
  return at;
}

}  // namespace

int DisplayWidth(const std::string& text) {
  int width = 0;
  EachCharacter(text, [&](std::size_t, int columns) {
    width += columns;
    return true;
  });
  return width;
}

std::string ClipToWidth(const std::string& text, int width) {
  int used = 0;
  const std::size_t kept = EachCharacter(text, [&](std::size_t, int columns) {
    if (used + columns > width) return false;
    used += columns;
    return true;
  });
  return text.substr(0, kept);
}

std::string PadToWidth(const std::string& text, int width) {
  const int used = DisplayWidth(text);
  return used >= width ? text : text + std::string(static_cast<std::size_t>(width - used), ' ');
}
