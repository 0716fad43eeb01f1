/*
 * Turns the comma-separated lists of a scan's addresses, rates and framings into vectors, keeping
 * the order typed. Each parser splits its text with Items, checks and converts item by item, and
 * adds through AddOnce, which refuses a repeat. The first bad item throws, so a caller gets a
 * whole list or none.
 */
#include "commission/ScanPlan.h"

#include <algorithm>
#include <stdexcept>

#include "LineBauds.h"

namespace {

// The comma-separated items of a list, none empty.
std::vector<std::string> Items(const std::string& text, const std::string& what) {
  std::vector<std::string> items;
  std::size_t at = 0;
  for (;;) {
    // With no comma left, min turns npos into the text's end. After a trailing comma, as in
    // "1,3,", the last item is empty and is refused.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    items.push_back(text.substr(at, comma - at));
    if (items.back().empty()) throw std::invalid_argument(what + ": an empty item in \"" + text + "\"");
    if (comma == text.size()) return items;
    at = comma + 1;
  }
}

// A whole number of digits only; -1 for anything else.
long Whole(const std::string& text) {
  // Seven digits at most keep the value within int, which the callers cast it to.
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stol(text);
}

template <typename T>
void AddOnce(std::vector<T>& list, const T& item, const std::string& what, const std::string& text) {
  if (std::find(list.begin(), list.end(), item) != list.end()) {
    throw std::invalid_argument(what + ": \"" + text + "\" twice");
  }
  list.push_back(item);
}

}  // namespace

std::vector<int> ParseScanAddresses(const std::string& text, const std::string& what) {
  std::vector<int> addresses;
  for (const std::string& item : Items(text, what)) {
    const std::size_t dash = item.find('-');
    const long first = Whole(item.substr(0, dash));
    const long last = dash == std::string::npos ? first : Whole(item.substr(dash + 1));
    // A malformed end is -1 and caught by first > last: "5-" gives 5 and -1, and "1-2-3" fails
    // too, as "2-3" is not digits.
    if (first < 1 || last > 247 || first > last) {
      throw std::invalid_argument(what + ": expected addresses 1 to 247 such as 1-247 or 1,3,10-20, got \"" +
                                  item + "\"");
    }
    // Ranges are checked address by address, so an overlap such as "1-5,3" is refused at 3.
    for (long a = first; a <= last; ++a) AddOnce(addresses, int(a), what, std::to_string(a));
  }
  return addresses;
}

std::vector<int> ParseScanBauds(const std::string& text, const std::string& what) {
  std::vector<int> bauds;
  for (const std::string& item : Items(text, what)) {
    const long baud = Whole(item);
    const std::string refusal = line_bauds::Refusal(int(baud));
    if (baud < 0 || !refusal.empty()) {
      throw std::invalid_argument(what + ": \"" + item + "\" " +
                                  (baud < 0 ? "is not a rate" : refusal));
    }
    AddOnce(bauds, int(baud), what, item);
  }
  return bauds;
}

std::vector<line_framing::Framing> ParseScanFramings(const std::string& text,
                                                     const std::string& what) {
  std::vector<line_framing::Framing> framings;
  for (const std::string& item : Items(text, what)) {
    const std::optional<line_framing::Framing> framing = line_framing::OfName(item);
    if (!framing) {
      throw std::invalid_argument(what + ": \"" + item + "\" is not a framing such as 8N1, 8E1, 8O1 or 8N2");
    }
    AddOnce(framings, *framing, what, item);
  }
  return framings;
}
