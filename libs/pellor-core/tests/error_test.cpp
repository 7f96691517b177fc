// The diagnostic form of the library's error.

#include <gtest/gtest.h>

#include "pellor_core/error.hpp"

namespace pellor_core {
namespace {

TEST(PellorError, DebugForm) {
  struct Case {
    PellorError error;
    const char* text;
  };
  // Between them the rows cover the largest 32-bit number, escaped quotes, the nested Io form, an
  // empty byte list, an integral and a fractional float, and a variant without fields.
  const Case cases[] = {
      {PellorError::InvalidHeader{"zlib data too short"}, R"(InvalidHeader { message: "zlib data too short" })"},
      {PellorError::CrcMismatch{1, 4294967295u}, "CrcMismatch { expected: 1, computed: 4294967295 }"},
      {PellorError::CorruptedData{3, "a \"q\""}, R"(CorruptedData { offset: 3, message: "a \"q\"" })"},
      {PellorError::Io{{IoError::Kind::UnexpectedEof, "failed to fill whole buffer"}},
       R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))"},
      {PellorError::InvalidMagic{{1, 2}, {}}, "InvalidMagic { expected: [1, 2], found: [] }"},
      {PellorError::ZipBomb{2, 1.5}, "ZipBomb { ratio: 2.0, threshold: 1.5 }"},
      {PellorError::Cancelled{}, "Cancelled"},
      {PellorError::MemoryBudgetExceeded{268435456, 9}, "MemoryBudgetExceeded { budget: 268435456, requested: 9 }"},
  };
  // The whole text is compared, so field order, spacing and braces are fixed too; a mismatch does
  // not stop the remaining rows.
  for (const Case& c : cases) EXPECT_EQ(c.error.debug(), c.text);
  // Indices count from zero in the order of the Value alternatives, so an alternative inserted
  // before Cancelled would shift this number.
  EXPECT_EQ(PellorError(PellorError::Cancelled{}).index(), 14u);
}

}  // namespace
}  // namespace pellor_core
