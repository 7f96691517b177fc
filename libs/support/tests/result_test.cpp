/*
 * Exercises Result through two small chained functions and through moves, copies and assignments
 * that change which member is alive.
 */
#include "support/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using support::Result;

Result<int, std::string> half(int v) {
  if (v % 2) return support::unexpected(std::string("odd"));
  return v / 2;
}

Result<int, std::string> quarter(int v) {
  int h = TRY(half(v));
  return TRY(half(h));
}

TEST(Result, PropagatesErrorsThroughTry) {
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3 without error, so the failure comes from the second TRY.
  auto r = quarter(6);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "odd");
}

TEST(Result, OwnsMoveOnlyValuesAndCopiesCleanly) {
  Result<std::unique_ptr<int>, std::string> p = std::make_unique<int>(7);
  auto moved = std::move(p);
  EXPECT_EQ(**moved, 7);
  Result<std::string, int> a = std::string("x");
  Result<std::string, int> b = support::unexpected(3);
  // Error to value: the int is replaced by a copied string. The assignment to a below goes the
  // other way and must destroy its string.
  b = a;
  EXPECT_EQ(*b, "x");
  a = Result<std::string, int>(support::unexpected(4));
  EXPECT_EQ(a.error(), 4);
}

}  // namespace
