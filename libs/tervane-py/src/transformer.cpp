/*
 * Implements the Python class Transformer: building one from two CRSs or from a pipeline text,
 * transforming coordinates with it, and reading its properties. Construction converts the Python
 * arguments first, then builds a native PyTransformer, and marks the Python object ready only once
 * that value is in place. A transform call turns its arguments into doubles and, with the native
 * value from self_of, runs one point through one_point or a batch through transform_sequence.
 * Whether backend.facade is set tells a CRS pair from a pipeline. A failure travels up as nullptr,
 * false, an empty optional or -1, with the Python error already set.
 */
#include "transformer.hpp"

#include <cmath>
#include <new>
#include <vector>

#include "args.hpp"
#include "crs.hpp"
#include "errors.hpp"
#include "text.hpp"
#include "values.hpp"

namespace nb = nanobind;

namespace tervane_py {
namespace {

constexpr const char* kVersion = "0.1.3";

// Raises tervane.ProjError and returns nullptr; for use in `return fail(...)`.
PyObject* raise_proj(const std::string& message) {
  proj_err(message);
  return nullptr;
}

// The native value of `self`, or nullptr with TypeError set when the object
// was created without being initialised (Transformer.__new__ alone).
const PyTransformer* self_of(PyObject* self) {
  // The ready flag has to be tested before inst_ptr is used: the storage exists from allocation
  // on, but holds no PyTransformer until construction has finished. The pointer returned is
  // borrowed from `self`.
  if (!nb::inst_ready(self)) {
    PyErr_SetString(PyExc_TypeError, "Transformer object is not initialized");
    return nullptr;
  }
  return nb::inst_ptr<PyTransformer>(self);
}

// Maps the direction text to the enum without regard to ASCII case, so 'inverse' and 'Inverse'
// both give Direction::Inverse. No text means Forward. On an unknown word ProjError is raised and
// `out` keeps its old value.
bool parse_direction(const std::optional<std::string>& text, Direction& out) {
  if (!text) {
    out = Direction::Forward;
    return true;
  }
  std::string up = *text;
  // Upper-cases only a to z by hand, so the result does not depend on the locale and the bytes of
  // other UTF-8 characters stay as they are.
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
  // These values stand when the caller leaves an option out, so they must agree with the defaults
  // in the docstrings.
  Direction direction = Direction::Forward;
  bool radians = false;
  bool errcheck = false;
};

// Reads direction, radians and errcheck from three neighbouring slots of `given`, starting at
// `first`: transform passes 3 for slots 3 to 5, itransform passes 1 for slots 1 to 3. A parameter
// table that uses this must keep the three together and in this order.
bool read_options(const Signature& sig, PyObject** given, int first, Options& opt) {
  std::optional<std::string> dir;
  if (!to_optional_text(sig, first, given[first], dir, proj_error_type())) return false;
  // A null slot is an argument that was not given; the field then keeps its default.
  if (given[first + 1] && !to_bool(sig, first + 1, given[first + 1], opt.radians)) return false;
  if (given[first + 2] && !to_bool(sig, first + 2, given[first + 2], opt.errcheck)) return false;
  // The direction word is checked last, so a bad `radians` or `errcheck` is reported before an
  // unknown direction.
  return parse_direction(dir, opt.direction);
}

// Copies the doubles into a new list of floats that the caller owns, or returns nullptr with the
// Python error set.
PyObject* list_of(const std::vector<double>& v) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(v[i]);
    if (!f) {
      // Dropping the list also frees the floats stored so far; slots not yet filled are null,
      // which list deallocation allows.
      Py_DECREF(list);
      return nullptr;
    }
    // PyList_SET_ITEM takes over the reference to `f`, so there is no DECREF on the good path.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), f);
  }
  return list;
}

// Runs the batch with the interpreter lock released; raises on failure.
bool transform_sequence(const PyTransformer& t, std::vector<double>& x, std::vector<double>& y,
                        std::vector<double>* z, const Options& opt) {
  // Declared outside the block because Py_BEGIN_ALLOW_THREADS opens a scope that ends at
  // Py_END_ALLOW_THREADS. No Python object may be touched between the two; the arrays are plain
  // doubles and the options plain values. Only x.size() is passed as the count, so the caller must
  // make sure that y, and z if given, are as long as x. The results replace the inputs in the same
  // vectors.
  std::optional<BatchFailure> failure;
  Py_BEGIN_ALLOW_THREADS
  failure = run_batch(t.backend, x.data(), y.data(), z ? z->data() : nullptr, x.size(), opt.direction,
                      opt.radians, opt.errcheck);
  Py_END_ALLOW_THREADS
  if (failure) {
    // Raising needs the interpreter lock, so the failure is carried out of the block and turned
    // into an exception here. A failure with index 3 gives a message that starts with "point 3: ".
    raise_proj("point " + std::to_string(failure->index) + ": " + failure->text);
    return false;
  }
  return true;
}

// One point through scalar + finalize; raises on failure.
bool one_point(const PyTransformer& t, Point p, bool three_d, const Options& opt, Point& out) {
  // Direction and radians go to scalar, while errcheck goes to finalize alone, which settles
  // whether the point counts as an error. Unlike the batch, this runs with the interpreter lock
  // held.
  PointResult r = finalize(t.backend.scalar(p, three_d, opt.direction, opt.radians), three_d, opt.errcheck);
  if (!r.ok) {
    raise_proj(r.error);
    return false;
  }
  // Written only on success; after a failure the caller must not read `out`.
  out = r.p;
  return true;
}

// ---- construction -------------------------------------------------------

const char* const kInitParams[] = {"from_crs", "to_crs", "always_xy", "area_of_interest", nullptr};
// The first two slots are the CRSs, the third always_xy and the fourth area_of_interest, for both
// the class call and from_crs. convert_pair relies on these shared positions; the two tables
// differ only in the names of the CRS parameters and of the function shown in messages.
const Signature kInitSig{"Transformer", kInitParams, 2, 4};
const char* const kFromCrsParams[] = {"crs_from", "crs_to", "always_xy", "area_of_interest", nullptr};
const Signature kFromCrsSig{"from_crs", kFromCrsParams, 2, 4};

// The arguments after the two CRSs, converted in parameter order.
struct PairOptions {
  bool always_xy = false;
  // Stays empty when the argument is missing or None; when set it holds west, south, east, north,
  // already checked.
  std::optional<std::array<double, 4>> area_of_interest;
};

// In the order of the tuple, so that index i names the bound in box[i]; also used as the item
// label when a bound is not a number.
constexpr const char* kBound[] = {"west", "south", "east", "north"};

// An area of interest that means nothing would match no operation, and the
// transformer would fall silently to the ballpark: each bound must be a
// finite angle in its range, south not above north. West above east is a
// box across the antimeridian.
bool check_area_of_interest(const std::array<double, 4>& box) {
  for (std::size_t i = 0; i < 4; ++i) {
    const double v = box[i];
    // Items 1 and 3 are south and north, with a limit of 90; items 0 and 2 are west and east, with
    // a limit of 180. A south of 95 is refused, a west of 95 is not.
    const bool latitude = i % 2 == 1;
    const double limit = latitude ? 90.0 : 180.0;
    // This test has to come before the range test: a NaN compares false with both limits and would
    // pass it.
    if (!std::isfinite(v)) {
      raise_proj(std::string("area_of_interest ") + kBound[i] + " must be a finite number of degrees, not " +
                 float_text(v));
      return false;
    }
    if (v < -limit || v > limit) {
      raise_proj(std::string("area_of_interest ") + kBound[i] + " must be from " + float_text(-limit) + " to " +
                 float_text(limit) + " degrees, not " + float_text(v));
      return false;
    }
  }
  // Equal values pass, so a box of zero height is accepted; 50 south with 40 north is refused.
  // West and east are not compared: 170 to -170 is a valid box.
  if (box[1] > box[3]) {
    raise_proj("area_of_interest south must not be above north (" + float_text(box[1]) + " > " +
               float_text(box[3]) + ")");
    return false;
  }
  return true;
}

// Fills `out` from slots 2 and 3. Reading a bound may run the caller's code or fail, so the box is
// built in a local array and stored only when all four bounds have been read and checked.
bool read_pair_options(const Signature& sig, PyObject** given, PairOptions& out) {
  if (given[2] && !to_bool(sig, 2, given[2], out.always_xy)) return false;
  if (given[3] && given[3] != Py_None) {
    // Only a tuple is taken, a list of four numbers is not: nothing can change a tuple's length or
    // items while the bounds are converted.
    if (!PyTuple_Check(given[3]) || PyTuple_GET_SIZE(given[3]) != 4) {
      PyErr_Format(PyExc_TypeError, "%s() argument 'area_of_interest' must be a tuple of 4 floats, not %s",
                   sig.function, Py_TYPE(given[3])->tp_name);
      return false;
    }
    // A tuple's items cannot change, and the tuple is held by the call.
    std::array<double, 4> box{};
    for (std::size_t i = 0; i < 4; ++i) {
      PyObject* item = PyTuple_GET_ITEM(given[3], static_cast<Py_ssize_t>(i));
      const Num r = read_number(item, box[i]);
      if (r == Num::Ok) continue;
      // With Num::Raised the Python error is already set, for instance by the caller's own
      // conversion method, and must not be replaced by the general message.
      if (r != Num::Raised) raise_not_converted(sig, 3, item, r, kBound[i]);
      return false;
    }
    if (!check_area_of_interest(box)) return false;
    out.area_of_interest = box;
  }
  return true;
}

// Every argument of a transformer between two CRSs, converted.
struct PairArgs {
  PairOptions opt;
  tervane_crs::Crs source;
  tervane_crs::Crs target;
};

// Converts the arguments in parameter order after the two CRSs, then the
// CRSs; raises and returns nothing on failure. This is where the caller's
// Python code may run.
std::optional<PairArgs> convert_pair(const Signature& sig, PyObject** given) {
  // The options are converted before the CRSs, so a bad area_of_interest is reported ahead of a
  // CRS that cannot be resolved.
  PairOptions opt;
  if (!read_pair_options(sig, given, opt)) return std::nullopt;
  auto source = resolve_crs(given[0], sig, 0);
  if (!source) return std::nullopt;
  auto target = resolve_crs(given[1], sig, 1);
  if (!target) return std::nullopt;
  return PairArgs{opt, std::move(*source), std::move(*target)};
}

// Builds the facade pair between the two converted CRSs; raises and returns
// nothing on failure. Reads no Python object.
std::optional<PyTransformer> build_pair(PairArgs args) {
  // `args` is taken by value, so the two CRSs can be moved into the facade at the end. Until then
  // these references are read several times, which is why the move has to stay last.
  const PairOptions& opt = args.opt;
  tervane_crs::Crs& source = args.source;
  tervane_crs::Crs& target = args.target;

  std::optional<tervane_crs::OperationContext> context;
  if (opt.area_of_interest) {
    const auto& b = *opt.area_of_interest;
    context.emplace();
    // GeoBox is filled by position, in the tuple's order of west, south, east, north.
    context->area_of_interest = tervane_crs::GeoBox{b[0], b[1], b[2], b[3]};
  }
  // Points into the local `context`, or is null without an area of interest, so `context` must
  // outlive the call below.
  const tervane_crs::OperationContext* ctx = context ? &*context : nullptr;
  auto forward = tervane::Transformer::new_with_operation_context(source, target, nullptr, ctx);
  if (!forward) {
    proj_err(forward.error());
    return std::nullopt;
  }
  // Projected sides give and take their axes' values, the east-west axis
  // first under always_xy; geographic sides are ordered below.
  forward->options.source_xy_order = forward->options.target_xy_order = opt.always_xy;
  // The same operations, run backwards: a copy shares what was compiled.
  tervane::Transformer reverse = *forward;
  // This flag is the only difference between the two. The axis-order options were set before the
  // copy was taken, so both directions agree on them; setting them later would need doing twice.
  reverse.options.inverse = true;

  // Used below to ask about axis order, geographic parts and kind, while source and target are
  // kept whole for the move into the facade.
  const tervane::crs::Crs src(source), tgt(target);
  // Only a latitude-first geographic side (or compound CRS on one) is given
  // and read in swapped order; the axes of geocentric, projected and other
  // sides are taken as they come, X before Y.
  bool source_easting_first = src.is_easting_first() || !tervane::is_geographic_like(src.value());
  // For a latitude-first geographic CRS such as EPSG:4326 both parts are false, so the side is
  // swapped. For a projected CRS the second part is true whatever its axis order, so the side is
  // not. always_xy plays no part in these flags and is stored beside them.
  bool target_easting_first = tgt.is_easting_first() || !tervane::is_geographic_like(tgt.value());
  // Radians are read and written on every side with a geographic horizontal
  // part: a geographic CRS, a compound CRS on one, and a bound CRS of either.
  bool source_geographic = tervane::is_geographic_like(src.value());
  // Both geographic flags describe the CRS itself at this point; the vertical rule below may still
  // replace one of them.
  bool target_geographic = tervane::is_geographic_like(tgt.value());
  // A vertical side has no horizontal axes: the horizontal coordinates pass
  // through it in the other side's order and unit.
  const bool source_vertical = src.value().coordinate_kind() == tervane_crs::CrsKind::Vertical;
  const bool target_vertical = tgt.value().coordinate_kind() == tervane_crs::CrsKind::Vertical;
  // From a latitude-first geographic source to a vertical target, the target flags become
  // easting_first = false and geographic = true, so latitude and longitude leave as they came in.
  // With two vertical sides there is no other side to follow and the flags stay as computed.
  if (target_vertical && !source_vertical) {
    target_easting_first = source_easting_first;
    target_geographic = source_geographic;
  } else if (source_vertical && !target_vertical) {
    source_easting_first = target_easting_first;
    source_geographic = target_geographic;
  }
  PyTransformer t;
  t.from_description = describe_crs(src);
  t.to_description = describe_crs(tgt);
  t.backend.always_xy = opt.always_xy;
  // Setting the facade is what makes this a CRS-pair transformer for repr and the properties.
  // Facade is filled by position, and the last four flags are all bool, so a swapped pair would
  // still compile.
  t.backend.facade = std::make_unique<Facade>(Facade{
      std::move(*forward), std::move(reverse), opt.area_of_interest, std::move(source), std::move(target),
      source_easting_first, source_geographic, target_easting_first, target_geographic});
  return t;
}

// True, with TypeError set, if the object already holds a value. It rests on inst_mark_ready being
// called only after the value has been constructed.
bool refuse_second_init(PyObject* self) {
  if (!nb::inst_ready(self)) return false;
  PyErr_SetString(PyExc_TypeError, "Transformer object is already initialized");
  return true;
}

// The tp_init slot: returns 0, or -1 with a Python error set. Python lets __init__ be called again
// on the same object, which is why it can find one that is already built. After a failure the
// object stays uninitialised, and a later __init__ may still succeed.
int transformer_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  // A Transformer never changes: rebuilding one in place would free the
  // back end under a batch that runs on it with the interpreter lock
  // released.
  if (refuse_second_init(self)) return -1;
  PyObject* given[4];
  nb::object held[4];
  if (!match_init_args(kInitSig, args, kwargs, given, held)) return -1;
  auto converted = convert_pair(kInitSig, given);
  if (!converted) return -1;
  // Converting ran the caller's code, which may have let another thread's
  // __init__ of this object finish: spare the operation search then.
  if (refuse_second_init(self)) return -1;
  // Works on native values alone, so a failure here leaves nothing of `self` to undo.
  auto built = build_pair(std::move(*converted));
  if (!built) return -1;
  // The check and the setting are one step: nothing between them runs
  // Python code, so no other thread comes in between.
  if (refuse_second_init(self)) return -1;
  // Placement new into the storage that Python allocated with the object. The object must be
  // marked ready after this and not before, since the flag tells other methods that they may read
  // the value, and nanobind that it must destroy it.
  new (nb::inst_ptr<PyTransformer>(self)) PyTransformer(std::move(*built));
  nb::inst_mark_ready(self);
  return 0;
}

// Allocates a Transformer without running __init__, moves the value in and marks it ready. Until
// release() `inst` owns the object; afterwards the caller holds the one reference.
PyObject* new_transformer(PyTransformer t) {
  nb::object inst = nb::inst_alloc(nb::type<PyTransformer>());
  new (nb::inst_ptr<PyTransformer>(inst)) PyTransformer(std::move(t));
  nb::inst_mark_ready(inst);
  return inst.release().ptr();
}

// A static method, so no class is passed in and the result has the type that new_transformer
// allocates. It needs none of the ready checks of transformer_init: the object is created last and
// no other thread can see it earlier.
PyObject* transformer_from_crs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[4];
  if (!match_args(kFromCrsSig, args, nargs, kwnames, given)) return nullptr;
  auto converted = convert_pair(kFromCrsSig, given);
  if (!converted) return nullptr;
  auto built = build_pair(std::move(*converted));
  // An empty `built` means build_pair has already raised.
  return built ? new_transformer(std::move(*built)) : nullptr;
}

const char* const kFromPipelineParams[] = {"pipeline", nullptr};
const Signature kFromPipelineSig{"from_pipeline", kFromPipelineParams, 1, 1};

PyObject* transformer_from_pipeline(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[1];
  if (!match_args(kFromPipelineSig, args, nargs, kwnames, given)) return nullptr;
  // Tested here so that a wrong type is a TypeError; text that does not compile is a ProjError.
  if (!PyUnicode_Check(given[0])) {
    PyErr_Format(PyExc_TypeError, "from_pipeline() argument 'pipeline' must be str, not %s",
                 Py_TYPE(given[0])->tp_name);
    return nullptr;
  }
  std::string_view utf8;
  if (!to_text(kFromPipelineSig, 0, given[0], utf8, proj_error_type())) return nullptr;
  // Takes an owned copy, since the text is kept in the transformer after the call while `utf8` is
  // only a view.
  std::string text(utf8);
  auto compiled = compile_pipeline(text);
  if (!compiled) return raise_proj(compiled.error().message());
  PyTransformer t;
  // backend.facade is left unset, which marks this as a pipeline transformer: source_crs,
  // target_crs and area_of_interest then read as None and always_xy as False.
  t.backend.pipeline = std::move(*compiled);
  t.backend.text = text;
  t.from_description = text;
  t.to_description = std::move(text);
  return new_transformer(std::move(t));
}

const Signature kVersionSig{"version", kNoParams, 0, 0};

PyObject* transformer_version(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // There are no parameters, but an array must have at least one element in standard C++.
  PyObject* given[1];
  if (!match_args(kVersionSig, args, nargs, kwnames, given)) return nullptr;
  return PyUnicode_FromString(kVersion);
}

PyObject* transformer_repr(PyObject* self) {
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  // A pipeline text of +proj=merc prints as Transformer.from_pipeline("+proj=merc"). For a CRS
  // pair the area of interest is not shown, so two transformers with the same repr may still
  // choose different operations.
  std::string s = t->backend.facade ? "Transformer(from_crs=" + quoted_text(t->from_description) +
                                          ", to_crs=" + quoted_text(t->to_description) +
                                          ", always_xy=" + bool_text(t->backend.always_xy) + ")"
                                    : "Transformer.from_pipeline(" + quoted_text(t->backend.text) + ")";
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// ---- transform calls ----------------------------------------------------

const char* const kTransformParams[] = {"xx", "yy", "zz", "direction", "radians", "errcheck", nullptr};
// As in the docstring, two arguments are required and at most three may be given by position;
// direction, radians and errcheck must be named.
const Signature kTransformSig{"transform", kTransformParams, 2, 3};

// What scalar_value found. NotNumber sets no Python error and sends the caller down the array
// road; Raised means an error is set and the call must end.
enum class Scalar { Number, NotNumber, Raised };

// A number, as opposed to a sequence: anything that converts to a float,
// NumPy scalars and zero-dimensional arrays included. Objects with a length
// (lists, tuples, arrays of one or more dimensions, even of one element)
// take the array road. An error of the caller's own object, and an int too
// large for a float, are raised.
Scalar scalar_value(int param, PyObject* obj, double& out) {
  // The common case: an exact float is read directly and runs no code of the caller. A float
  // subclass goes through the general path below.
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return Scalar::Number;
  }
  // A str is turned away before any conversion to a number is tried, so '12' is not read as 12
  // here.
  if (PyUnicode_Check(obj)) return Scalar::NotNumber;
  if (is_sequence(obj)) {
    if (PySequence_Size(obj) >= 0) return Scalar::NotNumber;
    // A zero-dimensional array passes the sequence check but has no
    // length, which len() tells by a TypeError.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return Scalar::Raised;
    // The pending TypeError has to be cleared before going on, since the C API must not be called
    // or return a value with an error left set.
    PyErr_Clear();
  }
  const Num r = read_number(obj, out);
  if (r == Num::Ok) return Scalar::Number;
  if (r == Num::NotNumber) return Scalar::NotNumber;
  if (r == Num::TooLarge) raise_not_converted(kTransformSig, param, obj, r);
  return Scalar::Raised;
}

// The array road's reading of x, y or z: the module's own message for what
// is no sequence of numbers, the caller's errors as they are.
bool coordinates_of(int param, PyObject* obj, std::vector<double>& out, const char* message) {
  const SeqRead r = sequence_to_doubles(obj, out);
  // Each kind is listed and there is no default, so the compiler can warn when SeqRead gains a new
  // one. Only the last two reach the module's message; with Raised the error is set already.
  switch (r.kind) {
    case SeqRead::Ok: return true;
    case SeqRead::Raised: return false;
    case SeqRead::TooLarge:
      raise_not_converted(kTransformSig, param, obj, Num::TooLarge, "item " + std::to_string(r.index));
      return false;
    case SeqRead::NotSequence:
    case SeqRead::NotNumber: break;
  }
  raise_proj(message);
  return false;
}

PyObject* transformer_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[6];
  if (!match_args(kTransformSig, args, nargs, kwnames, given)) return nullptr;
  Options opt;
  if (!read_options(kTransformSig, given, 3, opt)) return nullptr;
  // The options are read first, so a bad option is reported ahead of an uninitialised object. `t`
  // stays valid while the coordinates are read below, even if that runs the caller's code, because
  // `self` is held by the call and an initialised Transformer is not rebuilt.
  const PyTransformer* tp = self_of(self);
  if (!tp) return nullptr;
  const PyTransformer& t = *tp;
  // None and a missing zz are the same: the transform is 2D and the result has two parts. A zz of
  // 0.0 is a height, and gives three.
  PyObject* zz = given[2] == Py_None ? nullptr : given[2];

  double x, y;
  Scalar sx = scalar_value(0, given[0], x);
  // y is tried only when x is a number. With x a list, or with x = 1.0 and y = [2.0], both are
  // read as sequences below.
  Scalar sy = sx == Scalar::Number ? scalar_value(1, given[1], y) : Scalar::NotNumber;
  if (sx == Scalar::Raised || sy == Scalar::Raised) return nullptr;
  if (sx == Scalar::Number && sy == Scalar::Number) {
    double z = 0.0;
    // With scalar x and y, zz must be a number too; to_double raises otherwise.
    if (zz && !to_double(kTransformSig, 2, zz, z)) return nullptr;
    Point out;
    if (!one_point(t, {x, y, z}, zz != nullptr, opt, out)) return nullptr;
    return zz ? Py_BuildValue("(ddd)", out.x, out.y, out.z) : Py_BuildValue("(dd)", out.x, out.y);
  }

  std::vector<double> xs, ys, zs;
  if (!coordinates_of(0, given[0], xs, "x must be a number or a sequence/array of numbers")) return nullptr;
  if (!coordinates_of(1, given[1], ys, "y must be a number or a sequence/array of numbers")) return nullptr;
  // The batch is given only the length of x, so a shorter y or z would be read and written past
  // its end.
  if (xs.size() != ys.size())
    return raise_proj("x and y must have equal length (" + std::to_string(xs.size()) + " != " +
                      std::to_string(ys.size()) + ")");
  if (zz) {
    if (!coordinates_of(2, zz, zs, "z must be a sequence/array of numbers")) return nullptr;
    if (zs.size() != xs.size())
      return raise_proj("z must have the same length as x (" + std::to_string(zs.size()) + " != " +
                        std::to_string(xs.size()) + ")");
  }
  if (!transform_sequence(t, xs, ys, zz ? &zs : nullptr, opt)) return nullptr;
  nb::object lx = nb::steal(list_of(xs));
  nb::object ly = nb::steal(list_of(ys));
  if (!lx || !ly) return nullptr;
  // PyTuple_Pack takes its own references and the nb::object holders drop theirs on return, so the
  // tuple is left as the owner of the lists.
  if (!zz) return PyTuple_Pack(2, lx.ptr(), ly.ptr());
  nb::object lz = nb::steal(list_of(zs));
  if (!lz) return nullptr;
  return PyTuple_Pack(3, lx.ptr(), ly.ptr(), lz.ptr());
}

const char* const kItransformParams[] = {"points", "direction", "radians", "errcheck", nullptr};
const Signature kItransformSig{"itransform", kItransformParams, 1, 4};

// Reads the points into separate coordinate arrays, transforms them in one batch and builds a list
// of tuples. Errors come in a fixed order: an unreadable point first, then the options, then
// points of the wrong or of mixed length.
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
  // A list comes back from PySequence_Fast as the same object, not a copy, so the caller's code
  // run during conversion can still change its length. The size taken next therefore only reserves
  // space; later steps count what was read, by xs.size().
  nb::object fast = nb::steal(PySequence_Fast(points, ""));
  if (!fast) return nullptr;
  const auto hint = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.ptr()));
  // Straight into the batch arrays; one vector serves every point.
  std::vector<double> xs, ys, zs, row;
  xs.reserve(hint);
  ys.reserve(hint);
  std::size_t arity = 0;  // of the first point
  std::optional<std::pair<std::size_t, std::size_t>> odd;  // the first other point: index, length
  // The visitor returns false to stop, with the Python error already set.
  const bool read = for_each_item(fast.ptr(), [&](Py_ssize_t i, PyObject* item) {
    const SeqRead r = sequence_to_doubles(item, row);
    if (r.kind == SeqRead::Raised) return false;
    if (r.kind == SeqRead::TooLarge) {
      raise_not_converted(kItransformSig, 0, item, Num::TooLarge, "item " + std::to_string(i));
      return false;
    }
    if (r.kind != SeqRead::Ok) {
      PyErr_Format(PyExc_TypeError,
                   "itransform() argument 'points' must be a sequence of sequences of floats (item %zd is %s)", i,
                   Py_TYPE(item)->tp_name);
      return false;
    }
    if (i == 0) {
      // The first point sets the length expected of the rest: 3 turns on the z array, and other
      // values are judged only after the whole input has been read.
      arity = row.size();
      if (arity == 3) zs.reserve(hint);
    } else if (row.size() != arity && !odd) {
      // Only the first mismatch is kept, and reading goes on, so an unreadable later item is still
      // reported ahead of it. For [(1, 2), (1, 2, 3)] this stores index 1 and length 3, giving
      // "point 1 has 3 coordinates; expected 2".
      odd.emplace(static_cast<std::size_t>(i), row.size());
    }
    // The zeros only stand in for missing coordinates, to avoid reading past a short row and to
    // keep the arrays equally long. They do not reach the transform: a short point is refused
    // below, through either arity or `odd`.
    xs.push_back(row.size() > 0 ? row[0] : 0.0);
    ys.push_back(row.size() > 1 ? row[1] : 0.0);
    if (arity == 3) zs.push_back(row.size() > 2 ? row[2] : 0.0);
    return true;
  });
  if (!read) return nullptr;
  Options opt;
  if (!read_options(kItransformSig, given, 1, opt)) return nullptr;
  // Must come before the arity check: without points arity is still 0 and would be refused.
  if (xs.empty()) return PyList_New(0);
  if (arity != 2 && arity != 3) return raise_proj("each point must have 2 or 3 coordinates, got " + std::to_string(arity));
  if (odd)
    return raise_proj("point " + std::to_string(odd->first) + " has " + std::to_string(odd->second) +
                      " coordinates; expected " + std::to_string(arity));
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  if (!transform_sequence(*t, xs, ys, arity == 3 ? &zs : nullptr, opt)) return nullptr;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(xs.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    PyObject* tup = arity == 3 ? Py_BuildValue("(ddd)", xs[i], ys[i], zs[i]) : Py_BuildValue("(dd)", xs[i], ys[i]);
    if (!tup) {
      Py_DECREF(list);
      return nullptr;
    }
    // The list takes over the reference to `tup`; on the failure path above, dropping the list
    // frees the tuples already stored.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tup);
  }
  return list;
}

const char* const kTransformManyParams[] = {"coords", "direction", "radians", "errcheck", nullptr};
const Signature kTransformManySig{"transform_many", kTransformManyParams, 1, 4};

// The strict 2D batch: unlike itransform, each item must be a tuple of exactly two numbers, so
// there is no arity to find and no z array.
PyObject* transformer_transform_many(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[4];
  if (!match_args(kTransformManySig, args, nargs, kwnames, given)) return nullptr;
  PyObject* coords = given[0];
  // Checked before PySequence_Fast, which would also accept a plain iterator.
  if (!is_sequence(coords)) {
    PyErr_Format(PyExc_TypeError, "transform_many() argument 'coords' must be a sequence, not %s",
                 Py_TYPE(coords)->tp_name);
    return nullptr;
  }
  nb::object fast = nb::steal(PySequence_Fast(coords, ""));
  if (!fast) return nullptr;
  const auto hint = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.ptr()));
  std::vector<double> xs, ys;
  xs.reserve(hint);
  ys.reserve(hint);
  const bool read = for_each_item(fast.ptr(), [&](Py_ssize_t i, PyObject* item) {
    // Subclasses of tuple, named tuples among them, pass this test; a list [x, y] does not.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      PyErr_Format(PyExc_TypeError, "transform_many() argument 'coords' must hold 2-tuples of floats (item %zd is %s)",
                   i, Py_TYPE(item)->tp_name);
      return false;
    }
    // The tuple is held for the visit, and its items cannot change.
    double v[2];
    for (Py_ssize_t k = 0; k < 2; ++k) {
      PyObject* value = PyTuple_GET_ITEM(item, k);
      const Num r = read_number(value, v[k]);
      if (r == Num::Ok) continue;
      // The position given is that of the tuple in `coords`, not of the number inside it: a bad y
      // in the third tuple is reported as "item 2".
      if (r != Num::Raised) raise_not_converted(kTransformManySig, 0, value, r, "item " + std::to_string(i));
      return false;
    }
    xs.push_back(v[0]);
    ys.push_back(v[1]);
    return true;
  });
  if (!read) return nullptr;
  Options opt;
  if (!read_options(kTransformManySig, given, 1, opt)) return nullptr;
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  if (!transform_sequence(*t, xs, ys, nullptr, opt)) return nullptr;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(xs.size()));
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
  // The coordinates are converted before the options, the reverse of transform(), and || stops at
  // the first failure, so y is not converted once x has raised.
  if (!to_double(kPointSig, 0, given[0], x) || !to_double(kPointSig, 1, given[1], y)) return nullptr;
  Options opt;
  if (!read_options(kPointSig, given, 2, opt)) return nullptr;
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  Point out;
  // The 0.0 only fills the z of Point; three_d is false and the z of the result is dropped.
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
  // three_d is true here even for a z of 0.0, so the height takes part and is returned.
  if (!one_point(*t, {x, y, z}, true, opt, out)) return nullptr;
  return Py_BuildValue("(ddd)", out.x, out.y, out.z);
}

const char* const kCoordParams[] = {"coord", "direction", "radians", "errcheck", nullptr};
const Signature kCoordSig{"transform_coordinate", kCoordParams, 1, 4};

PyObject* transformer_transform_coordinate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  PyObject* given[4];
  if (!match_args(kCoordSig, args, nargs, kwnames, given)) return nullptr;
  // A null result covers two cases, told apart below: an object of another type, and a Coordinate
  // whose __init__ has not run.
  const PyCoordinate* c = as_coordinate(given[0]);
  if (!c) {
    if (nb::isinstance<PyCoordinate>(given[0]))
      PyErr_SetString(PyExc_TypeError,
                      "transform_coordinate() argument 'coord' is a Coordinate object that is not initialized");
    else
      PyErr_Format(PyExc_TypeError, "transform_coordinate() argument 'coord' must be Coordinate, not %s",
                   Py_TYPE(given[0])->tp_name);
    return nullptr;
  }
  // Copied out before the options are read, so nothing after this line depends on the Coordinate
  // object, and the caller's object is not changed.
  const Point in{c->x, c->y, c->z};
  Options opt;
  if (!read_options(kCoordSig, given, 1, opt)) return nullptr;
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  Point out;
  if (!one_point(*t, in, true, opt, out)) return nullptr;
  // The result is a new Coordinate; release() hands its reference to Python.
  return make_coordinate(out.x, out.y, out.z).release().ptr();
}

// ---- properties ---------------------------------------------------------

PyObject* get_source_crs(PyObject* self, void*) {
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  if (!t->backend.facade) Py_RETURN_NONE;
  return make_crs(t->backend.facade->source).release().ptr();
}

PyObject* get_target_crs(PyObject* self, void*) {
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  if (!t->backend.facade) Py_RETURN_NONE;
  return make_crs(t->backend.facade->target).release().ptr();
}

PyObject* get_always_xy(PyObject* self, void*) {
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  // A pipeline transformer gives False here whatever the stored flag says.
  return PyBool_FromLong(t->backend.facade && t->backend.always_xy);
}

PyObject* get_area_of_interest(PyObject* self, void*) {
  const PyTransformer* t = self_of(self);
  if (!t) return nullptr;
  // The facade has to be tested first, as it is a null pointer for a pipeline transformer; the
  // second test covers a CRS pair built without a box.
  if (!t->backend.facade || !t->backend.facade->area_of_interest) Py_RETURN_NONE;
  const auto& b = *t->backend.facade->area_of_interest;
  return Py_BuildValue("(dddd)", b[0], b[1], b[2], b[3]);
}

// In each docstring the text before the "--" line is what Python shows as the signature. It is not
// derived from the Signature tables above, so names, order and defaults must be changed in both
// places. The methods with METH_STATIC have no $self. The empty entry ends the table.
PyMethodDef kMethods[] = {
    {"from_crs", TERVANE_FASTCALL(transformer_from_crs), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_crs(crs_from, crs_to, always_xy=False, area_of_interest=None)\n--\n\n"
     "Constructs a transformer between two CRSs, in the style of the familiar\n"
     "transformer API; equivalent to calling the class."},
    {"from_pipeline", TERVANE_FASTCALL(transformer_from_pipeline), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_pipeline(pipeline)\n--\n\n"
     "Constructs a transformer that runs an arbitrary PROJ pipeline string.\n\n"
     "Any single PROJ operation or full `+proj=pipeline` text is accepted; it is\n"
     "compiled and run directly by the operation engine, without CRS-to-CRS\n"
     "operation selection. `source_crs` and `target_crs` are `None` and\n"
     "`always_xy` is `False`. Angular values are in degrees on the angular side\n"
     "of the pipeline unless `radians=True` is passed to `transform`."},
    {"version", TERVANE_FASTCALL(transformer_version), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "version()\n--\n\nReturns the version text of the module."},
    {"transform", TERVANE_FASTCALL(transformer_transform), METH_FASTCALL | METH_KEYWORDS,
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
    {"itransform", TERVANE_FASTCALL(transformer_itransform), METH_FASTCALL | METH_KEYWORDS,
     "itransform($self, points, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms an iterable of coordinate tuples, returning a list of\n"
     "transformed tuples. Each point may be `(x, y)` or `(x, y, z)`; all\n"
     "points must share the same arity.\n\n"
     "Mirrors the method of the same name of the familiar transformer API,\n"
     "but is evaluated eagerly."},
    {"transform_many", TERVANE_FASTCALL(transformer_transform_many), METH_FASTCALL | METH_KEYWORDS,
     "transform_many($self, coords, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a batch of 2D coordinates given as a list of `(x, y)` tuples,\n"
     "releasing the GIL around the compute loop."},
    {"transform_point", TERVANE_FASTCALL(transformer_transform_point), METH_FASTCALL | METH_KEYWORDS,
     "transform_point($self, x, y, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a single 2D coordinate, returning `(x, y)`.\n\n"
     "Retained for convenience; equivalent to `transform(x, y, ...)`."},
    {"transform_xyz", TERVANE_FASTCALL(transformer_transform_xyz), METH_FASTCALL | METH_KEYWORDS,
     "transform_xyz($self, x, y, z, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a single 3D coordinate, returning `(x, y, z)`."},
    {"transform_coordinate", TERVANE_FASTCALL(transformer_transform_coordinate), METH_FASTCALL | METH_KEYWORDS,
     "transform_coordinate($self, coord, direction=None, radians=False, errcheck=False)\n--\n\n"
     "Transforms a single [`PyCoordinate`], preserving its height component."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make these attributes read-only, in keeping with the rule that a Transformer
// does not change once built.
PyGetSetDef kGetSet[] = {
    {"source_crs", &guard_getter<get_source_crs>, nullptr, "The source CRS, or `None` for a pipeline transformer.", nullptr},
    {"target_crs", &guard_getter<get_target_crs>, nullptr, "The target CRS, or `None` for a pipeline transformer.", nullptr},
    {"always_xy", &guard_getter<get_always_xy>, nullptr,
     "Whether GIS `(x, y)` axis order is forced regardless of the CRS. Always\n`False` for a pipeline transformer.",
     nullptr},
    {"area_of_interest", &guard_getter<get_area_of_interest>, nullptr,
     "The area of interest supplied at construction, as\n`(west, south, east, north)` degrees, if any. Always `None` "
     "for a\npipeline transformer.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python keeps pointers into the method and getset tables for as long as the type exists, so they
// must have static storage. Because tp_init is set here, __new__ alone yields an object that is
// not ready, the case self_of guards against. The zero slot ends the list.
PyType_Slot kSlots[] = {
    {Py_tp_init, reinterpret_cast<void*>(&guard_init<transformer_init>)},
    {Py_tp_repr, reinterpret_cast<void*>(&guard_self<transformer_repr>)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

}  // namespace

// Adds the class to the module. No nanobind constructor or method is bound here; everything comes
// in through kSlots, so a new method belongs in kMethods.
void register_transformer(nb::module_& m) {
  nb::class_<PyTransformer>(
      m, "Transformer", nb::type_slots(kSlots),
      "Transformer(from_crs, to_crs, always_xy=False, area_of_interest=None)\n--\n\n"
      "Wraps a coordinate-transformation backend (a CRS-to-CRS facade pair, or a\n"
      "raw `+proj=pipeline` program) for use in Python.");
}

}  // namespace tervane_py
