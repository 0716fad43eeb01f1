/*
 * Draws a scan's progress in place on one terminal line. Update limits how often it is redrawn,
 * ScanProgressLine fits the text to the width, and Clear wipes it only if it is drawn, so it may
 * be called repeatedly.
 */
#include "commission/ScanProgress.h"

#include <algorithm>

#include "core/output/StatusLine.h"

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr int kBarWidth = 20;

}  // namespace

std::string ScanProgressLine(const std::string& setting, std::size_t asked, std::size_t total,
                             std::size_t found, int columns) {
  const std::string counts = std::to_string(asked) + "/" + std::to_string(total) + ", " +
                             std::to_string(found) + " found";
  // The last column stays free: a line that fills it wraps on some
  // terminals, and "\r" no longer goes back to its start.
  const int room = columns - 1;
  const std::string words = "scan " + setting + " ";
  // The 3 are the brackets and the space after them. "scan 9600 8N1 " and "37/247, 1 found" take
  // 14 and 15, so the bar needs a room of 52; 37 of 247 fills 2 of its 20 places.
  if (static_cast<int>(words.size() + counts.size()) + kBarWidth + 3 <= room) {
    const int filled = total == 0 ? kBarWidth : static_cast<int>(asked * kBarWidth / total);
    return words + "[" + std::string(std::size_t(filled), '#') +
           std::string(std::size_t(kBarWidth - filled), ' ') + "] " + counts;
  }
  return (words + counts).substr(0, std::size_t(std::max(0, room)));
}

ScanProgress::ScanProgress(std::size_t total, bool shown) : total_(total), shown_(shown) {}

ScanProgress::~ScanProgress() { Clear(); }

void ScanProgress::Update(const std::string& setting, std::size_t asked, std::size_t found) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // The last request is drawn even within the interval, so that the bar can reach its end.
  if (drawn_ && now < nextDraw_ && asked < total_) return;
  nextDraw_ = now + kRedrawEvery;
  status_line::Draw(ScanProgressLine(setting, asked, total_, found, status_line::Columns()));
  drawn_ = true;
}

void ScanProgress::Clear() {
  if (!drawn_) return;
  status_line::Wipe();
  drawn_ = false;
}
