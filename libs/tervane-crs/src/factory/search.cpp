// The candidate search: registry operations between two CRSs, filtered by
// the caller's accuracy and area of interest and ranked.

#include <algorithm>
#include <utility>

#include "tervane_crs/factory_builders.hpp"
#include "tervane_grids/local.hpp"

namespace tervane_crs {

namespace {

using Candidates = std::vector<CoordinateOperation>;

// Sets the calling thread's network permission for the life of the scope
// and restores the previous value on every way out.
class NetworkPermissionScope {
 public:
  explicit NetworkPermissionScope(bool allowed) : previous_(tervane_grids::set_network_build_allowed(allowed)) {}
  ~NetworkPermissionScope() { tervane_grids::set_network_build_allowed(previous_); }
  NetworkPermissionScope(const NetworkPermissionScope&) = delete;
  NetworkPermissionScope& operator=(const NetworkPermissionScope&) = delete;

 private:
  bool previous_;
};

// The EPSG code of the CRS's own identifier; the authority must be exactly
// "EPSG".
std::optional<std::string> registry_code(const Crs& crs) {
  const std::optional<Identifier>& id = crs.identifier();
  if (id && id->authority == "EPSG") return id->code;
  return std::nullopt;
}

// The registry keeps datum transformations between geodetic CRSs only: a
// projected CRS reaches them through the EPSG code of its base geographic
// CRS. Absent when the CRS is not projected, or when its base has no EPSG
// code or the same code as the CRS itself.
std::optional<std::string> base_registry_code(const Crs& crs, const std::optional<std::string>& own) {
  const auto* p = crs.get_if<ProjectedCrs>();
  if (p == nullptr) return std::nullopt;
  const std::optional<Identifier>& id = p->base_crs.identifier;
  if (!id || id->authority != "EPSG" || id->code == own) return std::nullopt;
  return id->code;
}

bool is_null_grid(std::string_view name) {
  if (name.size() != 4) return false;
  constexpr std::string_view kNull = "null";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kNull[i]) return false;
  }
  return true;
}

// Every grid the record names is on the local disk ("null" and empty names
// stand for no grid).
bool grids_available(const std::vector<std::string>& grids) {
  for (const std::string& g : grids) {
    if (g.empty() || is_null_grid(g)) continue;
    if (!tervane_grids::is_grid_available_locally(g)) return false;
  }
  return true;
}

bool passes_filter(const CoordinateOperation& op, const OperationContext& context,
                   const AuthorityDatabase& database) {
  if (context.desired_accuracy && op.accuracy && *op.accuracy > *context.desired_accuracy) return false;
  if (context.area_of_interest && op.area) {
    // A route through a hub holds only where both its legs do.
    const GeoBox box{op.area->west, op.area->south, op.area->east, op.area->north};
    if (!boxes_meet(*context.area_of_interest, box)) return false;
  } else if (context.area_of_interest && op.extent_code) {
    const std::optional<GeoBox> box = database.extent_bbox(*op.extent_code);
    if (box && !boxes_meet(*context.area_of_interest, *box)) return false;
  }
  return true;
}

// Whether the candidate's area (its own, else its registry extent)
// contains the area of interest.
bool aoi_containment(const CoordinateOperation& op, const OperationContext& context,
                     const AuthorityDatabase* database) {
  if (!context.area_of_interest) return false;
  std::optional<GeoBox> box;
  if (op.area) {
    box = GeoBox{op.area->west, op.area->south, op.area->east, op.area->north};
  } else {
    if (database == nullptr || !op.extent_code) return false;
    box = database->extent_bbox(*op.extent_code);
    if (!box) return false;
  }
  return box_contains(*box, *context.area_of_interest);
}

// The ranking, best first: non-ballpark before ballpark, known accuracy
// before unknown and ascending, then containment of the area of interest.
// Candidates that none of these tells apart keep their order. A NaN
// accuracy decides nothing, which makes the order no strict weak ordering;
// the stable insertion below is well defined for any comparison and the
// lists are short.
void sort_candidates(Candidates& list, const OperationContext& context, const AuthorityDatabase* database) {
  if (list.size() < 2) return;
  struct Key {
    bool ballpark;
    std::optional<double> accuracy;
    bool contains;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    keys.push_back({list[i].is_ballpark, list[i].accuracy, aoi_containment(list[i], context, database), i});
  auto before = [](const Key& a, const Key& b) {
    if (a.ballpark != b.ballpark) return !a.ballpark;
    if (a.accuracy.has_value() != b.accuracy.has_value()) return a.accuracy.has_value();
    if (a.accuracy && b.accuracy) {
      if (*a.accuracy < *b.accuracy) return true;
      if (*b.accuracy < *a.accuracy) return false;
    }
    return a.contains && !b.contains;
  };
  for (std::size_t i = 1; i < keys.size(); ++i) {
    Key k = keys[i];
    std::size_t j = i;
    for (; j > 0 && before(k, keys[j - 1]); --j) keys[j] = keys[j - 1];
    keys[j] = k;
  }
  Candidates sorted;
  sorted.reserve(list.size());
  for (const Key& k : keys) sorted.push_back(std::move(list[k.index]));
  list = std::move(sorted);
}

void append_ballpark(Candidates& list, const Crs& source, const Crs& target) {
  if (std::optional<CoordinateOperation> op = ballpark_op(source, target)) list.push_back(std::move(*op));
}

Candidates only_ballpark(const Crs& source, const Crs& target) {
  Candidates list;
  append_ballpark(list, source, target);
  return list;
}

// The one identity candidate when both CRSs write the same PROJ string and
// the registry does not give them different datums.
std::optional<CoordinateOperation> identity(const Crs& source, const Crs& target,
                                            const std::optional<std::string>& source_code,
                                            const std::optional<std::string>& target_code,
                                            const AuthorityDatabase* database) {
  const ProjResult<std::string> s = source.to_proj_string();
  if (!s) return std::nullopt;
  const ProjResult<std::string> t = target.to_proj_string();
  if (!t || *s != *t) return std::nullopt;
  if (database != nullptr && source_code && target_code) {
    const std::optional<std::string> sd = database->crs_datum_code(*source_code);
    const std::optional<std::string> td = database->crs_datum_code(*target_code);
    if (sd && td && *sd != *td) return std::nullopt;
  }
  auto op = create_operation(source, target);
  if (!op) return std::nullopt;
  return CoordinateOperation{.accuracy = 0.0,
                             .transformation = std::move(*op),
                             .name = "Identity transformation",
                             .steps = {},
                             .grids = {},
                             .method = "Identity",
                             .extent_code = std::nullopt,
                             .area = std::nullopt,
                             .is_ballpark = false};
}

const Crs& horizontal_part(const Crs& crs) {
  if (const auto* c = crs.get_if<CompoundCrs>(); c && !c->components.empty()) return c->components.front();
  return crs;
}

Candidates compound_candidates(const Crs& source, const Crs& target, const OperationContext& context,
                               const AuthorityDatabase* database) {
  const Crs& inner_source = horizontal_part(source);
  const Crs& inner_target = horizontal_part(target);
  if (inner_source.kind() == CrsKind::Compound || inner_target.kind() == CrsKind::Compound)
    return only_ballpark(source, target);
  Candidates wrapped;
  for (const CoordinateOperation& op :
       CoordinateOperationFactory::create_operations(inner_source, inner_target, context, database)) {
    if (std::optional<CoordinateOperation> w = wrap_horizontal_for_compound(source, target, op, true))
      wrapped.push_back(std::move(*w));
  }
  if (wrapped.empty()) return only_ballpark(source, target);
  sort_candidates(wrapped, context, database);
  return wrapped;
}

void keep_if_passes(Candidates& list, std::optional<CoordinateOperation> op, const OperationContext& context,
                    const AuthorityDatabase& database) {
  if (op && passes_filter(*op, context, database)) list.push_back(std::move(*op));
}

void registry_candidates(Candidates& list, const Crs& source, const Crs& target,
                         const std::optional<std::string>& source_code,
                         const std::optional<std::string>& target_code, const OperationContext& context,
                         const AuthorityDatabase& db) {
  // Grid availability is only tested when the grids could not be fetched.
  auto grids_ok = [&](const std::vector<std::string>& grids) {
    return context.network_allowed || grids_available(grids);
  };
  if (source_code && target_code) {
    const std::string& s = *source_code;
    const std::string& t = *target_code;
    for (const HelmertOpRecord& r : db.helmert_operations(s, t))
      keep_if_passes(list, build_helmert_op(source, target, r, false), context, db);
    for (const HelmertOpRecord& r : db.helmert_operations(t, s))
      keep_if_passes(list, build_helmert_op(source, target, r, true), context, db);
    for (const GridOpRecord& r : db.grid_operations(s, t))
      if (grids_ok(r.grids)) keep_if_passes(list, build_grid_op(source, target, r), context, db);
    for (const ConcatOpRecord& r : db.concat_operations(s, t))
      keep_if_passes(list, build_concat_op(source, target, r, db), context, db);
    for (const OtherOpRecord& r : db.other_operations(s, t))
      if (grids_ok(r.grids)) keep_if_passes(list, build_other_op(source, target, r, false), context, db);
    for (const OtherOpRecord& r : db.other_operations(t, s))
      if (grids_ok(r.grids)) keep_if_passes(list, build_other_op(source, target, r, true), context, db);
  }
  // Helmert records between the geodetic bases of projected sides. Their
  // pipelines are written from both CRSs (inverse projection, shift,
  // projection), so a record keyed by a base code serves the projected CRS.
  // Grid and other records carry fixed geographic pipelines and are not
  // reused this way.
  const std::optional<std::string> source_base = base_registry_code(source, source_code);
  const std::optional<std::string> target_base = base_registry_code(target, target_code);
  if ((source_base || source_code) && (target_base || target_code) && (source_base || target_base)) {
    const std::string& s = source_base ? *source_base : *source_code;
    const std::string& t = target_base ? *target_base : *target_code;
    for (const HelmertOpRecord& r : db.helmert_operations(s, t))
      keep_if_passes(list, build_helmert_op(source, target, r, false), context, db);
    for (const HelmertOpRecord& r : db.helmert_operations(t, s))
      keep_if_passes(list, build_helmert_op(source, target, r, true), context, db);
  }
  std::optional<std::string> source_datum;
  std::optional<std::string> target_datum;
  if (source_code) source_datum = db.crs_datum_code(*source_code);
  if (target_code) target_datum = db.crs_datum_code(*target_code);
  if (source_datum && target_datum && *source_datum != *target_datum) {
    for (const PivotRecord& p : db.datum_hub_candidates(*source_datum, *target_datum))
      keep_if_passes(list, build_pivot_op(source, target, p, db), context, db);
  }
}

}  // namespace

std::vector<CoordinateOperation> CoordinateOperationFactory::create_operations(const Crs& source, const Crs& target,
                                                                               const OperationContext& context,
                                                                               const AuthorityDatabase* database) {
  const NetworkPermissionScope network(context.network_allowed);
  const std::optional<std::string> source_code = registry_code(source);
  const std::optional<std::string> target_code = registry_code(target);

  if (std::optional<CoordinateOperation> op = identity(source, target, source_code, target_code, database)) {
    Candidates list;
    list.push_back(std::move(*op));
    return list;
  }

  if (source.kind() == CrsKind::Compound || target.kind() == CrsKind::Compound)
    return compound_candidates(source, target, context, database);

  const CrsKind sk = source.kind();
  const CrsKind tk = target.kind();
  const bool source_planar = sk == CrsKind::Geographic || sk == CrsKind::Projected;
  const bool target_planar = tk == CrsKind::Geographic || tk == CrsKind::Projected;
  if ((source_planar && tk == CrsKind::Geocentric) || (sk == CrsKind::Geocentric && target_planar)) {
    std::optional<CoordinateOperation> op = sk == CrsKind::Geocentric
                                                ? create_geocentric_to_geographic_op(source, target)
                                                : create_geographic_to_geocentric_op(source, target);
    if (!op) return only_ballpark(source, target);
    Candidates list;
    list.push_back(std::move(*op));
    return list;
  }

  Candidates list;
  if (database != nullptr) {
    registry_candidates(list, source, target, source_code, target_code, context, *database);
    sort_candidates(list, context, database);
  }
  if (list.empty() || context.allow_ballpark) append_ballpark(list, source, target);
  return list;
}

}  // namespace tervane_crs
