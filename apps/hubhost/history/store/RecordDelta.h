#pragma once

#include <optional>
#include <string>

// A record as the change from the unit's record before it. Records are
// packed images of 16-bit registers, and a pass changes few of them, each a
// little: the change is a bitmap of the 16-bit words that differ (the last
// word of an odd length is its one byte), then each such word's difference
// from the word before it, zigzag-coded as a base-128 varint (a register
// that drifts by a few counts costs one byte).
//
// The change from a record is only made for a record of the same length.

// The change that makes `next` from `before`; none when the lengths differ
// or the change would be no smaller than `next` itself.
std::optional<std::string> EncodeChange(const std::string& before, const std::string& next);

// `before` with `change` applied; none when the change is not one made for
// a record of `before`'s length (damaged, cut short, or of another record).
std::optional<std::string> ApplyChange(const std::string& before, const std::string& change);
