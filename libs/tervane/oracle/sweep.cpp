#include "sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>

#include "known.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"

namespace oracle {
namespace {

// Transformations: 1 mm. EPSG's grid-free operations are accurate to a few
// centimetres at best (most to metres), so a millimetre is far below any
// operation's accuracy, yet far above the round-off of the formulas
// (micrometres), of the note's Bowring inverse refined to convergence, and
// of the small differences between equivalent ways of writing the same
// formula.
constexpr Tolerance kTransformation{1e-3, 1e-3};
// Projections: half a millimetre. The note's series (the TM series to n^4,
// the meridian arc to e^6 where a method defines it so) are good to well
// under 0.1 mm at the centre of a CRS's area; the engine may evaluate the
// same projection by other, equally exact, means.
constexpr Tolerance kProjection{5e-4, 5e-4};

bool within(const Oracle::Difference& d, const Tolerance& t) {
  return d.horizontal <= t.horizontal && d.vertical <= t.vertical;
}

std::string metres(double m) {
  char buf[64];
  if (!std::isfinite(m)) return "inf";
  if (m >= 1.0) std::snprintf(buf, sizeof buf, "%.3f m", m);
  else std::snprintf(buf, sizeof buf, "%.2f mm", m * 1e3);
  return buf;
}

std::optional<std::array<double, 3>> engine_run(const tervane::Transformer& t, const std::array<double, 3>& in,
                                                bool three_d, std::string* error) {
  if (three_d) {
    auto r = t.transform_3d(in[0], in[1], in[2]);
    if (!r) {
      *error = r.error().message();
      return std::nullopt;
    }
    return std::array<double, 3>{(*r)[0], (*r)[1], (*r)[2]};
  }
  auto r = t.transform(in[0], in[1]);
  if (!r) {
    *error = r.error().message();
    return std::nullopt;
  }
  return std::array<double, 3>{(*r)[0], (*r)[1], 0.0};
}

// Whether the engine ran an operation that needs grid files (present where
// the test runs, which CI's machines do not have): the dataset's grid-based
// operations are outside this test.
bool used_grids(const tervane::Transformer& t) {
  if (const auto n = t.last_used()) {
    for (const auto& c : t.candidates())
      if (c.name == *n) return c.uses_grids;
    return false;
  }
  return !t.operation_info().grids.empty();
}

std::string used_name(const tervane::Transformer& t) {
  if (auto n = t.last_used()) return *n;
  return t.operation_info().name;
}

}  // namespace

const Dataset& epsg_dataset() {
  static const Dataset ds(TERVANE_EPSG_DATABASE);
  return ds;
}

Engine make_engine(int s, int t) {
  Engine e;
  auto src = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(s));
  if (!src) {
    e.error = "source CRS: " + src.error().message();
    return e;
  }
  auto dst = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(t));
  if (!dst) {
    e.error = "target CRS: " + dst.error().message();
    return e;
  }
  auto tr = tervane::Transformer::create(src->value(), dst->value());
  if (!tr) {
    e.error = "no transformer: " + tr.error().message();
    return e;
  }
  // The oracle's plane coordinates put the east-west axis first, in the
  // sign its axis points (westing where it points west), whatever order the
  // CRS states.
  tr->options.source_xy_order = tr->options.target_xy_order = true;
  e.t.emplace(std::move(*tr));
  return e;
}

std::vector<Outcome> sweep_operations(const Oracle& o, const std::string& type, std::size_t stride) {
  const Dataset& ds = o.dataset();
  std::vector<Outcome> out;
  std::size_t index = 0;
  for (const auto& [code, op] : ds.operations) {
    if (op.deprecated || op.type != type || o.needs_files(op)) continue;
    if (index++ % stride != 0) continue;
    Outcome r;
    r.code = code;
    r.method = op.method;
    const auto skip = [&](std::string why) {
      r.verdict = Verdict::Skipped;
      r.detail = std::move(why);
      out.push_back(r);
    };
    if (auto a = dataset_anomalies().find(code); a != dataset_anomalies().end()) {
      skip(std::string("dataset: ") + a->second);
      continue;
    }
    if (op.extents.empty()) {
      skip("no extent");
      continue;
    }
    const double lat = op.extents.front().centre_lat(), lon = op.extents.front().centre_lon();
    const CrsView vs = o.view(op.source), vt = o.view(op.target);
    std::string why;
    const auto input = o.place(vs, lat, lon, &why);
    if (!input) {
      skip("source: " + why);
      continue;
    }
    if (!vt.why_not.empty()) {
      skip("target: " + vt.why_not);
      continue;
    }
    // What the dataset says the pair should get at the point: its most
    // accurate operation there, or any of those equally accurate.
    const auto cands = o.candidates(op.source, op.target, lat, lon);
    if (cands.empty()) {
      skip("no operation holds at the centre of its own extent");
      continue;
    }
    if (auto a = dataset_anomalies().find(cands.front().op->code); a != dataset_anomalies().end()) {
      skip("expected operation " + std::to_string(a->first) + ": dataset: " + a->second);
      continue;
    }
    std::vector<std::pair<int, Pos>> expected;
    const auto best_accuracy = cands.front().op->accuracy;
    bool unknown_best = false;
    for (const auto& c : cands) {
      if (c.op->accuracy != best_accuracy) break;
      std::string w;
      auto e = o.run(*c.op, c.forward, op.source, op.target, *input, Variant::Standard, &w);
      if (!e) {
        if (expected.empty()) {
          unknown_best = true;
          why = "expected operation " + std::to_string(c.op->code) + ": " + w;
        }
        continue;
      }
      expected.emplace_back(c.op->code, *e);
    }
    if (unknown_best && expected.empty()) {
      skip(why);
      continue;
    }
    r.expected = expected.front().first;
    // Equally accurate operations that give the same result are no tie.
    for (std::size_t i = 1; i < expected.size(); ++i)
      if (!within(o.difference(vt, expected.front().second, expected[i].second), kTransformation))
        r.tie.push_back(expected[i].first);

    Engine engine = make_engine(op.source, op.target);
    if (!engine.t) {
      r.verdict = Verdict::Mismatch;
      r.detail = engine.error;
      r.error = std::numeric_limits<double>::infinity();
      out.push_back(r);
      continue;
    }
    const bool three_d = vs.three_d || vt.three_d;
    std::string err;
    const auto got = engine_run(*engine.t, o.to_engine(vs, *input), three_d, &err);
    if (!got) {
      r.verdict = Verdict::Mismatch;
      r.detail = "transform failed: " + err;
      r.error = std::numeric_limits<double>::infinity();
      out.push_back(r);
      continue;
    }
    if (used_grids(*engine.t)) {
      skip("the engine ran a grid-based operation whose files are present: " + used_name(*engine.t));
      continue;
    }
    const Pos actual = o.from_engine(vt, *got, *input);
    if (const char* dbg = std::getenv("ORACLE_DEBUG"); dbg && std::atoi(dbg) == code) {
      const auto in_e = o.to_engine(vs, *input);
      std::printf("debug %d: in %.12f %.12f %.6f -> engine %.12f %.12f %.6f\n", code, in_e[0], in_e[1], in_e[2],
                  (*got)[0], (*got)[1], (*got)[2]);
      for (const auto& [c, e] : expected) {
        const auto ee = o.to_engine(vt, e);
        std::printf("  expected %d: %.12f %.12f %.6f\n", c, ee[0], ee[1], ee[2]);
      }
      for (Variant v : {Variant::RotationSignFlipped, Variant::ExactRotationMatrix, Variant::ExactRotationMatrixOther,
                        Variant::SmallAngleMatrix}) {
        auto alt = o.run(*ds.operation(r.expected), cands.front().forward, op.source, op.target, *input, v, nullptr);
        if (alt) {
          const auto ee = o.to_engine(vt, *alt);
          std::printf("  variant %d: %.12f %.12f %.6f\n", static_cast<int>(v), ee[0], ee[1], ee[2]);
        }
      }
    }
    // An operation run backwards may also be its forward formula's exact
    // inverse (see Variant): the note's reverse turns the parameters' signs,
    // which undoes the small-angle matrix only to first order, and leaves
    // open which height a two-dimensional side has.
    const auto reverses = [&](int expected_code) {
      std::vector<Pos> list;
      for (const auto& c : cands) {
        if (c.op->code != expected_code || c.forward) continue;
        for (Variant v : {Variant::ExactReverse3D, Variant::ExactReverse2D})
          if (auto e = o.run(*c.op, c.forward, op.source, op.target, *input, v, nullptr)) list.push_back(*e);
      }
      return list;
    };
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < expected.size() && r.verdict != Verdict::Agree; ++i) {
      std::vector<Pos> accepted{expected[i].second};
      for (Pos& p : reverses(expected[i].first)) accepted.push_back(std::move(p));
      for (const Pos& e : accepted) {
        const auto d = o.difference(vt, e, actual);
        best = std::min(best, std::max(d.horizontal, d.vertical));
        if (within(d, kTransformation)) {
          r.verdict = Verdict::Agree;
          r.tie_used = i > 0;
          break;
        }
      }
    }
    if (r.verdict == Verdict::Agree) {
      out.push_back(r);
      continue;
    }
    r.verdict = Verdict::Mismatch;
    r.error = best;
    // Name what the engine did, where a variant of the formulas or another
    // operation of the dataset explains it.
    std::string cause;
    const auto d0 = o.difference(vt, *input, actual);
    if (vs.side == vt.side && within(d0, kTransformation)) cause = "nothing applied";
    // Each candidate in turn (the expected one first), as the note writes
    // it and then varied.
    for (const auto& c : cands) {
      if (!cause.empty()) break;
      for (Variant v : {Variant::Standard, Variant::RotationSignFlipped, Variant::ExactRotationMatrix,
                        Variant::ExactRotationMatrixOther, Variant::SmallAngleMatrix, Variant::BadekasAboutOrigin}) {
        if (c.op->code == r.expected && v == Variant::Standard) continue;
        auto alt = o.run(*c.op, c.forward, op.source, op.target, *input, v, nullptr);
        if (!alt || !within(o.difference(vt, *alt, actual), kTransformation)) continue;
        const bool other = c.op->code != r.expected;
        bool tied = false;
        for (int t : r.tie) tied = tied || t == c.op->code;
        const bool full_matrix = ds.methods.at(c.op->method).name.find("full matrix") != std::string::npos;
        cause = v == Variant::Standard              ? ""
                : v == Variant::RotationSignFlipped ? "rotation sign convention"
                : v == Variant::SmallAngleMatrix    ? "small-angle matrix"
                : v == Variant::BadekasAboutOrigin  ? "about the origin with the exact matrix, pivot small-angle"
                : full_matrix                       ? "full matrix with the rotations in the other order"
                                                    : "exact rotation matrix";
        if (other)
          cause = std::string(tied ? "tied operation " : "another operation ") + std::to_string(c.op->code) +
                  (cause.empty() ? "" : " with " + cause);
        break;
      }
    }
    if (engine.t->operation_info().is_ballpark && !engine.t->last_used())
      cause += cause.empty() ? "ballpark" : ", ballpark";
    r.detail = "off by " + metres(best) + (cause.empty() ? "" : " (" + cause + ")") + "; engine used \"" +
               used_name(*engine.t) + "\"";
    out.push_back(r);
  }
  return out;
}

std::vector<Outcome> sweep_projections(const Oracle& o, std::size_t stride) {
  const Dataset& ds = o.dataset();
  std::vector<Outcome> out;
  std::size_t index = 0;
  for (const auto& [code, crs] : ds.crss) {
    if (crs.deprecated || crs.kind != "projected") continue;
    if (index++ % stride != 0) continue;
    Outcome r;
    r.code = code;
    const Operation* conv = ds.operation(crs.conversion);
    r.method = conv ? conv->method : 0;
    const auto skip = [&](std::string why) {
      r.verdict = Verdict::Skipped;
      r.detail = std::move(why);
      out.push_back(r);
    };
    if (!conv) {
      skip("no conversion");
      continue;
    }
    if (conv->method == 9816 || conv->method == 9824) {
      skip("no projection in the engine for the method (as its README says)");
      continue;
    }
    if (!covered_projection_methods().count(conv->method)) {
      skip("method not covered by the oracle");
      continue;
    }
    if (crs.extents.empty()) {
      skip("no extent");
      continue;
    }
    const CrsView vp = o.view(code), vb = o.view(crs.base);
    if (vb.side != Side::Geographic) {
      skip("base CRS is not geographic");
      continue;
    }
    const double lat = crs.extents.front().centre_lat(), lon = crs.extents.front().centre_lon();
    std::string why;
    const auto geo = o.place(vb, lat, lon, &why);
    if (!geo) {
      skip("base: " + why);
      continue;
    }
    const auto expected = o.place(vp, lat, lon, &why);
    if (!expected) {
      skip(why);
      continue;
    }
    Engine engine = make_engine(crs.base, code);
    if (!engine.t) {
      r.verdict = Verdict::Mismatch;
      r.detail = engine.error;
      r.error = std::numeric_limits<double>::infinity();
      out.push_back(r);
      continue;
    }
    const bool three_d = vb.three_d && vp.three_d;
    std::string err;
    const auto got = engine_run(*engine.t, o.to_engine(vb, *geo), three_d, &err);
    if (!got) {
      r.verdict = Verdict::Mismatch;
      r.detail = "forward failed: " + err;
      r.error = std::numeric_limits<double>::infinity();
      out.push_back(r);
      continue;
    }
    const Pos actual = o.from_engine(vp, *got, *geo);
    const auto d = o.difference(vp, *expected, actual);
    std::string detail;
    double error = 0.0;
    if (!within(d, kProjection)) {
      error = std::max(d.horizontal, d.vertical);
      Pos swapped = actual, flipped = actual;
      std::swap(swapped.v[0], swapped.v[1]);
      flipped.v[0] = -flipped.v[0];
      flipped.v[1] = -flipped.v[1];
      std::string cause;
      if (within(o.difference(vp, *expected, swapped), kProjection)) cause = " (axis order)";
      else if (within(o.difference(vp, *expected, flipped), kProjection)) cause = " (axis signs)";
      else {
        Pos xflip = actual, yflip = actual;
        xflip.v[0] = -xflip.v[0];
        yflip.v[1] = -yflip.v[1];
        if (within(o.difference(vp, *expected, xflip), kProjection)) cause = " (east-west axis sign)";
        else if (within(o.difference(vp, *expected, yflip), kProjection)) cause = " (north-south axis sign)";
      }
      detail = "forward off by " + metres(error) + cause;
    }
    // And back: the expected projected coordinates to the point.
    tervane::Transformer back = *engine.t;
    back.options.inverse = true;
    const auto geo_back = engine_run(back, o.to_engine(vp, *expected), three_d, &err);
    if (!geo_back) {
      detail += std::string(detail.empty() ? "" : "; ") + "inverse failed: " + err;
      error = std::numeric_limits<double>::infinity();
    } else {
      const Pos g = o.from_engine(vb, *geo_back, *geo);
      const auto db = o.difference(vb, *geo, g);
      if (!within(db, kProjection)) {
        error = std::max({error, db.horizontal, db.vertical});
        detail += std::string(detail.empty() ? "" : "; ") + "inverse off by " +
                  metres(std::max(db.horizontal, db.vertical));
      }
    }
    r.verdict = detail.empty() ? Verdict::Agree : Verdict::Mismatch;
    r.detail = detail;
    r.error = error;
    out.push_back(r);
  }
  return out;
}

}  // namespace oracle
