#include "known.hpp"

namespace oracle {

// The engine's known disagreements, to be taken off as the engine is
// fixed (the sweep fails on an entry that has come to agree).
const std::map<int, const char*>& known_transformation_mismatches() {
  static const std::map<int, const char*> known = {};
  return known;
}

const std::map<int, const char*>& known_concatenated_mismatches() {
  static const std::map<int, const char*> known = {};
  return known;
}

const std::map<int, const char*>& known_projection_mismatches() {
  static const std::map<int, const char*> known = {};
  return known;
}

const std::map<int, const char*>& dataset_anomalies() {
  static const std::map<int, const char*> anomalies = {
      // The complex polynomials of the note add the source coordinates'
      // offsets from the evaluation point to the target's; these two give
      // A1 near 1/mS as well (the offsets embedded in the polynomial, as the
      // Fiji ones were before the dataset corrected them), so the formula
      // counts the offsets twice (14 km at the centre).
      {1050, "A1 embeds the coordinate offsets (near 1/mS): the note's formula counts them twice"},
      {6306, "A1 embeds the coordinate offsets (near -1/mS): the note's formula cancels them"},
      // Its target evaluation point is a UTM position, not a Belgian Lambert
      // one: the formula gives UTM-like coordinates, 394 km from the point.
      {6305, "target evaluation point lies in the source CRS's range"},
  };
  return anomalies;
}

}  // namespace oracle
