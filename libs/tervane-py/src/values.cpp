/*
 * Defines the Python-side behaviour of three value types that wrap plain C++ structs: one that
 * scripts can build, compare and modify, and two read-only ones filled from C++. Type slots,
 * method tables and getset tables route Python calls to functions that first check whether the
 * instance holds a constructed value, then read the struct in place. The register functions create
 * the classes in a module and must run before the make functions, which look the Python type up by
 * its C++ type. Both the Python initialiser and the make functions construct the struct in storage
 * nanobind has allocated, then mark the instance ready.
 */
#include "values.hpp"

#include <nanobind/stl/string.h>

#include <new>

#include "args.hpp"
#include "errors.hpp"
#include "text.hpp"

namespace nb = nanobind;

namespace tervane_py {
namespace {

// ---- Coordinate ---------------------------------------------------------

const char* const kCoordinateParams[] = {"x", "y", "z", nullptr};
// The two numbers bound the argument count: x and y are required and z may be left out, matching
// the text signature given at registration.
const Signature kCoordinateSig{"Coordinate", kCoordinateParams, 2, 3};

// The value of `self`, or nullptr with TypeError set when the object was
// created without being initialised (Coordinate.__new__ alone).
const PyCoordinate* ready_coordinate(PyObject* self) {
  if (!nb::inst_ready(self)) {
    PyErr_SetString(PyExc_TypeError, "Coordinate object is not initialized");
    return nullptr;
  }
  return nb::inst_ptr<PyCoordinate>(self);
}

// Converts into locals first and touches the object only once every argument has succeeded, so a
// failed repeat call to __init__ leaves the old value whole.
int coordinate_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* given[3];
  nb::object held[3];
  if (!match_init_args(kCoordinateSig, args, kwargs, given, held)) return -1;
  // An omitted argument has a null entry in given and is skipped below, so Coordinate(1, 2) keeps
  // the 0.0 set here for z.
  double v[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i)
    if (given[i] && !to_double(kCoordinateSig, i, given[i], v[i])) return -1;
  // Checked after the conversions, which may run the caller's code.
  auto* p = nb::inst_ptr<PyCoordinate>(self);
  // A first call finds raw storage and must construct in place; a later __init__ on the same
  // object finds a live value and assigns. Marking it ready is what lets the other functions read
  // the value and nanobind destroy it.
  if (!nb::inst_ready(self)) {
    new (p) PyCoordinate{v[0], v[1], v[2]};
    nb::inst_mark_ready(self);
  } else {
    *p = PyCoordinate{v[0], v[1], v[2]};
  }
  return 0;
}

PyObject* coordinate_repr(PyObject* self) {
  const PyCoordinate* c = ready_coordinate(self);
  if (!c) return nullptr;
  std::string s = "Coordinate(x=" + float_text(c->x) + ", y=" + float_text(c->y) + ", z=" + float_text(c->z) + ")";
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Only == and != between two initialised coordinates are decided here. Orderings, foreign types
// and uninitialised objects return NotImplemented, so Python tries the other operand and then its
// own default.
PyObject* coordinate_richcompare(PyObject* a, PyObject* b, int op) {
  const PyCoordinate* ca = as_coordinate(a);
  const PyCoordinate* cb = as_coordinate(b);
  if (!ca || !cb || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  // Exact floating-point comparison: 0.0 equals -0.0, and a coordinate holding NaN is unequal even
  // to itself.
  const bool eq = ca->x == cb->x && ca->y == cb->y && ca->z == cb->z;
  // For != on differing values, (op == Py_EQ) is false and eq is false, so the two match and the
  // result is True.
  return PyBool_FromLong((op == Py_EQ) == eq);
}

const Signature kAsTupleSig{"as_tuple", kNoParams, 0, 0};
const Signature kAsTupleXyzSig{"as_tuple_xyz", kNoParams, 0, 0};

PyObject* coordinate_as_tuple(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The method takes no parameters, but C++ has no zero-length arrays, so one unused entry stands
  // in.
  PyObject* given[1];
  if (!match_args(kAsTupleSig, args, nargs, kwnames, given)) return nullptr;
  const PyCoordinate* c = ready_coordinate(self);
  if (!c) return nullptr;
  return Py_BuildValue("(dd)", c->x, c->y);
}

PyObject* coordinate_as_tuple_xyz(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[1];
  if (!match_args(kAsTupleXyzSig, args, nargs, kwnames, given)) return nullptr;
  const PyCoordinate* c = ready_coordinate(self);
  if (!c) return nullptr;
  return Py_BuildValue("(ddd)", c->x, c->y, c->z);
}

PyMethodDef kCoordinateMethods[] = {
    {"as_tuple", TERVANE_FASTCALL(coordinate_as_tuple), METH_FASTCALL | METH_KEYWORDS,
     "as_tuple($self)\n--\n\nReturns `(x, y)`."},
    {"as_tuple_xyz", TERVANE_FASTCALL(coordinate_as_tuple_xyz), METH_FASTCALL | METH_KEYWORDS,
     "as_tuple_xyz($self)\n--\n\nReturns `(x, y, z)`."},
    {nullptr, nullptr, 0, nullptr},
};

// x, y and z: reads give a new float; assignment converts with the float
// protocol and leaves the field unchanged when that fails.
template <double PyCoordinate::*Field>
PyObject* coordinate_get(PyObject* self, void*) {
  const PyCoordinate* c = ready_coordinate(self);
  return c ? PyFloat_FromDouble(c->*Field) : nullptr;
}

// The closure carries the attribute's name from the getset table and serves only the error
// messages; the field itself is fixed by the template argument.
template <double PyCoordinate::*Field>
int coordinate_set(PyObject* self, PyObject* value, void* closure) {
  const char* name = static_cast<const char*>(closure);
  if (!ready_coordinate(self)) return -1;
  // Python signals `del c.x` by calling the setter with a null value.
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "can't delete attribute '%s' of 'Coordinate' objects", name);
    return -1;
  }
  double v = 0.0;
  switch (read_number(value, v)) {
    case Num::Ok: break;
    case Num::NotNumber:
      PyErr_Format(PyExc_TypeError, "attribute '%s' of 'Coordinate' must be a real number, not %s", name,
                   Py_TYPE(value)->tp_name);
      return -1;
    case Num::TooLarge:
      PyErr_Format(PyExc_OverflowError, "attribute '%s' of 'Coordinate': int too large to convert to float", name);
      return -1;
    // Sets no exception of its own: returning -1 here relies on read_number having left one
    // pending.
    case Num::Raised: return -1;
  }
  nb::inst_ptr<PyCoordinate>(self)->*Field = v;
  return 0;
}

PyGetSetDef kCoordinateGetSet[] = {
    {"x", coordinate_get<&PyCoordinate::x>, coordinate_set<&PyCoordinate::x>, nullptr, const_cast<char*>("x")},
    {"y", coordinate_get<&PyCoordinate::y>, coordinate_set<&PyCoordinate::y>, nullptr, const_cast<char*>("y")},
    {"z", coordinate_get<&PyCoordinate::z>, coordinate_set<&PyCoordinate::z>, nullptr, const_cast<char*>("z")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Coordinates are mutable and compare by value, so hashing is switched off: a hash taken from the
// fields would change under a dict or set that holds the object.
PyType_Slot kCoordinateSlots[] = {
    {Py_tp_getset, kCoordinateGetSet},
    {Py_tp_init, reinterpret_cast<void*>(&guard_init<coordinate_init>)},
    {Py_tp_repr, reinterpret_cast<void*>(&guard_self<coordinate_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&guard_compare<coordinate_richcompare>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_methods, kCoordinateMethods},
    {0, nullptr},
};

// ---- AxisInfo and Ellipsoid ---------------------------------------------

// The value of `self`, or nullptr with TypeError set when the object was
// created without a value (AxisInfo.__new__ alone, which the classes cannot
// refuse: only the CRS makes them).
template <class T>
const T* ready_value(PyObject* self) {
  if (!nb::inst_ready(self)) {
    PyErr_Format(PyExc_TypeError, "%s object is not initialized", Py_TYPE(self)->tp_name);
    return nullptr;
  }
  return nb::inst_ptr<T>(self);
}

template <class T, std::string T::*Field>
PyObject* text_field(PyObject* self, void*) {
  const T* v = ready_value<T>(self);
  if (!v) return nullptr;
  const std::string& s = v->*Field;
  // Passing the length keeps embedded NUL characters. The bytes must be UTF-8; otherwise this
  // returns null with a decoding error set.
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

template <class T, double T::*Field>
PyObject* float_field(PyObject* self, void*) {
  const T* v = ready_value<T>(self);
  return v ? PyFloat_FromDouble(v->*Field) : nullptr;
}

// The unit conversion factor is not part of the text, so two axes with the same repr may still
// differ.
PyObject* axis_info_repr(PyObject* self) {
  const auto* a = ready_value<PyAxisInfo>(self);
  if (!a) return nullptr;
  std::string s = "AxisInfo(name=" + quoted_text(a->name) + ", abbrev=" + quoted_text(a->abbrev) +
                  ", direction=" + quoted_text(a->direction) + ", unit_name=" + quoted_text(a->unit_name) + ")";
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The null setters make these attributes read-only: assigning to one raises AttributeError.
PyGetSetDef kAxisInfoGetSet[] = {
    {"name", &guard_getter<text_field<PyAxisInfo, &PyAxisInfo::name>>, nullptr, nullptr, nullptr},
    {"abbrev", &guard_getter<text_field<PyAxisInfo, &PyAxisInfo::abbrev>>, nullptr, nullptr, nullptr},
    {"direction", &guard_getter<text_field<PyAxisInfo, &PyAxisInfo::direction>>, nullptr, nullptr, nullptr},
    {"unit_name", &guard_getter<text_field<PyAxisInfo, &PyAxisInfo::unit_name>>, nullptr, nullptr, nullptr},
    {"unit_conversion_factor", &guard_getter<float_field<PyAxisInfo, &PyAxisInfo::unit_conversion_factor>>, nullptr,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Without comparison or hash slots, instances compare and hash by identity, so two objects with
// equal fields are not equal.
PyType_Slot kAxisInfoSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&guard_self<axis_info_repr>)},
    {Py_tp_getset, kAxisInfoGetSet},
    {0, nullptr},
};

// Leaves out the semi-minor axis, which remains readable as an attribute.
PyObject* ellipsoid_repr(PyObject* self) {
  const auto* e = ready_value<PyEllipsoid>(self);
  if (!e) return nullptr;
  std::string s = "Ellipsoid(name=" + quoted_text(e->name) + ", semi_major_metre=" +
                  float_text(e->semi_major_metre) + ", inverse_flattening=" + float_text(e->inverse_flattening) +
                  ")";
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyGetSetDef kEllipsoidGetSet[] = {
    {"name", &guard_getter<text_field<PyEllipsoid, &PyEllipsoid::name>>, nullptr, nullptr, nullptr},
    {"semi_major_metre", &guard_getter<float_field<PyEllipsoid, &PyEllipsoid::semi_major_metre>>, nullptr, nullptr,
     nullptr},
    {"semi_minor_metre", &guard_getter<float_field<PyEllipsoid, &PyEllipsoid::semi_minor_metre>>, nullptr, nullptr,
     nullptr},
    {"inverse_flattening", &guard_getter<float_field<PyEllipsoid, &PyEllipsoid::inverse_flattening>>, nullptr,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kEllipsoidSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&guard_self<ellipsoid_repr>)},
    {Py_tp_getset, kEllipsoidGetSet},
    {0, nullptr},
};

}  // namespace

void register_coordinate(nb::module_& m) {
  nb::class_<PyCoordinate>(m, "Coordinate", nb::type_slots(kCoordinateSlots),
                           "Coordinate(x, y, z=0.0)\n--\n\nA simple `(x, y, z)` coordinate value usable with "
                           "[`PyTransformer`].");
}

void register_axis_info(nb::module_& m) {
  nb::class_<PyAxisInfo>(m, "AxisInfo", nb::type_slots(kAxisInfoSlots),
                         "A single coordinate-system axis (name, abbreviation, direction, unit).");
}

void register_ellipsoid(nb::module_& m) {
  nb::class_<PyEllipsoid>(m, "Ellipsoid", nb::type_slots(kEllipsoidSlots), "Ellipsoid parameters for a CRS.");
}

// The order matters: inst_alloc returns an instance with unconstructed storage, placement new
// fills it, and only then may it be marked ready, since that flag also commits nanobind to running
// the destructor.
nb::object make_coordinate(double x, double y, double z) {
  nb::object inst = nb::inst_alloc(nb::type<PyCoordinate>());
  new (nb::inst_ptr<PyCoordinate>(inst)) PyCoordinate{x, y, z};
  nb::inst_mark_ready(inst);
  return inst;
}

// Taken by value so that a caller can move its strings in; they are moved again into the Python
// object.
nb::object make_axis_info(PyAxisInfo value) {
  nb::object inst = nb::inst_alloc(nb::type<PyAxisInfo>());
  new (nb::inst_ptr<PyAxisInfo>(inst)) PyAxisInfo(std::move(value));
  nb::inst_mark_ready(inst);
  return inst;
}

nb::object make_ellipsoid(PyEllipsoid value) {
  nb::object inst = nb::inst_alloc(nb::type<PyEllipsoid>());
  new (nb::inst_ptr<PyEllipsoid>(inst)) PyEllipsoid(std::move(value));
  nb::inst_mark_ready(inst);
  return inst;
}

// Tests the type before the ready flag, because inst_ready is only meaningful for nanobind
// instances. Instances of Python subclasses are accepted too. No Python error is set on nullptr,
// and the pointer refers into obj, so it is valid only while obj lives.
const PyCoordinate* as_coordinate(PyObject* obj) {
  if (!nb::isinstance<PyCoordinate>(obj) || !nb::inst_ready(obj)) return nullptr;
  return nb::inst_ptr<PyCoordinate>(obj);
}

}  // namespace tervane_py
