#include "tervane_core/math/auxlat.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace tervane_core {
namespace {

// Polynomials P_k, lowest power first, giving F_k = n^k P_k(x) with x = n^2
// for the pairs between geographic and rectifying latitude and x = n for all
// others. Exact fractions are rounded once by the compiler to the nearest
// double.
constexpr double kCoeffs[] = {
    // rectifying -> geographic, in n^2
    3.0 / 2, -27.0 / 32, 269.0 / 512,
    21.0 / 16, -55.0 / 32, 6759.0 / 4096,
    151.0 / 96, -417.0 / 128,
    1097.0 / 512, -15543.0 / 2560,
    8011.0 / 2560,
    293393.0 / 61440,
    // conformal -> geographic
    2.0, -2.0 / 3, -2.0, 116.0 / 45, 26.0 / 45, -2854.0 / 675,
    7.0 / 3, -8.0 / 5, -227.0 / 45, 2704.0 / 315, 2323.0 / 945,
    56.0 / 15, -136.0 / 35, -1262.0 / 105, 73814.0 / 2835,
    4279.0 / 630, -332.0 / 35, -399572.0 / 14175,
    4174.0 / 315, -144838.0 / 6237,
    601676.0 / 22275,
    // authalic -> geographic
    4.0 / 3, 4.0 / 45, -16.0 / 35, -2582.0 / 14175, 60136.0 / 467775, 28112932.0 / 212837625,
    46.0 / 45, 152.0 / 945, -11966.0 / 14175, -21016.0 / 51975, 0.39358662579826603,
    3044.0 / 2835, 3802.0 / 14175, -94388.0 / 66825, -8797648.0 / 10945935,
    6059.0 / 4725, 41072.0 / 93555, -2.306355705043536,
    768272.0 / 467775, 0.7140587979529779,
    2.198172828804222,
    // geographic -> rectifying, in n^2
    -3.0 / 2, 9.0 / 16, -3.0 / 32,
    15.0 / 16, -15.0 / 32, 135.0 / 2048,
    -35.0 / 48, 105.0 / 256,
    315.0 / 512, -189.0 / 512,
    -693.0 / 1280,
    1001.0 / 2048,
    // conformal -> rectifying
    1.0 / 2, -2.0 / 3, 5.0 / 16, 41.0 / 180, -127.0 / 288, 7891.0 / 37800,
    13.0 / 48, -3.0 / 5, 557.0 / 1440, 281.0 / 630, -1983433.0 / 1935360,
    61.0 / 240, -103.0 / 140, 15061.0 / 26880, 167603.0 / 181440,
    49561.0 / 161280, -179.0 / 168, 6601661.0 / 7257600,
    34729.0 / 80640, -3418889.0 / 1995840,
    0.6650675310896665,
    // geographic -> conformal
    -2.0, 2.0 / 3, 4.0 / 3, -82.0 / 45, 32.0 / 45, 4642.0 / 4725,
    5.0 / 3, -16.0 / 15, -13.0 / 9, 904.0 / 315, -1522.0 / 945,
    -26.0 / 15, 34.0 / 21, 8.0 / 5, -12686.0 / 2835,
    1237.0 / 630, -12.0 / 5, -24832.0 / 14175,
    -734.0 / 315, 109598.0 / 31185,
    444337.0 / 155925,
    // rectifying -> conformal
    -1.0 / 2, 2.0 / 3, -37.0 / 96, 1.0 / 360, 81.0 / 512, -96199.0 / 604800,
    -1.0 / 48, -1.0 / 15, 437.0 / 1440, -46.0 / 105, 1118711.0 / 3870720,
    -17.0 / 480, 37.0 / 840, 209.0 / 4480, -5569.0 / 90720,
    -4397.0 / 161280, 11.0 / 504, 830251.0 / 7257600,
    -4583.0 / 161280, 108847.0 / 3991680,
    -0.03233083094085698,
    // geographic -> authalic
    -4.0 / 3, -4.0 / 45, 88.0 / 315, 538.0 / 4725, 20824.0 / 467775, -44732.0 / 2837835,
    34.0 / 45, 8.0 / 105, -2482.0 / 14175, -37192.0 / 467775, -12467764.0 / 212837625,
    -1532.0 / 2835, -898.0 / 14175, 54968.0 / 467775, 0.05237213945503187,
    6007.0 / 14175, 24496.0 / 467775, -5884124.0 / 70945875,
    -23356.0 / 66825, -839792.0 / 19348875,
    0.29771481219805734,
};
static_assert(std::size(kCoeffs) == 150);

// Where the polynomials of pair (in, out) start, at index out * 6 + in; they
// end where the next entry starts. Equal start and end: no series.
constexpr std::array<std::uint8_t, 37> kStart = {
    0,   0,   0,   0,   12,  33,   // -> geographic (3, 4, 5)
    54,  54,  54,  54,  54,  54,   // -> kind 1
    54,  54,  54,  54,  54,  54,   // -> kind 2
    54,  66,  66,  66,  66,  87,   // -> rectifying (0, 4)
    87,  108, 108, 108, 129, 129,  // -> conformal (0, 3)
    129, 150, 150, 150, 150, 150,  // -> authalic (0)
    150,
};

}  // namespace

ProjResult<void> pj_auxlat_coeffs(unsigned in, unsigned out, std::span<double> F, double n) {
  if (in > 5 || out > 5) return fail(ProjError::IllegalParameterValue);
  const unsigned k = out * 6 + in;
  const unsigned start = kStart[k];
  const unsigned end = kStart[k + 1];
  if (start == end) return fail(ProjError::IllegalParameterValue);

  const bool in_n2 = (in == AuxRectifying && out == AuxGeographic) ||
                     (in == AuxGeographic && out == AuxRectifying);
  const double x = in_n2 ? n * n : n;
  const std::size_t count = std::min<std::size_t>(6, F.size());
  const double* p = kCoeffs + start;
  double nk = n;
  for (std::size_t j = 0; j < count; ++j) {
    // P_(j+1) has 6 - j coefficients in n, or 3 - j/2 in n^2.
    const std::size_t len = in_n2 ? (6 - j + 1) / 2 : 6 - j;
    double v = p[len - 1];
    for (std::size_t m = len - 1; m > 0; --m) v = v * x + p[m - 1];
    F[j] = v * nk;
    p += len;
    nk *= n;
  }
  return {};
}

}  // namespace tervane_core
