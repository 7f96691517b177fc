/*
 * Implements the Python CRS type: it turns a Python value into a coordinate reference system,
 * holds it in a nanobind instance, and answers questions about it. Input goes through argument
 * matching, then either resolve_crs or a single parser, and the result is placed in a fresh
 * instance together with the EPSG code it was looked up by, if there was one. Methods and
 * properties first pass ready_crs, because Python can hold an instance whose value was never
 * built. A built CRS never changes, so the registry identification and the road form are worked
 * out on first use and kept in the object. Failures leave a Python error set and come back as
 * nullptr, -1 or an empty optional.
 */
#include "crs.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "args.hpp"
#include "errors.hpp"
#include "support/ascii.hpp"
#include "text.hpp"
#include "tervane/registry_refusal.hpp"
#include "tervane/transformer.hpp"
#include "tervane_crs/factory.hpp"
#include "tervane_db/database.hpp"
#include "values.hpp"

namespace nb = nanobind;

namespace tervane_py {
namespace {

// Raised by resolve_crs for a value that is neither a CRS, an integer nor a str. A float ends here
// too: 4326.0 has no index protocol, so it is not read as a code.
constexpr const char* kExpected = "expected a CRS, an EPSG integer code, or a CRS string (EPSG:NNNN / PROJ / WKT)";

// Sets tervane.CRSError; returns nothing, for `return fail_crs(...)`.
std::nullopt_t fail_crs(std::string_view message) {
  // The view need not end in a null byte, so it is copied into a string for the C call. The
  // temporary may go at once, since the interpreter makes its own str of the message.
  PyErr_SetString(crs_error_type(), std::string(message).c_str());
  return std::nullopt;
}

// An integer given as a CRS is an EPSG code: one beyond the codes is named
// as such, not as something other than a code.
std::string code_out_of_range(PyObject* code) {
  // Stays empty when the integer cannot be written out, or its text cannot be read; the message
  // then describes the number instead of quoting it.
  std::string digits;
  if (nb::object text = nb::steal(PyObject_Str(code)); text.is_valid()) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) digits.assign(utf8, static_cast<std::size_t>(size));
  }
  PyErr_Clear();  // an integer too long to write out
  std::string out = "EPSG code ";
  // The sign is not counted as a digit. 4294967296 has 10 digits and is quoted as it is, and so is
  // -5; 10 to the power 20 has 21 digits and becomes "of more than 20 digits", and its negative
  // "of a large negative value".
  const std::size_t length = digits.size() - (digits.starts_with('-') ? 1 : 0);
  if (digits.empty() || length > 20) out += digits.starts_with('-') ? "of a large negative value" : "of more than 20 digits";
  else out += digits;
  out += " is out of range: an EPSG code is an integer from 0 to 4294967295";
  return out;
}

// Unwraps the facade's CRS into the tervane_crs::Crs it holds, the form resolve_crs hands out. On
// failure the parser's message becomes a CRSError, so an empty result always comes with an error
// set.
std::optional<tervane_crs::Crs> take(tervane_core::ProjResult<tervane::crs::Crs> r) {
  if (!r) return fail_crs(r.error().message());
  return r->value();
}

// The registry's CRS of a code; a failure names its cause.
std::optional<tervane_crs::Crs> take_code(std::uint32_t code) {
  auto r = tervane::crs::Crs::from_epsg(code);
  if (!r) {
    crs_err(tervane::crs::registry_refusal(code, r.error()));
    return std::nullopt;
  }
  return r->value();
}

// Classifies the text once and sends it to the matching reader; the PROJ kind is the one that
// leaves the switch and is parsed after it. `registry_code` may be null, and is written only for
// text that names an EPSG code, so a caller should start it empty.
std::optional<tervane_crs::Crs> parse_crs_str(std::string_view text,
                                              std::optional<std::uint32_t>* registry_code = nullptr) {
  using tervane::crs::CrsTextKind;
  const tervane::crs::CrsText t = tervane::crs::classify_crs_text(text);
  switch (t.kind) {
    case CrsTextKind::Empty: return fail_crs("empty CRS string");
    case CrsTextKind::BadEpsgCode: return fail_crs("invalid EPSG code: " + quoted_text(text));
    case CrsTextKind::Epsg:
      // Written before the lookup, so it is set even when take_code then fails. Callers use it
      // only once they have a CRS in hand.
      if (registry_code != nullptr) *registry_code = t.code;
      return take_code(t.code);
    case CrsTextKind::Wkt: return take(tervane::crs::Crs::from_wkt(t.text));
    case CrsTextKind::Unreadable: {
      crs_err(tervane::crs::unreadable_crs_text_error(t));
      return std::nullopt;
    }
    case CrsTextKind::Proj: break;
  }
  return take(tervane::crs::Crs::from_proj(t.text));
}

// CRS.__new__(CRS) gives an instance whose storage holds no PyCrs yet, and reading it would be
// undefined behaviour. Everything that takes the C++ value out of a Python object goes through
// this check. The pointer is borrowed and lasts as long as `self`.
const PyCrs* ready_crs(PyObject* self) {
  if (!nb::inst_ready(self)) {
    PyErr_SetString(PyExc_TypeError, "CRS object is not initialized");
    return nullptr;
  }
  return nb::inst_ptr<PyCrs>(self);
}

// Gives up ownership of the new instance, so that the reference passes to the interpreter as the
// method's return value.
PyObject* new_crs(tervane_crs::Crs value, std::optional<std::uint32_t> registry_code = std::nullopt) {
  return make_crs(std::move(value), registry_code).release().ptr();
}

// The length is passed along, so a null byte inside the text does not cut it short. Text that is
// not valid UTF-8 gives nullptr with the decoding error set, which callers return as it is.
PyObject* text_object(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// ---- construction -------------------------------------------------------

const char* const kInitParams[] = {"definition", nullptr};
// One required parameter that may also be given by position: CRS(x) and CRS(definition=x) both
// match, while CRS() and CRS(x, y) raise a TypeError.
const Signature kInitSig{"CRS", kInitParams, 1, 1};

// Returns true with the error set when the object already holds a CRS. Building a second value
// over the first would skip the first one's destructor and change a CRS that other code may be
// using.
bool refuse_second_init(PyObject* self) {
  if (!nb::inst_ready(self)) return false;
  PyErr_SetString(PyExc_TypeError, "CRS object is already initialized");
  return true;
}

// Resolves the argument completely before touching the instance, so a failed call leaves the
// object uninitialized and __init__ can be tried again.
int crs_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  // A CRS never changes: __init__ called again on a built one is refused.
  if (refuse_second_init(self)) return -1;
  PyObject* given[1];
  // Keeps the argument alive while it is resolved: `given` is only a borrowed pointer, and the
  // caller's __index__ may change the keyword dictionary it came from.
  nb::object held[1];
  if (!match_init_args(kInitSig, args, kwargs, given, held)) return -1;
  std::optional<std::uint32_t> registry_code;
  auto value = resolve_crs(given[0], kInitSig, 0, &registry_code);
  if (!value) return -1;
  // Resolving may have run the caller's code (__index__), and with it
  // another thread's __init__ of this object; from this check to the mark
  // nothing runs Python code.
  if (refuse_second_init(self)) return -1;
  // The instance's memory is already allocated, so the value is constructed in place. Marking it
  // ready must come after, because from then on ready_crs lets readers in and nanobind runs the
  // destructor when the object dies.
  new (nb::inst_ptr<PyCrs>(self)) PyCrs{tervane::crs::Crs(std::move(*value)), registry_code};
  nb::inst_mark_ready(self);
  return 0;
}

// The static constructors take exactly one argument.
PyObject* one_arg(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // One slot is enough because each signature passed here has a single parameter. That parameter
  // is required, so the matcher has already refused a call without it, and nullptr from here
  // always means an error is set. The reference is borrowed from the caller's arguments.
  PyObject* given[1];
  if (!match_args(sig, args, nargs, kwnames, given)) return nullptr;
  return given[0];
}

const char* const kCodeParams[] = {"code", nullptr};
const Signature kFromEpsgSig{"from_epsg", kCodeParams, 1, 1};

// Differs from CRS(code) in its errors: something other than an integer is a TypeError and a
// number outside 32 bits an OverflowError, where resolve_crs raises CRSError for both. A code the
// registry refuses is a CRSError either way.
PyObject* crs_from_epsg(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = one_arg(kFromEpsgSig, args, nargs, kwnames);
  if (!arg) return nullptr;
  auto code = to_index(arg);
  if (!code) {
    // to_index gives nothing both for an object that is no integer and for one whose __index__
    // raised. The TypeError is set only in the first case, so the caller's own exception is not
    // replaced.
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "from_epsg() argument 'code' must be int, not %s", Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(code->ptr());
  // A negative integer, or one beyond 64 bits, makes the conversion itself raise; 4294967296
  // converts and is caught by the comparison. The interpreter's error is cleared so that both end
  // in the same message.
  if (PyErr_Occurred() || v > 0xFFFFFFFFull) {
    PyErr_Clear();
    PyErr_SetString(PyExc_OverflowError, "from_epsg() argument 'code' is out of range for an unsigned 32-bit integer");
    return nullptr;
  }
  auto c = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(v));
  if (!c) {
    crs_err(tervane::crs::registry_refusal(static_cast<std::uint32_t>(v), c.error()));
    return nullptr;
  }
  return new_crs(c->value(), static_cast<std::uint32_t>(v));
}

// Shared body of from_proj4 and from_wkt, which differ only in signature and parser. The text is
// not classified, so an EPSG code gets no registry lookup here, and the new object carries no
// registry code: to_epsg has to identify it from its definition.
PyObject* from_text(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    tervane_core::ProjResult<tervane::crs::Crs> (*parse)(std::string_view)) {
  PyObject* arg = one_arg(sig, args, nargs, kwnames);
  if (!arg) return nullptr;
  if (!PyUnicode_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %s", sig.function, sig.names[0],
                 Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  std::string_view text;
  // The view points into the str's own UTF-8 buffer, which lives as long as the argument does, and
  // the caller holds that for the whole call.
  if (!to_text(sig, 0, arg, text, crs_error_type())) return nullptr;
  auto c = parse(text);
  if (!c) {
    crs_err(c.error());
    return nullptr;
  }
  return new_crs(c->value());
}

const char* const kProjParams[] = {"proj_string", nullptr};
const Signature kFromProjSig{"from_proj4", kProjParams, 1, 1};
PyObject* crs_from_proj4(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_text(kFromProjSig, args, nargs, kwnames, &tervane::crs::Crs::from_proj);
}

const char* const kWktParams[] = {"wkt", nullptr};
const Signature kFromWktSig{"from_wkt", kWktParams, 1, 1};
PyObject* crs_from_wkt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_text(kFromWktSig, args, nargs, kwnames, &tervane::crs::Crs::from_wkt);
}

const char* const kValueParams[] = {"value", nullptr};
const Signature kFromStringSig{"from_string", kValueParams, 1, 1};
// Accepts str only, but any kind of CRS text. Text naming an EPSG code keeps that code in the new
// object, so to_epsg later answers with it without searching the registry.
PyObject* crs_from_string(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = one_arg(kFromStringSig, args, nargs, kwnames);
  if (!arg) return nullptr;
  if (!PyUnicode_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "from_string() argument 'value' must be str, not %s", Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  std::string_view text;
  if (!to_text(kFromStringSig, 0, arg, text, crs_error_type())) return nullptr;
  std::optional<std::uint32_t> registry_code;
  auto c = parse_crs_str(text, &registry_code);
  return c ? new_crs(std::move(*c), registry_code) : nullptr;
}

const Signature kFromUserInputSig{"from_user_input", kValueParams, 1, 1};
// Accepts what the constructor accepts, through the same resolver. Given a CRS it returns a new
// object with the same definition and registry code, and the kept identification and road form are
// worked out afresh there.
PyObject* crs_from_user_input(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = one_arg(kFromUserInputSig, args, nargs, kwnames);
  if (!arg) return nullptr;
  std::optional<std::uint32_t> registry_code;
  auto c = resolve_crs(arg, kFromUserInputSig, 0, &registry_code);
  return c ? new_crs(std::move(*c), registry_code) : nullptr;
}

// ---- methods ------------------------------------------------------------

// A signed 32-bit min_confidence argument; false with the error raised.
bool read_min_confidence(const char* function, PyObject* arg, long& out) {
  // An argument left out keeps the default the caller put in `out`. An explicit None is not the
  // same: it is no integer and raises the TypeError below.
  if (!arg) return true;
  auto value = to_index(arg);
  if (!value) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "%s() argument 'min_confidence' must be int, not %s", function,
                   Py_TYPE(arg)->tp_name);
    return false;
  }
  int overflow = 0;
  // This conversion reports a value beyond 64 bits through `overflow` without setting a Python
  // error, so there is nothing to clear before raising. The 32-bit check also makes the cast to
  // long lossless on platforms where long has 32 bits.
  const long long v = PyLong_AsLongLongAndOverflow(value->ptr(), &overflow);
  if (overflow || v < INT32_MIN || v > INT32_MAX) {
    PyErr_Format(PyExc_OverflowError, "%s() argument 'min_confidence' is out of range for a 32-bit integer",
                 function);
    return false;
  }
  out = static_cast<long>(v);
  return true;
}

// The EPSG code of the CRS: that of the registry CRS it was made as, else
// the best of the registry's candidates, whose every road the CRS takes (its
// own code whatever min_confidence is, another with a score of at least
// min_confidence). Any failure is no code.
std::optional<std::uint32_t> identified_epsg_code(const PyCrs& c, long min_confidence) {
  // A code the object was made from wins outright, with no search and no look at min_confidence.
  if (c.registry_code) return c.registry_code;
  // The candidates are kept without regard to min_confidence, which is applied on each call below.
  // That way to_epsg(90) followed by to_epsg(50) searches once and can still give different
  // answers. Keeping them relies on the CRS never changing.
  if (!c.identified) c.identified = tervane::crs::identify(c.crs.value());
  return tervane::crs::best_epsg_code(*c.identified, min_confidence);
}

const char* const kToEpsgParams[] = {"min_confidence", nullptr};
const Signature kToEpsgSig{"to_epsg", kToEpsgParams, 0, 1};

PyObject* crs_to_epsg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[1];
  if (!match_args(kToEpsgSig, args, nargs, kwnames, given)) return nullptr;
  // The default is repeated in the docstring's signature in kMethods and in to_authority; change
  // them together.
  long min_confidence = 70;
  if (!read_min_confidence("to_epsg", given[0], min_confidence)) return nullptr;
  // Looked up after the arguments are read, since reading min_confidence may run the caller's
  // __index__.
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  const auto code = identified_epsg_code(*c, min_confidence);
  if (!code) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(*code);
}

const char* const kToAuthorityParams[] = {"auth_name", "min_confidence", nullptr};
const Signature kToAuthoritySig{"to_authority", kToAuthorityParams, 0, 2};

// The registry holds EPSG codes only: another authority finds nothing.
PyObject* crs_to_authority(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[2];
  if (!match_args(kToAuthoritySig, args, nargs, kwnames, given)) return nullptr;
  // Stays empty for None as well as for a missing argument, and either means that no authority
  // filter applies.
  std::optional<std::string> auth_name;
  if (!to_optional_text(kToAuthoritySig, 0, given[0], auth_name, PyExc_ValueError)) return nullptr;
  long min_confidence = 70;
  if (!read_min_confidence("to_authority", given[1], min_confidence)) return nullptr;
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  if (auth_name) {
    // Only ASCII letters are raised, independent of the locale: "epsg" and "Epsg" match, and
    // another name returns None before any identification is done.
    std::string upper = *auth_name;
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (upper != "EPSG") Py_RETURN_NONE;
  }
  const auto code = identified_epsg_code(*c, min_confidence);
  if (!code) Py_RETURN_NONE;
  // Both parts of the tuple are str, the code included: ("EPSG", "4326"). The interpreter copies
  // the characters, so the temporary string may end with the statement.
  return Py_BuildValue("(ss)", "EPSG", std::to_string(*code).c_str());
}

const char* const kToWktParams[] = {"version", "pretty", nullptr};
const Signature kToWktSig{"to_wkt", kToWktParams, 0, 2};

PyObject* crs_to_wkt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* given[2];
  if (!match_args(kToWktSig, args, nargs, kwnames, given)) return nullptr;
  std::optional<std::string> version;
  bool pretty = false;
  if (!to_optional_text(kToWktSig, 0, given[0], version, PyExc_ValueError)) return nullptr;
  if (given[1] && !to_bool(kToWktSig, 1, given[1], pretty)) return nullptr;
  // The version names taken (in any letter case) and the writer's code of each.
  static constexpr std::pair<std::string_view, std::uint8_t> kVersions[] = {
      {"WKT2_2019", 0}, {"WKT2_2018", 0}, {"WKT2", 0}, {"WKT2_2015", 1}, {"WKT1_GDAL", 2}, {"WKT1", 2},
  };
  // Leaving the version out gives the same writer code as "WKT2_2019".
  std::uint8_t code = 0;
  if (version) {
    // Compares the whole name without regard to ASCII case: "wkt2_2015" gives code 1 and "wkt1"
    // gives 2, while "WKT3" reaches the end of the table and raises a ValueError.
    const auto* known = std::find_if(std::begin(kVersions), std::end(kVersions),
                                     [&](const auto& v) { return support::ascii_iequals(*version, v.first); });
    if (known == std::end(kVersions)) {
      PyErr_Format(PyExc_ValueError,
                   "unknown WKT version '%s': expected WKT2_2019, WKT2_2015 or WKT1_GDAL", version->c_str());
      return nullptr;
    }
    code = known->second;
  }
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  auto wkt = c->crs.to_wkt(code);
  if (!wkt) {
    crs_err(wkt.error());
    return nullptr;
  }
  return text_object(*wkt);
}

const Signature kToProj4Sig{"to_proj4", kNoParams, 0, 0};

PyObject* crs_to_proj4(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The signature has no parameters, so the matcher writes nothing here and refuses whatever is
  // passed. The array exists because C++ has none of length zero.
  PyObject* given[1];
  if (!match_args(kToProj4Sig, args, nargs, kwnames, given)) return nullptr;
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  // A CRS that is a registry CRS writes that CRS's string; another on a
  // registry datum names the datum where the datum table can.
  auto p = tervane::crs::proj_string(c->crs.value(), identified_epsg_code(*c, 70));
  if (!p) {
    crs_err(p.error());
    return nullptr;
  }
  return text_object(*p);
}

// ---- properties ---------------------------------------------------------

PyObject* get_name(PyObject* self, void*) {
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  auto n = c->crs.name();
  if (!n) Py_RETURN_NONE;
  return PyUnicode_FromStringAndSize(n->data(), static_cast<Py_ssize_t>(n->size()));
}

// One getter body for the five is_* properties, instantiated per kind in kGetSet.
template <tervane_crs::CrsKind Kind>
PyObject* get_is_kind(PyObject* self, void*) {
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  // A bound CRS answers for its source.
  return PyBool_FromLong(c->crs.value().coordinate_kind() == Kind);
}

// Builds a new list on each access, so a caller that changes it does not affect the CRS. An axis
// without information is skipped, which can make the list shorter than the axis count.
PyObject* get_axis_info(PyObject* self, void*) {
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  nb::list out;
  for (std::size_t i = 0; i < c->crs.axis_count(); ++i) {
    auto a = c->crs.axis_info(i);
    if (!a) continue;
    out.append(make_axis_info(PyAxisInfo{a->name, a->abbreviation, std::string(tervane_crs::to_string(a->direction)),
                                         a->unit_name, a->unit_factor}));
  }
  return out.release().ptr();
}

PyObject* get_area_of_use(PyObject* self, void*) {
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  // Uses the code the definition itself carries, not an identified one, so reading this property
  // starts no registry search. Without such a code the answer is None.
  auto code = c->crs.epsg_code();
  if (!code) Py_RETURN_NONE;
  // Nothing is transformed: the CRS-to-itself transformer only serves as the carrier to which the
  // area of the EPSG code is attached below.
  auto t = tervane::Transformer::create(c->crs.value(), c->crs.value());
  if (!t) {
    // No transformer from the CRS to itself (a vertical CRS): the area of
    // use the registry gave the CRS.
    const auto own = c->crs.value().area_of_use();
    if (!own) Py_RETURN_NONE;
    return Py_BuildValue("(dddd)", own->west, own->south, own->east, own->north);
  }
  // A failed lookup is answered with None, not an exception. The transformer is moved in, so `t`
  // must not be used afterwards.
  auto with_area = tervane::Transformer::with_area_of_use_from_epsg_code(std::move(*t), *code);
  if (!with_area || !with_area->area_of_use()) Py_RETURN_NONE;
  const auto& a = *with_area->area_of_use();
  return Py_BuildValue("(dddd)", a.west, a.south, a.east, a.north);
}

PyObject* get_datum_name(PyObject* self, void*) {
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  auto d = c->crs.datum_name();
  if (!d) Py_RETURN_NONE;
  return text_object(*d);
}

PyObject* get_ellipsoid(PyObject* self, void*) {
  const PyCrs* c = ready_crs(self);
  if (!c) return nullptr;
  // A CRS without ellipsoid parameters gives None; otherwise the name, both axes and the inverse
  // flattening are copied into a separate Python object that does not depend on this one.
  auto e = c->crs.ellipsoid_params();
  if (!e) Py_RETURN_NONE;
  return make_ellipsoid(PyEllipsoid{e->name, e->a, e->b, e->rf}).release().ptr();
}

// ---- slots --------------------------------------------------------------

PyObject* crs_str(PyObject* self) {
  const PyCrs* c = ready_crs(self);
  return c ? text_object(describe_crs(c->crs)) : nullptr;
}

// Wraps the text of str() as a quoted argument, so the two always describe the CRS alike.
PyObject* crs_repr(PyObject* self) {
  const PyCrs* c = ready_crs(self);
  return c ? text_object("CRS(" + quoted_text(describe_crs(c->crs)) + ")") : nullptr;
}

// Only == and != between two CRS objects are decided here. NotImplemented hands other cases back
// to Python, which makes `crs == 5` False and `crs < other` a TypeError.
PyObject* crs_richcompare(PyObject* a, PyObject* b, int op) {
  if (!nb::isinstance<PyCrs>(a) || !nb::isinstance<PyCrs>(b) || (op != Py_EQ && op != Py_NE))
    Py_RETURN_NOTIMPLEMENTED;
  const PyCrs* ca = ready_crs(a);
  // The second operand is checked only if the first passed, so a null `cb` covers both failures
  // and just one error is set.
  const PyCrs* cb = ca ? ready_crs(b) : nullptr;
  if (!cb) return nullptr;
  // Equal CRSs take the same roads: equivalent definitions on other
  // registry datums (or one the registry knows and one it does not) are not
  // equal, and a shift that is the registry's relation of its datum is no
  // shift of the CRS's own.
  const auto form = [](const PyCrs& c) -> const tervane::crs::RoadForm& {
    // Worked out at the first comparison and kept, so comparing one CRS with many others derives
    // its form once.
    if (!c.road_form) c.road_form = tervane::crs::road_form(c.crs.value());
    return *c.road_form;
  };
  const bool eq = tervane::crs::same_roads(form(*ca), form(*cb));
  // For == the answer is `eq` itself, for != its opposite: with unequal CRSs and !=, false ==
  // false gives True.
  return PyBool_FromLong((op == Py_EQ) == eq);
}

// In each docstring the part before "--" is what Python shows as the call signature, so its names
// and defaults must follow the parameter arrays and the defaults in the functions. The static
// constructors have no $self. The all-null entry ends the table.
PyMethodDef kMethods[] = {
    {"from_epsg", TERVANE_FASTCALL(crs_from_epsg), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_epsg(code)\n--\n\nLooks up a CRS by EPSG code."},
    {"from_proj4", TERVANE_FASTCALL(crs_from_proj4), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_proj4(proj_string)\n--\n\nParses a CRS from a PROJ string."},
    {"from_wkt", TERVANE_FASTCALL(crs_from_wkt), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_wkt(wkt)\n--\n\nParses a CRS from a WKT string."},
    {"from_string", TERVANE_FASTCALL(crs_from_string), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_string(value)\n--\n\nParses a CRS from a string (EPSG authority code, PROJ, or WKT)."},
    {"from_user_input", TERVANE_FASTCALL(crs_from_user_input), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_user_input(value)\n--\n\nParses a CRS from any supported user input (string / int / CRS)."},
    {"to_epsg", TERVANE_FASTCALL(crs_to_epsg), METH_FASTCALL | METH_KEYWORDS,
     "to_epsg($self, min_confidence=70)\n--\n\n"
     "The EPSG code, or `None` if no candidate meets `min_confidence`.\n\n"
     "A registry CRS answers only when it is this CRS in full: kind, datum,\n"
     "ellipsoid, prime meridian, projection and parameters, every axis and its\n"
     "unit (heights included), and a shift to WGS 84 that is none or one of the\n"
     "registry's transformations of that datum; a compound CRS is the\n"
     "registry's compound CRS of the registry CRSs its two components are. The\n"
     "CRS's own EPSG code so confirmed answers whatever `min_confidence` is;\n"
     "otherwise the best scoring such registry CRS of at least `min_confidence`\n"
     "is returned. A CRS the registry does not hold has none."},
    {"to_authority", TERVANE_FASTCALL(crs_to_authority), METH_FASTCALL | METH_KEYWORDS,
     "to_authority($self, auth_name=None, min_confidence=70)\n--\n\n"
     "The `(authority, code)` of the CRS, or `None` if no candidate meets\n"
     "`min_confidence`.\n\n"
     "Identification as for `to_epsg`; the registry holds EPSG codes only, so\n"
     "`auth_name` other than \"EPSG\" (any letter case) finds nothing."},
    {"to_wkt", TERVANE_FASTCALL(crs_to_wkt), METH_FASTCALL | METH_KEYWORDS,
     "to_wkt($self, version=None, pretty=False)\n--\n\nSerializes to WKT: WKT2_2019 (the default), WKT2_2015 or WKT1_GDAL."},
    {"to_proj4", TERVANE_FASTCALL(crs_to_proj4), METH_FASTCALL | METH_KEYWORDS,
     "to_proj4($self)\n--\n\nSerializes to a PROJ string."},
    {nullptr, nullptr, 0, nullptr},
};

// No entry has a setter, which makes the attributes read-only; the values kept inside the object
// depend on that.
PyGetSetDef kGetSet[] = {
    {"name", &guard_getter<get_name>, nullptr, "The CRS name, or `None` if unnamed.", nullptr},
    {"is_geographic", &guard_getter<get_is_kind<tervane_crs::CrsKind::Geographic>>, nullptr, "`True` if this is a geographic CRS.",
     nullptr},
    {"is_projected", &guard_getter<get_is_kind<tervane_crs::CrsKind::Projected>>, nullptr, "`True` if this is a projected CRS.",
     nullptr},
    {"is_geocentric", &guard_getter<get_is_kind<tervane_crs::CrsKind::Geocentric>>, nullptr, "`True` if this is a geocentric CRS.",
     nullptr},
    {"is_vertical", &guard_getter<get_is_kind<tervane_crs::CrsKind::Vertical>>, nullptr, "`True` if this is a vertical CRS.",
     nullptr},
    {"is_compound", &guard_getter<get_is_kind<tervane_crs::CrsKind::Compound>>, nullptr, "`True` if this is a compound CRS.",
     nullptr},
    {"axis_info", &guard_getter<get_axis_info>, nullptr, "The list of coordinate-system axes.", nullptr},
    {"area_of_use", &guard_getter<get_area_of_use>, nullptr,
     "The CRS area of use as `(west, south, east, north)` degrees, if known.", nullptr},
    {"datum_name", &guard_getter<get_datum_name>, nullptr, "The datum name, if any.", nullptr},
    {"ellipsoid", &guard_getter<get_ellipsoid>, nullptr, "The ellipsoid parameters, if any.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hashing is refused on purpose of the equality rule: equal CRSs would need equal hashes, which a
// hash by object identity would not give. A CRS therefore cannot be a dictionary key or a set
// member.
PyType_Slot kSlots[] = {
    {Py_tp_init, reinterpret_cast<void*>(&guard_init<crs_init>)},
    {Py_tp_str, reinterpret_cast<void*>(&guard_self<crs_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&guard_self<crs_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&guard_compare<crs_richcompare>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

}  // namespace

// Construction comes from the tp_init slot, not from a nanobind init binding. Registration must
// happen before make_crs is called, which looks up the type registered here.
void register_crs(nb::module_& m) {
  nb::class_<PyCrs>(m, "CRS", nb::type_slots(kSlots), "CRS(definition)\n--\n\nA Coordinate Reference System.");
}

// Creates an instance without going through __init__: allocate, construct in place, mark ready, in
// that order. Until it is marked, ready_crs would refuse the object.
nb::object make_crs(tervane_crs::Crs value, std::optional<std::uint32_t> registry_code) {
  nb::object inst = nb::inst_alloc(nb::type<PyCrs>());
  new (nb::inst_ptr<PyCrs>(inst)) PyCrs{tervane::crs::Crs(std::move(value)), registry_code};
  nb::inst_mark_ready(inst);
  return inst;
}

// Tries a CRS object, then an integer, then text, and returns an empty optional with an error set
// for the rest. `sig` and `param` serve only to name the argument in an encoding error. It may run
// the caller's __index__, so callers must recheck any state they read before it.
std::optional<tervane_crs::Crs> resolve_crs(PyObject* arg, const Signature& sig, int param,
                                            std::optional<std::uint32_t>* registry_code) {
  if (nb::isinstance<PyCrs>(arg)) {
    const PyCrs* c = ready_crs(arg);
    if (!c) return std::nullopt;
    // Passes on the code of the source object, or clears it if that has none, so a CRS made from
    // another answers to_epsg in the same way.
    if (registry_code != nullptr) *registry_code = c->registry_code;
    return c->crs.value();
  }
  // A NumPy or pandas column gives its codes as NumPy integers.
  if (auto code = to_index(arg)) {
    // A negative integer raises here and 4294967296 fails the comparison; both are then reported
    // as codes out of range, with the interpreter's own error cleared first.
    const unsigned long long v = PyLong_AsUnsignedLongLong(code->ptr());
    if (!PyErr_Occurred() && v <= 0xFFFFFFFFull) {
      if (registry_code != nullptr) *registry_code = static_cast<std::uint32_t>(v);
      return take_code(static_cast<std::uint32_t>(v));
    }
    PyErr_Clear();
    return fail_crs(code_out_of_range(code->ptr()));
  }
  // An empty result from to_index with an error set means that __index__ raised. That exception
  // must reach the caller, so the argument is not tried as text.
  if (PyErr_Occurred()) return std::nullopt;
  if (PyUnicode_Check(arg)) {
    std::string_view text;
    if (!to_text(sig, param, arg, text, crs_error_type())) return std::nullopt;
    return parse_crs_str(text, registry_code);
  }
  return fail_crs(kExpected);
}

// Gives the shortest name available: the definition's own EPSG code, then its name, then its PROJ
// string. It does not search the registry, so a CRS that to_epsg can identify may still be shown
// by name. A failed PROJ export is not an error here and ends in "unknown".
std::string describe_crs(const tervane::crs::Crs& crs) {
  if (auto code = crs.epsg_code()) return "EPSG:" + std::to_string(*code);
  if (auto n = crs.name()) return std::string(*n);
  if (auto p = crs.to_proj_string()) return *p;
  return "unknown";
}

}  // namespace tervane_py
