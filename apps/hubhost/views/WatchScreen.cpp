/*
 * Runs the full-screen terminal through ncurses. The constructor sets a UTF-8 character type,
 * opens the controlling terminal and makes an ncurses screen on it; Draw and ReadKey then work on
 * that current screen, and the destructor undoes the steps in reverse. Keys arrive either as
 * ncurses codes or as characters, and each kind has its own table that turns it into a
 * WatchView::Key.
 */
#include "views/WatchScreen.h"

#include <langinfo.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include <curses.h>

namespace {

// Pairs start at 1 because ncurses keeps pair 0 for the default colors.
enum ColorPair : short { kAlarmPair = 1, kLostPair = 2 };

constexpr wint_t kTab = L'\t';
constexpr wint_t kEscape = 27;
constexpr wint_t kDelete = 127;
constexpr wint_t kBackspace = 8;

// Encodes by the current LC_CTYPE, so it gives UTF-8 only while the constructor's locale is in
// force. A character that cannot be encoded becomes empty text.
std::string Utf8Of(wchar_t character) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t used = std::wcrtomb(bytes, character, &state);
  return used == static_cast<std::size_t>(-1) ? std::string() : std::string(bytes, used);
}

std::optional<WatchView::Key> KeyOfCode(wint_t code) {
  using Key = WatchView::Key;
  switch (code) {
    case KEY_UP: return Key{Key::Up, ""};
    case KEY_DOWN: return Key{Key::Down, ""};
    case KEY_PPAGE: return Key{Key::PageUp, ""};
    case KEY_NPAGE: return Key{Key::PageDown, ""};
    case KEY_HOME: return Key{Key::Home, ""};
    case KEY_END: return Key{Key::End, ""};
    case KEY_BTAB: return Key{Key::Previous, ""};
    case KEY_ENTER: return Key{Key::Enter, ""};
    case KEY_BACKSPACE: return Key{Key::Erase, ""};
    case KEY_RESIZE: return Key{Key::Resize, ""};  // ncurses knows the new size already
    default: return std::nullopt;
  }
}

std::optional<WatchView::Key> KeyOfCharacter(wint_t character) {
  using Key = WatchView::Key;
  switch (character) {
    case kTab: return Key{Key::Next, ""};
    case L'\n':
    case L'\r': return Key{Key::Enter, ""};
    case kEscape: return Key{Key::Escape, ""};
    case kDelete:
    case kBackspace: return Key{Key::Erase, ""};
    default: break;
  }
  // Other control characters, such as Ctrl-A (1), are dropped rather than taken as text.
  if (character < L' ') return std::nullopt;
  return Key{Key::Text, Utf8Of(static_cast<wchar_t>(character))};
}

}  // namespace

bool HasWatchTerminal() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

WatchScreen::WatchScreen() {
  // ncursesw draws and reads UTF-8 only under a UTF-8 character type; the
  // labels are UTF-8 whatever the environment says.
  previousLocale_ = std::setlocale(LC_CTYPE, nullptr);
  // The first test catches an environment naming a locale the system lacks, the second a valid one
  // with another encoding.
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  terminal_ = std::fopen("/dev/tty", "r+e");
  // newterm returns null on failure, where initscr would end the process, so the caller can get an
  // exception.
  if (terminal_ != nullptr) screen_ = newterm(nullptr, terminal_, terminal_);
  // A constructor that throws gets no destructor call, so the stream and the locale are given back
  // here by hand.
  if (screen_ == nullptr) {
    if (terminal_ != nullptr) std::fclose(terminal_);
    std::setlocale(LC_CTYPE, previousLocale_.c_str());
    const char* type = std::getenv("TERM");
    throw std::runtime_error(std::string("watch cannot use the terminal (TERM=") +
                             (type ? type : "") + ")");
  }
  set_term(screen_);
  cbreak();
  noecho();
  // Enter now arrives as a carriage return, which KeyOfCharacter takes like a newline.
  nonl();
  keypad(stdscr, TRUE);
  curs_set(0);
  // Escape alone clears the filter: do not wait long for a sequence after it.
  set_escdelay(25);
  if (has_colors()) {
    start_color();
    use_default_colors();
    // The -1 background is the terminal's own, allowed by use_default_colors. If either pair
    // fails, Draw uses bold and reverse instead.
    colors_ = init_pair(kAlarmPair, COLOR_RED, -1) == OK && init_pair(kLostPair, COLOR_YELLOW, -1) == OK;
  }
}

WatchScreen::~WatchScreen() {
  // endwin still writes to the terminal through the screen, so the screen is freed after it and
  // the stream closed last.
  endwin();
  delscreen(screen_);
  std::fclose(terminal_);
  std::setlocale(LC_CTYPE, previousLocale_.c_str());
}

int WatchScreen::Width() const { return COLS; }
int WatchScreen::Height() const { return LINES; }

void WatchScreen::Draw(const std::vector<WatchView::Line>& lines) {
  erase();
  for (std::size_t row = 0; row < lines.size() && static_cast<int>(row) < LINES; ++row) {
    attr_t style = A_NORMAL;
    switch (lines[row].style) {
      case WatchView::Line::Title:
      case WatchView::Line::Rule: style = A_REVERSE; break;
      case WatchView::Line::Selected: style = A_BOLD; break;
      case WatchView::Line::Alarm:
        style = colors_ ? COLOR_PAIR(kAlarmPair) | A_BOLD : A_REVERSE | A_BOLD;
        break;
      case WatchView::Line::Lost: style = colors_ ? COLOR_PAIR(kLostPair) | A_BOLD : A_BOLD; break;
      case WatchView::Line::Plain: break;
    }
    attrset(style);
    mvaddstr(static_cast<int>(row), 0, lines[row].text.c_str());
    // The line starts at the cursor, just after the text, and ncurses cuts it at the right edge.
    if (style & A_REVERSE) hline(' ' | style, COLS);  // a bar across the whole width
  }
  attrset(A_NORMAL);
  refresh();
}

std::optional<WatchView::Key> WatchScreen::ReadKey(std::chrono::milliseconds wait) {
  // A negative timeout would make ncurses wait without limit, so it is raised to 0, which only
  // polls.
  timeout(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
  wint_t key = 0;
  const int got = get_wch(&key);
  // The return value picks the table, since numbers overlap: KEY_UP is 259, which is also the
  // character ă.
  if (got == KEY_CODE_YES) return KeyOfCode(key);
  if (got == OK) return KeyOfCharacter(key);
  return std::nullopt;
}
