#pragma once
// The transformer between two CRSs: the best candidate operation of the
// operation factory as its primary operation and, when candidates hold in
// regions of their own (grid-based ones, registry operations with an
// extent, routes through a hub), a per-point choice among them, in both
// directions, for points on geographic and projected sides.
//
// Geographic(-like) sides take and give their axes' angular unit (the
// degree, or the grad of a few EPSG CRSs); pipelines run in radians.
// A transformer may be used by several threads at once: transforming reads
// everything and writes only which candidate it used last (an atomic index).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "tervane/error.hpp"
#include "tervane/selection.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_crs/factory.hpp"

namespace tervane {

using tervane_core::ProjError;
using tervane_core::ProjResult;
using tervane_core::Xy;
using tervane_core::Xyz;
using tervane_core::Xyzt;

template <class T>
using TransformResult = support::Result<T, TransformError>;

// Where construction reports what it chose; a message of level L reaches the
// callback when the callback is set and `threshold` <= L (3 passes nothing).
struct DiagnosticSink {
  std::function<void(int level, std::string_view message)> callback;
  int threshold = 3;
};

// A description of the primary candidate.
struct OperationInfo {
  std::optional<double> accuracy;
  std::string name;
  std::string method;
  std::vector<std::string> grids;
  bool is_ballpark = false;
};

// A geographic side takes and gives longitude and latitude while
// no_axis_swap holds, else its own axis order unless its xy_order is set. A
// projected side always takes and gives the values of its axes: one that
// points south or west counts that way. They come in the axes' order, or
// with the east-west axis first when the side's xy_order is set.
struct TransformerOptions {
  bool per_point_selection = false;
  bool source_in_radians = false;
  bool target_in_radians = false;
  bool inverse = false;  // transform and transform_3d run the primary operation backwards
  bool no_axis_swap = true;
  bool source_xy_order = false;
  bool target_xy_order = false;
  bool reject_outside_area = false;
};

// How the two plane coordinates of a projected side relate to those its
// operation computes with: side[i] = sign[i] * computed[index[i]].
struct PlaneAxes {
  std::array<std::uint8_t, 2> index{0, 1};
  std::array<double, 2> sign{1.0, 1.0};

  void to_computed(Xyzt& c) const noexcept {
    const double a = c[0], b = c[1];
    c[index[0]] = sign[0] * a;
    c[index[1]] = sign[1] * b;
  }
  void from_computed(Xyzt& c) const noexcept {
    const double a = c[index[0]], b = c[index[1]];
    c[0] = sign[0] * a;
    c[1] = sign[1] * b;
  }
};

class Transformer {
 public:
  // A copy shares the compiled operations (they are immutable) and has its
  // own record of the last used candidate.
  Transformer(const Transformer& other);
  Transformer& operator=(const Transformer& other);
  Transformer(Transformer&&) noexcept = default;
  Transformer& operator=(Transformer&&) noexcept = default;
  ~Transformer() = default;

  // A transformer built before between equal CRSs with the same context
  // (and the same grid files on the local disk) is handed out again as a
  // copy; a context that allows the network builds anew each time.
  static ProjResult<Transformer> create(tervane_crs::Crs source, tervane_crs::Crs target);
  static ProjResult<Transformer> new_with_operation_context(tervane_crs::Crs source, tervane_crs::Crs target,
                                                            const DiagnosticSink* sink,
                                                            const tervane_crs::OperationContext* context);
  // The area of use becomes the registry's extent of that CRS code; a code
  // the registry does not know leaves the transformer as it is.
  static ProjResult<Transformer> with_area_of_use_from_epsg(Transformer t, std::string_view authority,
                                                            std::string_view code);
  static ProjResult<Transformer> with_area_of_use_from_epsg_code(Transformer t, std::uint32_t code);

  TransformResult<Xy> transform(double x, double y) const;
  TransformResult<Xyz> transform_3d(double x, double y, double z) const;

  TransformerOptions options;

  const tervane_crs::Transformation& transformation() const noexcept { return transformation_; }
  const OperationInfo& operation_info() const noexcept { return info_; }
  const tervane_crs::Crs& source_crs() const noexcept { return source_; }
  const tervane_crs::Crs& target_crs() const noexcept { return target_; }
  const std::vector<SelectionCandidate>& candidates() const noexcept;
  const std::optional<tervane_crs::AreaOfUse>& area_of_use() const noexcept { return area_of_use_; }
  // The name of the candidate used by the latest per-point selection or fallback.
  std::optional<std::string> last_used() const;
  // Radians per unit of the longitude and latitude a geographic side takes
  // and gives (that of its axes; the degree for other sides).
  double source_angle_unit() const noexcept { return source_unit_; }
  double target_angle_unit() const noexcept { return target_unit_; }

 private:
  // No candidate used yet.
  static constexpr std::size_t kNoneUsed = static_cast<std::size_t>(-1);

  Transformer(tervane_crs::Transformation t, OperationInfo info, tervane_crs::Crs source, tervane_crs::Crs target,
              std::vector<SelectionCandidate> candidates, std::optional<tervane_crs::AreaOfUse> area);
  // The search and the compilation behind new_with_operation_context.
  static ProjResult<Transformer> build(tervane_crs::Crs source, tervane_crs::Crs target, const DiagnosticSink* sink,
                                       const tervane_crs::OperationContext& ctx);

  // The point through the operation of its region, else the primary one,
  // from source to target or (inverse) back, in each side's own units and
  // axis order.
  TransformResult<Xyzt> run(Xyzt c, bool inverse) const;
  // The point's longitude and latitude in degrees, from the coordinates of
  // one side (after its axis swap, in its own units): a geographic side's
  // own, a projected side's through its inverse projection; none when the
  // side has neither or the projection fails.
  std::optional<std::pair<double, double>> locate(const Xyzt& c, bool source_side) const;
  // The candidate of the point's region run on c (forwards or backwards):
  // the best candidate whose box holds the point, up to three tries, then
  // the first candidate without grids; none when all fail. The error of a
  // tried candidate whose grid file is there but does not read.
  ProjResult<std::optional<Xyzt>> run_selected(const Xyzt& c, double lon, double lat, bool inverse) const;
  void record_last_used(std::size_t index) const;
  bool source_swap() const;
  bool target_swap() const;
  bool inside_area(double x, double y) const;

  tervane_crs::Transformation transformation_;
  OperationInfo info_;
  tervane_crs::Crs source_;
  tervane_crs::Crs target_;
  // Shared by copies: a transformer handed out again from those built
  // before copies no candidate.
  std::shared_ptr<const std::vector<SelectionCandidate>> candidates_;
  std::optional<tervane_crs::AreaOfUse> area_of_use_;
  // The index of the candidate used last; held apart so that the
  // transformer stays movable.
  std::unique_ptr<std::atomic<std::size_t>> last_used_;
  bool source_geographic_ = false;
  bool target_geographic_ = false;
  bool source_easting_first_ = true;
  bool target_easting_first_ = true;
  double source_unit_ = 0.017453292519943295;
  double target_unit_ = 0.017453292519943295;
  // The longitude of a geographic side's prime meridian, degrees east of
  // Greenwich: regions are boxes of Greenwich longitudes.
  double source_meridian_ = 0.0;
  double target_meridian_ = 0.0;
  // Metres per unit of a geographic side's ellipsoidal heights.
  double source_height_unit_ = 1.0;
  double target_height_unit_ = 1.0;
  // A projected side's axes in their own order and with the east-west axis
  // first; the identity for other sides.
  PlaneAxes source_axes_, source_xy_axes_, target_axes_, target_xy_axes_;
  // The inverse projections of projected sides, which place their points
  // for the per-point choice.
  std::optional<tervane_crs::Transformation> source_locator_;
  std::optional<tervane_crs::Transformation> target_locator_;
};

// A geographic CRS, or a compound CRS whose first component is one, either
// of them bound or not, and a compound CRS whose first component is a bound
// geographic CRS.
bool is_geographic_like(const tervane_crs::Crs& crs);

}  // namespace tervane
