#include "tervane/crs.hpp"

#include "support/ascii.hpp"
#include "support/unicode.hpp"
#include "tervane_crs/wkt/parser.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_db/database.hpp"

namespace tervane::crs {

ProjResult<Crs> Crs::from_epsg(std::uint32_t code) {
  auto c = tervane_db::from_epsg(code);
  if (!c) return tervane_core::fail(std::move(c).error());
  return Crs(std::move(*c));
}

ProjResult<Crs> Crs::from_wkt(std::string_view text) {
  // The registry is opened only for a geoid model given by its identifier.
  std::optional<tervane_db::Database> registry;
  const tervane_crs::wkt::parser::GeoidModelLookup geoid_models =
      [&](const tervane_crs::Identifier& id) -> ProjResult<std::optional<std::string>> {
    if (!support::ascii_iequals(id.authority, "EPSG")) return std::optional<std::string>();
    if (!registry) registry = TRY(tervane_db::Database::open_bundled());
    const auto grid = registry->geoid_model_grid(id.code);
    // A code that is no safe registry code, or names no row, is no model.
    if (!grid && grid.error() == tervane_core::ProjError::Other) return tervane_core::fail(grid.error());
    return grid ? *grid : std::optional<std::string>();
  };
  auto c = tervane_crs::wkt::parser::parse_wkt(text, &geoid_models);
  if (!c) return tervane_core::fail(std::move(c).error());
  return Crs(std::move(*c));
}

ProjResult<Crs> Crs::from_proj(std::string_view text) {
  auto c = tervane_crs::Crs::from_proj_string(text);
  if (!c) return tervane_core::fail(std::move(c).error());
  return Crs(std::move(*c));
}

std::vector<tervane_crs::IdentifyCandidate> identify(const tervane_crs::Crs& crs) {
  const auto factory = tervane_db::AuthorityFactory::open();
  if (!factory) return {};
  if (const auto& id = crs.identifier(); id && id->authority == "EPSG" && (*factory)->is_created_crs(crs, "EPSG", id->code)) {
    std::vector<tervane_crs::IdentifyCandidate> own{{id->code, crs.name(), "EPSG", 100}};
    if (std::optional<std::string> datum = (*factory)->crs_datum_code(id->code))
      own.push_back({std::move(*datum), crs.name(), "EPSG", 95});
    return own;
  }
  return tervane_crs::identify_crs(crs, **factory);
}

namespace {

// `shifted`: inside a bound CRS whose transformation is a shift of the
// CRS's own.
void collect_registry_datums(const tervane_crs::Crs& crs, bool shifted, const tervane_crs::AuthorityDatabase& db,
                             std::vector<std::optional<std::string>>& out) {
  if (const auto* bound = crs.get_if<tervane_crs::BoundCrs>()) {
    collect_registry_datums(*bound->source_crs, shifted || bound->transformation.has_value(), db, out);
  } else if (const auto* compound = crs.get_if<tervane_crs::CompoundCrs>()) {
    for (const tervane_crs::Crs& c : compound->components) collect_registry_datums(c, shifted, db, out);
  } else if (const auto* vertical = crs.get_if<tervane_crs::VerticalCrs>()) {
    // A vertical datum the registry knows (by its code or its name) takes
    // the registry's roads of that datum; one it does not know, none: the
    // two are other heights, whatever their names. (One it does not know
    // adds nothing: an ellipsoidal height apart is such a vertical CRS.)
    if (std::optional<std::string> code = db.registry_vertical_datum(vertical->datum))
      out.push_back(std::move(code));
  } else if (const tervane_crs::GeodeticReferenceFrame* frame = crs.geodetic_frame()) {
    // A shift of the datum's own (what is left of one in the registry's
    // terms) takes every road through WGS 84, whatever datum it shifts.
    const std::optional<tervane_crs::Identifier>& id = frame->identifier;
    const bool own_shift = shifted || frame->nadgrids || frame->towgs84_moves();
    out.push_back(id && id->authority == "EPSG" && !own_shift ? std::optional<std::string>(id->code) : std::nullopt);
  }
}

}  // namespace

RoadForm road_form(const tervane_crs::Crs& crs) {
  const auto factory = tervane_db::AuthorityFactory::open();
  if (!factory) return {crs, {}};
  // In the registry's terms each geodetic datum carries the identifier of
  // its registry datum, or none.
  std::optional<tervane_crs::Crs> resolved = tervane_crs::in_registry_terms(crs, **factory);
  RoadForm out{resolved ? std::move(*resolved) : crs, {}};
  collect_registry_datums(out.crs, false, **factory, out.datums);
  return out;
}

bool same_roads(const RoadForm& a, const RoadForm& b) { return a.datums == b.datums && a.crs.is_equivalent(b.crs); }

namespace {

// The geodetic frame whose tokens a CRS's PROJ string writes: a geodetic
// CRS's own, a compound CRS's horizontal part's. None for a bound CRS, whose
// transformation is a shift of its own.
tervane_crs::GeodeticReferenceFrame* written_frame(tervane_crs::Crs& crs) noexcept {
  if (auto* compound = crs.get_if<tervane_crs::CompoundCrs>())
    return compound->components.empty() ? nullptr : written_frame(compound->components.front());
  return tervane_crs::own_geodetic_frame(crs);
}

// Whether a PROJ string reads back on the registry datum `datum` without
// a shift of its own.
bool reads_back_on(const std::string& text, const std::string& datum) {
  const ProjResult<tervane_crs::Crs> back = tervane_crs::Crs::from_proj_string(text);
  if (!back) return false;
  const std::vector<std::optional<std::string>> datums = road_form(*back).datums;
  return !datums.empty() && datums.front() == datum;
}

// The CRS's PROJ string naming its registry datum by the datum table's
// identifier, where the CRS is on a registry datum the table names without
// a shift of its own (the registry's relation of that datum is none), its
// own string `own` does not read back on that datum and the string so
// written does; none otherwise.
std::optional<std::string> with_table_datum(const tervane_crs::Crs& crs, const std::string& own,
                                            const tervane_db::AuthorityFactory& factory) {
  std::optional<tervane_crs::Crs> named = tervane_crs::in_registry_terms(crs, factory);
  if (!named) named = crs;
  tervane_crs::GeodeticReferenceFrame* frame = written_frame(*named);
  if (frame == nullptr || frame->towgs84 || frame->nadgrids || !frame->identifier ||
      frame->identifier->authority != "EPSG")
    return std::nullopt;
  const std::string datum = frame->identifier->code;
  const std::optional<std::string_view> id = tervane_db::table_datum_of(datum);
  if (!id || reads_back_on(own, datum)) return std::nullopt;
  frame->proj_datum = std::string(*id);
  const auto shift = tervane_core::datum_params(*id);
  if (!shift) return std::nullopt;
  frame->towgs84 = *shift;
  frame->shift_from_name = frame->towgs84.has_value();
  if (const std::optional<std::string_view> grids = tervane_core::datum_grid_list(*id))
    frame->nadgrids = std::string(*grids);
  ProjResult<std::string> text = named->to_proj_string();
  if (!text || !reads_back_on(*text, datum)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

ProjResult<std::string> proj_string(const tervane_crs::Crs& crs, std::optional<std::uint32_t> registry_code) {
  const auto factory = tervane_db::AuthorityFactory::open();
  if (!factory) return crs.to_proj_string();
  // The string of a CRS, its datum named by the table where that is what
  // makes it read back on its registry datum.
  const auto written = [&](const tervane_crs::Crs& c) -> ProjResult<std::string> {
    ProjResult<std::string> own = c.to_proj_string();
    if (!own) return own;
    if (std::optional<std::string> text = with_table_datum(c, *own, **factory)) return std::move(*text);
    return own;
  };
  const auto reads_back_as = [](const std::string& text, const tervane_crs::Crs& c) {
    const ProjResult<tervane_crs::Crs> back = tervane_crs::Crs::from_proj_string(text);
    return back && same_roads(road_form(*back), road_form(c));
  };
  // A CRS that is a registry CRS is written as that CRS where that string
  // reads back as it. Else a string of the CRS's own that reads back as it
  // is kept, and so is the own string of a CRS that states its relation to
  // WGS 84 (a registry relation, in its own numbers), which states it.
  std::optional<std::string> registry_text;
  if (registry_code) {
    if (const ProjResult<tervane_crs::Crs> registry = (*factory)->from_epsg(*registry_code)) {
      if (ProjResult<std::string> text = written(*registry)) {
        if (reads_back_as(*text, *registry)) return text;
        registry_text = std::move(*text);
      }
    }
  }
  ProjResult<std::string> own = written(crs);
  if (!registry_text || (own && (reads_back_as(*own, crs) || tervane_crs::states_own_wgs84_shift(crs)))) return own;
  return std::move(*registry_text);
}

std::optional<std::uint32_t> best_epsg_code(std::span<const tervane_crs::IdentifyCandidate> candidates,
                                            long min_confidence) {
  const tervane_crs::IdentifyCandidate* best = nullptr;
  for (const auto& c : candidates) {
    if (c.authority != "EPSG" || (c.score < min_confidence && c.score != 100)) continue;
    if (!best || c.score > best->score) best = &c;
  }
  if (!best) return std::nullopt;
  return parse_epsg_code(best->code);
}

std::optional<std::string_view> crs_name(const tervane_crs::Crs& crs) {
  const std::string& n = crs.name();
  if (n.empty() || n == "unknown") return std::nullopt;
  return std::string_view(n);
}

std::optional<std::string_view> Crs::name() const { return crs_name(value_); }

std::optional<std::uint32_t> parse_epsg_code(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

CrsText classify_crs_text(std::string_view text) {
  const auto starts_with = [](std::string_view t, std::string_view prefix) {
    return t.size() >= prefix.size() && support::ascii_iequals(t.substr(0, prefix.size()), prefix);
  };
  const std::string_view t = support::trim_white_space(text);
  if (t.empty()) return {};
  const auto as = [&](CrsTextKind kind, std::uint32_t code = 0) {
    return CrsText{kind, code, t, CrsTextForm::None, {}};
  };
  if (starts_with(t, "EPSG:")) {
    const auto code = parse_epsg_code(support::trim_white_space(t.substr(5)));
    if (!code) return as(CrsTextKind::BadEpsgCode);
    return as(CrsTextKind::Epsg, *code);
  }
  // Every keyword that opens a CRS in WKT, the 2019 long forms included;
  // a keyword the reader refuses still gets the WKT reader's error.
  for (std::string_view k : tervane_crs::wkt::parser::crs_root_keywords())
    if (starts_with(t, k)) return as(CrsTextKind::Wkt);
  // Any other keyword opening a bracket is WKT too (an element that is no
  // CRS, which the WKT reader names): a PROJ string never begins so.
  std::size_t i = 0;
  const auto word_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (i < t.size() && word_char(t[i])) ++i;
  std::size_t j = i;
  while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r')) ++j;
  if (i > 0 && j < t.size() && (t[j] == '[' || t[j] == '(')) return as(CrsTextKind::Wkt);
  // Forms that other software takes and no reader here does, told apart so
  // that the refusal can name them rather than leave the PROJ-string reader
  // to complain of a missing operation.
  const auto unreadable = [&](CrsTextForm form, std::string_view authority = {}) {
    return CrsText{CrsTextKind::Unreadable, 0, t, form, authority};
  };
  if (starts_with(t, "urn:")) return unreadable(CrsTextForm::Urn);
  if (i > 0 && t.substr(i, 3) == "://") return unreadable(CrsTextForm::Url);
  if (t.front() == '{') return unreadable(CrsTextForm::Json);
  // Every PROJ string has a key=value ("+proj=..."): a text without one,
  // unless it starts as a PROJ string does, is none.
  if (t.front() == '+' || t.find('=') != std::string_view::npos) return as(CrsTextKind::Proj);
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::size_t k = 0;
  if (letter(t[0])) {
    while (k < t.size() && (word_char(t[k]) || t[k] == '-' || t[k] == '.')) ++k;
    if (k < t.size() && t[k] == ':' && k + 1 < t.size()) return unreadable(CrsTextForm::Authority, t.substr(0, k));
  }
  return unreadable(CrsTextForm::Name);
}

tervane_core::ProjError unreadable_crs_text_error(const CrsText& t) {
  // The text as given, cut short where it is long (a JSON object).
  constexpr std::size_t kShown = 80;
  std::string_view shown = t.text;
  bool cut = false;
  if (shown.size() > kShown) {
    std::size_t n = kShown;
    while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;  // a whole UTF-8 character
    shown = shown.substr(0, n);
    cut = true;
  }
  std::string message = "\"";
  for (char c : shown) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  message += cut ? "...\"" : "\"";
  switch (t.form) {
    case CrsTextForm::Urn: message += " is a URN"; break;
    case CrsTextForm::Url: message += " is a URL"; break;
    case CrsTextForm::Json: message += " is a JSON text"; break;
    case CrsTextForm::Authority:
      message += " is a code of the authority ";
      message += t.authority;
      message += " (the registry holds EPSG codes only)";
      break;
    case CrsTextForm::Name:
    case CrsTextForm::None: message += " is a name"; break;
  }
  message +=
      ", a form this library does not read; it reads an EPSG code (\"EPSG:4326\" or the integer 4326), "
      "WKT1 or WKT2 text, and PROJ strings (\"+proj=longlat +datum=WGS84\")";
  return tervane_core::ProjError::invalid_crs(std::nullopt, std::move(message));
}

std::optional<std::uint32_t> Crs::epsg_code() const {
  const auto& id = value_.identifier();
  if (!id) return std::nullopt;
  const std::string& a = id->authority;
  if (a.size() != 4) return std::nullopt;
  static constexpr char kEpsg[] = "EPSG";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kEpsg[i]) return std::nullopt;
  }
  return parse_epsg_code(id->code);
}

std::size_t Crs::axis_count() const {
  using K = tervane_crs::CrsKind;
  // A bound CRS has the axes of its source.
  const tervane_crs::Crs* c = &value_;
  while (const auto* bound = c->get_if<tervane_crs::BoundCrs>()) c = &*bound->source_crs;
  switch (c->kind()) {
    case K::Geographic: return c->get_if<tervane_crs::GeographicCrs>()->cs.axes.size();
    case K::Geocentric: return c->get_if<tervane_crs::GeocentricCrs>()->cs.axes.size();
    case K::Projected: return c->get_if<tervane_crs::ProjectedCrs>()->cs.axes.size();
    case K::DerivedProjected: return c->get_if<tervane_crs::DerivedProjectedCrs>()->cs.axes.size();
    case K::Vertical: return c->get_if<tervane_crs::VerticalCrs>()->cs.axes.size();
    case K::Engineering: return c->get_if<tervane_crs::EngineeringCrs>()->cs.axes.size();
    default: return 0;
  }
}

std::optional<tervane_crs::AxisInfo> Crs::axis_info(std::size_t index) const {
  if (index >= axis_count()) return std::nullopt;
  return value_.axis_info(index);
}

}  // namespace tervane::crs
