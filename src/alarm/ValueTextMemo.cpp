#include "alarm/ValueTextMemo.h"

#include <cstring>

#include "alarm/ValueText.h"

void ValueTextMemo::Append(float value, std::string& out) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Fibonacci hashing spreads nearby floats over the table.
  Slot& slot = slots_[(bits * 2654435769u) >> 24];
  if (slot.length == 0 || slot.bits != bits) {
    std::string text;  // at most 16 characters: no allocation
    AppendValueText(value, text);
    slot.bits = bits;
    slot.length = static_cast<std::uint8_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
  }
  out.append(slot.text, slot.length);
}
