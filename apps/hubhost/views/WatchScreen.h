#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "views/WatchView.h"

struct screen;

// The full-screen terminal of `watch`, through ncurses, on the process's
// controlling terminal. Opening takes the terminal over (alternate screen,
// keys unbuffered and unechoed); destroying gives it back as it was.
class WatchScreen {
 public:
  // Throws std::runtime_error when the terminal cannot be used.
  WatchScreen();
  ~WatchScreen();
  WatchScreen(const WatchScreen&) = delete;
  WatchScreen& operator=(const WatchScreen&) = delete;

  int Width() const;
  // The terminal's descriptor, on which its keys come.
  int Descriptor() const { return fileno(terminal_); }
  int Height() const;
  void Draw(const std::vector<WatchView::Line>& lines);

  // A key, waiting at most `wait` for one; nothing after the wait. A resize
  // of the terminal comes back as a key of its own, once Width and Height
  // give the new size.
  std::optional<WatchView::Key> ReadKey(std::chrono::milliseconds wait);

 private:
  std::string previousLocale_;
  std::FILE* terminal_ = nullptr;
  screen* screen_ = nullptr;
  bool colors_ = false;
};

// Whether `watch` can take a terminal: standard input and output are one.
bool HasWatchTerminal();
