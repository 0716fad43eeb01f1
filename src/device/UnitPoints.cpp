/*
 * Builds the label strings once, on first use, and returns references into that lasting vector;
 * index must be below 171.
 */
#include "device/UnitPoints.h"

#include <vector>

const std::string& PointLabel(std::size_t index) {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> all;
    all.reserve(kUnitPoints.size());
    for (const Point& point : kUnitPoints) all.emplace_back(point.label);
    return all;
  }();
  return labels[index];
}
