#pragma once

#include <string>

// How Home Assistant is to show one analog point of a unit's snapshot: its
// device class, unit of measurement, state class and entity category ("" for
// none of each).
struct PointClass {
  std::string deviceClass;
  std::string unit;
  std::string stateClass;
  // "diagnostic" for the unit's settings that bound others (alarm limits,
  // set point ranges): shown apart from the measurements.
  std::string category = {};
};

// The class of the point with this snapshot label, by the words its label
// holds (see the table in PointClasses.cpp): a point no word names is a
// plain measurement without a unit.
PointClass PointClassOf(const std::string& label);
