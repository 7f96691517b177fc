#pragma once
// Per-point choice among candidate operations that cover different regions:
// among the candidates whose box holds the point, full operations before
// those that leave a height as it is and those before ballpark ones, the
// registry's own operations between the two datums before routes through a
// hub, then the best known accuracy, then the smallest box.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "tervane_crs/factory.hpp"

namespace tervane {

struct SelectionCandidate {
  tervane_crs::Transformation transformation;
  std::optional<tervane_crs::GeoBox> bbox;  // degrees
  std::optional<double> accuracy;           // metres
  std::string name;
  double area = 0.0;  // of the box on the unit sphere; the largest double without a box
  bool offshore = false;
  bool area_unknown = false;
  bool preferred = false;
  bool uses_grids = false;
  bool via_hub = false;
  int ballpark = 0;  // ballpark_rank of the candidate: lower first

  // The candidate prepared for selection, sharing the candidate's compiled
  // transformation. The box comes from the candidate's own area of use, else
  // from its extent code through the database.
  static SelectionCandidate from_op(const tervane_crs::CoordinateOperation& op,
                                    const tervane_crs::AuthorityDatabase* database);
  // The same, taking the candidate's transformation over.
  static SelectionCandidate from_op(tervane_crs::CoordinateOperation&& op,
                                    const tervane_crs::AuthorityDatabase* database);
};

using Exclusions = std::array<std::optional<std::size_t>, 2>;

// The index of the candidate to try for the point (degrees), or none.
std::optional<std::size_t> select_index(std::span<const SelectionCandidate> candidates, const Exclusions& excluded,
                                        double lon, double lat);

}  // namespace tervane
