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

// The EPSG code of the geodetic base of a projected CRS; absent for other
// kinds, and when the base has no EPSG code or the CRS's own.
std::optional<std::string> identified_base_code(const Crs& crs, const std::optional<std::string>& own) {
  const auto* p = crs.get_if<ProjectedCrs>();
  if (p == nullptr) return std::nullopt;
  const std::optional<Identifier>& id = p->base_crs.identifier;
  if (!id || id->authority != "EPSG" || id->code == own) return std::nullopt;
  return id->code;
}

// The codes whose records serve a side: none for a CRS that states its own
// shift to WGS 84, which takes the place of the registry's operations of
// any code it carries.
std::optional<std::string> side_code(const Crs& crs) {
  return states_own_wgs84_shift(crs) ? std::nullopt : registry_code(crs);
}

std::optional<std::string> base_registry_code(const Crs& crs, const std::optional<std::string>& own) {
  return states_own_wgs84_shift(crs) ? std::nullopt : identified_base_code(crs, own);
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

// The ranking, best first: full operations, then those whose heights
// alone are a ballpark, then ballpark ones (a compound CRS's candidates
// thus keep the order of its horizontal CRS's, behind the registry's
// operations of the compound CRS itself); the registry's
// operations between the two datums before routes through a hub, which the
// registry does not give for the pair and which serve only where none of
// its own holds; known accuracy before unknown and ascending; then
// containment of the area of interest.
// Candidates that none of these tells apart keep their order. A NaN
// accuracy decides nothing, which makes the order no strict weak ordering;
// the stable insertion below is well defined for any comparison and the
// lists are short.
void sort_candidates(Candidates& list, const OperationContext& context, const AuthorityDatabase* database) {
  if (list.size() < 2) return;
  struct Key {
    int ballpark;
    bool via_hub;
    std::optional<double> accuracy;
    bool contains;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    keys.push_back({ballpark_rank(list[i]), list[i].via_hub, list[i].accuracy, aoi_containment(list[i], context, database),
                    i});
  auto before = [](const Key& a, const Key& b) {
    if (a.ballpark != b.ballpark) return a.ballpark < b.ballpark;
    if (a.via_hub != b.via_hub) return !a.via_hub;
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

// The registry datum of a side: that of its code, else the one it is on in
// the registry's terms (see in_registry_terms).
std::optional<std::string> side_datum(const Crs& crs, const std::optional<std::string>& code,
                                      const AuthorityDatabase& db) {
  if (code) {
    if (std::optional<std::string> datum = db.crs_datum_code(*code)) return datum;
  }
  return states_own_wgs84_shift(crs) ? std::nullopt : registry_datum_of(crs);
}

// The one identity candidate when both CRSs write the same PROJ string and
// the registry does not give them different datums.
std::optional<CoordinateOperation> identity(const Crs& source, const Crs& target,
                                            const std::optional<std::string>& source_code,
                                            const std::optional<std::string>& target_code,
                                            const AuthorityDatabase* database) {
  const ProjResult<std::string> s = coordinates_proj_string(source);
  if (!s) return std::nullopt;
  const ProjResult<std::string> t = coordinates_proj_string(target);
  if (!t || *s != *t) return std::nullopt;
  if (database != nullptr) {
    const std::optional<std::string> sd = side_datum(source, source_code, *database);
    const std::optional<std::string> td = side_datum(target, target_code, *database);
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

// A geocentric CRS's geographic 3D CRS: latitude, longitude and ellipsoidal
// height on its datum (a bound CRS's transformation kept). None for a CRS
// of other coordinates.
std::optional<Crs> geographic_of_geocentric(const Crs& crs) {
  Crs out = crs;
  Crs* c = &out;
  while (auto* bound = c->get_if<BoundCrs>()) c = &*bound->source_crs;
  const auto* g = c->get_if<GeocentricCrs>();
  if (g == nullptr) return std::nullopt;
  GeographicCrs geographic{g->name, g->datum, CoordinateSystem::ellipsoidal_3d(), std::nullopt, std::nullopt};
  *c = Crs(std::move(geographic));
  return out;
}

// Between a compound CRS of gravity-related heights and a geocentric CRS:
// the heights taken over unchanged as ellipsoidal heights of the geocentric
// CRS's datum, as towards its geographic 3D CRS, then the plain conversion
// of that CRS to X, Y, Z (or back), so that the road is the road through
// the geographic 3D CRS. From X, Y, Z the candidates are those towards
// them run backwards: the horizontal shift takes the height as one on the
// compound CRS's datum both ways, and the two directions of the pair give
// the point back exactly wherever it lies. None when either part builds
// nothing.
std::optional<Candidates> gravity_heights_through_geographic(const Crs& source, const Crs& target,
                                                             const OperationContext& context,
                                                             const AuthorityDatabase* database) {
  const bool to_geocentric = target.coordinate_kind() == CrsKind::Geocentric;
  const std::optional<Crs> geographic = geographic_of_geocentric(to_geocentric ? target : source);
  if (!geographic) return std::nullopt;
  const std::optional<CoordinateOperation> conversion =
      to_geocentric ? create_geographic_to_geocentric_op(*geographic, target)
                    : create_geocentric_to_geographic_op(source, *geographic);
  if (!conversion) return std::nullopt;
  const std::string& plain = conversion->transformation.pipeline();
  Candidates list;
  for (const CoordinateOperation& op :
       CoordinateOperationFactory::create_operations(to_geocentric ? source : target, *geographic, context,
                                                     database)) {
    const std::string& text = op.transformation.pipeline();
    const std::string back = to_geocentric ? std::string() : inverted_text(text);
    if (!to_geocentric && back.empty()) continue;
    std::optional<Transformation> t = compile_candidate(
        source, target, to_geocentric ? pipeline_of({text, plain}) : pipeline_of({plain, back}));
    if (!t) continue;
    CoordinateOperation chained = op;
    chained.transformation = std::move(*t);
    list.push_back(std::move(chained));
  }
  if (list.empty()) return std::nullopt;
  return list;
}

// The vertical CRS of a side's heights: a vertical CRS, or a compound CRS's
// vertical component (through bound CRSs); none for other CRSs.
const Crs* vertical_of(const Crs& crs) {
  const Crs* c = &crs;
  while (const auto* b = c->get_if<BoundCrs>()) c = &*b->source_crs;
  if (const auto* compound = c->get_if<CompoundCrs>()) {
    if (compound->components.size() != 2) return nullptr;
    c = &compound->components[1];
    while (const auto* b = c->get_if<BoundCrs>()) c = &*b->source_crs;
  }
  return c->get_if<VerticalCrs>() != nullptr ? c : nullptr;
}

// The horizontal CRS of a compound CRS (through a bound CRS around it);
// none for other CRSs.
const Crs* compound_horizontal(const Crs& crs) {
  const Crs* c = &crs;
  while (const auto* b = c->get_if<BoundCrs>()) c = &*b->source_crs;
  const auto* compound = c->get_if<CompoundCrs>();
  if (compound == nullptr || compound->components.size() != 2) return nullptr;
  return &compound->components.front();
}

// Where a candidate holds: its own area, else its registry extent; none
// where it says nothing.
std::optional<GeoBox> box_of(const CoordinateOperation& op, const AuthorityDatabase& db) {
  if (op.area) return GeoBox{op.area->west, op.area->south, op.area->east, op.area->north};
  if (op.extent_code) return db.extent_bbox(*op.extent_code);
  return std::nullopt;
}

// Where two candidates hold together: false when their areas do not meet.
bool meet(const std::optional<GeoBox>& a, const std::optional<GeoBox>& b, std::optional<GeoBox>& both) {
  if (a && b) {
    both = intersect_boxes(*a, *b);
    return both.has_value();
  }
  both = a ? a : b;
  return true;
}

// Gravity-related heights of two vertical datums between which the registry
// has operations (offsets, offsets with slope, offset grids, in any unit and
// direction): between compound CRSs, or a compound CRS and a vertical CRS,
// the heights take them as between the two vertical CRSs alone, at the
// point's position, each chosen per point by where it holds together with
// the horizontal candidate. Which horizontal candidates a vertical operation
// covers wherever they hold: those need no candidate that sets the heights
// aside.
std::vector<bool> add_height_operations(Candidates& list, const Crs& source, const Crs& target,
                                        const Candidates& horizontal, const OperationContext& context,
                                        const AuthorityDatabase& db) {
  std::vector<bool> covered(horizontal.size(), false);
  const Crs* vs = vertical_of(source);
  const Crs* vt = vertical_of(target);
  if (vs == nullptr || vt == nullptr) return covered;
  if (vs->get_if<VerticalCrs>()->datum.geoidgrids || vt->get_if<VerticalCrs>()->datum.geoidgrids) return covered;
  const Crs* hs = compound_horizontal(source);
  const Crs* ht = compound_horizontal(target);
  if (hs == nullptr && ht == nullptr) return covered;
  // The height operation reads the position where it is geographic on
  // either side (no projection to undo for it), else the source's.
  const bool geographic_target =
      ht != nullptr && ht->coordinate_kind() == CrsKind::Geographic &&
      (hs == nullptr || hs->coordinate_kind() != CrsKind::Geographic);
  const Crs* place = hs != nullptr && !geographic_target ? hs : ht;
  Candidates vertical;
  for (CoordinateOperation& op : CoordinateOperationFactory::create_operations(*vs, *vt, context, &db)) {
    // One datum's heights need no operation: the wrapped candidates carry
    // them in their unit and direction already.
    if (op.is_ballpark || op.method == "Identity" || op.method == "Conversion") continue;
    vertical.push_back(std::move(op));
  }
  if (vertical.empty()) return covered;
  const bool both_compound = hs != nullptr && ht != nullptr;
  for (const CoordinateOperation& v : vertical) {
    const std::optional<GeoBox> v_box = box_of(v, db);
    if (!both_compound) {
      if (std::optional<CoordinateOperation> op =
              build_height_op(source, target, *place, place == ht, *vs, *vt, v, nullptr, v_box))
        list.push_back(std::move(*op));
      continue;
    }
    for (std::size_t i = 0; i < horizontal.size(); ++i) {
      const CoordinateOperation& h = horizontal[i];
      const std::optional<GeoBox> h_box = box_of(h, db);
      std::optional<GeoBox> area;
      if (!meet(h_box, v_box, area)) continue;
      std::optional<CoordinateOperation> op =
          build_height_op(source, target, *place, place == ht, *vs, *vt, v, &h, area);
      if (!op) continue;
      if (h_box && (!v_box || box_contains(*v_box, *h_box))) covered[i] = true;
      list.push_back(std::move(*op));
    }
  }
  return covered;
}

// The geographic 2D CRS of a geographic 3D CRS's datum and axes, without a
// code of its own.
Crs horizontal_of_geographic(const Crs& crs) {
  Crs out = crs;
  if (auto* g = out.get_if<GeographicCrs>()) {
    if (g->cs.axes.size() > 2) g->cs.axes.resize(2);
    g->identifier.reset();
  }
  return out;
}

// Set while the searches of a road through a geoid model run: the legs of
// such a road take no geoid model of their own (the models of one datum
// would otherwise lead from one to another without end).
thread_local bool in_geoid_road = false;

// Between a geographic CRS, whose heights are ellipsoidal, and gravity-
// related heights of a registry vertical datum (a vertical CRS, or a
// compound CRS's) onto which the registry has geoid models: for each model,
// the registry's operations from the geographic CRS to the model's own
// geographic CRS, then the model, then on to the side's CRS (its unit,
// direction and horizontal CRS), each chosen per point where all three
// hold. A vertical CRS keeps the other side's position. Models whose grid
// is not found are left out, as the registry's grid operations are. A
// geographic CRS of the model's own datum has the models among its
// registry records already.
void add_geoid_roads(Candidates& list, const Crs& source, const Crs& target, const OperationContext& context,
                     const AuthorityDatabase& db) {
  if (in_geoid_road) return;
  struct Scope {
    Scope() { in_geoid_road = true; }
    ~Scope() { in_geoid_road = false; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  } scope;
  const bool from_ellipsoid = source.kind() == CrsKind::Geographic;
  const Crs& e = from_ellipsoid ? source : target;
  const Crs& g = from_ellipsoid ? target : source;
  if (e.kind() != CrsKind::Geographic) return;
  const Crs* v = vertical_of(g);
  if (v == nullptr || (g.kind() != CrsKind::Vertical && !has_gravity_heights(g))) return;
  const VerticalCrs& vertical = *v->get_if<VerticalCrs>();
  if (vertical.datum.geoidgrids) return;
  const std::optional<std::string> datum = db.registry_vertical_datum(vertical.datum);
  if (!datum) return;
  const std::vector<GeoidModelRecord> models = db.geoid_models(*datum);
  if (models.empty()) return;
  const std::optional<std::string> e_datum = side_datum(e, side_code(e), db);
  const bool to_vertical = g.kind() == CrsKind::Vertical;
  const std::optional<std::string> g_code = side_code(g);
  for (const GeoidModelRecord& model : models) {
    const std::optional<Crs> model_crs = db.crs_by_code(model.geographic_code);
    const std::optional<Crs> model_target = db.crs_by_code(model.target_code);
    if (!model_crs || !model_target || model_crs->kind() != CrsKind::Geographic) continue;
    // A geographic CRS of the model's own datum meets the model among its
    // registry records where the other side is the model's own target, or
    // a vertical CRS of the datum of a model onto a vertical CRS; a model
    // onto a compound CRS, and a compound CRS of another horizontal CRS,
    // take the road here.
    if (e_datum && db.crs_datum_code(model.geographic_code) == e_datum &&
        (g_code == model.target_code || (to_vertical && model_target->kind() == CrsKind::Vertical)))
      continue;
    Candidates geoid;
    for (CoordinateOperation& op :
         CoordinateOperationFactory::create_operations(*model_crs, *model_target, context, &db))
      if (!op.is_ballpark && !op.grids.empty()) geoid.push_back(std::move(op));
    if (geoid.empty()) continue;
    // The registry's roads to the model's CRS; where it has none, the
    // ballpark one: the model read where that puts the point is far nearer
    // the height than the ellipsoidal height handed over, and the same as
    // the two steps give one after the other.
    Candidates into = CoordinateOperationFactory::create_operations(e, *model_crs, context, &db);
    if (std::any_of(into.begin(), into.end(), [](const CoordinateOperation& op) { return !op.is_ballpark; }))
      std::erase_if(into, [](const CoordinateOperation& op) { return op.is_ballpark; });
    if (into.empty()) continue;
    // On from the model's target: its heights to the side's, in the
    // side's horizontal CRS unless the side is a vertical CRS.
    Candidates onwards;
    if (to_vertical) {
      const Crs* model_vertical = vertical_of(*model_target);
      if (model_vertical == nullptr) continue;
      Candidates heights = CoordinateOperationFactory::create_operations(*model_vertical, g, context, &db);
      if (heights.empty() || heights.front().is_ballpark) continue;
      onwards.push_back(std::move(heights.front()));
    } else {
      Crs from = *model_target;
      if (from.kind() == CrsKind::Vertical)
        from = Crs::compound(model_target->name(), horizontal_of_geographic(*model_crs), *model_target);
      onwards = CoordinateOperationFactory::create_operations(from, g, context, &db);
    }
    for (const CoordinateOperation& a : into) {
      const std::optional<GeoBox> a_box = box_of(a, db);
      for (const CoordinateOperation& b : geoid) {
        std::optional<GeoBox> ab;
        if (!meet(a_box, box_of(b, db), ab)) continue;
        for (const CoordinateOperation& c : onwards) {
          // A ballpark of the position on from the model's CRS only where
          // the registry has no road there either.
          const bool c_ballpark = c.is_ballpark && !c.ballpark_heights_only;
          if (c_ballpark && !onwards.front().is_ballpark) continue;
          std::optional<GeoBox> area;
          if (!meet(ab, box_of(c, db), area)) continue;
          const std::string text =
              pipeline_of({to_vertical ? "+proj=push +v_1 +v_2" : "", a.transformation.pipeline(),
                           b.transformation.pipeline(), c.transformation.pipeline(),
                           to_vertical ? "+proj=pop +v_1 +v_2" : ""});
          std::optional<Transformation> t = compile_candidate(
              source, target, from_ellipsoid ? text : "+proj=pipeline +step " + inverted_text(text));
          if (!t) continue;
          // A ballpark leg states no accuracy: the road's is its other
          // legs'. It ranks with the candidates whose heights alone are a
          // ballpark: its heights are the model's, read where a ballpark
          // of the position puts the point.
          const bool ballpark = a.is_ballpark || c_ballpark;
          std::optional<double> accuracy = b.accuracy;
          for (const CoordinateOperation* leg : {&a, &c})
            if (accuracy && !(leg->is_ballpark && !leg->ballpark_heights_only))
              accuracy = leg->accuracy ? std::optional(*accuracy + *leg->accuracy) : std::nullopt;
          CoordinateOperation op{.accuracy = accuracy,
                                 .transformation = std::move(*t),
                                 .name = a.name + " + " + b.name,
                                 .steps = {},
                                 .grids = b.grids,
                                 .method = "Geoid model through its geographic CRS",
                                 .extent_code = std::nullopt,
                                 .area = std::nullopt,
                                 .is_ballpark = ballpark,
                                 .ballpark_heights_only = ballpark};
          op.grids.insert(op.grids.end(), a.grids.begin(), a.grids.end());
          op.grids.insert(op.grids.end(), c.grids.begin(), c.grids.end());
          if (area) op.area = AreaOfUse{std::nullopt, std::nullopt, area->west, area->south, area->east, area->north};
          op.via_hub = a.via_hub;
          list.push_back(std::move(op));
        }
      }
    }
  }
}

Candidates compound_candidates(const Crs& source, const Crs& target, const OperationContext& context,
                               const AuthorityDatabase* database) {
  const Crs& inner_source = horizontal_part(source);
  const Crs& inner_target = horizontal_part(target);
  if (inner_source.kind() == CrsKind::Compound || inner_target.kind() == CrsKind::Compound)
    return only_ballpark(source, target);
  // A projection with a height of its own (sch) takes the ellipsoidal
  // height and gives its own: the height runs through with the point.
  const bool own_height = has_projection_height(inner_source) || has_projection_height(inner_target);
  // Gravity-related heights without a geoid are taken over unchanged,
  // whatever the horizontal CRS's datum shift (the registry's relation,
  // one of its own, grids): the registry's roads of such a compound CRS
  // keep them, and a shift a millimetre off the registry's must not move
  // them by metres. So are heights above a geoid on the other side, as
  // between two vertical CRSs without an operation. Towards a geocentric
  // CRS they are the ellipsoidal heights of its datum.
  const bool gravity = !own_height && (has_gravity_heights(source) || has_gravity_heights(target));
  const bool geocentric =
      source.coordinate_kind() == CrsKind::Geocentric || target.coordinate_kind() == CrsKind::Geocentric;
  if (gravity && geocentric) {
    if (std::optional<Candidates> list = gravity_heights_through_geographic(source, target, context, database))
      return std::move(*list);
    return only_ballpark(source, target);
  }
  // Other heights are ellipsoidal heights of the horizontal CRS's datum
  // (a PROJ string's vertical unit), which reach a geocentric CRS as such
  // and come back from one so; so they go everywhere when a compound
  // side's horizontal CRS is not the registry's: its datum relates to WGS
  // 84 as its step does, which carries the height with the point, and
  // every road then meets the road through WGS 84.
  const auto unregistered = [](const Crs& full, const Crs& horizontal) {
    return full.kind() == CrsKind::Compound && !side_code(horizontal) &&
           !base_registry_code(horizontal, std::nullopt) &&
           (states_own_wgs84_shift(horizontal) || !registry_datum_of(horizontal));
  };
  const bool height_through =
      own_height ||
      (!gravity && (geocentric || unregistered(source, inner_source) || unregistered(target, inner_target)));
  Candidates wrapped;
  const Candidates horizontal =
      CoordinateOperationFactory::create_operations(inner_source, inner_target, context, database);
  std::vector<bool> covered(horizontal.size(), false);
  if (gravity && !geocentric && database != nullptr)
    covered = add_height_operations(wrapped, source, target, horizontal, context, *database);
  for (std::size_t i = 0; i < horizontal.size(); ++i) {
    if (covered[i]) continue;
    if (std::optional<CoordinateOperation> w =
            wrap_horizontal_for_compound(source, target, horizontal[i], true, height_through, !gravity))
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

// A registry CRS whose records serve a side, and where the side's
// coordinates meet them.
struct SideCode {
  std::string code;
  RecordEnd end;
};

// The registry CRSs whose records serve one side: its own code; for a
// projected CRS its geodetic base; and every other geodetic CRS of its
// datum (geographic 2D, geographic 3D, geocentric), whose records carry
// the same datum shift. A vertical or compound side has only its own.
struct Side {
  std::optional<std::string> datum;
  std::vector<SideCode> codes;
  bool vertical = false;  // the datum is a vertical datum
};

RecordEnd end_of(GeodeticCrsType type) {
  return type == GeodeticCrsType::Geocentric ? RecordEnd::Geocentric : RecordEnd::Geographic;
}

// The codes come in one order for every CRS of a datum, so that the
// candidates, and the choice among equals, are the same from each of them:
// a code outside the datum's list (a projected CRS, its base when that is
// deprecated) first, then the datum's CRSs in the registry's order, the
// side's own marked as such. A vertical CRS's datum gives the heights and
// depths of its other vertical CRSs.
Side side_of(const Crs& crs, const std::optional<std::string>& own, const AuthorityDatabase& db) {
  Side side;
  if (const auto* v = crs.get_if<VerticalCrs>(); v != nullptr && !own) {
    // Without a code of its own (its axis is none of the registry's CRSs'
    // of its datum), a vertical CRS on a registry datum meets the records
    // of that datum's CRSs in metres.
    const std::optional<std::string> datum = db.registry_vertical_datum(v->datum);
    if (!datum) return side;
    for (VerticalCrsRecord& r : db.vertical_datum_crs(*datum))
      side.codes.push_back({std::move(r.code), r.depth ? RecordEnd::Depth : RecordEnd::Height});
    if (!side.codes.empty()) {
      side.datum = *datum;
      side.vertical = true;
    }
    return side;
  }
  if (crs.kind() == CrsKind::Vertical && own) {
    std::optional<VerticalDatumMembers> members = db.vertical_datum_members(*own);
    if (!members) {
      side.codes.push_back({*own, RecordEnd::Own});
      return side;
    }
    side.datum = std::move(members->datum);
    side.vertical = true;
    const auto member = [&](const std::string& code) {
      return std::any_of(members->crs.begin(), members->crs.end(),
                         [&](const VerticalCrsRecord& r) { return r.code == code; });
    };
    if (!member(*own)) side.codes.push_back({*own, RecordEnd::Own});
    for (VerticalCrsRecord& r : members->crs) {
      const RecordEnd end = r.code == *own ? RecordEnd::Own : r.depth ? RecordEnd::Depth : RecordEnd::Height;
      side.codes.push_back({std::move(r.code), end});
    }
    return side;
  }
  const std::optional<std::string> base = base_registry_code(crs, own);
  const CrsKind kind = crs.coordinate_kind();
  std::vector<DatumCrsRecord> members;
  if (kind == CrsKind::Geographic || kind == CrsKind::Geocentric || kind == CrsKind::Projected) {
    if (own) side.datum = db.crs_datum_code(*own);
    if (!side.datum && base) side.datum = db.crs_datum_code(*base);
    // A CRS without a code on a registry datum has the records of the
    // datum's CRSs.
    if (!side.datum && !states_own_wgs84_shift(crs)) side.datum = registry_datum_of(crs);
    if (side.datum) members = db.datum_crs_records(*side.datum);
  }
  const auto member = [&](const std::string& code) {
    return std::any_of(members.begin(), members.end(), [&](const DatumCrsRecord& r) { return r.code == code; });
  };
  if (own && !member(*own)) side.codes.push_back({*own, RecordEnd::Own});
  if (base && !member(*base)) side.codes.push_back({*base, RecordEnd::Geographic});
  for (DatumCrsRecord& r : members) {
    const RecordEnd end = own && r.code == *own ? RecordEnd::Own : end_of(r.type);
    side.codes.push_back({std::move(r.code), end});
  }
  return side;
}

// Which side's codes lead the search: by datum where both sides have one,
// else by code; the same answer whichever side is the source.
bool leads(const Side& a, const Side& b) {
  if (a.datum && b.datum && *a.datum != *b.datum) return *a.datum < *b.datum;
  return a.codes.front().code <= b.codes.front().code;
}

// Every grid a candidate or its steps need is on the local disk.
bool candidate_grids_available(const CoordinateOperation& op) {
  if (!grids_available(op.grids)) return false;
  return std::all_of(op.steps.begin(), op.steps.end(), candidate_grids_available);
}

// Between two CRSs without heights each direction takes the height 0 at its
// own source, as the registry's formulas do; there and back then misses by
// what the height the shift gives moves a point, a few millimetres mostly.
// Where it would move a point of the operation's area by more than this
// (looked at on its box's corners and middle: the height a shift gives,
// and so the drift, changes across a large area, and most at its corners),
// one direction first finds that height instead.
constexpr double kDropDriftLimit = 0.004;  // metres

bool drifts_in(const Crs& source, const Crs& target, std::span<const HelmertLeg> legs, const GeoBox& box) {
  double east = box.east;
  if (box.west > east) east += 360.0;
  constexpr double kAt[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}};
  for (const auto& [fx, fy] : kAt) {
    const double lon = box.west + (east - box.west) * fx;
    const double lat = box.south + (box.north - box.south) * fy;
    if (dropped_height_drift(source, target, legs, lon, lat) > kDropDriftLimit) return true;
  }
  return false;
}

// The part of the world where both CRSs are used: a point there that no
// operation's area holds still takes one of them (the transformer falls
// back on one), so the drift counts there too. It is the registry's, for
// the codes the two CRSs identify as, and not an area the CRS values
// carry: a CRS read back from WKT1 or from WKT2 without USAGE has none,
// and must build what the registry's CRS builds. Looked up when a record
// first needs it, once per search.
class CommonArea {
 public:
  CommonArea(const std::optional<std::string>& source_code, const std::optional<std::string>& target_code,
             const AuthorityDatabase& db)
      : source_code_(source_code), target_code_(target_code), db_(db) {}

  const std::optional<GeoBox>& box() {
    if (looked_) return box_;
    looked_ = true;
    if (!source_code_ || !target_code_) return box_;
    const std::optional<GeoBox> a = db_.crs_area_bbox(*source_code_);
    const std::optional<GeoBox> b = a ? db_.crs_area_bbox(*target_code_) : std::nullopt;
    if (a && b) box_ = intersect_boxes(*a, *b);
    return box_;
  }

 private:
  const std::optional<std::string>& source_code_;
  const std::optional<std::string>& target_code_;
  const AuthorityDatabase& db_;
  bool looked_ = false;
  std::optional<GeoBox> box_;
};

bool drifts(const Crs& source, const Crs& target, std::span<const HelmertLeg> legs, const std::optional<GeoBox>& box,
            CommonArea& common) {
  if (!has_two_axes(source) || !has_two_axes(target)) return false;
  if (box && drifts_in(source, target, legs, *box)) return true;
  const std::optional<GeoBox>& both = common.box();
  return both && drifts_in(source, target, legs, *both);
}

// The registry's records between two CRSs that serve the sides, in both
// directions: `a` serves one side and `b` the other; `a_is_source` tells
// which. Records from a to b come first, table by table, so that the list
// is the same whichever way the pair was asked for.
void records_between(Candidates& list, const Crs& source, const Crs& target, const SideCode& a, const SideCode& b,
                     bool a_is_source, CommonArea& common, const OperationContext& context,
                     const AuthorityDatabase& db) {
  const RecordEnd from = a_is_source ? a.end : b.end;
  const RecordEnd to = a_is_source ? b.end : a.end;
  // A grid that is not on the disk leaves its candidate out, unless it
  // could be fetched.
  const auto keep = [&](std::optional<CoordinateOperation> op) {
    if (op && !context.network_allowed && !candidate_grids_available(*op)) return;
    keep_if_passes(list, std::move(op), context, db);
  };
  const std::string& ca = a.code;
  const std::string& cb = b.code;
  const auto helmert = [&](const HelmertOpRecord& r, bool inverse) {
    const HelmertLeg leg[] = {{&r, inverse}};
    const std::optional<GeoBox> box = r.extent_code ? db.extent_bbox(*r.extent_code) : std::nullopt;
    keep(build_helmert_op(source, target, r, inverse, drifts(source, target, leg, box, common)));
  };
  for (const HelmertOpRecord& r : db.helmert_operations(ca, cb)) helmert(r, !a_is_source);
  for (const HelmertOpRecord& r : db.helmert_operations(cb, ca)) helmert(r, a_is_source);
  for (const GridOpRecord& r : db.grid_operations(ca, cb))
    if (context.network_allowed || grids_available(r.grids))
      keep(build_grid_op(source, target, r, !a_is_source, from, to));
  for (const GridOpRecord& r : db.grid_operations(cb, ca))
    if (context.network_allowed || grids_available(r.grids))
      keep(build_grid_op(source, target, r, a_is_source, from, to));
  // A chain whose grids are not on the disk is not built at all.
  for (const ConcatOpRecord& r : db.concat_operations(ca, cb))
    if (context.network_allowed || concat_grids_available(r, db))
      keep(build_concat_op(source, target, r, db, !a_is_source, from, to));
  for (const ConcatOpRecord& r : db.concat_operations(cb, ca))
    if (context.network_allowed || concat_grids_available(r, db))
      keep(build_concat_op(source, target, r, db, a_is_source, from, to));
  for (const OtherOpRecord& r : db.other_operations(ca, cb))
    if (context.network_allowed || grids_available(r.grids))
      keep(build_other_op(source, target, r, !a_is_source, from, to));
  for (const OtherOpRecord& r : db.other_operations(cb, ca))
    if (context.network_allowed || grids_available(r.grids))
      keep(build_other_op(source, target, r, a_is_source, from, to));
}

// The registry's candidates between the two sides. An operation of the
// registry runs both ways, so the candidates are gathered in one order for
// the pair whichever side is the source (see leads), and each record is
// built in the direction asked for. Whether the registry puts both sides
// on one datum.
bool registry_candidates(Candidates& list, const Crs& source, const Crs& target,
                         const std::optional<std::string>& source_code,
                         const std::optional<std::string>& target_code, const OperationContext& context,
                         const AuthorityDatabase& db) {
  // A side without a registry code or datum has no records.
  const auto registered = [&db](const Crs& crs, const std::optional<std::string>& code) {
    if (const auto* v = crs.get_if<VerticalCrs>(); v != nullptr && !code)
      return db.registry_vertical_datum(v->datum).has_value();
    return code || base_registry_code(crs, code) || (!states_own_wgs84_shift(crs) && registry_datum_of(crs));
  };
  if (!registered(source, source_code) || !registered(target, target_code)) return false;
  const Side s = side_of(source, source_code, db);
  const Side t = side_of(target, target_code, db);
  if (s.codes.empty() || t.codes.empty()) return false;
  const bool source_leads = leads(s, t);
  CommonArea common(source_code, target_code, db);
  const Side& first = source_leads ? s : t;
  const Side& second = source_leads ? t : s;
  // Between two CRSs of one datum the registry has conversions, not
  // transformations: only the two CRSs' own records are asked for.
  const bool one_datum = s.datum && t.datum && *s.datum == *t.datum;
  if (!one_datum) {
    // Most pairs of codes have no record: they are told apart at once.
    std::vector<std::string> a, b;
    for (const SideCode& c : first.codes) a.push_back(c.code);
    for (const SideCode& c : second.codes) b.push_back(c.code);
    db.read_ahead_between(a, b);
  }
  for (const SideCode& a : first.codes) {
    for (const SideCode& b : second.codes) {
      if (a.code == b.code) continue;
      if (one_datum && (a.end != RecordEnd::Own || b.end != RecordEnd::Own)) continue;
      records_between(list, source, target, a, b, source_leads, common, context, db);
    }
  }
  if (s.datum && t.datum && !one_datum && !s.vertical && !t.vertical) {
    for (PivotRecord& p : db.datum_hub_candidates(*first.datum, *second.datum)) {
      if (!source_leads) {
        // The route read from the other side: its legs change places.
        std::swap(p.source_helmert_code, p.target_helmert_code);
        std::swap(p.source_leg, p.target_leg);
      }
      std::optional<bool> correct_forward;
      if (p.source_leg && p.target_leg) {
        const HelmertLeg legs[] = {{&*p.source_leg, false}, {&*p.target_leg, true}};
        if (drifts(source, target, legs, p.area, common)) correct_forward = !source_leads;
      }
      keep_if_passes(list, build_pivot_op(source, target, p, db, correct_forward), context, db);
    }
  }
  return one_datum;
}

// The registry's geographic 3D CRS of WGS 84: a CRS that states its own
// shift to WGS 84 meets the registry's CRSs through it, the height going
// with the point as the ellipsoidal height the shifts carry.
constexpr std::string_view kWgs84Hub = "4979";

// The horizontal CRS whose coordinates a CRS has, and the shift to WGS 84
// it states: a bound CRS's transformation to WGS 84 takes the place of its
// source datum's own, around a compound CRS or its horizontal component
// alike. No CRS for a CRS without a geodetic datum.
struct StatedHorizontal {
  const Crs* crs = nullptr;
  std::optional<DatumShift> bound_shift;
};

StatedHorizontal stated_horizontal(const Crs& crs) {
  StatedHorizontal out;
  const Crs* c = &crs;
  const auto unbind = [&] {
    while (const auto* bound = c->get_if<BoundCrs>()) {
      if (!out.bound_shift) out.bound_shift = wgs84_shift_of(*bound);
      c = &*bound->source_crs;
    }
  };
  unbind();
  if (const auto* compound = c->get_if<CompoundCrs>()) {
    if (compound->components.empty()) return out;
    c = &compound->components.front();
    unbind();
  }
  if (c->geodetic_frame() != nullptr) out.crs = c;
  return out;
}

// Whether a grid list shifts anything: a required grid (found or not: its
// absence fails the operation), or an optional one ("@name") on the disk.
bool grids_in_effect(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name.empty()) continue;
    if (name.front() != '@') return true;
    name.remove_prefix(1);
    if (!name.empty() && tervane_grids::is_grid_available_locally(name)) return true;
  }
  return false;
}

// Whether the registry's operations serve a CRS of horizontal coordinates:
// it, or its horizontal CRS (a projected CRS's base included), has an EPSG
// code. The hub itself is left out: the road to it is the shift alone.
bool meets_registry(const Crs& crs) {
  switch (crs.coordinate_kind()) {
    case CrsKind::Geographic:
    case CrsKind::Geocentric:
    case CrsKind::Projected:
    case CrsKind::DerivedProjected:
    case CrsKind::Compound: break;
    default: return false;
  }
  const std::optional<std::string> own = registry_code(crs);
  if (own == kWgs84Hub) return false;
  const Crs& horizontal = horizontal_part(crs);
  return own || registry_code(horizontal) || identified_base_code(horizontal, std::nullopt) ||
         registry_datum_of(horizontal);
}

// Between a CRS that states its own shift to WGS 84 and a registry CRS:
// the shift, then every candidate between WGS 84 and the registry CRS, in
// their order, each keeping its area and accuracy, so that a point takes
// the operation it takes between WGS 84 and the registry CRS (the
// registry's operations between WGS 84 and the other datum, chosen where
// they hold). None for other pairs, and without the hub in the registry.
std::optional<Candidates> through_wgs84(const Crs& source, const Crs& target, const OperationContext& context,
                                        const AuthorityDatabase& db) {
  const bool own_source = states_own_wgs84_shift(source);
  if (own_source == states_own_wgs84_shift(target)) return std::nullopt;
  if (!meets_registry(own_source ? target : source)) return std::nullopt;
  // Horizontal CRSs that write the same PROJ string are one CRS to what the
  // string states: their candidates (a compound side's) keep the point.
  const ProjResult<std::string> a = coordinates_proj_string(horizontal_part(source));
  const ProjResult<std::string> b = a ? coordinates_proj_string(horizontal_part(target)) : a;
  if (a && b && *a == *b) return std::nullopt;
  const std::optional<Crs> hub = db.crs_by_code(kWgs84Hub);
  if (!hub) return std::nullopt;
  const Candidates shift = own_source ? CoordinateOperationFactory::create_operations(source, *hub, context, &db)
                                      : CoordinateOperationFactory::create_operations(*hub, target, context, &db);
  if (shift.empty()) return std::nullopt;
  const Candidates registry = own_source
                                  ? CoordinateOperationFactory::create_operations(*hub, target, context, &db)
                                  : CoordinateOperationFactory::create_operations(source, *hub, context, &db);
  Candidates list;
  for (const CoordinateOperation& op : registry) {
    std::optional<CoordinateOperation> chained = own_source ? build_chained_op(source, target, shift.front(), op, true)
                                                            : build_chained_op(source, target, op, shift.front(), false);
    if (chained) list.push_back(std::move(*chained));
  }
  if (list.empty()) return std::nullopt;
  return list;
}

// A side as the search takes it: in the registry's terms; and a CRS on a
// registry datum without a code of its own that is a registry CRS in full
// (see identify_crs) takes that CRS's code, and its base's, so that it
// takes that CRS's records too. None when nothing changes.
std::optional<Crs> search_form(const Crs& crs, const AuthorityDatabase& db) {
  std::optional<Crs> out = in_registry_terms(crs, db);
  const Crs& c = out ? *out : crs;
  const CrsKind kind = c.kind();
  if (kind == CrsKind::Compound) {
    // A compound CRS identified as a registry compound CRS takes its code,
    // and its components theirs, so that it takes that CRS's roads, the
    // records keyed by the compound CRS included.
    if (c.identifier() || states_own_wgs84_shift(c)) return out;
    const std::vector<IdentifyCandidate> found = identify_crs(c, db);
    if (found.empty()) return out;
    const std::optional<Crs> registry = db.crs_by_code(found.front().code);
    if (!registry || registry->kind() != CrsKind::Compound) return out;
    Crs named = c;
    named.set_identifier(Identifier{"EPSG", found.front().code});
    auto& mine = named.get_if<CompoundCrs>()->components;
    const auto& theirs = registry->get_if<CompoundCrs>()->components;
    if (mine.size() != theirs.size()) return out;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (mine[i].identifier() || !theirs[i].identifier()) continue;
      if (mine[i].kind() != theirs[i].kind()) return out;
      mine[i].set_identifier(*theirs[i].identifier());
      if (auto* p = mine[i].get_if<ProjectedCrs>(); p && !p->base_crs.identifier)
        p->base_crs.identifier = theirs[i].get_if<ProjectedCrs>()->base_crs.identifier;
    }
    return named;
  }
  if (kind != CrsKind::Geographic && kind != CrsKind::Geocentric && kind != CrsKind::Projected) return out;
  if (c.identifier() || !registry_datum_of(c) || states_own_wgs84_shift(c)) return out;
  for (const IdentifyCandidate& candidate : identify_crs(c, db)) {
    const std::optional<Crs> registry = db.crs_by_code(candidate.code);
    if (!registry || registry->kind() != kind) continue;
    Crs named = c;
    named.set_identifier(Identifier{"EPSG", candidate.code});
    if (auto* p = named.get_if<ProjectedCrs>()) p->base_crs.identifier = registry->get_if<ProjectedCrs>()->base_crs.identifier;
    return named;
  }
  return out;
}

// The projected CRS of a compound CRS's coordinates (through bound CRSs);
// nullptr for other CRSs.
const ProjectedCrs* projected_horizontal(const Crs& crs) {
  const Crs* c = &crs;
  while (const auto* bound = c->get_if<BoundCrs>()) c = &*bound->source_crs;
  const auto* compound = c->get_if<CompoundCrs>();
  if (compound == nullptr || compound->components.empty()) return nullptr;
  c = &compound->components.front();
  while (const auto* bound = c->get_if<BoundCrs>()) c = &*bound->source_crs;
  return c->get_if<ProjectedCrs>();
}

// A compound CRS of latitude and longitude, or of a projection, on a
// registry datum and the unnamed vertical CRS of ellipsoidal heights as the
// geographic 3D CRS in metres (of the projection's base) whose roads it
// takes: the registry's CRSs of that datum carry such heights along. None
// for other CRSs.
std::optional<Crs> registry_heights_together(const Crs& crs, const AuthorityDatabase& db) {
  if (crs.kind() != CrsKind::Compound) return std::nullopt;
  const std::optional<Crs> resolved = in_registry_terms(crs, db);
  Crs geographic = resolved ? *resolved : crs;
  auto& components = geographic.get_if<CompoundCrs>()->components;
  if (components.size() == 2) {
    if (const auto* p = components.front().get_if<ProjectedCrs>()) {
      GeographicCrs base = p->base_crs;
      components.front() = Crs(std::move(base));
    }
    // A depth of the unnamed datum is its height with the direction turned
    // (the stand-in's steps turn it): the shift carries it alike.
    if (const auto* v = components[1].get_if<VerticalCrs>(); v != nullptr && v->cs.axes.size() == 1) {
      const UnitOfMeasure unit = v->cs.axes[0].unit;
      if (components[1].is_equivalent(Crs(unnamed_vertical_crs(unit, true, std::nullopt))))
        components[1] = Crs(unnamed_vertical_crs(unit, false, std::nullopt));
    }
  }
  std::optional<Crs> together = heights_together(geographic);
  if (!together || !registry_datum_of(*together)) return std::nullopt;
  together->get_if<GeographicCrs>()->cs.axes[2].unit = UnitOfMeasure::metre();
  return together;
}

// The steps from a side's coordinates to those of its stand-in (see
// registry_heights_together), or back: its heights in metres upwards, and
// a projection's plane coordinates as longitude and latitude of its base
// (the height passes the projection as an ellipsoidal height, and sch's
// own height becomes one).
std::string stand_in_steps(const Crs& side, const Crs& stand_in, bool into) {
  const std::string heights = height_up_steps(side, into);
  const ProjectedCrs* projected = projected_horizontal(side);
  if (projected == nullptr) return heights;
  const Crs horizontal(*projected);
  return join_steps({into ? heights : source_pm_step(stand_in), into ? unproj_step(horizontal) : proj_step(horizontal),
                     into ? target_pm_step(stand_in) : heights});
}

// A candidate between stand-ins of the sides (see registry_heights_together)
// as one between the sides themselves.
std::optional<CoordinateOperation> between_sides(const Crs& source, const Crs& target,
                                                 const std::optional<Crs>& source_stand_in,
                                                 const std::optional<Crs>& target_stand_in,
                                                 const CoordinateOperation& inner) {
  const std::string into = source_stand_in ? stand_in_steps(source, *source_stand_in, true) : "";
  const std::string out = target_stand_in ? stand_in_steps(target, *target_stand_in, false) : "";
  std::optional<Transformation> t =
      compile_candidate(source, target, pipeline_of({into, inner.transformation.pipeline(), out}));
  if (!t) return std::nullopt;
  CoordinateOperation op = inner;
  op.transformation = std::move(*t);
  return op;
}

// A derived projected CRS's base projected CRS in its place (as the
// source of a bound CRS too, which keeps its shift); none for other CRSs.
std::optional<Crs> derived_base(const Crs& crs) {
  if (const auto* d = crs.get_if<DerivedProjectedCrs>()) return Crs(d->base_crs);
  if (const auto* b = crs.get_if<BoundCrs>()) {
    std::optional<Crs> source = derived_base(*b->source_crs);
    if (!source) return std::nullopt;
    Crs out = crs;
    out.get_if<BoundCrs>()->source_crs = std::move(*source);
    return out;
  }
  return std::nullopt;
}

// The deriving conversion of a derived projected side (the source of a
// bound CRS included) as a step on its base's plane coordinates.
std::string deriving_step(const Crs& crs, bool inverse) {
  const Crs* c = &crs;
  while (const auto* b = c->get_if<BoundCrs>()) c = &*b->source_crs;
  const Conversion& conversion = c->get_if<DerivedProjectedCrs>()->conversion;
  return join_step({"+proj=" + conversion.proj_method, raw_params_string(conversion.proj_params),
                    inverse ? "+inv" : ""});
}

// A candidate between the bases of derived projected sides (see
// derived_base) as one between the sides themselves: the source's deriving
// conversion undone first, the target's applied last.
std::optional<CoordinateOperation> around_derived(const Crs& source, const Crs& target, bool source_derived,
                                                  bool target_derived, const CoordinateOperation& inner) {
  const std::string into = source_derived ? deriving_step(source, true) : "";
  const std::string out = target_derived ? deriving_step(target, false) : "";
  std::optional<Transformation> t =
      compile_candidate(source, target, pipeline_of({into, inner.transformation.pipeline(), out}));
  if (!t) return std::nullopt;
  CoordinateOperation op = inner;
  op.transformation = std::move(*t);
  return op;
}

}  // namespace

std::vector<CoordinateOperation> CoordinateOperationFactory::create_operations(const Crs& source, const Crs& target,
                                                                               const OperationContext& context,
                                                                               const AuthorityDatabase* database) {
  const NetworkPermissionScope network(context.network_allowed);
  const DeferredCompilation deferred(context.defer_compilation);
  {
    // A derived projected CRS meets every CRS as its base projected CRS
    // does, with its deriving conversion after the base's coordinates.
    const std::optional<Crs> s = derived_base(source);
    const std::optional<Crs> t = derived_base(target);
    if (s || t) {
      Candidates list;
      for (const CoordinateOperation& op : create_operations(s ? *s : source, t ? *t : target, context, database))
        if (std::optional<CoordinateOperation> own = around_derived(source, target, s.has_value(), t.has_value(), op))
          list.push_back(std::move(*own));
      return list;
    }
  }
  if (database != nullptr) {
    const std::optional<Crs> s = registry_heights_together(source, *database);
    const std::optional<Crs> t = registry_heights_together(target, *database);
    if (s || t) {
      Candidates list;
      for (const CoordinateOperation& op : create_operations(s ? *s : source, t ? *t : target, context, database))
        if (std::optional<CoordinateOperation> own = between_sides(source, target, s, t, op))
          list.push_back(std::move(*own));
      return list;
    }
  }
  if (database != nullptr) {
    // Each side in the registry's terms: a CRS on a registry datum meets
    // every CRS as the registry's CRSs of that datum do.
    std::optional<Crs> s = search_form(source, *database);
    std::optional<Crs> t = search_form(target, *database);
    if (s || t) return create_operations(s ? *s : source, t ? *t : target, context, database);
  }
  const std::optional<std::string> source_code = side_code(source);
  const std::optional<std::string> target_code = side_code(target);

  if (std::optional<CoordinateOperation> op = identity(source, target, source_code, target_code, database)) {
    Candidates list;
    list.push_back(std::move(*op));
    return list;
  }

  // Gravity-related heights do not go with the point through WGS 84: the
  // compound CRS's road is its horizontal CRS's (which may lead there), the
  // heights set aside.
  if (database != nullptr && !has_gravity_heights(source) && !has_gravity_heights(target)) {
    if (std::optional<Candidates> list = through_wgs84(source, target, context, *database)) return std::move(*list);
  }

  if (source.kind() == CrsKind::Compound || target.kind() == CrsKind::Compound) {
    // The registry's operations keyed by a compound CRS itself carry its
    // heights; the horizontal candidates leave them as they are.
    Candidates list;
    if (database != nullptr) {
      registry_candidates(list, source, target, source_code, target_code, context, *database);
      add_geoid_roads(list, source, target, context, *database);
    }
    if (list.empty()) return compound_candidates(source, target, context, database);
    for (CoordinateOperation& op : compound_candidates(source, target, context, database)) list.push_back(std::move(op));
    sort_candidates(list, context, database);
    return list;
  }

  const CrsKind sk = source.kind();
  const CrsKind tk = target.kind();
  const bool source_planar = sk == CrsKind::Geographic || sk == CrsKind::Projected;
  const bool target_planar = tk == CrsKind::Geographic || tk == CrsKind::Projected;
  // Between the CRSs of two datums the registry's transformations apply
  // whatever the kinds of coordinates; the plain conversion serves one datum.
  const bool conversion = (source_planar && tk == CrsKind::Geocentric) || (sk == CrsKind::Geocentric && target_planar);
  const bool geocentric_pair = sk == CrsKind::Geocentric && tk == CrsKind::Geocentric;
  bool two_datums = false;
  if ((conversion || geocentric_pair) && database != nullptr) {
    const std::optional<std::string> sd = side_datum(source, source_code, *database);
    const std::optional<std::string> td = side_datum(target, target_code, *database);
    two_datums = sd && td && *sd != *td;
  }
  if (conversion && !two_datums) {
    std::optional<CoordinateOperation> op = sk == CrsKind::Geocentric
                                                ? create_geocentric_to_geographic_op(source, target)
                                                : create_geographic_to_geocentric_op(source, target);
    if (!op) return only_ballpark(source, target);
    Candidates list;
    list.push_back(std::move(*op));
    return list;
  }

  Candidates list;
  bool one_datum = false;
  if (database != nullptr) {
    one_datum = registry_candidates(list, source, target, source_code, target_code, context, *database);
    if (sk == CrsKind::Vertical || tk == CrsKind::Vertical) add_geoid_roads(list, source, target, context, *database);
    sort_candidates(list, context, database);
  }
  if (list.empty() && one_datum && !conversion) {
    // Two CRSs of one datum of the registry that no record of its links:
    // their own conversions are the operation, exact, and no ballpark.
    if (std::optional<CoordinateOperation> op = ballpark_op(source, target)) {
      op->name = "Conversion between CRSs of one datum";
      op->method = "Conversion";
      op->accuracy = 0.0;
      op->is_ballpark = false;
      list.push_back(std::move(*op));
      return list;
    }
  }
  if (list.empty() || context.allow_ballpark) {
    if (conversion || (geocentric_pair && two_datums)) {
      // Without the registry's shift, between two of its datums of which
      // one is geocentric: each side's coordinates are WGS 84's of their
      // kind (X, Y, Z in metres on Greenwich; longitude, latitude and
      // height), as on the road through WGS 84 where the registry has no
      // operation, both ways alike.
      const bool from_geocentric = sk == CrsKind::Geocentric;
      const std::string texts[] = {
          unproj_step(source),
          source_pm_step(source),
          geocentric_pair ? "" : from_geocentric ? "+proj=cart +ellps=WGS84 +inv" : "+proj=cart +ellps=WGS84",
          target_pm_step(target),
          proj_step(target),
      };
      if (auto t = Transformation::from_pipeline(source, target, make_pipeline(texts))) {
        list.push_back(CoordinateOperation{.accuracy = std::nullopt,
                                           .transformation = std::move(*t),
                                           .name = geocentric_pair    ? "Geocentric to geocentric conversion"
                                                   : from_geocentric ? "Geocentric to geographic conversion"
                                                                     : "Geographic to geocentric conversion",
                                           .steps = {},
                                           .grids = {},
                                           .method = "Ballpark geocentric conversion",
                                           .extent_code = std::nullopt,
                                           .area = std::nullopt,
                                           .is_ballpark = true});
      }
    } else {
      append_ballpark(list, source, target);
    }
  }
  return list;
}

bool states_own_wgs84_shift(const Crs& crs) {
  const StatedHorizontal h = stated_horizontal(crs);
  if (h.crs == nullptr) return false;
  const GeodeticReferenceFrame& frame = *h.crs->geodetic_frame();
  if (frame.nadgrids && grids_in_effect(*frame.nadgrids)) return true;
  const std::optional<DatumShift>& shift = h.bound_shift ? h.bound_shift : frame.towgs84;
  if (!shift) return false;
  if (!registry_code(crs) && !registry_code(*h.crs) && !identified_base_code(*h.crs, std::nullopt)) return true;
  // A CRS of a registry code states more than the registry's CRS only with
  // a shift that its datum's name does not give back (the zeros of WGS 84
  // and NAD83, which the WKT readers add by name).
  return !(is_zero_shift(*shift) && (has_wgs84_shape(frame.ellipsoid) || frame.name_implies_zero_shift()));
}

std::optional<std::string> wgs84_position_pipeline(const Crs& crs) {
  if (!states_own_wgs84_shift(crs)) return std::nullopt;
  static const std::optional<Crs> wgs84 = [] {
    ProjResult<Crs> c = Crs::from_proj_string("+proj=longlat +ellps=WGS84 +no_defs +type=crs");
    return c ? std::optional<Crs>(std::move(*c)) : std::nullopt;
  }();
  const StatedHorizontal h = stated_horizontal(crs);
  if (!wgs84 || h.crs == nullptr) return std::nullopt;
  Crs horizontal = *h.crs;
  if (h.bound_shift) {
    GeodeticReferenceFrame* frame = own_geodetic_frame(horizontal);
    if (frame == nullptr) {
      if (auto* d = horizontal.get_if<DerivedProjectedCrs>()) frame = &d->base_crs.base_crs.datum;
    }
    if (frame != nullptr) frame->towgs84 = h.bound_shift;
  }
  ProjResult<std::string> text = create_operation_pipeline(horizontal, *wgs84);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace tervane_crs
