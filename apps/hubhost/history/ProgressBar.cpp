/*
 * Draws a single line of progress on standard error and rewrites it in place with a carriage
 * return. Update may be called for each record, since the clock decides whether it draws; work
 * that ends within two seconds shows nothing, and a total of zero turns the bar off.
 */
#include "ProgressBar.h"

#include <cstdio>
#include <utility>

namespace {

constexpr auto kShowAfter = std::chrono::seconds(2);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::string what, std::int64_t total, bool shown)
    : what_(std::move(what)),
      total_(total),
      shown_(shown && total > 0),
      start_(std::chrono::steady_clock::now()),
      nextDraw_(start_ + kShowAfter) {}

ProgressBar::~ProgressBar() {
  // The line goes, so that what follows starts at the left edge.
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void ProgressBar::Update(std::int64_t done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextDraw_) return;
  nextDraw_ = now + kRedrawEvery;
  const double part = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const int filled = static_cast<int>(part * kBarWidth);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Assumes the pace so far holds: 250 of 1000 after 10 s gives 10 * 0.75 / 0.25 = 30 s.
  const double left = part > 0 ? seconds * (1 - part) / part : 0;
  std::fprintf(stderr, "\r%s [%-*s] %lld/%lld records, %.0f s left\033[K", what_.c_str(), kBarWidth,
               std::string(static_cast<std::size_t>(filled), '#').c_str(),
               static_cast<long long>(done), static_cast<long long>(total_), left);
  std::fflush(stderr);
  drawn_ = true;
}
