/*
 * Rows of values are turned into record bytes and read back, and the resulting keys are compared.
 * An ImmutableRecord holds a payload, made of a header of serial types followed by the column
 * bodies, and column views that name places in that payload. The tests go from the choice of a
 * serial type to whole records, then copies, prefixes, guarded appending and debug text. The last
 * group orders keys with compare_immutable under a collation list and a bit mask of descending
 * columns. It also requires that comparing with loose registers gives the same order as comparing
 * with the record built from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/types.hpp"

namespace quern_core {
namespace {

using std::strong_ordering;

std::vector<std::uint8_t> bytes_of(const ImmutableRecord& r) {
  // The payload is copied into a vector so that it can be compared with a literal byte list.
  return {r.payload().begin(), r.payload().end()};
}

// The code picks the narrowest integer width that holds the value, and 0 and 1 have codes of their
// own that need no body. A real keeps code 7 even when it is whole. Blobs are 12 + 2n and texts 13
// + 2n for n bytes, so "hi" is 13 + 4 = 17 and a three-byte blob is 12 + 6 = 18.
TEST(SerialType, ChosenByValue) {
  // Six bytes hold -2^47 to 2^47 - 1, so the cases step over both ends: p47 itself and -p47 - 1
  // need the eight-byte code 6.
  const std::int64_t p47 = std::int64_t{1} << 47;
  const std::pair<Value, std::uint64_t> cases[] = {
      {Value::null(), 0},
      {Value::from_i64(0), 8},
      {Value::from_i64(1), 9},
      {Value::from_i64(-1), 1},
      {Value::from_i64(127), 1},
      {Value::from_i64(-128), 1},
      {Value::from_i64(128), 2},
      {Value::from_i64(-32769), 3},
      {Value::from_i64(8388608), 4},
      {Value::from_i64(std::int64_t{1} << 31), 5},
      {Value::from_i64(p47 - 1), 5},
      {Value::from_i64(-p47), 5},
      {Value::from_i64(p47), 6},
      {Value::from_i64(-p47 - 1), 6},
      {Value::from_f64(1.0), 7},
      {Value::from_f64(0.0), 7},
      {Value::build_text(""), 13},
      {Value::build_text("hi"), 17},
      {Value::from_blob(Blob{}), 12},
      {Value::from_blob(Blob{1, 2, 3}), 18},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(SerialType::of(v), want) << v;
  // The size does not simply follow the code: 5 means six bytes, and 8 and 9 mean none. Codes 18
  // and 19 both give 3, as (18 - 12) / 2 and (19 - 13) / 2.
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 8}, {7, 8}, {8, 0}, {9, 0},
      {12, 0}, {13, 0}, {18, 3}, {19, 3}};
  for (auto [code, size] : sizes) EXPECT_EQ(SerialType::size(code), size) << code;
}

TEST(ImmutableRecord, WritesTheRecordFormat) {
  const Value row[] = {Value::from_i64(2), Value::build_text("hi")};
  const ImmutableRecord r = ImmutableRecord::from_values(row);
  // The first 0x03 is the header length and counts itself. Then come the codes 0x01 for a one-byte
  // integer and 0x11, which is 17, for a two-byte text. The bodies follow in column order: 2, then
  // 'h' and 'i'.
  EXPECT_EQ(bytes_of(r), (std::vector<std::uint8_t>{0x03, 0x01, 0x11, 0x02, 0x68, 0x69}));
  ASSERT_EQ(r.column_count(), 2u);
  EXPECT_EQ(r.get(0).as_integer(), 2);
  EXPECT_EQ(r.text(1), "hi");
  EXPECT_FALSE(r.recreating());

  const Value mixed[] = {Value::from_i64(-2), Value::from_i64(0x123456), Value::from_f64(1.0), Value::null(),
                         Value::from_blob(Blob{0xAB})};
  // Six header bytes are one for the length and five codes, of which 0x0E is 14, a one-byte blob.
  // Numbers are stored with the high byte first, and the null has a code in the header but no
  // body.
  EXPECT_EQ(bytes_of(ImmutableRecord::from_values(mixed)),
            (std::vector<std::uint8_t>{0x06, 0x01, 0x03, 0x07, 0x00, 0x0E,  // header
                                       0xFE, 0x12, 0x34, 0x56,              // -2, 0x123456
                                       0x3F, 0xF0, 0, 0, 0, 0, 0, 0,        // 1.0
                                       0xAB}));

  const ImmutableRecord empty = ImmutableRecord::from_values({});
  // Even without columns the header length is written, and it counts its own byte.
  EXPECT_EQ(bytes_of(empty), std::vector<std::uint8_t>{1});
  EXPECT_EQ(empty.column_count(), 0u);
}

// The header length includes the varint that stores it, so growing that varint changes the number
// it has to store. With 126 nulls the header is 126 + 1 = 127, the largest value a one-byte varint
// holds. With 127 nulls, 127 + 1 = 128 no longer fits, and a second length byte makes it 129,
// skipping 128.
TEST(ImmutableRecord, HeaderLengthVarintGrowsPast127) {
  const std::vector<Value> nulls126(126), nulls127(127);
  const ImmutableRecord a = ImmutableRecord::from_values(nulls126);
  EXPECT_EQ(a.payload()[0], 127);
  EXPECT_EQ(a.payload().size(), 127u);
  const ImmutableRecord b = ImmutableRecord::from_values(nulls127);
  // On success the pair is the decoded number and how many bytes it took.
  auto h = read_varint(b.payload());
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->first, 129u);
  EXPECT_EQ(h->second, 2u);
  EXPECT_EQ(b.payload().size(), 129u);
}

// The payload has no place for a subtype. A record made from values keeps it beside the bytes, in
// the column view, and to_owned carries it on to the copied value.
TEST(ImmutableRecord, KeepsTextSubtypeInTheViewOnly) {
  const Value row[] = {Value::from_text(Text{"[1]", TextSubtype::Json})};
  const ImmutableRecord r = ImmutableRecord::from_values(row);
  EXPECT_EQ(r.get(0).subtype(), TextSubtype::Json);
  EXPECT_EQ(r.to_owned(0).as_text().subtype, TextSubtype::Json);
  ImmutableRecord back;
  // Reading starts from the bytes alone, so the text comes back as plain Text.
  ASSERT_TRUE(read_record(r.payload(), back).has_value());
  EXPECT_EQ(back.get(0).subtype(), TextSubtype::Text);
}

TEST(ImmutableRecord, CopyIsIndependentOfItsSource) {
  const Value row[] = {Value::build_text("hello"), Value::from_blob(Blob{9, 8, 7})};
  // Holding the source by pointer lets it be destroyed while the copy lives on. A copy whose
  // columns still pointed into the source's payload would fail in the reads after the reset.
  auto src = std::make_unique<ImmutableRecord>(ImmutableRecord::from_values(row));
  const ImmutableRecord copy = *src;
  src.reset();
  EXPECT_EQ(copy.text(0), "hello");
  EXPECT_EQ(std::vector<std::uint8_t>(copy.blob(1).begin(), copy.blob(1).end()),
            (std::vector<std::uint8_t>{9, 8, 7}));
}

// A prefix is the record of the first columns, whatever the length of the
// header it is cut from, with texts and blobs still readable; the storage of
// the record it replaces is reused.
TEST(ImmutableRecord, PrefixIsTheRecordOfTheFirstColumns) {
  // One column in four keeps the default null, and the others cycle through text, blob and
  // integer. With 130 columns the source header needs a two-byte length, while short prefixes need
  // a one-byte length, so bodies cannot simply stay where they were.
  std::vector<Value> row(130);
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i % 4 == 0) row[i] = Value::build_text("t" + std::to_string(i));
    else if (i % 4 == 1) row[i] = Value::from_blob(Blob{static_cast<std::uint8_t>(i), 7});
    else if (i % 4 == 2) row[i] = Value::from_i64(static_cast<std::int64_t>(i) * 1000);
  }
  const ImmutableRecord from = ImmutableRecord::from_values(row);
  // The target starts out holding all the columns, so the first rounds have to drop old content
  // and not merely fill an empty record.
  ImmutableRecord prefix = ImmutableRecord::from_values(row);
  // The sizes 126 and 127 lie on either side of the point where the header length grows to two
  // bytes, and 130 is the whole source. The same target is used for all sizes, from small to
  // large.
  for (const std::size_t n : {0u, 1u, 2u, 5u, 126u, 127u, 129u, 130u}) {
    ASSERT_TRUE(prefix.assign_prefix(from, n));
    const ImmutableRecord expected = ImmutableRecord::from_values(std::span(row).first(n));
    EXPECT_EQ(bytes_of(prefix), bytes_of(expected)) << n;
    ASSERT_EQ(prefix.column_count(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(prefix.to_owned(i), row[i]) << n << " " << i;
  }
  // Asking for more columns than the source has is refused by the return value, not by a throw.
  EXPECT_FALSE(prefix.assign_prefix(from, 131));
}

TEST(ImmutableRecord, FromRegistersNeedsValues) {
  std::vector<Register> regs(2);
  regs[0].content = Value::from_i64(2);
  regs[1].content = Value::build_text("hi");
  EXPECT_EQ(bytes_of(ImmutableRecord::from_registers(regs)),
            (std::vector<std::uint8_t>{0x03, 0x01, 0x11, 0x02, 0x68, 0x69}));
  // A register can hold things that are not values, here a running count. Such a register has no
  // record form.
  regs[1].content = AggBox(AggContext{AggContext::Count{Value::from_i64(0)}});
  // The message is checked too, which EXPECT_THROW alone would not do, hence the explicit try and
  // FAIL.
  try {
    (void)ImmutableRecord::from_registers(regs);
    FAIL() << "no fault";
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(), "internal error: entered unreachable code");
  }
}

// Values can be appended after start_recreating, and a view must lie inside the payload appended
// so far. So the bytes go in first and the views that point at them second.
TEST(ImmutableRecord, AppendingColumnsIsGuarded) {
  ImmutableRecord r(16, 2);
  EXPECT_THROW(r.append_value(RefValue::integer(1)), InternalFault);
  r.start_recreating();
  const std::uint8_t bytes[] = {1, 2, 3};
  r.append_payload(bytes);
  // The arguments are a start and a length: from 1, two bytes, which are 2 and 3.
  r.append_value(RefValue::blob(1, 2));
  // Start 2 and length 2 would end at 4, past the three bytes present. The debug text that follows
  // shows that the refused view was not added.
  EXPECT_THROW(r.append_value(RefValue::text(2, 2)), InternalFault);
  EXPECT_EQ(r.debug(), "ImmutableRecord { values: [Blob { data: [2, 3], truncated: false }], recreating: true }");
  // Invalidating drops the columns as well as setting the state.
  r.invalidate();
  EXPECT_TRUE(r.is_invalidated());
  EXPECT_EQ(r.column_count(), 0u);
}

TEST(RefValue, DebugFormsCutLongPayloads) {
  // 255 letters and a two-byte character make 257 bytes. A cut at 256 would leave half a
  // character, so the shown text backs up to 255.
  std::string long_text(255, 'a');
  long_text += "\xC3\xA9";  // the 256-byte cut falls inside this character
  Blob long_blob(40, 7);
  const Value row[] = {Value::build_text(long_text), Value::from_blob(long_blob), Value::from_f64(0.5)};
  const ImmutableRecord r = ImmutableRecord::from_values(row);
  EXPECT_EQ(r.get(0).debug(r.payload()),
            "Text { data: \"" + std::string(255, 'a') + "\", truncated: true }");
  const std::string blob = r.get(1).debug(r.payload());
  EXPECT_TRUE(blob.ends_with("7, 7], truncated: true }")) << blob;
  // The digit 7 occurs in the output just as a blob byte, so counting it counts the bytes shown:
  // 32 of the 40.
  EXPECT_EQ(std::count(blob.begin(), blob.end(), '7'), 32);
  EXPECT_EQ(r.get(2).debug(r.payload()), "Float(0.5)");
}

// ---------------------------------------------------------------------------
// Key comparison

struct Key {
  // The list goes through a vector because from_values wants contiguous values, and an empty list
  // gives a record without columns.
  ImmutableRecord rec;
  explicit Key(std::initializer_list<Value> values) : rec(ImmutableRecord::from_values(std::vector<Value>(values))) {}
  KeyView view() const { return rec.key(); }
};

// The third argument reverses columns by bit, with bit 0 for the first. The fourth lists
// collations by position and may be shorter than the key.
TEST(CompareImmutable, CollationsAndSortOrders) {
  const CollationSeq nocase[] = {CollationSeq::NoCase};
  const Key abc1{Value::build_text("ABC"), Value::from_i64(1), Value::build_text("x")};
  const Key abc2{Value::build_text("abc"), Value::from_i64(2), Value::build_text("X")};
  // Binary: 'A' < 'a' decides on the first column.
  EXPECT_EQ(compare_immutable(abc1.view(), abc2.view(), 0, {}), strong_ordering::less);
  // NoCase on the first column only: equal there, the second column decides.
  EXPECT_EQ(compare_immutable(abc1.view(), abc2.view(), 0, nocase), strong_ordering::less);
  // Bit 1 reverses only the second column.
  EXPECT_EQ(compare_immutable(abc1.view(), abc2.view(), 0b10, nocase), strong_ordering::greater);
  // Under Binary the first column decides, and bit 0 reverses just that one, so the earlier less
  // becomes greater.
  EXPECT_EQ(compare_immutable(abc1.view(), abc2.view(), 0b01, {}), strong_ordering::greater);

  const Key x_upper{Value::build_text("a"), Value::from_i64(1), Value::build_text("X")};
  const Key x_lower{Value::build_text("a"), Value::from_i64(1), Value::build_text("x")};
  // Columns past the collation list compare as Binary.
  EXPECT_EQ(compare_immutable(x_upper.view(), x_lower.view(), 0, nocase), strong_ordering::less);

  const CollationSeq rtrim[] = {CollationSeq::Rtrim};
  const Key padded{Value::build_text("k  ")}, plain{Value::build_text("k")};
  // Rtrim ignores the two trailing blanks. Under Binary the longer text sorts after its own
  // prefix.
  EXPECT_EQ(compare_immutable(padded.view(), plain.view(), 0, rtrim), strong_ordering::equal);
  EXPECT_EQ(compare_immutable(padded.view(), plain.view(), 0, {}), strong_ordering::greater);

  const Key empty1{}, empty2{};
  // Without columns nothing can differ, and a mask with all bits set must not turn equal into
  // something else.
  EXPECT_EQ(compare_immutable(empty1.view(), empty2.view(), ~0ull, {}), strong_ordering::equal);
}

TEST(CompareImmutable, ValueOrderAcrossKinds) {
  // The keys stand in ascending order: null, numbers by value, text, then blobs, with the empty
  // text and the empty blob first among their kind. A new key has to go in its sorted place, since
  // its index serves as its rank.
  const Key keys[] = {Key{Value::null()},          Key{Value::from_f64(-1e300)}, Key{Value::from_i64(0)},
                      Key{Value::from_f64(0.5)},   Key{Value::from_i64(1)},      Key{Value::build_text("")},
                      Key{Value::build_text("a")}, Key{Value::from_blob(Blob{})}, Key{Value::from_blob(Blob{0})}};
  const CollationSeq nocase[] = {CollationSeq::NoCase};
  // All pairs are tried, a key with itself included, so the order is checked for symmetry as well.
  // Comparing the indexes gives the wanted result, and for the descending mask they swap sides.
  for (std::size_t i = 0; i < std::size(keys); ++i)
    for (std::size_t j = 0; j < std::size(keys); ++j) {
      EXPECT_EQ(compare_immutable(keys[i].view(), keys[j].view(), 0, nocase), i <=> j) << i << ' ' << j;
      EXPECT_EQ(compare_immutable(keys[i].view(), keys[j].view(), 1, nocase), j <=> i) << i << ' ' << j;
    }
  // Integer and float compare numerically.
  EXPECT_EQ(compare_immutable(Key{Value::from_i64(2)}.view(), Key{Value::from_f64(2.0)}.view(), 0, {}),
            strong_ordering::equal);
}

TEST(CompareImmutable, MaskBitsPast64AreIgnoredAndNanIsTotal) {
  std::vector<Value> a(66, Value::from_i64(1)), b(66, Value::from_i64(1));
  // The difference sits in column 65, for which a 64-bit mask has no bit. It must sort ascending
  // although the mask is all ones, and shifting the mask by 65 would be undefined in C++.
  b[65] = Value::from_i64(2);
  const ImmutableRecord ra = ImmutableRecord::from_values(a), rb = ImmutableRecord::from_values(b);
  EXPECT_EQ(compare_immutable(ra.key(), rb.key(), ~0ull, {}), strong_ordering::less);

  const double nan = std::nan("");
  // NaN gets a fixed place, above null and below the other numbers, and NaNs of either sign are
  // equal. Plain double comparison would leave them unordered and give an index no consistent
  // order.
  const Key knan{Value::from_f64(nan)}, knan2{Value::from_f64(-nan)}, kmin{Value::from_f64(-1e308)},
      knull{Value::null()}, ktext{Value::build_text("")};
  EXPECT_EQ(compare_immutable(knan.view(), knan2.view(), 0, {}), strong_ordering::equal);
  EXPECT_EQ(compare_immutable(knan.view(), kmin.view(), 0, {}), strong_ordering::less);
  EXPECT_EQ(compare_immutable(kmin.view(), knan.view(), 0, {}), strong_ordering::greater);
  EXPECT_EQ(compare_immutable(knull.view(), knan.view(), 0, {}), strong_ordering::less);
  EXPECT_EQ(compare_immutable(knan.view(), ktext.view(), 0, {}), strong_ordering::less);
}

TEST(CompareImmutable, KeysOfDifferentLengthAreAnInternalFault) {
  const Key one{Value::from_i64(1)}, two{Value::from_i64(1), Value::from_i64(2)};
  // A shorter key does not count as smaller here, and the mismatch is thrown as a fault even
  // though the shared first column is equal.
  EXPECT_THROW((void)compare_immutable(one.view(), two.view(), 0, {}), InternalFault);
  // A prefix of a longer record is a key of its own.
  EXPECT_EQ(compare_immutable(one.view(), two.rec.key(1), 0, {}), strong_ordering::equal);
}

// Index range ends compare the entry with the key's registers as they are,
// not with a record made of them: the order must be the record's, for
// every pair of kinds, collation and sort order.
TEST(CompareImmutable, AgainstRegistersAsAgainstTheirRecord) {
  const double nan = std::nan("");
  // These cover each pairing of null, integer, real, text and blob, with neighbours that are equal
  // under some rules: 2 and 2.0, "ab" and "AB", "ab" and "ab  ". The loops below make 14 * 14 * 2
  // * 3 * 4 = 4704 comparisons.
  const Value values[] = {Value::null(),           Value::from_i64(-7),           Value::from_i64(2),
                          Value::from_f64(2.0),    Value::from_f64(-0.0),         Value::from_f64(nan),
                          Value::from_f64(1e300),  Value::build_text(""),         Value::build_text("ab"),
                          Value::build_text("AB"), Value::build_text("ab  "),     Value::build_text("\xC3\xA9"),
                          Value::from_blob(Blob{}), Value::from_blob(Blob{'a', 'b'})};
  const CollationSeq collations[][2] = {{CollationSeq::Binary, CollationSeq::Binary},
                                        {CollationSeq::NoCase, CollationSeq::Rtrim},
                                        {CollationSeq::Rtrim, CollationSeq::NoCase}};
  for (const Value& a0 : values)
    for (const Value& b0 : values)
      for (const Value& b1 : {Value::build_text("ab"), Value::from_i64(3)}) {
        // The second column matters when the first columns tie. "AB " differs from "ab" in case
        // and in a trailing blank, so neither NoCase nor Rtrim alone makes them equal.
        const Key entry{a0, Value::build_text("AB ")};
        const std::vector<Register> regs{Register{b0}, Register{b1}};
        // The record built from the same registers gives the reference answer.
        const ImmutableRecord made = ImmutableRecord::from_registers(regs);
        // Masks 0 to 3 are the four ascending and descending choices for two columns.
        for (const auto& colls : collations)
          for (std::uint64_t mask = 0; mask < 4; ++mask)
            EXPECT_EQ(compare_immutable(entry.view(), std::span<const Register>(regs), mask, colls),
                      compare_immutable(entry.view(), made.key(), mask, colls))
                << entry.rec.debug() << " " << made.debug() << " mask " << mask;
      }
  const Key one{Value::from_i64(1)};
  const std::vector<Register> two{Register{Value::from_i64(1)}, Register{Value::from_i64(2)}};
  EXPECT_THROW((void)compare_immutable(one.view(), std::span<const Register>(two), 0, {}), InternalFault);
  // The count matches here, so the throw comes from the register's content, which is a record and
  // not a value.
  const std::vector<Register> not_a_value{Register{ImmutableRecord()}};
  EXPECT_THROW((void)compare_immutable(one.view(), std::span<const Register>(not_a_value), 0, {}), InternalFault);
}

}  // namespace
}  // namespace quern_core
