#pragma once
// WKT writers: WKT2 (2019 and 2015 keywords) and WKT1.
//
// The writers draw a fixed, simplified picture of a CRS: axes and units are
// fixed per CRS kind, except where dropping them would change what the
// coordinates mean: a prime meridian other than Greenwich is written with its
// longitude in degrees, and a projected CRS in a linear unit other than the
// metre is written in that unit (WKT1 then also gives its lengths in it),
// both so that the reader gets them back. Output is
// multi-line with four blanks of indentation per nesting level; the closing
// brackets of nested elements collect at the end of the last child's line,
// and there is no trailing newline. Writing never fails: the error in the
// result type only passes on that of a nested write.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_crs/area.hpp"
#include "tervane_crs/common.hpp"
#include "tervane_crs/conversion.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_crs/datum.hpp"

namespace tervane_crs::wkt::formatter {

// ---- Text primitives --------------------------------------------------------

// depth x four blanks, keyword, "[", head; then "]" when there are no
// children, else ",\n", the children joined by ",\n", and "]". Children
// carry their own indentation.
std::string node(std::size_t depth, std::string_view keyword, std::string_view head,
                 std::span<const std::string> children = {});
// The text in double quotes, inner double quotes doubled.
std::string q(std::string_view text);
// Integral finite values below 1e15 in magnitude as integers (negative zero
// as "0"); anything else as the shortest positional text that reads back to
// the same double; "NaN", "inf", "-inf".
std::string fmt_num(double v);
void append_num(std::string& out, double v);

// ---- WKT2 -------------------------------------------------------------------

// A geographic, geocentric or projected CRS whose datum has a shift to WGS 84
// as the bound CRS that WKT2 writes for it (the shift as its transformation,
// WGS 84 as its hub); nothing for any other CRS.
std::optional<Crs> bound_to_wgs84(const Crs& crs);

// A compound CRS whose horizontal component has a shift to WGS 84 (its
// datum's, or as a bound CRS) as the bound CRS that WKT2 writes for it: the
// compound CRS of the plain components as its source; nothing otherwise.
std::optional<Crs> compound_bound_to_wgs84(const CompoundCrs& compound);

// `wkt2019` selects the 2019 grammar (GEOGCRS, BASEGEOGCRS, ENSEMBLE, USAGE)
// over the 2015 one (GEODCRS, BASEGEODCRS without an ID, a DATUM named as
// the ensemble, SCOPE, AREA and BBOX in the CRS itself); `omit_id` leaves
// out the CRS-level ID, as the components of a compound CRS with an
// identifier of its own do.
tervane_core::ProjResult<std::string> format_wkt2_inner(const Crs& crs, std::size_t depth, bool wkt2019,
                                                        bool omit_id);

// Whether a datum is written under the WGS 84 names.
bool is_wgs84_datum(const GeodeticReferenceFrame& datum) noexcept;
std::string ellipsoid_rf_str(const GeodeticReferenceFrame& datum);
std::string ellipsoid_disp_name(const GeodeticReferenceFrame& datum);
std::string datum_or_ensemble_block_wkt2(std::size_t depth, const GeodeticReferenceFrame& datum,
                                         bool wkt2019 = true);
std::string ensemble_block_wkt2(std::size_t depth, const DatumEnsemble& ensemble);
// The fixed Greenwich text for a meridian at longitude zero.
std::string primem_block_wkt2(std::size_t depth, const PrimeMeridian& pm);
std::string basegeogcrs_block_wkt2(std::size_t depth, const GeographicCrs& base, bool wkt2019);
std::string conversion_block_wkt2_kw(std::size_t depth, const Conversion& conversion, std::string_view keyword);
std::string parameter_node_wkt2(std::size_t depth, std::string_view name, std::string_view unit_kind, double value);
// Two axes in the linear unit of `cs` (metres when it has none), in the
// order and directions of `axis_order`, two of the letters e, w, n, s of a
// PROJ axis option ("en", easting then northing, when it is empty).
std::vector<std::string> projected_axes_wkt2(std::size_t depth, const CoordinateSystem& cs,
                                             std::string_view axis_order = "en");
std::string id_block_wkt2(std::size_t depth, const Identifier& id);
std::string usage_block(std::size_t depth, const AreaOfUse& area);
// SCOPE, AREA and BBOX, each at `depth`.
std::vector<std::string> scope_extent_blocks(std::size_t depth, const AreaOfUse& area);
// A file the transformation reads: its parameter name and the file (a list
// of grid names).
struct TransformationFile {
  std::string_view name;
  std::string file;
};
// The transformation of a bound CRS to WGS 84: the Helmert shift, and the
// grid files that take part (a horizontal grid names the method when there
// is no Helmert shift, a geoid the method when there is neither).
std::string abridged_transformation_block(std::size_t depth, const std::optional<DatumShift>& shift,
                                          std::span<const TransformationFile> files = {});

// A CRS whose horizontal datum or vertical component carries grids (a PROJ
// string's nadgrids and geoidgrids) as the BOUNDCRS that WKT2 writes for
// it: the plain CRS as its source, WGS 84 as its hub, and a transformation
// with the grid files (and any Helmert shift of a datum without grids).
// Nothing for a CRS without grids.
std::optional<tervane_core::ProjResult<std::string>> grid_bound_wkt2(const Crs& crs, bool wkt2019);
// The value of the first "zone" raw parameter that has one; "0" otherwise.
std::string_view utm_zone_str(std::span<const RawParam> proj_params) noexcept;

// ---- WKT1 -------------------------------------------------------------------

// Bound CRSs are written as their innermost source; derived projected,
// temporal and engineering CRSs, which WKT1 cannot express, as WKT2:2019.
tervane_core::ProjResult<std::string> format_wkt1(const Crs& crs, std::size_t depth);
tervane_core::ProjResult<std::string> projected_wkt1(const ProjectedCrs& crs, std::size_t depth);
std::string datum_block_wkt1(std::size_t depth, const GeodeticReferenceFrame& datum);
std::string authority_block_wkt1(std::size_t depth, const Identifier& id);
std::string utm_params_wkt1(std::size_t depth, std::string_view name, double value);

}  // namespace tervane_crs::wkt::formatter
