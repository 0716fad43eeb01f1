#pragma once

#include <string>

// How Home Assistant is to show one analog point of a unit's snapshot: its
// device class, unit of measurement and state class ("" for none of each).
struct PointClass {
  std::string deviceClass;
  std::string unit;
  std::string stateClass;
};

// The class of the point with this snapshot label, by the words its label
// holds (see the table in PointClasses.cpp): a point no word names is a
// plain measurement without a unit.
PointClass PointClassOf(const std::string& label);
