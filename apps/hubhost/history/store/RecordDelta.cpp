/*
 * Turns a record into a compact change against an equally long base record, and back. Both
 * directions walk the records as little-endian 16-bit words in ascending order. The varints carry
 * no word index, so the bitmap alone says which word each belongs to, and the two loops must keep
 * the same order and bit numbering.
 */
#include "history/store/RecordDelta.h"

#include <cstddef>
#include <cstdint>

namespace {

std::size_t WordCount(std::size_t bytes) { return (bytes + 1) / 2; }

std::uint16_t Word(const std::string& bytes, std::size_t word) {
  const std::size_t at = 2 * word;
  const auto low = static_cast<unsigned char>(bytes[at]);
  // The missing high byte of an odd length's last word reads as zero, and PutWord drops it again.
  const unsigned high = at + 1 < bytes.size() ? static_cast<unsigned char>(bytes[at + 1]) : 0U;
  return static_cast<std::uint16_t>(low | (high << 8));
}

void PutWord(std::string& bytes, std::size_t word, std::uint16_t value) {
  const std::size_t at = 2 * word;
  bytes[at] = static_cast<char>(value & 0xFF);
  if (at + 1 < bytes.size()) bytes[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::optional<std::string> EncodeChange(const std::string& before, const std::string& next) {
  if (before.size() != next.size() || next.empty()) return std::nullopt;
  const std::size_t words = WordCount(next.size());
  // Rounded up to whole bytes: 9 words take 2.
  std::string change((words + 7) / 8, '\0');
  for (std::size_t w = 0; w < words; ++w) {
    // The difference as a signed 16-bit number, so that a small step down
    // is as small as a step up.
    const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(Word(next, w) - Word(before, w)));
    if (difference == 0) continue;
    change[w / 8] = static_cast<char>(change[w / 8] | (1 << (w % 8)));
    // Zigzag: 0, -1, 1, -2, ... as 0, 1, 2, 3, ..., in unsigned arithmetic.
    const std::uint32_t bits = static_cast<std::uint16_t>(difference);
    // The mask drops the sign bit shifted out. A step from 0x0100 to 0x00FF is -1 and gives 1; a
    // step of 100 gives 200, stored as C8 01.
    std::uint32_t zigzag = ((bits << 1) & 0xFFFFU) ^ (difference < 0 ? 0xFFFFU : 0U);
    while (zigzag >= 0x80) {
      change += static_cast<char>((zigzag & 0x7F) | 0x80);
      zigzag >>= 7;
    }
    change += static_cast<char>(zigzag);
    // The change only grows, so the loop can stop here early.
    if (change.size() >= next.size()) return std::nullopt;
  }
  return change;
}

std::optional<std::string> ApplyChange(const std::string& before, const std::string& change) {
  const std::size_t words = WordCount(before.size());
  const std::size_t bitmap = (words + 7) / 8;
  if (before.empty() || change.size() < bitmap) return std::nullopt;
  std::string next = before;
  std::size_t at = bitmap;
  for (std::size_t w = 0; w < words; ++w) {
    if ((static_cast<unsigned char>(change[w / 8]) & (1U << (w % 8))) == 0) continue;
    std::uint32_t zigzag = 0;
    for (int shift = 0;; shift += 7) {
      // Three bytes (shifts 0, 7, 14) hold any 16-bit value; the end is tested before each read.
      if (at == change.size() || shift > 14) return std::nullopt;
      const auto byte = static_cast<unsigned char>(change[at++]);
      zigzag |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    // Three bytes carry 21 bits, so a larger value can still arrive.
    if (zigzag > 0xFFFF) return std::nullopt;
    // 1 becomes 0 ^ 0xFFFFFFFF, cut to 0xFFFF; adding that wraps 0x0100 to 0x00FF.
    const auto difference = static_cast<std::uint16_t>((zigzag >> 1) ^ (0U - (zigzag & 1)));
    PutWord(next, w, static_cast<std::uint16_t>(Word(before, w) + difference));
  }
  // Bits past the last word, or bytes left over: not a change of this record.
  for (std::size_t w = words; w < bitmap * 8; ++w) {
    if ((static_cast<unsigned char>(change[w / 8]) & (1U << (w % 8))) != 0) return std::nullopt;
  }
  if (at != change.size()) return std::nullopt;
  return next;
}
