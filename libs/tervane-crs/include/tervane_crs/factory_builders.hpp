#pragma once
// The candidate builders of the operation factory and the step writers
// they share. Each builder writes one PROJ pipeline, compiles it between
// copies of the two CRSs and fills one CoordinateOperation; a pipeline that
// does not compile, or a record that cannot be used, builds nothing.
//
// A bound CRS takes part with the coordinates of its innermost source; a
// derived projected CRS with its base projection followed by its deriving
// conversion (the same choice as create_operation).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_crs/factory.hpp"

namespace tervane_crs {

// "+proj=cart" with the ellipsoid of the CRS's geodetic datum; empty for a
// geocentric CRS and a CRS without a geodetic datum.
std::string cart_step(const Crs& crs);
// cart_step with " +inv".
std::string cart_step_inv(const Crs& crs);
// The projection of a projected CRS run backwards (to geographic
// coordinates on Greenwich), and for a geocentric CRS in another unit than
// the metre or about another meridian than Greenwich the steps to
// geocentric coordinates in metres on Greenwich; empty otherwise. Two
// steps are already joined with " +step ".
std::string unproj_step(const Crs& crs);
// The projection of a projected CRS run forwards; see unproj_step.
std::string proj_step(const Crs& crs);
// The step that moves geographic coordinates off the prime meridian of a
// geographic source onto Greenwich; empty for other kinds and on Greenwich.
std::string source_pm_step(const Crs& crs);
// The step that moves them back onto a geographic target's prime meridian.
std::string target_pm_step(const Crs& crs);
// The non-empty step texts joined by " +step ".
std::string join_steps(std::initializer_list<std::string> texts);
// One pipeline of the non-empty texts in turn, steps and pipelines alike
// (a pipeline's steps taken in its place).
std::string pipeline_of(std::initializer_list<std::string_view> texts);
// "+proj=pipeline +step " with the non-empty texts joined by " +step ", or
// "+proj=pipeline +step +proj=noop" when there is none.
std::string make_pipeline(std::span<const std::string> texts);

// A step text, or a pipeline text, run backwards: its steps in the
// opposite order, each with "+inv" added or taken away. A pipeline with
// options of its own gives the empty text.
std::string inverted_text(std::string_view text);

// While one lives on a thread with `defer` set, the candidates built there
// compile their pipelines when they first run instead of when they are
// built (a text that does not compile then fails when it runs, instead of
// building nothing), and the candidates between equal CRSs share one copy
// of each; scopes nest.
class DeferredCompilation {
 public:
  explicit DeferredCompilation(bool defer);
  ~DeferredCompilation();
  DeferredCompilation(const DeferredCompilation&) = delete;
  DeferredCompilation& operator=(const DeferredCompilation&) = delete;

  bool defers() const noexcept { return defer_; }
  // The copy of the CRS that the scope's candidates share.
  std::shared_ptr<const Crs> shared(const Crs& crs);

 private:
  bool defer_;
  DeferredCompilation* previous_;
  std::vector<std::shared_ptr<const Crs>> crss_;
};

// A candidate's transformation of the pipeline text: compiled, or deferred
// within a DeferredCompilation; none when compiling it fails.
std::optional<Transformation> compile_candidate(const Crs& source, const Crs& target, std::string pipeline);

// Whether the CRS's own coordinate system has exactly two axes and no third
// coordinate comes with them (see has_projection_height); compound, bound,
// temporal and engineering CRSs have none of their own.
bool has_two_axes(const Crs& crs);

// Whether the CRS (a bound CRS's source, a compound CRS's horizontal one)
// is projected by a projection with a third coordinate of its own (sch's
// height above its sphere): the height it takes is the ellipsoidal height
// of its datum, and the one it gives is the CRS's third coordinate, which
// every road keeps as the step of the CRS's PROJ string does.
bool has_projection_height(const Crs& crs);

// Whether a compound CRS (bound or not) has gravity-related heights that no
// operation converts: its vertical CRS is on a named vertical datum and has
// no geoid model. Such heights are taken over unchanged by every road,
// whatever the datum shift of the horizontal CRS. The unnamed vertical
// datum of a PROJ string's vertical unit (see unnamed_vertical_crs) holds
// ellipsoidal heights of the horizontal datum instead; heights above a
// geoid become such heights by the geoid's grid.
bool has_gravity_heights(const Crs& crs);

// Where a registry record's end meets a side of the search: the side's own
// CRS, or another registry CRS of the side's geodetic datum, which takes
// geographic coordinates (2D or 3D) or geocentric ones, or another vertical
// CRS of the side's vertical datum, which takes heights or depths in metres.
enum class RecordEnd : std::uint8_t { Own, Geographic, Geocentric, Height, Depth };

// The steps, joined with " +step ", that take the coordinates of `crs` to
// those of a registry CRS at `end` (into), or that bring them back. At its
// own CRS a side with a vertical axis in another unit than the metre has its
// heights scaled to metres, the unit the registry's height operations use.
std::string record_end_steps(const Crs& crs, RecordEnd end, bool into);

// The third coordinate of a CRS as a height in metres, upwards (into), or
// back: the unit and direction of the vertical axis of a vertical CRS or of
// a compound CRS's vertical component; nothing for other CRSs.
std::string height_up_steps(const Crs& crs, bool into);

// The shift a Helmert record describes, as helmert_tokens takes it.
DatumShift record_shift(const HelmertOpRecord& record);
// The Helmert step of a record: helmert_tokens of its shift and, for a
// time-dependent record, its rates and reference epoch.
std::string helmert_step(const HelmertOpRecord& record, bool inverse);

// Between two CRSs without heights the height is kept aside, and each
// direction takes the caller's height (0 for a two-dimensional call) at its
// own source, which runs the formula as published. With `exact_inverse` the
// operation's inverse direction (the forward one of the pipeline when it is
// built `inverse`) first finds the height the shift gives instead, so that
// there and back is the identity where leaving it out would move the point
// too far (see dropped_height_drift).
std::optional<CoordinateOperation> build_helmert_op(const Crs& source, const Crs& target,
                                                    const HelmertOpRecord& record, bool inverse,
                                                    bool exact_inverse = false);

// The steps of a way between two CRSs without heights through geocentric
// coordinates, joined, with the height kept aside and one direction first
// finding the height the shift gives, so that there and back is the
// identity: the pipeline's forward direction when `correct_forward` is set,
// its inverse otherwise.
std::string kept_height(std::span<const std::string> body, bool correct_forward);

// One Helmert shift of a way between two datums, run forwards or inverse.
struct HelmertLeg {
  const HelmertOpRecord* record = nullptr;
  bool inverse = false;
};
// How far there and back moves a point (longitude and latitude in degrees)
// between two CRSs without heights whose way is the given shifts, when each
// direction takes the height 0 at its own source: the height the shift gives
// is dropped, and the way back starts from another height. Metres; an
// estimate (small angles), 0 for a CRS without a geodetic datum.
double dropped_height_drift(const Crs& source, const Crs& target, std::span<const HelmertLeg> legs, double lon,
                            double lat);
// A grid or other record's text runs between the CRSs it is keyed by:
// `from` is where the source side's coordinates enter it (its source end,
// or its target end when it runs inverse) and `to` where the target side
// takes them. A two-dimensional pair whose coordinates pass through another
// CRS of their datums keeps its height out of the way.
std::optional<CoordinateOperation> build_grid_op(const Crs& source, const Crs& target, const GridOpRecord& record,
                                                 bool inverse = false, RecordEnd from = RecordEnd::Own,
                                                 RecordEnd to = RecordEnd::Own);
std::optional<CoordinateOperation> build_other_op(const Crs& source, const Crs& target, const OtherOpRecord& record,
                                                  bool inverse, RecordEnd from = RecordEnd::Own,
                                                  RecordEnd to = RecordEnd::Own);
// Whether a record with a probe, run between its own CRSs, agrees with the
// ballpark at the probe (true for a record without one). A record that does
// not is wrong in the registry and is offered between no CRSs: a side of
// another dimension of its datums cannot tell.
bool other_record_agrees_with_ballpark(const Crs& source, const Crs& target, const OtherOpRecord& record);
// Two Helmert legs through a hub: the first forwards, the second inverse.
// Between two CRSs without heights, with `correct_forward` given, the
// height is kept aside and one direction first finds the height the shift
// gives (see build_helmert_op): the forward one when it is set (the route
// read from its other side), the inverse one otherwise.
std::optional<CoordinateOperation> build_pivot_op(const Crs& source, const Crs& target, const PivotRecord& pivot,
                                                  const AuthorityDatabase& database,
                                                  std::optional<bool> correct_forward = std::nullopt);
// Two candidates run one after the other through a hub CRS: `first` from
// the source to the hub, `second` from the hub to the target. One of them is
// the shift a CRS states for itself, which has no area or accuracy of its
// own; the other (`registry_second` tells which) is an operation of the
// registry, whose area, accuracy, grids and rank the candidate takes, so
// that the choice among such candidates is the choice among the registry's.
// Nothing is built when a leg's text is a pipeline with options of its own.
std::optional<CoordinateOperation> build_chained_op(const Crs& source, const Crs& target,
                                                    const CoordinateOperation& first,
                                                    const CoordinateOperation& second, bool registry_second);
std::optional<CoordinateOperation> create_geographic_to_geocentric_op(const Crs& source, const Crs& target);
std::optional<CoordinateOperation> create_geocentric_to_geographic_op(const Crs& source, const Crs& target);
// The database-free operation of create_operation; between a vertical CRS
// and another CRS with heights, the heights taken over as they are (in
// metres, upwards), the horizontal coordinates passing through.
std::optional<CoordinateOperation> ballpark_op(const Crs& source, const Crs& target);
// A horizontal candidate carried between two compound (or mixed) CRSs:
// the height is saved before it and restored after it; with
// `height_through` (a geocentric side, whose coordinates need a height) it
// runs through the candidate as the ellipsoidal height instead. Heights
// above a geoid become ellipsoidal heights by its grid and run through the
// candidate, unless `geoids` is false (the other side's heights are
// gravity-related ones without a geoid): then they are set aside too.
std::optional<CoordinateOperation> wrap_horizontal_for_compound(const Crs& full_source, const Crs& full_target,
                                                                const CoordinateOperation& candidate,
                                                                bool ballpark_vertical, bool height_through = false,
                                                                bool geoids = true);

// The registry's vertical operation between the heights of two sides, run
// at the horizontal position of `place` (the horizontal CRS of a compound
// side; with `place_is_target`, the target's, after the horizontal
// candidate), and a horizontal candidate (none when a side is a vertical
// CRS, whose position is the other side's) with the height set aside.
// `vertical_source` and `vertical_target` are the sides' vertical CRSs,
// between which `vertical` was found. The candidate holds in `area` (else
// where the vertical operation does).
std::optional<CoordinateOperation> build_height_op(const Crs& full_source, const Crs& full_target, const Crs& place,
                                                   bool place_is_target, const Crs& vertical_source,
                                                   const Crs& vertical_target, const CoordinateOperation& vertical,
                                                   const CoordinateOperation* horizontal, std::optional<GeoBox> area);

// One step of a chain as it is written where the chain mixes kinds: a
// Helmert step works on geocentric coordinates and is framed by the
// ellipsoids of its own source and target CRSs (EPSG codes), a grid or
// other step is written as its own text.
struct ChainPiece {
  std::string text;
  bool helmert = false;
  std::optional<std::string> source_crs_code, target_crs_code;  // of a Helmert step
};

// A concatenated operation resolved into its steps.
struct ResolvedConcat {
  std::optional<double> accuracy;  // sum of the steps'; absent when one is unknown
  std::vector<CoordinateOperation> steps;  // nested chains flattened
  std::vector<ChainPiece> pieces;          // the chain step by step, nested chains flattened
  std::vector<std::string> helmert_texts;  // bare Helmert steps of this level
  bool all_helmert = true;                 // every step of this level is Helmert
};

// Nested chains resolve to at most this depth below the outer record.
inline constexpr int kMaxConcatDepth = 16;

// Resolves the record's step codes through the database (Helmert, then
// grid, then geographic offset or other, then concatenated). Any code that does not resolve or build, and
// nesting deeper than kMaxConcatDepth, resolves to nothing. A step the
// record marks reversed runs as its inverse; with `inverse` the whole chain
// does, its steps in the opposite order (a nested chain run in reverse).
std::optional<ResolvedConcat> resolve_concat(const Crs& source, const Crs& target, const ConcatOpRecord& record,
                                             const AuthorityDatabase& database, int depth, bool inverse = false);
// Whether every grid the record names is on the local disk ("null" and
// empty names stand for no grid).
bool grids_available(const std::vector<std::string>& grids);

// Whether every grid file that the chain's grid and other steps name (those
// of nested chains included) is on the local disk, found without building
// the chain; a step that the database does not resolve leaves it to the
// build.
bool concat_grids_available(const ConcatOpRecord& record, const AuthorityDatabase& database, int depth = 0);

// The candidate of a concatenated operation, each step in the direction the
// record gives it. A chain of Helmert steps shares one geocentric round
// trip between the ellipsoids of the two CRSs; a chain with a grid step
// frames each Helmert step by the ellipsoids of the CRSs that step joins
// (in the direction it runs), and builds nothing when the database cannot
// give them.
// With `inverse` the record runs from its target to its source.
// `from` and `to` say where the sides meet the chain's ends as they do for
// build_other_op; a geodetic end is reached through the chain's own
// geographic steps.
std::optional<CoordinateOperation> build_concat_op(const Crs& source, const Crs& target,
                                                   const ConcatOpRecord& record, const AuthorityDatabase& database,
                                                   bool inverse = false, RecordEnd from = RecordEnd::Own,
                                                   RecordEnd to = RecordEnd::Own);

}  // namespace tervane_crs
