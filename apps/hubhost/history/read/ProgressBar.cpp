#include "history/read/ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/output/StatusLine.h"

namespace {

constexpr auto kShowAfter = std::chrono::seconds(2);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr int kMostBarWidth = 30;
constexpr int kLeastBarWidth = 5;

}  // namespace

std::string ProgressLine(const std::string& what, std::int64_t done, std::int64_t total,
                         double secondsLeft, int columns) {
  const double part = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  char counts[96];
  std::snprintf(counts, sizeof counts, "%lld/%lld records, %.0f s left", static_cast<long long>(done),
                static_cast<long long>(total), secondsLeft);
  // The last column stays free: a line that fills it wraps on some
  // terminals, and "\r" then no longer goes back to its start.
  const int room = columns - 1;
  const int words = static_cast<int>(what.size() + 4 + std::char_traits<char>::length(counts));
  const int barWidth = std::min(kMostBarWidth, room - words);
  if (barWidth >= kLeastBarWidth) {
    const int filled = static_cast<int>(part * barWidth);
    return what + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] " + counts;
  }
  // Too narrow for a bar: the words, cut at the edge.
  const std::string line = what + " " + counts;
  return line.substr(0, static_cast<std::size_t>(std::max(0, room)));
}

ProgressBar::ProgressBar(std::string what, std::int64_t total, bool shown)
    : what_(std::move(what)),
      total_(total),
      shown_(shown && total > 0),
      start_(std::chrono::steady_clock::now()),
      nextDraw_(start_ + kShowAfter) {}

ProgressBar::~ProgressBar() {
  // The line goes, so that what follows starts at the left edge.
  if (drawn_) status_line::Wipe();
}

void ProgressBar::Update(std::int64_t done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextDraw_) return;
  nextDraw_ = now + kRedrawEvery;
  const double part = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double left = part > 0 ? seconds * (1 - part) / part : 0;
  status_line::Draw(ProgressLine(what_, done, total_, left, status_line::Columns()));
  drawn_ = true;
}
