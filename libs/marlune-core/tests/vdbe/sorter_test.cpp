/*
 * Checks the order in which a Sorter hands records back, along with its behaviour at the edges: no
 * records, records shorter than the key, and keys wider than the direction mask. Most tests insert
 * records built by rec() and let drain() sort and read them to the end, so an expected order is a
 * plain list of strings. Directions and collations are given per key column when the sorter is
 * constructed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../functions/value_helpers.hpp"
#include "quern_core/vdbe/sorter.hpp"

namespace quern_core::vdbe {
namespace {

using namespace quern_core::testing;

ImmutableRecord rec(std::vector<Value> values) { return ImmutableRecord::from_values(values); }

// Every record the sorter hands out, as "key/payload" texts of its first two
// columns.
std::vector<std::string> drain(Sorter& s) {
  std::vector<std::string> out;
  // A successful sort() already stands on the first record, hence the do-while: calling next()
  // first would skip it. Records need at least two columns here, as both are read.
  if (!s.sort()) return out;
  do {
    const ImmutableRecord* r = s.current();
    out.push_back(r->to_owned(0).to_string() + "/" + r->to_owned(1).to_string());
  } while (s.next());
  EXPECT_EQ(s.current(), nullptr);
  return out;
}

TEST(Sorter, StableAscendingAndDescending) {
  const std::vector<ImmutableRecord> rows = {rec({I(2), T("a")}), rec({I(1), T("b")}), rec({I(2), T("c")})};
  const std::vector<std::optional<CollationSeq>> no_collations;

  const std::vector<SortOrder> asc = {SortOrder::Asc};
  Sorter up(asc, no_collations);
  for (const auto& r : rows) up.insert(r);
  EXPECT_EQ(drain(up), (std::vector<std::string>{"1/b", "2/a", "2/c"}));

  // Descending order is not the ascending result reversed: the tied records 2/a and 2/c still come
  // out in insertion order.
  const std::vector<SortOrder> desc = {SortOrder::Desc};
  Sorter down(desc, no_collations);
  for (const auto& r : rows) down.insert(r);
  // Bit 0 stands for the first key column and is set because that column is descending.
  EXPECT_EQ(down.sort_order_mask(), 1u);
  EXPECT_EQ(drain(down), (std::vector<std::string>{"2/a", "2/c", "1/b"}));
}

TEST(Sorter, MixedKindsCollationsAndTwoKeyColumns) {
  const std::vector<SortOrder> order = {SortOrder::Asc, SortOrder::Desc};
  // Only the first of the two key columns gets a collation; the list may be shorter than the key.
  const std::vector<std::optional<CollationSeq>> collations = {CollationSeq::NoCase};
  Sorter s(order, collations);
  EXPECT_EQ(s.collations().size(), 1u);
  for (const auto& r : {rec({T("c"), I(1), T("x")}), rec({T("B"), I(1), T("x")}), rec({T("b"), I(2), T("y")}),
                        rec({I(5), I(0), T("z")}), rec({N(), I(0), T("n")})})
    s.insert(r);
  // NULL < numbers < text; 'B' and 'b' tie under NOCASE, so the second key
  // (descending) decides.
  EXPECT_EQ(drain(s), (std::vector<std::string>{"/0", "5/0", "b/2", "B/1", "c/1"}));
}

TEST(Sorter, EmptySorterKeepsItsPosition) {
  const std::vector<SortOrder> order = {SortOrder::Asc};
  Sorter s(order, {});
  EXPECT_TRUE(s.is_empty());
  EXPECT_FALSE(s.sort());
  EXPECT_EQ(s.current(), nullptr);
  EXPECT_FALSE(s.next());

  // Drained and refilled: an empty sort leaves the current record alone.
  s.insert(rec({I(1), T("a")}));
  // This sort() takes the only record as the current one, so the next call finds nothing left to
  // sort.
  ASSERT_TRUE(s.sort());
  EXPECT_FALSE(s.sort());
  ASSERT_NE(s.current(), nullptr);
  EXPECT_TRUE(Same(s.current()->to_owned(1), T("a")));
}

TEST(Sorter, ColumnsPastTheKeyDoNotOrderAndShortRecordsFault) {
  const std::vector<SortOrder> order = {SortOrder::Asc};
  Sorter s(order, {});
  s.insert(rec({I(1), T("z")}));
  s.insert(rec({I(1), T("a")}));
  // The keys tie at 1, so z staying ahead of a shows that the payload column does not break ties.
  EXPECT_EQ(drain(s), (std::vector<std::string>{"1/z", "1/a"}));

  const std::vector<SortOrder> two = {SortOrder::Asc, SortOrder::Asc};
  Sorter bad(two, {});
  // One record with one column against a two-column key is enough to fault, and the fault comes
  // from sort(), not from insert().
  bad.insert(rec({I(1)}));
  EXPECT_THROW(bad.sort(), InternalFault);
}

TEST(Sorter, DescendingBitsStopAt64Columns) {
  // Columns 0 to 63 fill the 64-bit mask; the last six have no bit in it but still count towards
  // key_len().
  std::vector<SortOrder> order(70, SortOrder::Desc);
  Sorter s(order, {});
  EXPECT_EQ(s.sort_order_mask(), ~std::uint64_t{0});
  EXPECT_EQ(s.key_len(), 70u);
}

}  // namespace
}  // namespace quern_core::vdbe
