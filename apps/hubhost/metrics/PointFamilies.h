#pragma once

#include <array>
#include <cstddef>
#include <string>

// A metric family that numbers of a unit's snapshot go to: one quantity, its
// unit in its name as Prometheus' naming guidance asks (base units where the
// guidance names one), and the factor from the unit the snapshot gives it in:
// value × mantissa × 10^exponent / divisor.
struct PointFamily {
  const char* name;
  const char* type;  // "gauge" or "counter"
  const char* help;
  long long mantissa = 1;
  int exponent = 0;
  int divisor = 1;
};

// Every family, in the order the metrics write them. The last takes the
// numbers that no word of PointFamilyOf's table names.
constexpr std::size_t kPointFamilyCount = 18;
const std::array<PointFamily, kPointFamilyCount>& PointFamilies();

// The family of the snapshot's number with this label, by the words its
// label holds (see the table in PointFamilies.cpp); nullptr for a number the
// metrics leave out.
const PointFamily* PointFamilyOf(const std::string& label);

// The snapshot's value, as its text shows it (NumberText's ValueText), in
// the family's unit: as many decimals as the text's, moved by the factor's
// power of ten, so that 45.0 % is 0.45 and 8.57 bar is 857000 Pa.
std::string ScaledValue(const std::string& text, const PointFamily& family);
