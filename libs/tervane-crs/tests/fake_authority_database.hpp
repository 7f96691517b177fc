#pragma once
// An in-memory registry for the operation factory's tests: records are
// filed by hand under their codes, and every lookup is logged as
// "operation(arguments)" so that tests can check which questions were asked.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tervane_crs/factory.hpp"

namespace tervane_crs::testing {

class FakeAuthorityDatabase : public AuthorityDatabase {
 public:
  using Pair = std::pair<std::string, std::string>;

  std::map<Pair, std::vector<HelmertOpRecord>> helmert;
  std::map<Pair, std::vector<GridOpRecord>> grid;
  std::map<Pair, std::vector<ConcatOpRecord>> concat;
  std::map<Pair, std::vector<OtherOpRecord>> other;
  std::map<Pair, std::vector<PivotRecord>> hubs;
  std::map<std::string, std::string> datum_of_crs;
  std::map<std::string, std::vector<DatumCrsRecord>> datum_crss;
  std::map<std::string, OtherOpRecord> vertical_conversions;
  std::map<std::string, GeoBox> extents;
  std::map<std::string, HelmertOpRecord> helmert_by_code;
  std::map<std::string, GridOpRecord> grid_by_code;
  std::map<std::string, ConcatOpRecord> concat_by_code;
  std::map<std::string, OtherOpRecord> other_by_code;
  std::map<std::string, Crs> crss;
  // What identification_candidates offers: those on the datum that
  // registry_datum gives the CRS's datum (by datum_of_crs).
  std::vector<RegistryCrsCandidate> registry_crss;
  // The registry datums of a datum name, or of a PROJ datum identifier.
  std::map<std::string, std::vector<std::string>> datums_of;

  mutable std::vector<std::string> log;

  // A Helmert record known both by its code and between two CRSs.
  void add_helmert(const std::string& source, const std::string& target, HelmertOpRecord r) {
    helmert_by_code[r.code] = r;
    helmert[{source, target}].push_back(std::move(r));
  }

  std::vector<HelmertOpRecord> helmert_operations(std::string_view s, std::string_view t) const override {
    return pair_lookup("helmert_operations", helmert, s, t);
  }
  std::vector<GridOpRecord> grid_operations(std::string_view s, std::string_view t) const override {
    return pair_lookup("grid_operations", grid, s, t);
  }
  std::vector<ConcatOpRecord> concat_operations(std::string_view s, std::string_view t) const override {
    return pair_lookup("concat_operations", concat, s, t);
  }
  std::vector<OtherOpRecord> other_operations(std::string_view s, std::string_view t) const override {
    return pair_lookup("other_operations", other, s, t);
  }
  std::optional<OtherOpRecord> other_op_by_code(std::string_view code) const override {
    return code_lookup("other_op_by_code", other_by_code, code);
  }
  std::vector<PivotRecord> datum_hub_candidates(std::string_view s, std::string_view t) const override {
    return pair_lookup("datum_hub_candidates", hubs, s, t);
  }
  std::optional<std::string> crs_datum_code(std::string_view code) const override {
    return code_lookup("crs_datum_code", datum_of_crs, code);
  }
  std::vector<DatumCrsRecord> datum_crs_records(std::string_view datum) const override {
    return code_lookup("datum_crs_records", datum_crss, datum).value_or(std::vector<DatumCrsRecord>{});
  }
  std::optional<OtherOpRecord> vertical_conversion_by_code(std::string_view code) const override {
    return code_lookup("vertical_conversion_by_code", vertical_conversions, code);
  }
  std::optional<GeoBox> extent_bbox(std::string_view code) const override {
    return code_lookup("extent_bbox", extents, code);
  }
  std::optional<HelmertOpRecord> helmert_op_by_code(std::string_view code) const override {
    return code_lookup("helmert_op_by_code", helmert_by_code, code);
  }
  std::optional<GridOpRecord> grid_op_by_code(std::string_view code) const override {
    return code_lookup("grid_op_by_code", grid_by_code, code);
  }
  std::optional<ConcatOpRecord> concat_op_by_code(std::string_view code) const override {
    return code_lookup("concat_op_by_code", concat_by_code, code);
  }

  std::optional<Crs> crs_by_code(std::string_view code) const override {
    return code_lookup("crs_by_code", crss, code);
  }

  std::vector<RegistryCrsCandidate> identification_candidates(const Crs& crs) const override {
    log.push_back("identification_candidates(" + crs.name() + ")");
    const GeodeticReferenceFrame* frame = crs.geodetic_frame();
    if (frame == nullptr) return {};
    const std::optional<std::string> datum = registry_datum(*frame, std::nullopt);
    std::vector<RegistryCrsCandidate> out;
    for (const RegistryCrsCandidate& c : registry_crss) {
      const auto of = datum_of_crs.find(c.code);
      if (datum && of != datum_of_crs.end() && of->second == *datum) out.push_back(c);
    }
    return out;
  }

  // As the registry finds it, without figures: the datum's identifier, else
  // the datum of the CRS's code, unless the name is another datum's; else
  // the only datum of its name, or of its PROJ identifier.
  std::optional<std::string> registry_datum(const GeodeticReferenceFrame& frame,
                                            std::optional<std::string_view> crs_code) const override {
    log.push_back("registry_datum(" + frame.name + ")");
    if (frame.nadgrids) return std::nullopt;
    std::vector<std::string> named;
    if (auto it = datums_of.find(frame.name); it != datums_of.end()) named = it->second;
    std::optional<std::string> identified;
    if (frame.identifier && frame.identifier->authority == "EPSG") identified = frame.identifier->code;
    if (!identified && crs_code) {
      if (auto it = datum_of_crs.find(std::string(*crs_code)); it != datum_of_crs.end()) identified = it->second;
    }
    if (identified) {
      if (!named.empty() && std::find(named.begin(), named.end(), *identified) == named.end()) return std::nullopt;
      return identified;
    }
    if (named.size() == 1) return named.front();
    if (!named.empty() || !frame.proj_datum) return std::nullopt;
    if (auto it = datums_of.find(*frame.proj_datum); it != datums_of.end() && it->second.size() == 1)
      return it->second.front();
    return std::nullopt;
  }

  // How many logged lookups ask for operations: between two CRSs, by code,
  // or through a hub.
  int operation_queries() const {
    int n = 0;
    for (std::string_view prefix : {"helmert_op", "grid_op", "concat_op", "other_op", "datum_hub_candidates"})
      n += count(prefix);
    return n;
  }

  // How many logged lookups begin with `prefix`.
  int count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& entry : log)
      if (std::string_view(entry).starts_with(prefix)) ++n;
    return n;
  }

 private:
  template <class T>
  std::vector<T> pair_lookup(const char* what, const std::map<Pair, std::vector<T>>& m, std::string_view s,
                             std::string_view t) const {
    log.push_back(std::string(what) + "(" + std::string(s) + "," + std::string(t) + ")");
    auto it = m.find({std::string(s), std::string(t)});
    return it == m.end() ? std::vector<T>{} : it->second;
  }
  template <class T>
  std::optional<T> code_lookup(const char* what, const std::map<std::string, T>& m, std::string_view code) const {
    log.push_back(std::string(what) + "(" + std::string(code) + ")");
    auto it = m.find(std::string(code));
    return it == m.end() ? std::nullopt : std::optional<T>(it->second);
  }
};

inline HelmertOpRecord helmert_record(std::string code, std::string name, double tx, double ty, double tz,
                                      std::optional<double> accuracy = std::nullopt,
                                      std::optional<std::string> source_crs = std::nullopt,
                                      std::optional<std::string> target_crs = std::nullopt) {
  HelmertOpRecord r;
  r.accuracy = accuracy;
  r.code = std::move(code);
  r.name = std::move(name);
  r.source_crs_code = std::move(source_crs);
  r.target_crs_code = std::move(target_crs);
  r.tx = tx;
  r.ty = ty;
  r.tz = tz;
  return r;
}

// A CRS from a PROJ string, with an identifier when `epsg` is given.
inline Crs crs_from(std::string_view text, std::optional<std::string> epsg = std::nullopt,
                    std::string authority = "EPSG") {
  auto crs = Crs::from_proj_string(text);
  if (!crs) return Crs();
  if (epsg) crs->set_identifier(Identifier{std::move(authority), std::move(*epsg)});
  return std::move(*crs);
}

// The CRS with another coordinate system (a geographic CRS given three axes,
// say); other kinds unchanged.
inline Crs with_cs(Crs crs, CoordinateSystem cs) {
  if (auto* g = crs.get_if<GeographicCrs>()) g->cs = std::move(cs);
  return crs;
}

// A geographic CRS from a PROJ string, with an ellipsoidal height.
inline Crs geographic_3d(std::string_view text) { return with_cs(crs_from(text), CoordinateSystem::ellipsoidal_3d()); }

}  // namespace tervane_crs::testing
