/*
 * Converts parity and stop bits between option words, short names such as 8E1 and the Framing
 * struct, with an empty optional for text that does not match.
 */
#include "LineFraming.h"

#include <cctype>

namespace line_framing {

std::optional<char> ParityOfWord(const std::string& word) {
  if (word == "none") return 'N';
  if (word == "even") return 'E';
  if (word == "odd") return 'O';
  return std::nullopt;
}

std::string WordOfParity(char parity) {
  switch (parity) {
    case 'E':
      return "even";
    case 'O':
      return "odd";
    // Any letter but the capitals E and O ends here, so an unknown parity reads as "none".
    default:
      return "none";
  }
}

std::optional<int> StopBitsOfText(const std::string& text) {
  if (text == "1") return 1;
  if (text == "2") return 2;
  return std::nullopt;
}

std::string Name(const Framing& framing) {
  return "8" + std::string(1, framing.parity) + std::to_string(framing.stopBits);
}

std::optional<Framing> OfName(const std::string& name) {
  if (name.size() != 3 || name[0] != '8') return std::nullopt;
  // std::toupper is undefined for negative values, hence the cast to unsigned char first. "8e1"
  // gives parity 'E' and one stop bit.
  const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
  if (parity != 'N' && parity != 'E' && parity != 'O') return std::nullopt;
  const std::optional<int> stopBits = StopBitsOfText(name.substr(2));
  if (!stopBits) return std::nullopt;
  return Framing{parity, *stopBits};
}

}  // namespace line_framing
