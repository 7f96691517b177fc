// TIFF predictors 2 and 3 undone in place, and their shape checks.

#include <gtest/gtest.h>

#include <vector>

#include "tervane_grids/geotiff/predictor.hpp"

namespace tervane_grids::geotiff::predictor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tervane_core::ProjError;

// Each case is undone on a copy of its input and compared byte for byte. The fields row and size
// are in bytes. For predictor 3 the row is first summed byte by byte, so 3F 01 40 80 0 0 0 0
// becomes 3F 40 80 00 0 0 0 0. That holds the top bytes of both floats, then their second bytes,
// and so on, which regroup to 3F800000 and 40000000, 1.0 and 2.0.
TEST(Predictor, Undo) {
  struct Case {
    const char* what;
    Bytes in;
    std::uint16_t predictor;
    std::size_t row, spp, size;
    bool big;
    Bytes out;
  };
  const Case cases[] = {
      {"horizontal 16-bit LE", {1, 0, 2, 0, 3, 0}, 2, 6, 1, 2, false, {1, 0, 3, 0, 6, 0}},
      {"horizontal two samples per pixel", {10, 0, 20, 0, 1, 0, 2, 0}, 2, 8, 2, 2, false, {10, 0, 20, 0, 11, 0, 22, 0}},
      {"horizontal wraps", {0xFF, 0xFF, 2, 0}, 2, 4, 1, 2, false, {0xFF, 0xFF, 1, 0}},
      {"horizontal 16-bit BE, rows independent", {0, 1, 0, 2, 0, 5, 0, 1}, 2, 4, 1, 2, true, {0, 1, 0, 3, 0, 5, 0, 6}},
      {"horizontal 64-bit carries across bytes", {0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 2, 16, 1, 8, false,
       {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"floating point, big-endian", {0x3F, 0x01, 0x40, 0x80, 0, 0, 0, 0}, 3, 8, 1, 4, true,
       {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}},
      {"floating point, little-endian", {0x3F, 0x01, 0x40, 0x80, 0, 0, 0, 0}, 3, 8, 1, 4, false,
       {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40}},
      {"none, whatever the shape", {1, 2, 3}, 1, 2, 9, 4, false, {1, 2, 3}},
      {"empty chunk", {}, 2, 4, 1, 2, false, {}},
  };
  for (const Case& c : cases) {
    Bytes data = c.in;
    // The assertion stops at a refused case, since the data would then have no defined content to
    // compare.
    ASSERT_TRUE(undo_predictor(data, c.predictor, c.row, c.spp, c.size, c.big)) << c.what;
    EXPECT_EQ(data, c.out) << c.what;
  }
}

// The shape rows use predictors 2 and 3 because predictor 1 accepts a shape that does not fit, as
// the test above shows. The last two rows have a shape that fits, 8 bytes for two 4-byte samples,
// so only the predictor number can be the cause of NotSupported.
TEST(Predictor, ShapeChecksAndUnknownPredictors) {
  struct Case {
    Bytes in;
    std::uint16_t predictor;
    std::size_t row, spp, size;
    ProjError::Kind kind;
  };
  const Case cases[] = {
      {Bytes(4), 2, 4, 3, 2, ProjError::FileNotFoundOrInvalid},  // more samples per pixel than a row holds
      {Bytes(6), 2, 4, 1, 2, ProjError::FileNotFoundOrInvalid},  // not whole rows
      {Bytes(6), 3, 4, 1, 2, ProjError::FileNotFoundOrInvalid},
      {Bytes(6), 2, 0, 1, 2, ProjError::FileNotFoundOrInvalid},  // no row length
      {Bytes(6), 2, 3, 1, 2, ProjError::FileNotFoundOrInvalid},  // row not whole samples
      {Bytes(8), 3, 8, 9, 4, ProjError::FileNotFoundOrInvalid},  // spp above the row length
      {Bytes(8), 2, 8, 0, 4, ProjError::FileNotFoundOrInvalid},
      {Bytes(8), 4, 8, 1, 4, ProjError::NotSupported},
      {Bytes(8), 0, 8, 1, 4, ProjError::NotSupported},
  };
  // The byte order is fixed to little-endian here, as none of these cases gets as far as reading a
  // sample.
  for (const Case& c : cases) {
    Bytes data = c.in;
    auto r = undo_predictor(data, c.predictor, c.row, c.spp, c.size, false);
    ASSERT_FALSE(r) << c.predictor << " row " << c.row;
    EXPECT_EQ(r.error(), c.kind) << c.predictor << " row " << c.row;
  }
}

}  // namespace
}  // namespace tervane_grids::geotiff::predictor
