#pragma once
// Runnable operations between two CRSs without a database: the compiled
// Transformation, create_operation, and the PROJ step writers that the
// operation factory reuses for its own candidate pipelines.
//
// A step is a text of blank-separated PROJ tokens without "+step"; a
// pipeline is "+proj=pipeline +step " and the steps joined by " +step ".

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tervane_core/operation.hpp"
#include "tervane_crs/conversion.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_engine/pipeline.hpp"
#include "tervane_engine/pj.hpp"

namespace tervane_crs {

using tervane_core::Xyzt;

// A compiled pipeline with the two CRSs it connects and the text it was
// compiled from. Immutable once compiled; running it allocates nothing, and
// several threads may run the same Transformation at once. Copies share the
// compiled pipeline, and a deferred one is compiled once for all of them.
class Transformation {
 public:
  // Compiles the pipeline text; the error is that of the engine.
  static ProjResult<Transformation> from_pipeline(Crs source, Crs target, std::string pipeline);
  // The same pipeline, compiled when it first runs (or compile() is called)
  // on whichever thread gets there first: a text that does not compile makes
  // every run fail with the engine's error.
  static Transformation deferred(Crs source, Crs target, std::string pipeline);
  // The same with CRSs that other transformations share.
  static Transformation deferred(std::shared_ptr<const Crs> source, std::shared_ptr<const Crs> target,
                                 std::string pipeline);

  // Compiles a deferred pipeline now, if it is not yet; the engine's error.
  ProjResult<void> compile() const;

  // Runs the pipeline forwards or backwards on (x, y, z, t).
  ProjResult<Xyzt> transform(Xyzt c) const;
  ProjResult<Xyzt> transform_inverse(Xyzt c) const;

  const Crs& source_crs() const noexcept { return *source_; }
  const Crs& target_crs() const noexcept { return *target_; }
  const std::string& pipeline() const noexcept { return pipeline_; }

 private:
  // The compiled pipeline, or the error of compiling it, once `ready` is
  // set; before, compiling is guarded by the mutex.
  struct Program {
    std::atomic<bool> ready{false};
    std::mutex compiling;
    std::optional<tervane_engine::Pj> pj;
    // The one step of a one-step pipeline, run directly; it lives in *pj.
    const tervane_engine::Pj* sole = nullptr;
    std::optional<ProjError> error;
  };

  Transformation(std::shared_ptr<Program> program, std::shared_ptr<const Crs> source,
                 std::shared_ptr<const Crs> target, std::string pipeline)
      : program_(std::move(program)),
        source_(std::move(source)),
        target_(std::move(target)),
        pipeline_(std::move(pipeline)) {}

  // The program, compiled.
  const Program& program() const;
  ProjResult<Xyzt> run(int direction, Xyzt c) const;

  std::shared_ptr<Program> program_;
  // Never changed once made: the candidates between two CRSs share them.
  std::shared_ptr<const Crs> source_;
  std::shared_ptr<const Crs> target_;
  std::string pipeline_;
};

// The pipeline between two geographic, geocentric, projected, derived
// projected or bound CRSs that their own descriptions give: undo the
// source projection and prime meridian, and when the datums differ go
// through WGS 84 as each datum's step does (its grids, else a towgs84 that
// moves coordinates, through geocentric ones; without either, WGS 84's
// latitude, longitude and height are the datum's), apply the target's.
// Fails with
// ProjError::Other when a side (after following bound sources) is
// vertical, compound, temporal or engineering, and with the engine's error
// when the pipeline does not compile.
ProjResult<Transformation> create_operation(const Crs& source, const Crs& target);
// The pipeline text create_operation compiles, or the failure that it
// reports for a side it cannot take.
ProjResult<std::string> create_operation_pipeline(const Crs& source, const Crs& target);

// "+proj=helmert +x=.. +y=.. +z=.." with the rotations, scale and
// "+convention=position_vector" for a seven-parameter shift (or any
// non-zero rotation or scale), and "+inv" when `inverse`.
std::string helmert_tokens(const DatumShift& shift, bool inverse);
// "+proj=hgridshift +grids=..." from a datum with the grids to WGS 84, and
// "+inv" when `inverse` (from WGS 84).
std::string grid_shift_step(std::string_view grids, bool inverse);
// Whether the datum shifts to WGS 84: by grids, or a towgs84 that moves.
bool shifts(const GeodeticReferenceFrame& frame) noexcept;
// The step from geographic radians on Greenwich to the coordinates of a
// geocentric CRS whose prime meridian or unit is not Greenwich or the
// metre (inverse: back); empty for other CRSs, whose geocentric
// coordinates the datum shifts take as they are.
std::string geocentric_conversion_step(const Crs& crs, bool inverse);
// "+pm=..." for a prime meridian away from Greenwich, else empty.
std::string pm_offset_token(const GeodeticReferenceFrame& frame);
// The step that moves geographic coordinates onto (or, inverse, off) the
// frame's prime meridian; empty when it is Greenwich.
std::string pm_geographic_shift_step(const GeodeticReferenceFrame& frame, bool inverse);
// "+ellps=..." or "+a=... +rf=..." / "+a=... +b=..."; never "+datum=".
std::string ellps_step_tokens(const GeodeticReferenceFrame& frame);
// The raw parameters as tokens, leaving out those a step or a CRS string
// writes by itself (proj, ellps, datum, towgs84, pm, no_defs, type).
std::string raw_params_string(std::span<const RawParam> params);
// The non-empty texts joined with one blank.
std::string join_step(std::span<const std::string> parts);
std::string join_step(std::initializer_list<std::string_view> parts);
// The descriptive method name of a PROJ operation ("tmerc" gives
// "Transverse Mercator"); unknown names are returned as they are.
std::string proj_method_name(std::string_view proj_name);

}  // namespace tervane_crs
