#pragma once
// The small value classes: Coordinate, AxisInfo and Ellipsoid.

#include <nanobind/nanobind.h>

#include <string>

namespace tervane_py {

struct PyCoordinate {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

struct PyAxisInfo {
  std::string name;
  std::string abbrev;
  std::string direction;
  std::string unit_name;
  double unit_conversion_factor = 1.0;
};

struct PyEllipsoid {
  std::string name;
  double semi_major_metre = 0.0;
  double semi_minor_metre = 0.0;
  double inverse_flattening = 0.0;
};

void register_coordinate(nanobind::module_& m);
void register_axis_info(nanobind::module_& m);
void register_ellipsoid(nanobind::module_& m);

// A new Python Coordinate holding the values.
nanobind::object make_coordinate(double x, double y, double z);
// New Python AxisInfo / Ellipsoid objects holding the values.
nanobind::object make_axis_info(PyAxisInfo value);
nanobind::object make_ellipsoid(PyEllipsoid value);

// The value of a Python Coordinate, or nullptr when obj is not one.
const PyCoordinate* as_coordinate(PyObject* obj);

}  // namespace tervane_py
