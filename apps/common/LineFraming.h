#pragma once

#include <optional>
#include <string>

// How a serial line frames each character: 8 data bits, then a parity bit
// (even, odd) or none, and one or two stop bits. Even parity is the serial
// line's default in the Modbus rules, but many units ship at 8N1.
namespace line_framing {

struct Framing {
  char parity = 'N';  // libmodbus's letters: 'N' none, 'E' even, 'O' odd
  int stopBits = 1;

  bool operator==(const Framing& other) const {
    return parity == other.parity && stopBits == other.stopBits;
  }
};

// "none", "even", "odd" as a parity letter; none for any other word.
std::optional<char> ParityOfWord(const std::string& word);
// The word of a parity letter: "none", "even", "odd".
std::string WordOfParity(char parity);
// "1" or "2"; none for anything else.
std::optional<int> StopBitsOfText(const std::string& text);

// The framing's usual name: "8N1", "8E1", "8O1", "8N2", "8E2" ...
std::string Name(const Framing& framing);
// A name as Name gives it, in either case; none for anything else.
std::optional<Framing> OfName(const std::string& name);

}  // namespace line_framing
