#include "known.hpp"

namespace oracle {
namespace {

// Why the engine and the formulas disagree, by the part of the engine that
// is to change: "methods" (how an EPSG method becomes steps), "search"
// (which operation is found for a pair of CRSs), "axes" (axis order and
// direction of projected CRSs).
constexpr const char* kExactMatrix = "methods: the exact rotation matrix where the method defines the small-angle one";
constexpr const char* kExactMatrixTie = "methods: the exact rotation matrix (on an equally accurate operation)";
constexpr const char* kFullMatrixOrder = "methods: full matrix with the rotations composed in the other order";
constexpr const char* kFrameAsVector = "methods: coordinate frame rotation applied as a position vector (1066)";
constexpr const char* kSexagesimal = "methods: sexagesimal longitude offset misread";
constexpr const char* kBadekas =
    "methods: Molodensky-Badekas about the origin with the exact matrix, its pivot term small-angle";
constexpr const char* kNotBuiltBallpark = "methods: method not built, the ballpark is used";
constexpr const char* kNotBuiltHub = "methods: method not built, a route through WGS 84 is taken";
constexpr const char* kNotBuiltOther = "methods: method not built, another operation is taken";
constexpr const char* kCompound =
    "search/methods: operation from a compound CRS (9618) not found or not built, the ballpark is used";
constexpr const char* kVertical = "search: vertical operation not found, no transformer";
constexpr const char* kGeocentric = "search: operation between geocentric CRSs not found from the geographic ones";
constexpr const char* kHub = "search: a route through WGS 84 is taken over the dataset's direct operation";
constexpr const char* kChainNotOffered =
    "search: chain with a step other than Helmert or grid (e.g. longitude rotation) not offered, the ballpark is used";
constexpr const char* kKrovakOrder =
    "axes: Krovak's southing/westing come in the CRS's order, not east-west first";
constexpr const char* kKrovakModified =
    "axes and Krovak: southing/westing order, and the cone axis and pseudo standard parallel not read";
constexpr const char* kKrovakParameters =
    "Krovak: the cone axis and pseudo standard parallel not read (3.4 mm)";
constexpr const char* kSouthWest = "axes: values on south- and west-pointing axes not negated";

}  // namespace

// The engine's known disagreements, to be taken off as the engine is
// fixed (the sweep fails on an entry that has come to agree).
const std::map<int, const char*>& known_transformation_mismatches() {
  static const std::map<int, const char*> known = {
      // kExactMatrix (132)
      {1024, kExactMatrix}, {1074, kExactMatrix}, {1084, kExactMatrix}, {1085, kExactMatrix}, {1124, kExactMatrix},
      {1194, kExactMatrix}, {1206, kExactMatrix}, {1297, kExactMatrix}, {1300, kExactMatrix}, {1301, kExactMatrix},
      {1437, kExactMatrix}, {1586, kExactMatrix}, {1618, kExactMatrix}, {1619, kExactMatrix}, {1622, kExactMatrix},
      {1623, kExactMatrix}, {1653, kExactMatrix}, {1654, kExactMatrix}, {1680, kExactMatrix}, {1683, kExactMatrix},
      {1686, kExactMatrix}, {1687, kExactMatrix}, {1801, kExactMatrix}, {1802, kExactMatrix}, {1809, kExactMatrix},
      {1861, kExactMatrix}, {1862, kExactMatrix}, {1863, kExactMatrix}, {1895, kExactMatrix}, {1896, kExactMatrix},
      {1909, kExactMatrix}, {1910, kExactMatrix}, {1917, kExactMatrix}, {1926, kExactMatrix}, {1927, kExactMatrix},
      {1931, kExactMatrix}, {1957, kExactMatrix}, {1966, kExactMatrix}, {1967, kExactMatrix}, {3817, kExactMatrix},
      {3914, kExactMatrix}, {3915, kExactMatrix}, {3917, kExactMatrix}, {3918, kExactMatrix}, {3919, kExactMatrix},
      {3921, kExactMatrix}, {3922, kExactMatrix}, {3924, kExactMatrix}, {3925, kExactMatrix}, {3926, kExactMatrix},
      {3927, kExactMatrix}, {3963, kExactMatrix}, {3971, kExactMatrix}, {3990, kExactMatrix}, {4836, kExactMatrix},
      {5021, kExactMatrix}, {5022, kExactMatrix}, {5226, kExactMatrix}, {5227, kExactMatrix}, {5239, kExactMatrix},
      {6136, kExactMatrix}, {6142, kExactMatrix}, {6205, kExactMatrix}, {6206, kExactMatrix}, {6901, kExactMatrix},
      {6937, kExactMatrix}, {6938, kExactMatrix}, {6941, kExactMatrix}, {6942, kExactMatrix}, {7675, kExactMatrix},
      {7676, kExactMatrix}, {7833, kExactMatrix}, {7834, kExactMatrix}, {7893, kExactMatrix}, {7895, kExactMatrix},
      {8365, kExactMatrix}, {8368, kExactMatrix}, {8680, kExactMatrix}, {8688, kExactMatrix}, {8695, kExactMatrix},
      {8696, kExactMatrix}, {8835, kExactMatrix}, {8842, kExactMatrix}, {8845, kExactMatrix}, {8846, kExactMatrix},
      {8849, kExactMatrix}, {8850, kExactMatrix}, {9142, kExactMatrix}, {9486, kExactMatrix}, {9495, kExactMatrix},
      {10796, kExactMatrix}, {10961, kExactMatrix}, {10996, kExactMatrix}, {15708, kExactMatrix},
      {15714, kExactMatrix}, {15715, kExactMatrix}, {15716, kExactMatrix}, {15717, kExactMatrix},
      {15718, kExactMatrix}, {15719, kExactMatrix}, {15720, kExactMatrix}, {15721, kExactMatrix},
      {15722, kExactMatrix}, {15723, kExactMatrix}, {15724, kExactMatrix}, {15725, kExactMatrix},
      {15726, kExactMatrix}, {15727, kExactMatrix}, {15730, kExactMatrix}, {15731, kExactMatrix},
      {15732, kExactMatrix}, {15733, kExactMatrix}, {15734, kExactMatrix}, {15735, kExactMatrix},
      {15736, kExactMatrix}, {15741, kExactMatrix}, {15743, kExactMatrix}, {15830, kExactMatrix},
      {15883, kExactMatrix}, {15885, kExactMatrix}, {15886, kExactMatrix}, {15888, kExactMatrix},
      {15889, kExactMatrix}, {15890, kExactMatrix}, {15892, kExactMatrix}, {15893, kExactMatrix},
      {15900, kExactMatrix}, {15902, kExactMatrix}, {15926, kExactMatrix}, {15927, kExactMatrix},
      {15969, kExactMatrix}, {15970, kExactMatrix},
      // kExactMatrixTie (16)
      {1964, kExactMatrixTie}, {3916, kExactMatrixTie}, {3923, kExactMatrixTie}, {3928, kExactMatrixTie},
      {3962, kExactMatrixTie}, {3964, kExactMatrixTie}, {3965, kExactMatrixTie}, {5662, kExactMatrixTie},
      {6939, kExactMatrixTie}, {6940, kExactMatrixTie}, {8367, kExactMatrixTie}, {8689, kExactMatrixTie},
      {8823, kExactMatrixTie}, {9143, kExactMatrixTie}, {9226, kExactMatrixTie}, {15965, kExactMatrixTie},
      // kFullMatrixOrder (6)
      {10646, kFullMatrixOrder}, {10676, kFullMatrixOrder}, {10750, kFullMatrixOrder}, {10766, kFullMatrixOrder},
      {10769, kFullMatrixOrder}, {10804, kFullMatrixOrder},
      // kFrameAsVector (4)
      {7702, kFrameAsVector}, {7703, kFrameAsVector}, {7705, kFrameAsVector}, {7960, kFrameAsVector},
      // kSexagesimal (3)
      {1884, kSexagesimal}, {3895, kSexagesimal}, {5238, kSexagesimal},
      // kBadekas (7)
      {4065, kBadekas}, {4066, kBadekas}, {4067, kBadekas}, {4068, kBadekas}, {4827, kBadekas}, {4829, kBadekas},
      {8438, kBadekas},
      // kNotBuiltBallpark (15)
      {1026, kNotBuiltBallpark}, {1027, kNotBuiltBallpark}, {1028, kNotBuiltBallpark}, {10087, kNotBuiltBallpark},
      {11379, kNotBuiltBallpark}, {11380, kNotBuiltBallpark}, {11381, kNotBuiltBallpark},
      {11382, kNotBuiltBallpark}, {15487, kNotBuiltBallpark}, {15857, kNotBuiltBallpark},
      {15858, kNotBuiltBallpark}, {15859, kNotBuiltBallpark}, {15861, kNotBuiltBallpark},
      {15862, kNotBuiltBallpark}, {15863, kNotBuiltBallpark},
      // kNotBuiltHub (40)
      {1044, kNotBuiltHub}, {1046, kNotBuiltHub}, {1048, kNotBuiltHub}, {6303, kNotBuiltHub}, {6304, kNotBuiltHub},
      {7008, kNotBuiltHub}, {7009, kNotBuiltHub}, {7010, kNotBuiltHub}, {7011, kNotBuiltHub}, {7012, kNotBuiltHub},
      {7013, kNotBuiltHub}, {7014, kNotBuiltHub}, {7015, kNotBuiltHub}, {7016, kNotBuiltHub}, {7017, kNotBuiltHub},
      {7018, kNotBuiltHub}, {7019, kNotBuiltHub}, {7020, kNotBuiltHub}, {7021, kNotBuiltHub}, {7022, kNotBuiltHub},
      {7023, kNotBuiltHub}, {7024, kNotBuiltHub}, {7025, kNotBuiltHub}, {7026, kNotBuiltHub}, {7027, kNotBuiltHub},
      {7028, kNotBuiltHub}, {7029, kNotBuiltHub}, {7030, kNotBuiltHub}, {7031, kNotBuiltHub}, {7032, kNotBuiltHub},
      {10216, kNotBuiltHub}, {10221, kNotBuiltHub}, {10242, kNotBuiltHub}, {10243, kNotBuiltHub},
      {10244, kNotBuiltHub}, {10517, kNotBuiltHub}, {15753, kNotBuiltHub}, {15922, kNotBuiltHub},
      {15950, kNotBuiltHub}, {15951, kNotBuiltHub},
      // kNotBuiltOther (27)
      {1041, kNotBuiltOther}, {1953, kNotBuiltOther}, {3929, kNotBuiltOther}, {3930, kNotBuiltOther},
      {3931, kNotBuiltOther}, {3932, kNotBuiltOther}, {3933, kNotBuiltOther}, {3934, kNotBuiltOther},
      {3935, kNotBuiltOther}, {3936, kNotBuiltOther}, {3937, kNotBuiltOther}, {3938, kNotBuiltOther},
      {3939, kNotBuiltOther}, {3940, kNotBuiltOther}, {3941, kNotBuiltOther}, {3951, kNotBuiltOther},
      {3952, kNotBuiltOther}, {3953, kNotBuiltOther}, {3954, kNotBuiltOther}, {3955, kNotBuiltOther},
      {3956, kNotBuiltOther}, {3957, kNotBuiltOther}, {3958, kNotBuiltOther}, {3959, kNotBuiltOther},
      {3960, kNotBuiltOther}, {3961, kNotBuiltOther}, {5166, kNotBuiltOther},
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
      // kHub (29)
      {1083, kHub}, {1274, kHub}, {1332, kHub}, {1504, kHub}, {1528, kHub}, {1545, kHub}, {1560, kHub},
      {1584, kHub}, {1771, kHub}, {1828, kHub}, {1902, kHub}, {5039, kHub}, {5040, kHub}, {5492, kHub},
      {6890, kHub}, {8435, kHub}, {10086, kHub}, {10339, kHub}, {10340, kHub}, {10341, kHub}, {10342, kHub},
      {10343, kHub}, {10344, kHub}, {10963, kHub}, {11229, kHub}, {15844, kHub}, {15899, kHub}, {15957, kHub},
      {15993, kHub},
  };
  return known;
}

const std::map<int, const char*>& known_concatenated_mismatches() {
  static const std::map<int, const char*> known = {
      // kChainNotOffered (29)
      {3896, kChainNotOffered}, {3966, kChainNotOffered}, {5190, kChainNotOffered}, {5192, kChainNotOffered},
      {5230, kChainNotOffered}, {5240, kChainNotOffered}, {5242, kChainNotOffered}, {5838, kChainNotOffered},
      {6874, kChainNotOffered}, {8094, kChainNotOffered}, {8174, kChainNotOffered}, {8175, kChainNotOffered},
      {8176, kChainNotOffered}, {8178, kChainNotOffered}, {8186, kChainNotOffered}, {8188, kChainNotOffered},
      {8211, kChainNotOffered}, {8241, kChainNotOffered}, {8636, kChainNotOffered}, {8638, kChainNotOffered},
      {8639, kChainNotOffered}, {8641, kChainNotOffered}, {8642, kChainNotOffered}, {8643, kChainNotOffered},
      {8644, kChainNotOffered}, {8648, kChainNotOffered}, {8649, kChainNotOffered}, {10755, kChainNotOffered},
      {10756, kChainNotOffered},
      // kExactMatrix (2)
      {8568, kExactMatrix}, {8650, kExactMatrix},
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
  static const std::map<int, const char*> known = {
      // kKrovakOrder (3)
      {2065, kKrovakOrder}, {5513, kKrovakOrder}, {8352, kKrovakOrder},
      // kKrovakModified (2)
      {5224, kKrovakModified}, {5515, kKrovakModified},
      // kKrovakParameters (2)
      {5225, kKrovakParameters}, {5516, kKrovakParameters},
      // kSouthWest (2)
      {8044, kSouthWest}, {8045, kSouthWest},
  };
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
