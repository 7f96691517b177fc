#include "known.hpp"

namespace oracle {
namespace {

// Why the engine and the formulas disagree, by the part of the engine that
// is to change: "methods" (how an EPSG method becomes steps), "search"
// (which operation is found for a pair of CRSs), "axes" (axis order and
// direction of projected CRSs).
constexpr const char* kCompound =
    "search/methods: operation from a compound CRS (9618) not found or not built, the ballpark is used";
constexpr const char* kVertical = "search: vertical operation not found, no transformer";
constexpr const char* kGeocentric = "search: operation between geocentric CRSs not found from the geographic ones";
constexpr const char* kHub = "search: a route through WGS 84 is taken over the dataset's direct operation";
constexpr const char* kSelectionMeridian =
    "search: the point is placed for per-point selection by its longitude from the CRS's prime meridian (Madrid), "
    "not Greenwich, and a less accurate operation is chosen";
constexpr const char* kChainNotOffered =
    "search: chain with a step other than Helmert or grid (e.g. longitude rotation) not offered, the ballpark is used";

}  // namespace

// The engine's known disagreements, to be taken off as the engine is
// fixed (the sweep fails on an entry that has come to agree).
const std::map<int, const char*>& known_transformation_mismatches() {
  static const std::map<int, const char*> known = {
      // kSelectionMeridian (1)
      {1026, kSelectionMeridian},
      // kCompound (102)
      {15596, kCompound}, {15597, kCompound}, {15598, kCompound}, {15599, kCompound}, {15600, kCompound},
      {15601, kCompound}, {15602, kCompound}, {15603, kCompound}, {15604, kCompound}, {15605, kCompound},
      {15606, kCompound}, {15607, kCompound}, {15608, kCompound}, {15609, kCompound}, {15610, kCompound},
      {15611, kCompound}, {15612, kCompound}, {15613, kCompound}, {15614, kCompound}, {15615, kCompound},
      {15616, kCompound}, {15617, kCompound}, {15618, kCompound}, {15619, kCompound}, {15620, kCompound},
      {15621, kCompound}, {15622, kCompound}, {15623, kCompound}, {15624, kCompound}, {15625, kCompound},
      {15626, kCompound}, {15627, kCompound}, {15628, kCompound}, {15629, kCompound}, {15630, kCompound},
      {15631, kCompound}, {15632, kCompound}, {15633, kCompound}, {15634, kCompound}, {15635, kCompound},
      {15636, kCompound}, {15637, kCompound}, {15638, kCompound}, {15639, kCompound}, {15640, kCompound},
      {15641, kCompound}, {15642, kCompound}, {15643, kCompound}, {15644, kCompound}, {15645, kCompound},
      {15646, kCompound}, {15647, kCompound}, {15648, kCompound}, {15649, kCompound}, {15650, kCompound},
      {15651, kCompound}, {15652, kCompound}, {15653, kCompound}, {15654, kCompound}, {15655, kCompound},
      {15656, kCompound}, {15657, kCompound}, {15658, kCompound}, {15659, kCompound}, {15660, kCompound},
      {15661, kCompound}, {15662, kCompound}, {15663, kCompound}, {15664, kCompound}, {15665, kCompound},
      {15666, kCompound}, {15667, kCompound}, {15668, kCompound}, {15669, kCompound}, {15670, kCompound},
      {15671, kCompound}, {15672, kCompound}, {15673, kCompound}, {15674, kCompound}, {15675, kCompound},
      {15676, kCompound}, {15677, kCompound}, {15678, kCompound}, {15679, kCompound}, {15680, kCompound},
      {15681, kCompound}, {15682, kCompound}, {15683, kCompound}, {15684, kCompound}, {15685, kCompound},
      {15686, kCompound}, {15687, kCompound}, {15688, kCompound}, {15689, kCompound}, {15690, kCompound},
      {15691, kCompound}, {15692, kCompound}, {15693, kCompound}, {15694, kCompound}, {15695, kCompound},
      {15696, kCompound}, {15697, kCompound},
      // kVertical (97)
      {4441, kVertical}, {4442, kVertical}, {4443, kVertical}, {4444, kVertical}, {4445, kVertical},
      {4446, kVertical}, {4447, kVertical}, {4448, kVertical}, {4449, kVertical}, {4450, kVertical},
      {4451, kVertical}, {4452, kVertical}, {4453, kVertical}, {4651, kVertical}, {5196, kVertical},
      {5197, kVertical}, {5198, kVertical}, {5199, kVertical}, {5200, kVertical}, {5201, kVertical},
      {5202, kVertical}, {5203, kVertical}, {5204, kVertical}, {5205, kVertical}, {5206, kVertical},
      {5207, kVertical}, {5208, kVertical}, {5209, kVertical}, {5210, kVertical}, {5211, kVertical},
      {5212, kVertical}, {5213, kVertical}, {5215, kVertical}, {5216, kVertical}, {5217, kVertical},
      {5403, kVertical}, {5415, kVertical}, {5416, kVertical}, {5417, kVertical}, {5419, kVertical},
      {5420, kVertical}, {5421, kVertical}, {5422, kVertical}, {5424, kVertical}, {5425, kVertical},
      {5426, kVertical}, {5427, kVertical}, {5428, kVertical}, {5429, kVertical}, {5430, kVertical},
      {5431, kVertical}, {5432, kVertical}, {5435, kVertical}, {5436, kVertical}, {5437, kVertical},
      {5438, kVertical}, {5440, kVertical}, {5443, kVertical}, {5445, kVertical}, {5447, kVertical},
      {5450, kVertical}, {5452, kVertical}, {5557, kVertical}, {6699, kVertical}, {7653, kVertical},
      {7654, kVertical}, {7701, kVertical}, {7838, kVertical}, {7873, kVertical}, {7874, kVertical},
      {7964, kVertical}, {7966, kVertical}, {7977, kVertical}, {7980, kVertical}, {7981, kVertical},
      {9371, kVertical}, {9551, kVertical}, {9552, kVertical}, {9562, kVertical}, {9726, kVertical},
      {9744, kVertical}, {9745, kVertical}, {10380, kVertical}, {10381, kVertical}, {10382, kVertical},
      {10383, kVertical}, {10384, kVertical}, {10385, kVertical}, {10386, kVertical}, {10387, kVertical},
      {10388, kVertical}, {10389, kVertical}, {10390, kVertical}, {10391, kVertical}, {10620, kVertical},
      {10657, kVertical}, {10752, kVertical},
      // kGeocentric (1)
      {7443, kGeocentric},
      // kHub (28)
      {1083, kHub}, {1274, kHub}, {1332, kHub}, {1504, kHub}, {1528, kHub}, {1545, kHub}, {1560, kHub},
      {1584, kHub}, {1771, kHub}, {1828, kHub}, {1902, kHub}, {5039, kHub}, {5040, kHub}, {5492, kHub},
      {6890, kHub}, {10086, kHub}, {10339, kHub}, {10340, kHub}, {10341, kHub}, {10342, kHub},
      {10343, kHub}, {10344, kHub}, {10963, kHub}, {11229, kHub}, {15844, kHub}, {15899, kHub}, {15957, kHub},
      {15993, kHub},
  };
  return known;
}

const std::map<int, const char*>& known_concatenated_mismatches() {
  static const std::map<int, const char*> known = {
      // kChainNotOffered (5)
      {3966, kChainNotOffered}, {5242, kChainNotOffered}, {8642, kChainNotOffered}, {10755, kChainNotOffered},
      {10756, kChainNotOffered},
      // kVertical (18)
      {7965, kVertical}, {7967, kVertical}, {7983, kVertical}, {7986, kVertical}, {10392, kVertical},
      {10393, kVertical}, {10394, kVertical}, {10395, kVertical}, {10396, kVertical}, {10397, kVertical},
      {10398, kVertical}, {10399, kVertical}, {10400, kVertical}, {10409, kVertical}, {10410, kVertical},
      {10411, kVertical}, {10675, kVertical}, {10754, kVertical},
      // kHub (2)
      {4837, kHub}, {8654, kHub},
  };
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
