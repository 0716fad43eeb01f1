/*
 * Reads the fault options from text and, while the simulator runs, decides which replies are lost
 * and what the babble sends. The parsers check the whole text before they change anything, and a
 * later option for the same unit replaces the earlier one. The random generator and the babble
 * count move on with use, so results depend on the order of calls.
 */
#include "LineFaults.h"

#include <stdexcept>

bool LineFaults::DropsReply(int unit) {
  auto rate = dropRates.find(unit);
  // A unit's own rate wins over the one at 0, even when it is zero: "0.2" with "7:0" spares unit
  // 7.
  if (rate == dropRates.end()) rate = dropRates.find(0);
  if (rate == dropRates.end() || rate->second <= 0) return false;
  // The draw is below 1, so a rate of 1 drops every reply.
  return std::uniform_real_distribution<double>(0, 1)(random) < rate->second;
}

std::uint8_t LineFaults::NextBabbleByte() {
  static const std::uint8_t kStart[] = {0xFF, 0x03, 0xFA};
  const unsigned long at = babbled_++;
  return at < sizeof kStart ? kStart[at] : 0x00;
}

std::vector<std::uint8_t> ParseHexBytes(const std::string& text, const std::string& option) {
  if (text.empty() || text.size() % 2 != 0 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw std::invalid_argument(option + " expects bytes in hex such as ff or a55a13, got \"" + text + "\"");
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void AddGatewayException(LineFaults& faults, const std::string& text) {
  const auto colon = text.find(':');
  int unit = 0, code = 0;
  std::size_t usedUnit = 0, usedCode = 0;
  try {
    unit = std::stoi(text.substr(0, colon), &usedUnit);
    if (colon != std::string::npos) code = std::stoi(text.substr(colon + 1), &usedCode);
  } catch (const std::exception&) {
    usedUnit = 0;
  }
  // stoi stops at the first odd character without failing; the used counts catch that, as in
  // "3x:10", where 1 is used but the colon is at 2.
  if (colon == std::string::npos || usedUnit != colon || usedCode != text.size() - colon - 1 ||
      unit < 0 || unit > 255 || (code != 10 && code != 11)) {
    throw std::invalid_argument("--gateway-exception expects UNIT:CODE with CODE 10 or 11, got \"" +
                                text + "\"");
  }
  faults.gatewayExceptions[unit] = code;
}

void AddDropRate(LineFaults& faults, const std::string& text) {
  const auto colon = text.find(':');
  int unit = 0;
  double rate = -1;
  // Starts equal to colon so that a plain "0.1", with no unit to read, passes the check below and
  // is stored at 0.
  std::size_t usedUnit = colon, usedRate = 0;
  try {
    if (colon != std::string::npos) unit = std::stoi(text.substr(0, colon), &usedUnit);
    const std::string share = colon == std::string::npos ? text : text.substr(colon + 1);
    rate = std::stod(share, &usedRate);
    if (usedRate != share.size()) rate = -1;
  } catch (const std::exception&) {
    rate = -1;
  }
  // Written as a negated range so that NaN, which stod accepts as "nan", is refused too.
  if (usedUnit != colon || unit < 0 || unit > 255 || !(rate >= 0 && rate <= 1)) {
    throw std::invalid_argument("--drop-rate expects P or UNIT:P with P from 0 to 1, got \"" + text + "\"");
  }
  faults.dropRates[unit] = rate;
}
