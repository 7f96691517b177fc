#include "tervane/transformer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "tervane/crs.hpp"
#include "tervane_crs/factory_builders.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/query.hpp"
#include "tervane_grids/local.hpp"
#include "tervane_grids/refusal.hpp"

namespace tervane {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kInf = std::numeric_limits<double>::infinity();

bool finite3(const Xyzt& c) { return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]); }

// Whether an operation's result is a position: finite, and on a geographic
// side a latitude (radians) within the poles. A latitude beyond them comes
// from a step that took other coordinates for geographic ones.
bool lands(const Xyzt& c, bool geographic) {
  constexpr double kHalfPi = 1.5707963267948966;
  return finite3(c) && (!geographic || std::fabs(c[1]) <= kHalfPi + 1e-10);
}

std::string label(const tervane_crs::Crs& crs) {
  auto n = crs::crs_name(crs);
  return n ? std::string(*n) : std::string("<unnamed>");
}

void emit(const DiagnosticSink* sink, int level, const std::string& message) {
  if (sink && sink->callback && sink->threshold <= level) sink->callback(level, message);
}

// The horizontal CRS of a side: a compound CRS's first component.
const tervane_crs::Crs& horizontal_of(const tervane_crs::Crs& crs) {
  if (const auto* c = crs.get_if<tervane_crs::CompoundCrs>(); c && !c->components.empty())
    return c->components.front();
  return crs;
}

// The geographic CRS whose longitude and latitude a side takes: the side
// itself, the source of a bound CRS, or the first component of a compound
// CRS, each as they nest (a compound CRS bound to WGS 84, a compound CRS
// whose horizontal component is bound); nullptr for other sides.
const tervane_crs::GeographicCrs* geographic_of(const tervane_crs::Crs& crs) {
  const tervane_crs::Crs* c = &crs;
  while (const auto* b = c->get_if<tervane_crs::BoundCrs>()) c = &*b->source_crs;
  if (const auto* k = c->get_if<tervane_crs::CompoundCrs>(); k && !k->components.empty()) {
    c = &k->components.front();
    while (const auto* b = c->get_if<tervane_crs::BoundCrs>()) c = &*b->source_crs;
  }
  return c->get_if<tervane_crs::GeographicCrs>();
}

// Radians per unit of a geographic side's longitude and latitude: the
// angular unit of its first axis (the grad for a few EPSG CRSs), the degree
// when it gives none.
double angle_unit_of(const tervane_crs::Crs& crs) {
  if (const auto* g = geographic_of(crs); g && !g->cs.axes.empty()) {
    const tervane_crs::UnitOfMeasure& u = g->cs.axes.front().unit;
    if (u.kind == tervane_crs::UnitKind::Angular && std::isfinite(u.factor) && u.factor > 0.0) return u.factor;
  }
  return kDegToRad;
}

// Metres per unit of a geographic side's ellipsoidal heights (a third
// axis in feet); 1 for other sides, whose heights the operation converts.
double height_unit_of(const tervane_crs::Crs& crs) {
  const tervane_crs::GeographicCrs* g = geographic_of(crs);
  if (g == nullptr || g->cs.axes.size() < 3) return 1.0;
  const tervane_crs::UnitOfMeasure& u = g->cs.axes[2].unit;
  if (u.kind == tervane_crs::UnitKind::Linear && std::isfinite(u.factor) && u.factor > 0.0) return u.factor;
  return 1.0;
}

// The longitude of a geographic side's prime meridian in degrees east of
// Greenwich; 0 for other sides, whose locators give Greenwich longitudes.
double meridian_of(const tervane_crs::Crs& crs) {
  const tervane_crs::GeographicCrs* g = geographic_of(crs);
  return g != nullptr ? g->datum.prime_meridian.longitude * kRadToDeg : 0.0;
}

// The projected CRS whose axes a side's plane coordinates follow.
const tervane_crs::ProjectedCrs* projected_of(const tervane_crs::Crs& crs) {
  const tervane_crs::Crs* c = &horizontal_of(crs);
  while (const auto* b = c->get_if<tervane_crs::BoundCrs>()) c = &*b->source_crs;
  return c->get_if<tervane_crs::ProjectedCrs>();
}

// A projected side's axes against what its conversion computes (easting and
// northing, or the turned axes of its axis option), in the axes' own order
// or with the east-west axis first. Axes that are not one east-west and one
// north-south axis are taken as computed.
PlaneAxes plane_axes_of(const tervane_crs::Crs& crs, bool east_west_first) {
  PlaneAxes out;
  const tervane_crs::ProjectedCrs* p = projected_of(crs);
  if (p == nullptr) return out;
  auto letters = tervane_crs::plane_axis_letters(p->cs);
  if (!letters) return out;
  const std::string computed = tervane_crs::conversion_axis_letters(p->conversion);
  const auto east_west = [](char c) { return c == 'e' || c == 'w'; };
  if (east_west_first && !east_west((*letters)[0])) std::swap((*letters)[0], (*letters)[1]);
  for (std::size_t i = 0; i < 2; ++i) {
    const char want = (*letters)[i];
    const std::uint8_t j = east_west(computed[0]) == east_west(want) ? 0 : 1;
    out.index[i] = j;
    out.sign[i] = computed[j] == want ? 1.0 : -1.0;
  }
  return out;
}

// The inverse projection of a projected side (a derived projected side's
// deriving conversion undone first), or the geographic coordinates of a
// geocentric side's points on its ellipsoid, to longitude
// and latitude on Greenwich in radians; none for other sides. A side that
// states its own shift to WGS 84 meets the registry's operations on WGS 84:
// its points are placed there, by that shift, whatever their kind.
std::optional<tervane_crs::Transformation> locator_of(const tervane_crs::Crs& crs) {
  const tervane_crs::Crs& h = horizontal_of(crs);
  if (std::optional<std::string> text = tervane_crs::wgs84_position_pipeline(crs))
    return tervane_crs::Transformation::deferred(h, h, std::move(*text));
  std::string step;
  if (h.kind() == tervane_crs::CrsKind::Projected || h.kind() == tervane_crs::CrsKind::DerivedProjected) {
    step = tervane_crs::unproj_step(h);
  } else if (const tervane_crs::GeodeticReferenceFrame* frame = h.geodetic_frame();
             frame != nullptr && h.coordinate_kind() == tervane_crs::CrsKind::Geocentric) {
    // In the CRS's own unit and about its own prime meridian.
    step = tervane_crs::geocentric_conversion_step(h, true);
    if (step.empty()) step = "+proj=cart " + tervane_crs::ellps_step_tokens(*frame) + " +inv";
  }
  if (step.empty()) return std::nullopt;
  // Compiled when a point first needs it; one that does not compile locates
  // nothing, as none does.
  return tervane_crs::Transformation::deferred(h, h, "+proj=pipeline +step " + step);
}

}  // namespace

bool is_geographic_like(const tervane_crs::Crs& crs) { return geographic_of(crs) != nullptr; }

Transformer::Transformer(tervane_crs::Transformation t, OperationInfo info, tervane_crs::Crs source,
                         tervane_crs::Crs target, std::vector<SelectionCandidate> candidates,
                         std::optional<tervane_crs::AreaOfUse> area)
    : transformation_(std::move(t)),
      info_(std::move(info)),
      source_(std::move(source)),
      target_(std::move(target)),
      candidates_(std::make_shared<const std::vector<SelectionCandidate>>(std::move(candidates))),
      area_of_use_(std::move(area)),
      last_used_(std::make_unique<std::atomic<std::size_t>>(kNoneUsed)) {
  source_geographic_ = is_geographic_like(source_);
  target_geographic_ = is_geographic_like(target_);
  source_easting_first_ = source_.is_easting_first();
  target_easting_first_ = target_.is_easting_first();
  source_unit_ = angle_unit_of(source_);
  target_unit_ = angle_unit_of(target_);
  source_meridian_ = meridian_of(source_);
  target_meridian_ = meridian_of(target_);
  source_height_unit_ = height_unit_of(source_);
  target_height_unit_ = height_unit_of(target_);
  source_axes_ = plane_axes_of(source_, false);
  source_xy_axes_ = plane_axes_of(source_, true);
  target_axes_ = plane_axes_of(target_, false);
  target_xy_axes_ = plane_axes_of(target_, true);
  // A vertical CRS has no horizontal axes of its own: the horizontal
  // coordinates pass through it as the other side gives them, and between
  // two vertical CRSs they are longitude and latitude in degrees (which a
  // height operation that varies over the map reads).
  const bool source_vertical = source_.coordinate_kind() == tervane_crs::CrsKind::Vertical;
  const bool target_vertical = target_.coordinate_kind() == tervane_crs::CrsKind::Vertical;
  if (source_vertical && target_vertical) {
    source_geographic_ = target_geographic_ = true;
    source_easting_first_ = target_easting_first_ = true;
  } else if (target_vertical) {
    target_geographic_ = source_geographic_;
    target_easting_first_ = source_easting_first_;
    target_unit_ = source_unit_;
    target_meridian_ = source_meridian_;
    target_axes_ = source_axes_;
    target_xy_axes_ = source_xy_axes_;
  } else if (source_vertical) {
    source_geographic_ = target_geographic_;
    source_easting_first_ = target_easting_first_;
    source_unit_ = target_unit_;
    source_meridian_ = target_meridian_;
    source_axes_ = target_axes_;
    source_xy_axes_ = target_xy_axes_;
  }
  options.per_point_selection = candidates_->size() >= 2;
  if (options.per_point_selection) {
    source_locator_ = locator_of(source_);
    target_locator_ = locator_of(target_);
  }
}

Transformer::Transformer(const Transformer& other)
    : options(other.options),
      transformation_(other.transformation_),
      info_(other.info_),
      source_(other.source_),
      target_(other.target_),
      candidates_(other.candidates_),
      area_of_use_(other.area_of_use_),
      last_used_(std::make_unique<std::atomic<std::size_t>>(other.last_used_->load(std::memory_order_relaxed))),
      source_geographic_(other.source_geographic_),
      target_geographic_(other.target_geographic_),
      source_easting_first_(other.source_easting_first_),
      target_easting_first_(other.target_easting_first_),
      source_unit_(other.source_unit_),
      target_unit_(other.target_unit_),
      source_meridian_(other.source_meridian_),
      target_meridian_(other.target_meridian_),
      source_height_unit_(other.source_height_unit_),
      target_height_unit_(other.target_height_unit_),
      source_axes_(other.source_axes_),
      source_xy_axes_(other.source_xy_axes_),
      target_axes_(other.target_axes_),
      target_xy_axes_(other.target_xy_axes_),
      source_locator_(other.source_locator_),
      target_locator_(other.target_locator_) {}

Transformer& Transformer::operator=(const Transformer& other) {
  if (this != &other) *this = Transformer(other);
  return *this;
}

ProjResult<Transformer> Transformer::create(tervane_crs::Crs source, tervane_crs::Crs target) {
  return new_with_operation_context(std::move(source), std::move(target), nullptr, nullptr);
}

namespace {

using GridLookups = std::vector<tervane_grids::GridLookupJournal::Lookup>;

// Transformers built before, for the life of the process. The search and
// the compilation of every candidate cost far more than handing out a copy,
// which shares the compiled operations. What a transformer is built from
// is constant (the bundled registry, the CRSs, the search context) but for
// the grid files on the local disk: an entry keeps the lookups of its build
// and serves only while each still gives the same answer. A full table
// starts again empty, which bounds the grids and operations it keeps alive.
class CreationCache {
 public:
  struct Entry {
    Transformer transformer;
    GridLookups lookups;
  };

  std::shared_ptr<const Entry> find(const std::string& key) const {
    std::shared_lock guard(lock_);
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }

  void keep(std::string key, std::shared_ptr<const Entry> entry) {
    std::unique_lock guard(lock_);
    if (map_.size() >= kCapacity) map_.clear();
    map_.insert_or_assign(std::move(key), std::move(entry));
  }

  static CreationCache& process() {
    static CreationCache* const cache = new CreationCache();
    return *cache;
  }

 private:
  static constexpr std::size_t kCapacity = 64;
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> map_;
};

void append_bytes(std::string& key, const void* data, std::size_t size) {
  key.append(static_cast<const char*>(data), size);
}

void append_crs(std::string& key, const tervane_crs::Crs& crs) {
  key += static_cast<char>(crs.kind());
  key += crs.name();
  key += '\x1f';
  if (const auto& id = crs.identifier()) {
    key += id->authority;
    key += ':';
    key += id->code;
  }
  key += '\x1f';
}

// The key of a build: the search context in full, the CRSs by what tells
// them apart cheaply (a hit compares them in full).
std::string creation_key(const tervane_crs::Crs& source, const tervane_crs::Crs& target,
                         const tervane_crs::OperationContext& ctx) {
  std::string key;
  append_crs(key, source);
  append_crs(key, target);
  const double accuracy = ctx.desired_accuracy.value_or(std::numeric_limits<double>::quiet_NaN());
  append_bytes(key, &accuracy, sizeof accuracy);
  if (ctx.area_of_interest) {
    const tervane_crs::GeoBox& b = *ctx.area_of_interest;
    const double box[4] = {b.west, b.south, b.east, b.north};
    append_bytes(key, box, sizeof box);
  }
  key += static_cast<char>((ctx.desired_accuracy ? 1 : 0) | (ctx.area_of_interest ? 2 : 0) |
                           (ctx.allow_ballpark ? 4 : 0) | (ctx.use_intermediate_crs ? 8 : 0) |
                           (ctx.discard_superseded ? 16 : 0));
  return key;
}

// The lookups of a build, each name once; none when a name was found and
// missed in the same build (the disk changed under it).
std::optional<GridLookups> settled(GridLookups lookups) {
  std::sort(lookups.begin(), lookups.end(),
            [](const auto& a, const auto& b) { return a.name != b.name ? a.name < b.name : a.found < b.found; });
  GridLookups out;
  for (auto& l : lookups) {
    if (!out.empty() && out.back().name == l.name) {
      if (out.back().found != l.found) return std::nullopt;
      continue;
    }
    out.push_back(std::move(l));
  }
  return out;
}

bool still_hold(const GridLookups& lookups) {
  for (const auto& l : lookups)
    if (tervane_grids::is_grid_available_locally(l.name) != l.found) return false;
  return true;
}

}  // namespace

ProjResult<Transformer> Transformer::new_with_operation_context(tervane_crs::Crs source, tervane_crs::Crs target,
                                                                const DiagnosticSink* sink,
                                                                const tervane_crs::OperationContext* context) {
  const tervane_crs::OperationContext defaults;
  const tervane_crs::OperationContext& ctx = context ? *context : defaults;
  // With the network allowed, grids that are not on the disk yet may be
  // fetched: such builds are not kept.
  if (ctx.network_allowed) return build(std::move(source), std::move(target), sink, ctx);

  CreationCache& cache = CreationCache::process();
  std::string key = creation_key(source, target, ctx);
  if (const auto hit = cache.find(key)) {
    const Transformer& kept = hit->transformer;
    if (kept.source_crs() == source && kept.target_crs() == target && still_hold(hit->lookups)) {
      if (kept.info_.is_ballpark)
        emit(sink, 2, "selected ballpark (low-accuracy) coordinate operation: " + kept.info_.name);
      return Transformer(kept);
    }
  }
  tervane_grids::GridLookupJournal journal;
  ProjResult<Transformer> built = build(std::move(source), std::move(target), sink, ctx);
  if (built) {
    if (auto lookups = settled(journal.lookups()))
      cache.keep(std::move(key), std::make_shared<const CreationCache::Entry>(
                                     CreationCache::Entry{Transformer(*built), std::move(*lookups)}));
  }
  return built;
}

ProjResult<Transformer> Transformer::build(tervane_crs::Crs source, tervane_crs::Crs target,
                                           const DiagnosticSink* sink, const tervane_crs::OperationContext& ctx) {
  // Without a registry the factory still builds what needs none.
  std::unique_ptr<tervane_db::AuthorityFactory> factory;
  if (auto opened = tervane_db::AuthorityFactory::open()) factory = std::move(*opened);
  const tervane_crs::AuthorityDatabase* database = factory.get();

  // The candidates compile when a point first needs them: most points of a
  // pair lie in the region of one or two of them. (Grids fetched from the
  // network are fetched while the search allows it, so such a search
  // compiles at once.)
  tervane_crs::OperationContext search = ctx;
  search.defer_compilation = !ctx.network_allowed;
  std::vector<tervane_crs::CoordinateOperation> ops =
      tervane_crs::CoordinateOperationFactory::create_operations(source, target, search, database);
  // The primary operation compiles now: one whose pipeline does not is
  // left out, as the search leaves out what it compiles and fails.
  // When none compiles, the first one's error tells why (a grid that is
  // not found, a step that is refused). A grid file that is there but does
  // not read is no reason to go on: the next candidate would give another
  // answer than the one its owner put the file there for.
  std::optional<ProjError> refused;
  while (!ops.empty()) {
    auto compiled = ops.front().transformation.compile();
    if (compiled) break;
    if (tervane_grids::is_file_refusal(compiled.error())) return tervane_core::fail(std::move(compiled).error());
    if (!refused) refused = std::move(compiled).error();
    ops.erase(ops.begin());
  }

  // Candidates that hold only in a region (grid-based ones, registry
  // operations with an extent, routes through a hub) are chosen point by
  // point, in both directions: the registry offers many regional operations
  // between two datums, and the best-ranked one applied everywhere would
  // shift points outside its region by the wrong amount. A point is placed
  // by its geographic coordinates, or by its projected ones through the
  // inverse projection.
  std::vector<SelectionCandidate> candidates;
  bool regional = false;
  for (const auto& op : ops) regional = regional || !op.grids.empty() || op.extent_code || op.area;
  const auto placeable = [](const tervane_crs::Crs& crs) {
    const tervane_crs::CrsKind kind = horizontal_of(crs).coordinate_kind();
    return is_geographic_like(crs) || kind == tervane_crs::CrsKind::Projected ||
           kind == tervane_crs::CrsKind::DerivedProjected || kind == tervane_crs::CrsKind::Geocentric;
  };
  // Between two vertical CRSs the horizontal coordinates that come with the
  // heights are longitude and latitude (see the constructor).
  const bool both_vertical = source.coordinate_kind() == tervane_crs::CrsKind::Vertical &&
                             target.coordinate_kind() == tervane_crs::CrsKind::Vertical;
  if (regional && (placeable(source) || placeable(target) || both_vertical) && ops.size() >= 2) {
    // The first candidate shares its compiled operation with the primary;
    // the others hand theirs over.
    candidates.push_back(SelectionCandidate::from_op(ops.front(), database));
    for (std::size_t i = 1; i < ops.size(); ++i)
      candidates.push_back(SelectionCandidate::from_op(std::move(ops[i]), database));
  }

  if (ops.empty()) {
    emit(sink, 1, "no coordinate operation found from " + label(source) + " to " + label(target));
    if (refused) return tervane_core::fail(std::move(*refused));
    return tervane_core::fail(ProjError::NoMatchingOperation);
  }
  tervane_crs::CoordinateOperation& first = ops.front();
  if (first.is_ballpark) emit(sink, 2, "selected ballpark (low-accuracy) coordinate operation: " + first.name);

  OperationInfo info{first.accuracy, first.name, first.method, first.grids, first.is_ballpark};
  std::optional<tervane_crs::AreaOfUse> area = first.area;
  tervane_crs::Transformation primary = std::move(first).into_transformation();
  Transformer out(std::move(primary), std::move(info), std::move(source), std::move(target), std::move(candidates),
                  std::move(area));
  // A side whose shift is the registry's relation of its datum to WGS 84
  // takes the registry's roads of that datum (see in_registry_terms): its
  // points are placed as those of the registry's CRSs are, not by the shift.
  if (out.options.per_point_selection && database != nullptr) {
    if (const std::optional<tervane_crs::Crs> s = tervane_crs::in_registry_terms(out.source_, *database))
      out.source_locator_ = locator_of(*s);
    if (const std::optional<tervane_crs::Crs> t = tervane_crs::in_registry_terms(out.target_, *database))
      out.target_locator_ = locator_of(*t);
  }
  return out;
}

ProjResult<Transformer> Transformer::with_area_of_use_from_epsg(Transformer t, std::string_view authority,
                                                                std::string_view code) {
  auto registry = tervane_db::EpsgRegistry::open();
  if (!registry) return tervane_core::fail(std::move(registry).error());
  auto extent = (*registry)->area_of_use(authority, code);
  if (!extent) return tervane_core::fail(std::move(extent).error());
  if (*extent) {
    const auto& e = **extent;
    t.area_of_use_ = tervane_crs::AreaOfUse{std::nullopt, std::nullopt, e.west, e.south, e.east, e.north};
  }
  return t;
}

ProjResult<Transformer> Transformer::with_area_of_use_from_epsg_code(Transformer t, std::uint32_t code) {
  return with_area_of_use_from_epsg(std::move(t), "EPSG", std::to_string(code));
}

const std::vector<SelectionCandidate>& Transformer::candidates() const noexcept {
  static const std::vector<SelectionCandidate> none;
  return candidates_ ? *candidates_ : none;
}

std::optional<std::string> Transformer::last_used() const {
  const std::size_t index = last_used_->load(std::memory_order_relaxed);
  if (index >= candidates().size()) return std::nullopt;
  return candidates()[index].name;
}

void Transformer::record_last_used(std::size_t index) const {
  if (index >= candidates().size()) return;
  last_used_->store(index, std::memory_order_relaxed);
}

bool Transformer::source_swap() const {
  return !options.no_axis_swap && !options.source_xy_order && source_geographic_ && !source_easting_first_;
}

bool Transformer::target_swap() const {
  return !options.no_axis_swap && !options.target_xy_order && target_geographic_ && !target_easting_first_;
}

bool Transformer::inside_area(double x, double y) const {
  const auto& a = *area_of_use_;
  double lon = x, lat = y;
  if (source_swap()) std::swap(lon, lat);
  if (source_geographic_) {
    lon *= source_unit_ * kRadToDeg;
    lat *= source_unit_ * kRadToDeg;
  }
  return a.south <= lat && lat <= a.north && a.west <= lon && lon <= a.east;
}

TransformResult<Xy> Transformer::transform(double x, double y) const {
  if (options.inverse) {
    auto r = run({x, y, 0.0, kInf}, true);
    if (!r) return support::unexpected(std::move(r).error());
    return Xy{(*r)[0], (*r)[1]};
  }
  if (area_of_use_ && options.reject_outside_area && !inside_area(x, y))
    return support::unexpected(TransformError::outside_area_of_use());
  auto r = run({x, y, 0.0, kInf}, false);
  if (!r) return support::unexpected(std::move(r).error());
  return Xy{(*r)[0], (*r)[1]};
}

TransformResult<Xyz> Transformer::transform_3d(double x, double y, double z) const {
  if (options.inverse) {
    auto r = run({x, y, z, kInf}, true);
    if (!r) return support::unexpected(std::move(r).error());
    return Xyz{(*r)[0], (*r)[1], (*r)[2]};
  }
  if (area_of_use_ && options.reject_outside_area && !inside_area(x, y))
    return support::unexpected(TransformError::outside_area_of_use());
  auto r = run({x, y, z, kInf}, false);
  if (!r) return support::unexpected(std::move(r).error());
  return Xyz{(*r)[0], (*r)[1], (*r)[2]};
}

std::optional<std::pair<double, double>> Transformer::locate(const Xyzt& c, bool source_side) const {
  const std::optional<tervane_crs::Transformation>& locator = source_side ? source_locator_ : target_locator_;
  const bool geographic = source_side ? source_geographic_ : target_geographic_;
  const bool radians = source_side ? options.source_in_radians : options.target_in_radians;
  const double unit = radians ? 1.0 : source_side ? source_unit_ : target_unit_;
  if (geographic && !locator)
    return std::pair{c[0] * unit * kRadToDeg + (source_side ? source_meridian_ : target_meridian_),
                     c[1] * unit * kRadToDeg};
  if (!locator) return std::nullopt;
  // A geographic side's locator (one through its shift to WGS 84) takes
  // radians and metres.
  const double height_unit = source_side ? source_height_unit_ : target_height_unit_;
  const Xyzt at = geographic ? Xyzt{c[0] * unit, c[1] * unit, c[2] * height_unit, kInf} : Xyzt{c[0], c[1], c[2], kInf};
  auto r = locator->transform(at);
  if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) return std::nullopt;
  return std::pair{(*r)[0] * kRadToDeg, (*r)[1] * kRadToDeg};
}

ProjResult<std::optional<Xyzt>> Transformer::run_selected(const Xyzt& c, double lon, double lat,
                                                          bool inverse) const {
  // A candidate whose grid file is there but does not read fails the point
  // (its pipeline compiles when first run): another candidate would answer
  // it without the grid.
  std::optional<ProjError> unreadable;
  const auto attempt = [&](std::size_t i) -> std::optional<Xyzt> {
    const tervane_crs::Transformation& t = candidates()[i].transformation;
    auto r = inverse ? t.transform_inverse(c) : t.transform(c);
    if (!r) {
      if (tervane_grids::is_file_refusal(r.error())) unreadable = std::move(r).error();
      return std::nullopt;
    }
    if (!lands(*r, inverse ? source_geographic_ : target_geographic_)) return std::nullopt;
    record_last_used(i);
    return *r;
  };
  Exclusions excluded;
  for (int tries = 0; tries < 3; ++tries) {
    const auto index = select_index(candidates(), excluded, lon, lat);
    if (!index) break;
    if (auto r = attempt(*index)) return r;
    if (unreadable) return tervane_core::fail(std::move(*unreadable));
    if (!excluded[0]) excluded[0] = index;
    else excluded[1] = index;
  }
  const std::vector<SelectionCandidate>& list = candidates();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].uses_grids) continue;
    auto r = attempt(i);
    if (unreadable) return tervane_core::fail(std::move(*unreadable));
    return r;
  }
  return std::optional<Xyzt>();
}

TransformResult<Xyzt> Transformer::run(Xyzt c, bool inverse) const {
  // The side the point comes from and the side it goes to.
  const bool in_swap = inverse ? target_swap() : source_swap();
  const bool out_swap = inverse ? source_swap() : target_swap();
  const bool in_degrees = inverse ? target_geographic_ && !options.target_in_radians
                                  : source_geographic_ && !options.source_in_radians;
  const bool out_degrees = inverse ? source_geographic_ && !options.source_in_radians
                                   : target_geographic_ && !options.target_in_radians;
  const double in_unit = inverse ? target_unit_ : source_unit_;
  const double out_unit = inverse ? source_unit_ : target_unit_;
  const double in_height_unit = inverse ? target_height_unit_ : source_height_unit_;
  const double out_height_unit = inverse ? source_height_unit_ : target_height_unit_;
  const bool source_xy = options.source_xy_order, target_xy = options.target_xy_order;
  const PlaneAxes& source_axes = source_xy ? source_xy_axes_ : source_axes_;
  const PlaneAxes& target_axes = target_xy ? target_xy_axes_ : target_axes_;
  const PlaneAxes& in_axes = inverse ? target_axes : source_axes;
  const PlaneAxes& out_axes = inverse ? source_axes : target_axes;

  if (in_swap) std::swap(c[0], c[1]);
  in_axes.to_computed(c);
  std::optional<std::pair<double, double>> place;
  if (options.per_point_selection) place = locate(c, !inverse);
  if (in_degrees) {
    c[0] *= in_unit;
    c[1] *= in_unit;
  }
  if (in_height_unit != 1.0) c[2] *= in_height_unit;
  // The point is carried in `c` from here on, without a copy per stage.
  bool selected = false;
  if (place) {
    auto r = run_selected(c, place->first, place->second, inverse);
    if (!r) return support::unexpected(TransformError::projection(std::move(r).error()));
    if (*r) {
      c = **r;
      selected = true;
    }
  }
  if (!selected) {
    auto r = inverse ? transformation_.transform_inverse(c) : transformation_.transform(c);
    if (!r) return support::unexpected(TransformError::projection(std::move(r).error()));
    c = *r;
    if (!lands(c, inverse ? source_geographic_ : target_geographic_))
      return support::unexpected(TransformError::projection(ProjError::GenericTransformError));
  }
  if (out_degrees) {
    c[0] /= out_unit;
    c[1] /= out_unit;
  }
  if (out_height_unit != 1.0) c[2] /= out_height_unit;
  if (out_swap) std::swap(c[0], c[1]);
  out_axes.from_computed(c);
  return c;
}

}  // namespace tervane
