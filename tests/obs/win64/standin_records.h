// SPDX-License-Identifier: MIT
// What the stand-in obs.dll keeps of the properties and settings' defaults
// that the module describes, as the load test reads them.
#pragma once

#include <deque>
#include <map>
#include <string>

// A property: its kind ("int", "int_slider", "float_slider", "bool"), range
// and texts.
struct obs_property {
  std::string name, kind, description, longDescription;
  double min = 0, max = 0, step = 0;
  bool wordWrap = false;  // a line of text: whether it wraps
};

struct obs_properties {
  std::deque<obs_property> list;
};

// Settings: every value as a double, defaults apart.
struct obs_data {
  std::map<std::string, double> values, defaults;
};
