// Registry codes that fit a CRS, with a confidence score.

#include <algorithm>
#include <cmath>

#include "tervane_crs/factory.hpp"

namespace tervane_crs {

namespace {

constexpr std::size_t kMaxCandidates = 5;

bool listed(const std::vector<IdentifyCandidate>& list, std::string_view code) {
  return std::any_of(list.begin(), list.end(), [&](const IdentifyCandidate& c) { return c.code == code; });
}

void guess(std::vector<IdentifyCandidate>& list, const char* code, const char* name, std::int32_t score) {
  if (!listed(list, code)) list.push_back({code, name, "EPSG", score});
}

}  // namespace

std::vector<IdentifyCandidate> identify_crs(const Crs& crs, const AuthorityDatabase& database) {
  std::vector<IdentifyCandidate> list;
  const std::optional<Identifier>& id = crs.identifier();
  if (id && id->authority == "EPSG") {
    list.push_back({id->code, crs.name(), "EPSG", 100});
    if (std::optional<std::string> datum = database.crs_datum_code(id->code))
      list.push_back({std::move(*datum), crs.name(), "EPSG", 95});
  }

  // geodetic_frame looks through bound CRSs and has nothing for vertical,
  // compound, temporal and engineering ones.
  if (const GeodeticReferenceFrame* frame = crs.geodetic_frame()) {
    const double a = frame->ellipsoid.a;
    if (std::fabs(a - 6378137.0) < 1.0) {
      guess(list, "4326", "WGS 84", 70);
      guess(list, "4269", "NAD83", 50);
    }
    if (std::fabs(a - 6377563.396) < 1.0) guess(list, "4277", "OSGB 1936", 40);
  }

  std::stable_sort(list.begin(), list.end(),
                   [](const IdentifyCandidate& x, const IdentifyCandidate& y) { return x.score > y.score; });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const IdentifyCandidate& x, const IdentifyCandidate& y) { return x.code == y.code; }),
             list.end());
  if (list.size() > kMaxCandidates) list.resize(kMaxCandidates);
  return list;
}

}  // namespace tervane_crs
