/*
 * Tests lookup by name and by position, on a row with a repeated column name and on an empty row.
 */
#include "calvet_core/row.hpp"

#include <gtest/gtest.h>

namespace calvet_core {
namespace {

TEST(CalvetRow, LaterColumnOfASharedNameWins) {
  const Row row({"a", "b", "a"}, {Value::i64(1), Value::text("two"), Value::f64(3)});
  EXPECT_EQ(row.position_of("a"), 2u);
  EXPECT_EQ(row.position_of("b"), 1u);
  EXPECT_EQ(row.position_of("c"), std::nullopt);
  // Three columns share two distinct names, so the index has two entries while size() stays 3.
  EXPECT_EQ(row.name_index().size(), 2u);
  ASSERT_NE(row.get("a"), nullptr);
  EXPECT_EQ(*row.get("a"), Value::f64(3));
  EXPECT_EQ(row.get("A"), nullptr);  // names match exactly
  // Names and values stay as given, duplicates included.
  EXPECT_EQ(row.column_names(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(row.size(), 3u);
  ASSERT_NE(row.get(0), nullptr);
  EXPECT_EQ(*row.get(0), Value::i64(1));
  // Positions run from 0 to 2; one past the end gives a null pointer.
  EXPECT_EQ(row.get(3), nullptr);
}

TEST(CalvetRow, EmptyRow) {
  const Row row({}, {});
  EXPECT_TRUE(row.name_index().empty());
  EXPECT_EQ(row.size(), 0u);
  EXPECT_EQ(row.get(0), nullptr);
  EXPECT_EQ(row.get(""), nullptr);
}

}  // namespace
}  // namespace calvet_core
