#pragma once

#include <array>
#include <cstdint>
#include <string>

// Value texts of the floats seen lately, so that a value that stays the same
// from pass to pass is formatted once. A small direct-mapped table keyed by
// the float's bits; a miss formats and replaces the slot.
class ValueTextMemo {
 public:
  void Append(float value, std::string& out);

 private:
  struct Slot {
    std::uint32_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[23];
  };
  // Room for the analog points of a unit with few collisions.
  std::array<Slot, 256> slots_{};
};
