#include "transformer.hpp"

#include <new>
#include <vector>

#include "args.hpp"
#include "errors.hpp"
#include "text.hpp"
#include "values.hpp"

namespace nb = nanobind;

namespace tervane_py {
namespace {

constexpr const char* kVersion = "0.1.3";

// Raises tervane.ProjError and returns nullptr; for use in `return fail(...)`.
PyObject* raise_proj(const std::string& message) {
  PyErr_SetString(proj_error_type(), message.c_str());
  return nullptr;
}

// The native value of `self`, or nullptr with TypeError set when the object
// was created without being initialised (Transformer.__new__ alone).
const PyTransformer* self_of(PyObject* self) {
  if (!nb::inst_ready(self)) {
    PyErr_SetString(PyExc_TypeError, "Transformer object is not initialized");
    return nullptr;
  }
  return nb::inst_ptr<PyTransformer>(self);
}

bool parse_direction(const std::optional<std::string>& text, Direction& out) {
  if (!text) {
    out = Direction::Forward;
    return true;
  }
  std::string up = *text;
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up == "FORWARD") out = Direction::Forward;
  else if (up == "INVERSE") out = Direction::Inverse;
  else if (up == "IDENT" || up == "IDENTITY") out = Direction::Identity;
  else {
    raise_proj("invalid direction " + quoted_text(up) + "; expected 'FORWARD', 'INVERSE', or 'IDENT'");
    return false;
  }
  return true;
}

// The three trailing options every transform method shares.
struct Options {
  Direction direction = Direction::Forward;
  bool radians = false;
  bool errcheck = false;
};

bool read_options(const Signature& sig, PyObject** given, int first, Options& opt) {
  std::optional<std::string> dir;
  if (!to_optional_text(sig, first, given[first], dir)) return false;
  if (given[first + 1] && !to_bool(sig, first + 1, given[first + 1], opt.radians)) return false;
  if (given[first + 2] && !to_bool(sig, first + 2, given[first + 2], opt.errcheck)) return false;
  return parse_direction(dir, opt.direction);
}

PyObject* list_of(const std::vector<double>& v) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(v[i]);
    if (!f) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), f);
  }
  return list;
}

// Runs the batch with the interpreter lock released; raises on failure.
bool transform_sequence(const PyTransformer& t, std::vector<double>& x, std::vector<double>& y,
                        std::vector<double>* z, const Options& opt) {
  std::optional<BatchFailure> failure;
  Py_BEGIN_ALLOW_THREADS
  failure = run_batch(t.backend, x.data(), y.data(), z ? z->data() : nullptr, x.size(), opt.direction,
                      opt.radians, opt.errcheck);
  Py_END_ALLOW_THREADS
  if (failure) {
    raise_proj("point " + std::to_string(failure->index) + ": " + failure->text);
    return false;
  }
  return true;
}

// One point through scalar + finalize; raises on failure.
bool one_point(const PyTransformer& t, Point p, bool three_d, const Options& opt, Point& out) {
  PointResult r = finalize(t.backend.scalar(p, three_d, opt.direction, opt.radians), three_d, opt.errcheck);
  if (!r.ok) {
    raise_proj(r.error);
    return false;
  }
  out = r.p;
  return true;
}

// ---- construction -------------------------------------------------------

const char* const kInitParams[] = {"from_crs", "to_crs", "always_xy", "area_of_interest", nullptr};
const Signature kInitSig{"Transformer", kInitParams, 2, 4};
const char* const kFromCrsParams[] = {"crs_from", "crs_to", "always_xy", "area_of_interest", nullptr};
const Signature kFromCrsSig{"from_crs", kFromCrsParams, 2, 4};

// The CRS-pair constructor needs the CRS model and the registry, which this
// module does not have yet.
bool refuse_crs_pair(const Signature& sig, PyObject** given) {
  bool always_xy = false;
  if (given[2] && !to_bool(sig, 2, given[2], always_xy)) return false;
  if (given[3] && given[3] != Py_None) {
    bool ok = PyTuple_Check(given[3]) && PyTuple_GET_SIZE(given[3]) == 4;
    for (Py_ssize_t i = 0; ok && i < 4; ++i) {
      double v;
      ok = to_double(sig, 3, PyTuple_GET_ITEM(given[3], i), v);
      if (!ok) return false;
    }
    if (!ok) {
      PyErr_Format(PyExc_TypeError, "%s() argument 'area_of_interest' must be a tuple of 4 floats, not %s",
                   sig.function, Py_TYPE(given[3])->tp_name);
      return false;
    }
  }
  raise_proj("CRS-to-CRS transformers are not available yet; use Transformer.from_pipeline");
  return false;
}

int transformer_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  if (nargs + nkw > 4) {
    PyErr_Format(PyExc_TypeError, "Transformer() takes at most 4 arguments (%zd given)", nargs + nkw);
    return -1;
  }
  PyObject* flat[4];
  for (Py_ssize_t i = 0; i < nargs; ++i) flat[i] = PyTuple_GET_ITEM(args, i);
  nb::object kwnames;
  if (nkw) {
    kwnames = nb::steal(PyTuple_New(nkw));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      PyTuple_SET_ITEM(kwnames.ptr(), k, key);
      flat[nargs + k] = value;
      ++k;
    }
  }
  PyObject* given[4];
  if (!match_args(kInitSig, flat, nargs, nkw ? kwnames.ptr() : nullptr, given)) return -1;
  refuse_crs_pair(kInitSig, given);
  return -1;
}

PyObject* transformer_from_crs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[4];
  if (!match_args(kFromCrsSig, args, nargs, kwnames, given)) return nullptr;
  refuse_crs_pair(kFromCrsSig, given);
  return nullptr;
}

const char* const kFromPipelineParams[] = {"pipeline", nullptr};
const Signature kFromPipelineSig{"from_pipeline", kFromPipelineParams, 1, 1};

PyObject* transformer_from_pipeline(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[1];
  if (!match_args(kFromPipelineSig, args, nargs, kwnames, given)) return nullptr;
  if (!PyUnicode_Check(given[0])) {
    PyErr_Format(PyExc_TypeError, "from_pipeline() argument 'pipeline' must be str, not %s",
                 Py_TYPE(given[0])->tp_name);
    return nullptr;
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(given[0], &len);
  if (!s) return nullptr;
  std::string text(s, static_cast<std::size_t>(len));
  auto compiled = compile_pipeline(text);
  if (!compiled) return raise_proj(compiled.error().message());
  nb::object inst = nb::inst_alloc(nb::type<PyTransformer>());
  new (nb::inst_ptr<PyTransformer>(inst)) PyTransformer{Backend{std::move(*compiled), std::move(text)}};
  nb::inst_mark_ready(inst);
  return inst.release().ptr();
}

PyObject* transformer_version(PyObject*, PyObject*) { return PyUnicode_FromString(kVersion); }

PyObject* transformer_repr(PyObject* self) {
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  std::string s = "Transformer.from_pipeline(" + quoted_text(t->backend.text) + ")";
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// ---- transform calls ----------------------------------------------------

const char* const kTransformParams[] = {"xx", "yy", "zz", "direction", "radians", "errcheck", nullptr};
const Signature kTransformSig{"transform", kTransformParams, 2, 3};

// A number, as opposed to a sequence: sequences (including NumPy arrays of
// any size) always take the array road.
bool scalar_value(PyObject* obj, double& out) {
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  if (is_sequence(obj) || PyUnicode_Check(obj)) return false;
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = v;
  return true;
}

PyObject* transformer_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[6];
  if (!match_args(kTransformSig, args, nargs, kwnames, given)) return nullptr;
  Options opt;
  if (!read_options(kTransformSig, given, 3, opt)) return nullptr;
  const PyTransformer* tp = self_of(self);
  if (!tp) return nullptr;
  const PyTransformer& t = *tp;
  PyObject* zz = given[2] == Py_None ? nullptr : given[2];

  double x, y;
  if (scalar_value(given[0], x) && scalar_value(given[1], y)) {
    double z = 0.0;
    if (zz && !to_double(kTransformSig, 2, zz, z)) return nullptr;
    Point out;
    if (!one_point(t, {x, y, z}, zz != nullptr, opt, out)) return nullptr;
    return zz ? Py_BuildValue("(ddd)", out.x, out.y, out.z) : Py_BuildValue("(dd)", out.x, out.y);
  }

  std::vector<double> xs, ys, zs;
  if (!sequence_to_doubles(given[0], xs)) return raise_proj("x must be a number or a sequence/array of numbers");
  if (!sequence_to_doubles(given[1], ys)) return raise_proj("y must be a number or a sequence/array of numbers");
  if (xs.size() != ys.size())
    return raise_proj("x and y must have equal length (" + std::to_string(xs.size()) + " != " +
                      std::to_string(ys.size()) + ")");
  if (zz) {
    if (!sequence_to_doubles(zz, zs)) return raise_proj("z must be a sequence/array of numbers");
    if (zs.size() != xs.size())
      return raise_proj("z must have the same length as x (" + std::to_string(zs.size()) + " != " +
                        std::to_string(xs.size()) + ")");
  }
  if (!transform_sequence(t, xs, ys, zz ? &zs : nullptr, opt)) return nullptr;
  nb::object lx = nb::steal(list_of(xs));
  nb::object ly = nb::steal(list_of(ys));
  if (!lx || !ly) return nullptr;
  if (!zz) return PyTuple_Pack(2, lx.ptr(), ly.ptr());
  nb::object lz = nb::steal(list_of(zs));
  if (!lz) return nullptr;
  return PyTuple_Pack(3, lx.ptr(), ly.ptr(), lz.ptr());
}

const char* const kItransformParams[] = {"points", "direction", "radians", "errcheck", nullptr};
const Signature kItransformSig{"itransform", kItransformParams, 1, 4};

PyObject* transformer_itransform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[4];
  if (!match_args(kItransformSig, args, nargs, kwnames, given)) return nullptr;
  // Convert every point first, as the argument's own type conversion.
  PyObject* points = given[0];
  if (!is_sequence(points)) {
    PyErr_Format(PyExc_TypeError, "itransform() argument 'points' must be a sequence, not %s",
                 Py_TYPE(points)->tp_name);
    return nullptr;
  }
  nb::object fast = nb::steal(PySequence_Fast(points, ""));
  if (!fast) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast.ptr(), i);
    if (!sequence_to_doubles(item, rows[static_cast<std::size_t>(i)])) {
      PyErr_Format(PyExc_TypeError,
                   "itransform() argument 'points' must be a sequence of sequences of floats (item %zd is %s)", i,
                   Py_TYPE(item)->tp_name);
      return nullptr;
    }
  }
  Options opt;
  if (!read_options(kItransformSig, given, 1, opt)) return nullptr;
  if (n == 0) return PyList_New(0);
  const std::size_t arity = rows[0].size();
  if (arity != 2 && arity != 3) return raise_proj("each point must have 2 or 3 coordinates, got " + std::to_string(arity));
  std::vector<double> xs(rows.size()), ys(rows.size()), zs(arity == 3 ? rows.size() : 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != arity)
      return raise_proj("point " + std::to_string(i) + " has " + std::to_string(rows[i].size()) +
                        " coordinates; expected " + std::to_string(arity));
    xs[i] = rows[i][0];
    ys[i] = rows[i][1];
    if (arity == 3) zs[i] = rows[i][2];
  }
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  if (!transform_sequence(*t, xs, ys, arity == 3 ? &zs : nullptr, opt)) return nullptr;
  PyObject* list = PyList_New(n);
  if (!list) return nullptr;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    PyObject* tup = arity == 3 ? Py_BuildValue("(ddd)", xs[i], ys[i], zs[i]) : Py_BuildValue("(dd)", xs[i], ys[i]);
    if (!tup) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tup);
  }
  return list;
}

const char* const kTransformManyParams[] = {"coords", "direction", "radians", "errcheck", nullptr};
const Signature kTransformManySig{"transform_many", kTransformManyParams, 1, 4};

PyObject* transformer_transform_many(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[4];
  if (!match_args(kTransformManySig, args, nargs, kwnames, given)) return nullptr;
  PyObject* coords = given[0];
  if (!is_sequence(coords)) {
    PyErr_Format(PyExc_TypeError, "transform_many() argument 'coords' must be a sequence, not %s",
                 Py_TYPE(coords)->tp_name);
    return nullptr;
  }
  nb::object fast = nb::steal(PySequence_Fast(coords, ""));
  if (!fast) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast.ptr(), i);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      PyErr_Format(PyExc_TypeError, "transform_many() argument 'coords' must hold 2-tuples of floats (item %zd is %s)",
                   i, Py_TYPE(item)->tp_name);
      return nullptr;
    }
    if (!to_double(kTransformManySig, 0, PyTuple_GET_ITEM(item, 0), xs[static_cast<std::size_t>(i)]) ||
        !to_double(kTransformManySig, 0, PyTuple_GET_ITEM(item, 1), ys[static_cast<std::size_t>(i)]))
      return nullptr;
  }
  Options opt;
  if (!read_options(kTransformManySig, given, 1, opt)) return nullptr;
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  if (!transform_sequence(*t, xs, ys, nullptr, opt)) return nullptr;
  PyObject* list = PyList_New(n);
  if (!list) return nullptr;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    PyObject* tup = Py_BuildValue("(dd)", xs[i], ys[i]);
    if (!tup) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tup);
  }
  return list;
}

const char* const kPointParams[] = {"x", "y", "direction", "radians", "errcheck", nullptr};
const Signature kPointSig{"transform_point", kPointParams, 2, 5};

PyObject* transformer_transform_point(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[5];
  if (!match_args(kPointSig, args, nargs, kwnames, given)) return nullptr;
  double x, y;
  if (!to_double(kPointSig, 0, given[0], x) || !to_double(kPointSig, 1, given[1], y)) return nullptr;
  Options opt;
  if (!read_options(kPointSig, given, 2, opt)) return nullptr;
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  Point out;
  if (!one_point(*t, {x, y, 0.0}, false, opt, out)) return nullptr;
  return Py_BuildValue("(dd)", out.x, out.y);
}

const char* const kXyzParams[] = {"x", "y", "z", "direction", "radians", "errcheck", nullptr};
const Signature kXyzSig{"transform_xyz", kXyzParams, 3, 6};

PyObject* transformer_transform_xyz(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[6];
  if (!match_args(kXyzSig, args, nargs, kwnames, given)) return nullptr;
  double x, y, z;
  if (!to_double(kXyzSig, 0, given[0], x) || !to_double(kXyzSig, 1, given[1], y) ||
      !to_double(kXyzSig, 2, given[2], z))
    return nullptr;
  Options opt;
  if (!read_options(kXyzSig, given, 3, opt)) return nullptr;
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  Point out;
  if (!one_point(*t, {x, y, z}, true, opt, out)) return nullptr;
  return Py_BuildValue("(ddd)", out.x, out.y, out.z);
}

const char* const kCoordParams[] = {"coord", "direction", "radians", "errcheck", nullptr};
const Signature kCoordSig{"transform_coordinate", kCoordParams, 1, 4};

PyObject* transformer_transform_coordinate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  PyObject* given[4];
  if (!match_args(kCoordSig, args, nargs, kwnames, given)) return nullptr;
  const PyCoordinate* c = as_coordinate(given[0]);
  if (!c) {
    PyErr_Format(PyExc_TypeError, "transform_coordinate() argument 'coord' must be Coordinate, not %s",
                 Py_TYPE(given[0])->tp_name);
    return nullptr;
  }
  const Point in{c->x, c->y, c->z};
  Options opt;
  if (!read_options(kCoordSig, given, 1, opt)) return nullptr;
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  Point out;
  if (!one_point(*t, in, true, opt, out)) return nullptr;
  return make_coordinate(out.x, out.y, out.z).release().ptr();
}

// ---- properties ---------------------------------------------------------

PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* get_false(PyObject*, void*) { Py_RETURN_FALSE; }

#define FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

PyMethodDef kMethods[] = {
    {"from_crs", FASTCALL(transformer_from_crs), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_crs(crs_from, crs_to, always_xy=False, area_of_interest=None)\n--\n\n"
     "Constructs a transformer between two CRSs, in the style of the familiar\n"
     "transformer API; equivalent to calling the class."},
    {"from_pipeline", FASTCALL(transformer_from_pipeline), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_pipeline(pipeline)\n--\n\n"
     "Constructs a transformer that runs an arbitrary PROJ pipeline string.\n\n"
     "Any single PROJ operation or full `+proj=pipeline` text is accepted; it is\n"
     "compiled and run directly by the operation engine, without CRS-to-CRS\n"
     "operation selection. `source_crs` and `target_crs` are `None` and\n"
     "`always_xy` is `False`. Angular values are in degrees on the angular side\n"
     "of the pipeline unless `radians=True` is passed to `transform`."},
    {"version", transformer_version, METH_NOARGS | METH_STATIC,
     "version()\n--\n\nReturns the version text of the module."},
    {"transform", FASTCALL(transformer_transform), METH_FASTCALL | METH_KEYWORDS,
     "transform($self, xx, yy, zz=None, *, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms coordinates.\n\n`xx`/`yy` (and optional `zz`) may be scalars, or any array-like\n"
     "(`list`, `tuple`, `numpy.ndarray`, `array.array`, `memoryview`). Scalars\n"
     "return a tuple; array-likes return a tuple of new lists. The compute\n"
     "loop runs with the GIL released for array-likes.\n\n"
     "* `direction` \xe2\x80\x94 `'FORWARD'` (default), `'INVERSE'`, or `'IDENT'`.\n"
     "* `radians` \xe2\x80\x94 treat geographic angular values as radians instead of\n"
     "  degrees on both input and output.\n"
     "* `errcheck` \xe2\x80\x94 when `True`, raise [`ProjError`] on a bad point; when\n"
     "  `False` (default), emit `inf` for that point and continue."},
    {"itransform", FASTCALL(transformer_itransform), METH_FASTCALL | METH_KEYWORDS,
     "itransform($self, points, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms an iterable of coordinate tuples, returning a list of\n"
     "transformed tuples. Each point may be `(x, y)` or `(x, y, z)`; all\n"
     "points must share the same arity.\n\n"
     "Mirrors the method of the same name of the familiar transformer API,\n"
     "but is evaluated eagerly."},
    {"transform_many", FASTCALL(transformer_transform_many), METH_FASTCALL | METH_KEYWORDS,
     "transform_many($self, coords, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a batch of 2D coordinates given as a list of `(x, y)` tuples,\n"
     "releasing the GIL around the compute loop."},
    {"transform_point", FASTCALL(transformer_transform_point), METH_FASTCALL | METH_KEYWORDS,
     "transform_point($self, x, y, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a single 2D coordinate, returning `(x, y)`.\n\n"
     "Retained for convenience; equivalent to `transform(x, y, ...)`."},
    {"transform_xyz", FASTCALL(transformer_transform_xyz), METH_FASTCALL | METH_KEYWORDS,
     "transform_xyz($self, x, y, z, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a single 3D coordinate, returning `(x, y, z)`."},
    {"transform_coordinate", FASTCALL(transformer_transform_coordinate), METH_FASTCALL | METH_KEYWORDS,
     "transform_coordinate($self, coord, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a single [`PyCoordinate`], preserving its height component."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"source_crs", get_none, nullptr, "The source CRS, or `None` for a pipeline transformer.", nullptr},
    {"target_crs", get_none, nullptr, "The target CRS, or `None` for a pipeline transformer.", nullptr},
    {"always_xy", get_false, nullptr,
     "Whether GIS `(x, y)` axis order is forced regardless of the CRS. Always\n`False` for a pipeline transformer.",
     nullptr},
    {"area_of_interest", get_none, nullptr,
     "The area of interest supplied at construction, as\n`(west, south, east, north)` degrees, if any. Always `None` "
     "for a\npipeline transformer.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_init, reinterpret_cast<void*>(transformer_init)},
    {Py_tp_repr, reinterpret_cast<void*>(transformer_repr)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

}  // namespace

void register_transformer(nb::module_& m) {
  nb::class_<PyTransformer>(
      m, "Transformer", nb::type_slots(kSlots),
      "Transformer(from_crs, to_crs, always_xy=False, area_of_interest=None)\n--\n\n"
      "Wraps a coordinate-transformation backend (a CRS-to-CRS facade pair, or a\n"
      "raw `+proj=pipeline` program) for use in Python.");
}

}  // namespace tervane_py
