/*
 * Reads a DERIVINGCONVERSION element into an affine conversion and writes one back, through a
 * table of two plane methods. Reading picks the method, puts each parameter in its slot in metres,
 * unity or degrees, refuses a matrix that cannot be inverted, and builds the conversion. For
 * writing, form_of recovers a method and its values from a conversion, and
 * deriving_conversion_block turns them into text. Values carry no names between these steps: their
 * position in the method's parameter table is what identifies them.
 */
#include "plane_methods.hpp"

#include <cmath>
#include <vector>

#include "support/numeric.hpp"
#include "tervane_core/units.hpp"
#include "tervane_crs/wkt/formatter.hpp"
#include "tervane_crs/wkt/methods.hpp"

namespace tervane_crs::wkt::plane {

using tervane_core::fail;
using tervane_core::ProjResult;

namespace {

// Radians in one degree. The rotation angle is kept in degrees, while std::cos and std::sin take
// radians.
constexpr double kDegree = 0.017453292519943295;

// The order is fixed by affine_of, which reads slots 0 to 5 as xoff, s11, s12, yoff, s21, s22.
// Moving B0 from slot 3 would turn an offset into a coefficient.
constexpr std::array<PlaneParam, 6> kAffineParams{{
    {"A0", 8623, ParamKind::Length},
    {"A1", 8624, ParamKind::Scale},
    {"A2", 8625, ParamKind::Scale},
    {"B0", 8639, ParamKind::Length},
    {"B1", 8640, ParamKind::Scale},
    {"B2", 8641, ParamKind::Scale},
}};

// Slots 0 and 1 are the offsets, 2 the scale and 3 the angle, as affine_of reads them. With four
// entries, the last two values of a PlaneForm stay zero.
constexpr std::array<PlaneParam, 4> kSimilarityParams{{
    {"Ordinate 1 of evaluation point in target CRS", 8621, ParamKind::Length},
    {"Ordinate 2 of evaluation point in target CRS", 8622, ParamKind::Length},
    {"Scale factor for source CRS axes", 1061, ParamKind::Scale},
    {"Rotation angle of source CRS axes", 8614, ParamKind::Angle},
}};

constexpr PlaneMethod kAffine{"Affine parametric transformation", 9624, kAffineParams};
constexpr PlaneMethod kSimilarity{"Similarity transformation", 9621, kSimilarityParams};
// Callers get pointers to these static objects, so a method stays valid for the whole run and two
// methods can be compared by address.
constexpr std::array<const PlaneMethod*, 2> kMethods{&kAffine, &kSimilarity};

// The EPSG code of an element's ID["EPSG",n] child.
std::optional<std::uint32_t> epsg_id(const parser::WktNode& node) {
  const parser::WktNode* id = node.child_node("ID");
  // AUTHORITY is looked at only when there is no ID. An ID of another authority ends the search
  // without a code.
  if (id == nullptr) id = node.child_node("AUTHORITY");
  if (id == nullptr) return std::nullopt;
  const std::optional<std::string_view> authority = id->first_quoted();
  if (!authority || !parser::keyword_equals(*authority, "EPSG")) return std::nullopt;
  // The code may be a bare number or a quoted text, as in "EPSG","9624"; the text is tried when
  // there is no number.
  std::optional<double> code = id->nth_number(0);
  if (!code)
    if (const auto text = id->second_quoted()) code = support::parse_f64(*text);
  // Written as a negated range so that NaN fails too. The bound of 1e9 keeps the cast within 32
  // bits, and a fraction such as 9624.5 counts as no code, which leaves the lookup to the name.
  if (!code || !(*code >= 0 && *code < 1e9) || *code != std::floor(*code)) return std::nullopt;
  return static_cast<std::uint32_t>(*code);
}

// x' = xoff + s11 x + s12 y, y' = yoff + s21 x + s22 y.
struct Affine {
  double xoff, s11, s12, yoff, s21, s22;
};

// The span must hold a value for each of the method's parameters; the size is not checked here.
Affine affine_of(const PlaneMethod& method, std::span<const double> v) {
  if (method.code == kAffine.code) return {v[0], v[1], v[2], v[3], v[4], v[5]};
  // XT = XT0 + M (XS cos q + YS sin q), YT = YT0 + M (-XS sin q + YS cos q).
  const double m = v[2];
  // With v = {100, 200, 2, 90} the scale is 2 and q a quarter turn, so s12 = 2, s21 = -2, and s11
  // and s22 are zero but for rounding. The base point (1, 0) then lands on (100, 198).
  const double q = v[3] * kDegree;
  return {v[0], m * std::cos(q), m * std::sin(q), v[1], -m * std::sin(q), m * std::cos(q)};
}

// These are the units that reading converts to and that deriving_conversion_block writes, so the
// three must change together.
UnitOfMeasure unit_of(ParamKind kind) {
  switch (kind) {
    case ParamKind::Length: return UnitOfMeasure::metre();
    case ParamKind::Scale: return UnitOfMeasure::scale_unity();
    case ParamKind::Angle: return UnitOfMeasure::degree();
  }
  return UnitOfMeasure::metre();
}

UnitKind unit_kind_of(ParamKind kind) {
  switch (kind) {
    case ParamKind::Length: return UnitKind::Linear;
    case ParamKind::Scale: return UnitKind::Scale;
    case ParamKind::Angle: return UnitKind::Angular;
  }
  return UnitKind::Linear;
}

// The first entry with the key decides. A key without a value, or with text that is no number,
// gives none, and form_of then uses its default.
std::optional<double> raw_number(std::span<const RawParam> params, std::string_view key) {
  for (const RawParam& p : params)
    if (p.key == key) return p.value ? support::parse_f64(*p.value) : std::nullopt;
  return std::nullopt;
}

}  // namespace

// A given code decides alone: an unknown code finds nothing even beside a known name, and the name
// is compared only without a code.
const PlaneMethod* find_method(std::optional<std::uint32_t> code, std::string_view name) noexcept {
  for (const PlaneMethod* m : kMethods)
    if (code ? *code == m->code : methods::loose_name(name) == methods::loose_name(m->name)) return m;
  return nullptr;
}

Conversion conversion_of(const PlaneMethod& method, std::span<const double> values) {
  Conversion c;
  c.method_name = std::string(method.name);
  c.proj_method = "affine";
  const Affine a = affine_of(method, values);
  for (const auto& [key, value] : {std::pair<std::string_view, double>{"xoff", a.xoff},
                                   {"yoff", a.yoff},
                                   {"s11", a.s11},
                                   {"s12", a.s12},
                                   {"s21", a.s21},
                                   {"s22", a.s22}})
    c.proj_params.push_back(RawParam{std::string(key), formatter::fmt_num(value)});
  // The parameters are stored in table order under the table's names, which is what lets form_of
  // recognise them and give back a similarity instead of six coefficients.
  for (std::size_t i = 0; i < method.params.size(); ++i)
    c.parameters.push_back(Parameter{std::string(method.params[i].name), unit_of(method.params[i].kind), values[i]});
  return c;
}

std::optional<PlaneForm> form_of(const Conversion& conversion) {
  if (conversion.proj_method != "affine") return std::nullopt;
  // As read: the method's own values.
  if (const PlaneMethod* m = find_method(std::nullopt, conversion.method_name);
      m != nullptr && conversion.parameters.size() == m->params.size()) {
    PlaneForm form{m, {}};
    bool all = true;
    for (std::size_t i = 0; i < m->params.size() && all; ++i) {
      // Names must match exactly and in order. At the first mismatch the half-filled form is
      // dropped and the raw coefficients are used.
      all = conversion.parameters[i].name == m->params[i].name;
      form.values[i] = conversion.parameters[i].value;
    }
    if (all) return form;
  }
  // Any other affine step of the plane is an affine parametric
  // transformation of its coefficients.
  const auto value = [&](std::string_view key, double fallback) {
    // The defaults are those of the identity, so raw parameters with xoff=10 alone give A0 = 10,
    // A1 = 1, B2 = 1 and zero for the rest.
    return raw_number(conversion.proj_params, key).value_or(fallback);
  };
  return PlaneForm{&kAffine,
                   {value("xoff", 0.0), value("s11", 1.0), value("s12", 0.0), value("yoff", 0.0), value("s21", 0.0),
                    value("s22", 1.0)}};
}

ProjResult<Conversion> read_deriving_conversion(const parser::WktNode& deriving) {
  const std::string conversion_name(deriving.first_quoted().value_or(""));
  const parser::WktNode* method_node = deriving.child_node_any({"METHOD", "PROJECTION"});
  const std::string method_name(method_node != nullptr ? method_node->first_quoted().value_or("") : "");
  const std::optional<std::uint32_t> method_code = method_node != nullptr ? epsg_id(*method_node) : std::nullopt;
  const PlaneMethod* method = find_method(method_code, method_name);
  const std::string what = "the DERIVINGCONVERSION \"" + conversion_name + "\"";
  if (method == nullptr)
    return fail(parser::wkt_refusal(
        what + " has the method \"" + method_name + "\"" +
        (method_code ? " (EPSG:" + std::to_string(*method_code) + ")" : std::string()) +
        ": a derived projected CRS is supported with an affine parametric or a similarity transformation only"));
  // A name that is another method's contradicts the identifier.
  if (const PlaneMethod* named = find_method(std::nullopt, method_name); named != nullptr && named != method)
    return fail(parser::wkt_refusal(what + " names the method \"" + method_name + "\" with the identifier EPSG:" +
                                    std::to_string(method->code) + " of \"" + std::string(method->name) + "\""));

  // One empty slot per parameter, so the element may list them in any order and a gap can still be
  // told from a zero.
  std::vector<std::optional<double>> values(method->params.size());
  for (const parser::WktNode* p : deriving.child_nodes()) {
    if (!parser::keyword_equals(p->keyword, "PARAMETER")) continue;
    const std::string name(p->first_quoted().value_or(""));
    const std::optional<std::uint32_t> code = epsg_id(*p);
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < method->params.size() && !index; ++i)
      if (code ? *code == method->params[i].code : methods::loose_name(name) == methods::loose_name(method->params[i].name)) index = i;
    if (!index)
      return fail(parser::wkt_refusal(what + " has the parameter \"" + name + "\", which the method \"" +
                                      std::string(method->name) + "\" does not take"));
    const PlaneParam& param = method->params[*index];
    const std::optional<double> number = p->nth_number(0);
    if (!number) return fail(parser::wkt_refusal("the parameter \"" + name + "\" of " + what + " has no number"));
    std::optional<UnitKind> kind = unit_kind_of(param.kind);
    const std::optional<double> factor = TRY(parser::parameter_unit_factor(*p, kind));
    double value = *number;
    // Without a unit factor the number is taken to be in metres, unity or degrees already.
    if (factor) {
      value = param.kind == ParamKind::Angle ? parser::angle_to_degrees(value, *factor)
                                             : tervane_core::scale_by_factor(value, *factor);
    }
    // Compared after the unit conversion: a repeat that comes to the same value passes, and a
    // different one is refused.
    if (values[*index] && *values[*index] != value)
      return fail(parser::wkt_refusal(what + " states the parameter \"" + std::string(param.name) + "\" twice"));
    values[*index] = value;
  }
  std::vector<double> given;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i])
      return fail(parser::wkt_refusal(what + " has no parameter \"" + std::string(method->params[i].name) + "\""));
    given.push_back(*values[i]);
  }
  const Affine a = affine_of(*method, given);
  // For a similarity this comes to the square of the scale, so a zero scale is refused. An affine
  // with rows (1, 2) and (2, 4) gives 1*4 - 2*2 = 0 and is refused as well.
  const double det = a.s11 * a.s22 - a.s12 * a.s21;
  // The negated comparison also catches NaN, and isfinite catches coefficients so large that the
  // product overflows.
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det))
    return fail(parser::wkt_refusal(what + " maps the plane onto a line or a point, which cannot be undone"));
  return conversion_of(*method, given);
}

std::string deriving_conversion_block(std::size_t d, const PlaneForm& form) {
  using formatter::node;
  using formatter::q;
  const PlaneMethod& m = *form.method;
  std::vector<std::string> children;
  children.push_back(node(d + 1, "METHOD", q(m.name),
                          std::vector<std::string>{node(d + 2, "ID", "\"EPSG\"," + std::to_string(m.code))}));
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const PlaneParam& p = m.params[i];
    // The units are fixed texts because the form's values are already in metres, unity or degrees.
    const std::string unit = p.kind == ParamKind::Length  ? node(d + 2, "LENGTHUNIT", R"w("metre",1)w")
                             : p.kind == ParamKind::Scale ? node(d + 2, "SCALEUNIT", R"w("coefficient",1)w")
                                                          : node(d + 2, "ANGLEUNIT", R"w("degree",0.0174532925199433)w");
    children.push_back(node(d + 1, "PARAMETER", q(p.name) + "," + formatter::fmt_num(form.values[i]),
                            std::vector<std::string>{unit, node(d + 2, "ID", "\"EPSG\"," + std::to_string(p.code))}));
  }
  // The element is named after its method, since a PlaneForm carries no name of its own.
  return node(d, "DERIVINGCONVERSION", q(m.name), children);
}

}  // namespace tervane_crs::wkt::plane
