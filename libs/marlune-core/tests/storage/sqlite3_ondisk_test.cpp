/*
 * Checks byte-level decoding of the SQLite file format: varints, the split between a cell's
 * payload and its overflow page pointer, whole records, and the column-by-column reader.
 * Hand-written byte strings pin exact values and error texts first. RowGen then makes random rows,
 * which ImmutableRecord::from_values encodes and read_record decodes, either intact or after
 * truncation and byte damage. For RecordReader, read_record is the reference on a whole payload,
 * and that whole-payload run is in turn the reference for the reader given only the first bytes.
 */
#include "quern_core/storage/sqlite3_ondisk.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <random>

namespace quern_core {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(std::uint64_t v) {
  Bytes out;
  write_varint_to_vec(v, out);
  return out;
}

// A varint stores seven bits per byte, high group first, with the top bit set while more bytes
// follow. So 0x80 splits into groups 1 and 0 and becomes 81 00. Eight bytes hold 56 bits; from
// 2^56 on, a ninth byte is needed and carries a full eight bits, which is why the largest value is
// nine 0xFF bytes.
TEST(Varint, Encodings) {
  const std::pair<std::uint64_t, Bytes> cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {(std::uint64_t{1} << 56) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {std::uint64_t{1} << 56, {0x80, 0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {~std::uint64_t{0}, Bytes(9, 0xFF)},
  };
  for (const auto& [v, bytes] : cases) {
    EXPECT_EQ(encode(v), bytes) << v;
    EXPECT_EQ(varint_len(v), bytes.size()) << v;
    // Nine bytes is the longest encoding, so this buffer fits any value.
    std::uint8_t buf[9];
    EXPECT_EQ(write_varint(buf, v), bytes.size());
    auto r = read_varint(bytes);
    ASSERT_TRUE(r.has_value()) << v;
    EXPECT_EQ(r->first, v);
    EXPECT_EQ(r->second, bytes.size());
  }
}

TEST(Varint, RoundTripsAtEveryLengthBoundary) {
  for (int bits = 0; bits <= 64; ++bits) {
    // Shifting a 64-bit value by 64 is undefined, so the all-ones value is spelled out for that
    // case.
    const std::uint64_t top = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    // For bits = 7 this tries 127, 128 and 64. At bits = 64, top + 1 wraps to 0, which is still a
    // valid value to round-trip.
    for (std::uint64_t v : {top, top + 1, top / 2 + 1}) {
      const Bytes b = encode(v);
      auto r = read_varint(b);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->first, v);
      // Bytes after the varint are left alone.
      Bytes longer = b;
      // 0xFF has its continuation bit set, so a reader that went one byte too far would return a
      // different length.
      longer.push_back(0xFF);
      EXPECT_EQ(read_varint(longer)->second, b.size());
    }
  }
}

TEST(Varint, RunningOutOfBytesIsCorrupt) {
  // Each input ends while the last byte still promises another. Eight 0xFF bytes are the longest
  // such case, since a ninth byte always ends a varint.
  for (const Bytes& b : {Bytes{}, Bytes{0x80}, Bytes{0xFF, 0xFF}, Bytes(8, 0xFF)}) {
    auto r = read_varint(b);
    ASSERT_FALSE(r.has_value()) << b.size();
    EXPECT_EQ(r.error().message(), "Corrupt database: Invalid varint");
  }
}

TEST(ReadPayload, SplitsOffTheOverflowPointer) {
  // Five payload bytes followed by a four-byte big-endian page number, 00 00 01 02, which is
  // 0x0102.
  const Bytes area = {1, 2, 3, 4, 5, 0x00, 0x00, 0x01, 0x02};
  auto whole = read_payload(area, 5);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->payload.size(), 5u);
  EXPECT_FALSE(whole->first_overflow.has_value());
  // A payload of 100 bytes doesn't fit in the nine available, so the last four are taken as the
  // pointer and 9 - 4 = 5 stay as local payload.
  auto over = read_payload(area, 100);
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->payload.size(), 5u);
  EXPECT_EQ(over->first_overflow, 0x0102u);
  // Three bytes can't even hold the four-byte pointer, so this must fail rather than let the local
  // size go below zero.
  auto tiny = read_payload(Bytes{1, 2, 3}, 100);
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error().message(), "Corrupt database: Cell payload too small for overflow page pointer");
}

TEST(ReadRecord, DecodesEveryIntegerWidth) {
  // The header size 8 counts its own byte plus seven serial types. Types 1 to 6 take 1, 2, 3, 4, 6
  // and 8 body bytes, big-endian and sign-extended: 80 00 01 is 8388609 - 16777216 = -8388607.
  // Type 9 is the constant 1 and takes no body bytes, hence seven results from six stored numbers.
  const Bytes payload = {0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x09,
                         0x80,                                            // -128
                         0x80, 0x00,                                      // -32768
                         0x80, 0x00, 0x01,                                // -8388607
                         0x7F, 0xFF, 0xFF, 0xFF,                          // 2^31-1
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,              // -2
                         0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // INT64_MIN
  ImmutableRecord r;
  ASSERT_TRUE(read_record(payload, r).has_value());
  const std::int64_t want[] = {-128, -32768, -8388607, 2147483647, -2, std::numeric_limits<std::int64_t>::min(), 1};
  ASSERT_EQ(r.column_count(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(r.get(i).as_integer(), want[i]) << i;
  EXPECT_TRUE(r.recreating());
}

TEST(ReadRecord, WellFormedEdges) {
  ImmutableRecord r(64, 4);
  ASSERT_TRUE(read_record(Bytes{0x01}, r).has_value());
  EXPECT_EQ(r.column_count(), 0u);
  // Serial types 0, 8 and 9 stand for NULL, 0 and 1 and have no body, so a two-byte header is a
  // complete record.
  for (std::uint8_t st : {0, 8, 9}) {
    ASSERT_TRUE(read_record(Bytes{0x02, st}, r).has_value()) << int(st);
    ASSERT_EQ(r.column_count(), 1u);
  }
  // Body bytes beyond the columns are ignored; a record is reused between reads.
  ASSERT_TRUE(read_record(Bytes{0x02, 0x11, 'h', 'i', 'x', 'y'}, r).has_value());
  ASSERT_EQ(r.column_count(), 1u);
  EXPECT_EQ(r.text(0), "hi");
}

TEST(ReadRecord, MalformedRecordsAreCorrupt) {
  struct Case {
    Bytes payload;
    const char* text;
  };
  // Even serial types from 12 are blobs of (n - 12) / 2 bytes, odd ones from 13 are text of (n -
  // 13) / 2. So 0x10 wants 2 blob bytes and 0x13 wants 3 text bytes. Nine 0xFF bytes give 2^64 -
  // 1, a text of 2^63 - 7 bytes; the length check must reject it without overflowing when it adds
  // that to an offset.
  const Case cases[] = {
      {{}, "Invalid varint"},
      {{0x81}, "Invalid varint"},
      {{0x00}, "Invalid record header size"},
      {{0x80, 0x01}, "Invalid record header size"},  // 1 in two bytes, below its own length
      {{0x03, 0x01}, "Invalid varint"},              // header size past the payload
      {{0x7F, 0x00, 0x00}, "Invalid varint"},
      {{0x02, 0x81, 0x00}, "Invalid record header size"},  // serial type varint crosses the header end
      {{0x02, 0x0A}, "Invalid serial type: 10"},
      {{0x03, 0x11, 0x0B, 'h', 'i'}, "Invalid serial type: 11"},
      {{0x02, 0x01}, "Invalid UInt8 value"},
      {{0x02, 0x02, 0x00}, "Invalid BEInt16 value"},
      {{0x02, 0x03, 0x00, 0x00}, "Invalid BEInt24 value"},
      {{0x02, 0x04, 0x00}, "Invalid BEInt32 value"},
      {{0x02, 0x05, 0, 0, 0, 0, 0}, "Invalid BEInt48 value"},
      {{0x02, 0x06, 0, 0, 0, 0, 0, 0, 0}, "Invalid BEInt64 value"},
      {{0x02, 0x07, 0, 0, 0}, "Invalid BEFloat64 value"},
      {{0x02, 0x10, 0xAA}, "Invalid Blob value"},
      {{0x02, 0x13, 'a', 'b'}, "Invalid String value, length 2 < expected length 3"},
      // A serial type claiming an enormous text.
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'x'},
       "Invalid String value, length 1 < expected length 9223372036854775801"},
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 'x'}, "Invalid Blob value"},
      // The second column runs out after the first one read fine.
      {{0x03, 0x01, 0x02, 0x05, 0x00}, "Invalid BEInt16 value"},
  };
  for (const Case& c : cases) {
    ImmutableRecord r;
    auto res = read_record(c.payload, r);
    ASSERT_FALSE(res.has_value()) << c.text;
    EXPECT_EQ(res.error().kind(), QuernError::Corrupt);
    // text() is the bare detail, without the "Corrupt database: " prefix that message() shows in
    // the varint tests. The string_view makes this a comparison of characters, not pointers.
    EXPECT_EQ(res.error().text(), std::string_view(c.text));
  }
}

// ---------------------------------------------------------------------------
// Written records read back column for column.

class RowGen {
 public:
  explicit RowGen(std::uint64_t seed) : rng_(seed) {}

  std::vector<Value> row() {
    // The header size byte counts itself, so 126 one-byte serial types give 127, the last one-byte
    // size, and one more needs two bytes. The range 120 to 139 straddles that point. Other rows
    // have 0 to 11 columns, so empty rows occur too.
    std::size_t n = pick(6) == 0 ? 120 + pick(20) : pick(12);  // some rows cross the 1-byte header size
    std::vector<Value> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(value());
    return out;
  }

 private:
  // Returns 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::int64_t integer() {
    static constexpr std::int64_t edges[] = {0,       1,        2,         -1,          127,        128,
                                             -128,    -129,     32767,     32768,       -32768,     -32769,
                                             8388607, 8388608,  -8388608,  -8388609,    2147483647, 2147483648,
                                             -2147483648LL,     -2147483649LL,          (1LL << 47) - 1,
                                             1LL << 47,         -(1LL << 47),           -(1LL << 47) - 1,
                                             INT64_MAX,         INT64_MIN};
    if (pick(2) == 0) return edges[pick(std::size(edges))];
    // The arithmetic shift by 0 to 63 keeps the sign and spreads results over all storage widths;
    // unshifted, nearly all would need eight bytes.
    return static_cast<std::int64_t>(rng_()) >> pick(64);
  }

  double real() {
    static constexpr double edges[] = {0.0, -0.0, 1.0, -1.5, 1e308, 4.9e-324,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
    switch (pick(3)) {
      case 0: return edges[pick(std::size(edges))];
      case 1: return std::bit_cast<double>(rng_());  // any pattern, NaNs included
      default: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
    }
  }

  // A text of 57 bytes has serial type 57 * 2 + 13 = 127, which fits one varint byte; 58 bytes
  // gives 129, which takes two. Likewise 8185 bytes gives 16383, the last two-byte value.
  std::size_t length() {
    // Around the 1-, 2- and 3-byte serial type varints (text: 57/58 and
    // 8185/8186 bytes; blob one more).
    static constexpr std::size_t edges[] = {0, 1, 56, 57, 58, 59, 8185, 8186, 8187};
    return pick(4) == 0 ? edges[pick(std::size(edges))] : pick(80);
  }

  Value value() {
    switch (pick(5)) {
      case 0: return Value::null();
      case 1: return Value::from_i64(integer());
      case 2: return Value::from_f64(real());
      case 3: {
        std::string s(length(), ' ');
        for (char& ch : s) ch = static_cast<char>('a' + pick(26));
        // One letter is replaced by two bytes, so the text ends up one byte longer than length()
        // chose. Record lengths count bytes, not characters.
        if (!s.empty() && pick(3) == 0) s.replace(0, 1, "\xC3\xA9");  // a two-byte character in front
        return Value::build_text(std::move(s));
      }
      default: {
        Blob b(length());
        for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
        return Value::from_blob(std::move(b));
      }
    }
  }

  std::mt19937_64 rng_;
};

void expect_same(const Value& want, const ImmutableRecord& r, std::size_t i) {
  const RefValue& got = r.get(i);
  // A fatal assertion leaves only this helper, not the calling test, so callers check HasFailure()
  // themselves.
  ASSERT_EQ(got.value_type(), want.value_type()) << "column " << i;
  switch (want.value_type()) {
    case ValueType::Integer: EXPECT_EQ(got.as_integer(), want.as_integer()); break;
    case ValueType::Float:
      // Bits are compared because NaN never equals itself and -0.0 equals 0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.as_float()), std::bit_cast<std::uint64_t>(want.as_float()));
      break;
    case ValueType::Text: EXPECT_EQ(r.text(i), want.text_view()); break;
    case ValueType::Blob: {
      const auto b = r.blob(i);
      EXPECT_EQ(Blob(b.begin(), b.end()), want.as_blob());
      break;
    }
    default: break;
  }
}

TEST(RecordRoundTrip, RandomRowsReadBackExactly) {
  RowGen gen(0x5EED0017);
  ImmutableRecord back(4096, 10);  // reused, as a cursor does
  for (int n = 0; n < 3000; ++n) {
    const std::vector<Value> row = gen.row();
    const ImmutableRecord written = ImmutableRecord::from_values(row);
    auto res = read_record(written.payload(), back);
    // The streamed res.error() is evaluated only when the assertion fails, so it is not called on
    // a successful result.
    ASSERT_TRUE(res.has_value()) << n << ": " << res.error().message();
    ASSERT_EQ(back.column_count(), row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The freshly built record is checked as well as the decoded one, so a failure shows whether
      // building or reading went wrong.
      expect_same(row[i], written, i);
      expect_same(row[i], back, i);
    }
    // Stops at the first bad row instead of repeating similar failures for thousands more.
    ASSERT_FALSE(::testing::Test::HasFailure()) << "row " << n;
    // Read back, the record is its own equal key.
    EXPECT_EQ(compare_immutable(written.key(), back.key(), 0, {}), std::strong_ordering::equal);
  }
}

TEST(RecordRoundTrip, DamagedRecordsNeverReadOutOfBounds) {
  // Every truncation and random byte damage of valid records either decodes
  // within the payload or reports corruption; the sanitizer build checks
  // that nothing is read outside.
  RowGen gen(0xBADC0DE);
  // Damage draws from its own generator, so changing how much damage is done leaves the rows
  // unchanged.
  std::mt19937_64 rng(17);
  ImmutableRecord back;
  for (int n = 0; n < 300; ++n) {
    const ImmutableRecord written = ImmutableRecord::from_values(gen.row());
    const Bytes good(written.payload().begin(), written.payload().end());
    // The step limits the work to at most 64 cuts per record, while records under 64 bytes are cut
    // at every length. A 1000-byte record uses a step of 16.
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 64) {
      // A truncated copy in its own allocation, so a read past it is caught.
      const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      auto res = read_record(truncated, back);
      if (!res.has_value()) {
        EXPECT_EQ(res.error().kind(), QuernError::Corrupt);
      }
    }
    for (int k = 0; k < 8; ++k) {
      Bytes damaged = good;
      // The first 12 bytes hold the header size and the leading serial types, where a wrong byte
      // does most to misdirect the decoder. Even an empty row has its header size byte, so the
      // modulo below is never by zero.
      const std::size_t header = std::min<std::size_t>(damaged.size(), 12);
      damaged[rng() % header] = static_cast<std::uint8_t>(rng());
      auto res = read_record(damaged, back);
      if (res.has_value()) {
        for (const RefValue& v : back.values()) {
          if (v.value_type() == ValueType::Text || v.value_type() == ValueType::Blob) {
            // Added in 64 bits so that a large offset and length can't wrap in a narrower type and
            // pass the check.
            EXPECT_LE(std::uint64_t{v.offset()} + v.length(), damaged.size());
          }
        }
      } else {
        EXPECT_EQ(res.error().kind(), QuernError::Corrupt);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The column-by-column reader on the whole payload and on its first bytes.

// One step of a reader: the step or the error's text, and the column read.
struct ReaderStep {
  // Empty when the reader failed; the message is then in error.
  std::optional<RecordReader::Step> step;
  std::string error;
  RefValue value;
};

// Every step of a reader over `bytes`, the first part of a payload of
// `size` bytes, up to the end, Beyond or an error.
std::vector<ReaderStep> read_steps(std::span<const std::uint8_t> bytes, std::uint64_t size) {
  std::vector<ReaderStep> out;
  RecordReader r;
  auto started = r.start(bytes, size);
  // A record without columns, or one whose start fails or stops short, yields a single entry. The
  // result is therefore never empty, and callers may use back().
  if (!started || *started != RecordReader::Step::Column) {
    out.push_back(started ? ReaderStep{*started, {}, {}} : ReaderStep{std::nullopt, started.error().message(), {}});
    return out;
  }
  for (;;) {
    // A fresh value for each step keeps an earlier column from showing up in the final entry.
    RefValue v;
    auto step = r.next(bytes, v);
    out.push_back(step ? ReaderStep{*step, {}, v} : ReaderStep{std::nullopt, step.error().message(), {}});
    // Only the last entry can be something other than Column, so n readable columns give n + 1
    // entries.
    if (!step || *step != RecordReader::Step::Column) return out;
  }
}

bool same_column(const RefValue& a, const RefValue& b) {
  if (a.value_type() != b.value_type()) return false;
  switch (a.value_type()) {
    case ValueType::Integer: return a.as_integer() == b.as_integer();
    case ValueType::Float: return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
    case ValueType::Text:
    // Text and blobs are compared by position, not content. Offsets count from the start of the
    // payload, so they agree between a payload and any first part of it.
    case ValueType::Blob: return a.offset() == b.offset() && a.length() == b.length() && a.subtype() == b.subtype();
    default: return true;
  }
}

// A cell keeps only the first bytes of a payload that spills; seeks compare
// keys from them. Given any first part of a payload, sound or damaged, the
// reader reads each column exactly as from the whole payload, reports the
// same damage, or stops with Beyond, never anything else; and on the whole
// payload it reads what read_record reads.
TEST(RecordReader, AnyFirstPartReadsAsTheWholePayloadOrStopsShort) {
  RowGen gen(0xF1257);
  std::mt19937_64 rng(23);
  ImmutableRecord back;
  for (int n = 0; n < 400; ++n) {
    const ImmutableRecord written = ImmutableRecord::from_values(gen.row());
    Bytes payload(written.payload().begin(), written.payload().end());
    // Rows rotate through three states: untouched, one byte changed near the start, and cut short.
    // The cut removes at most size - 1 bytes, so at least one always remains.
    if (n % 3 == 1) payload[rng() % std::min<std::size_t>(payload.size(), 12)] = static_cast<std::uint8_t>(rng());
    if (n % 3 == 2) payload.resize(payload.size() - rng() % payload.size());

    const std::vector<ReaderStep> whole = read_steps(payload, payload.size());
    // With all bytes present there is nothing further to ask for, so Beyond would be wrong even
    // for a damaged payload.
    ASSERT_NE(whole.back().step, RecordReader::Step::Beyond);
    if (read_record(payload, back).has_value()) {
      ASSERT_EQ(whole.size(), back.column_count() + 1) << n;
      EXPECT_EQ(whole.back().step, RecordReader::Step::End);
      for (std::size_t i = 0; i < back.column_count(); ++i) EXPECT_TRUE(same_column(whole[i].value, back.get(i))) << n;
    } else {
      EXPECT_FALSE(whole.back().step.has_value()) << n << ": damage read_record finds is found column by column";
    }

    for (std::size_t cut = 0; cut < payload.size(); cut += 1 + payload.size() / 40) {
      // The part in its own allocation, so that a read past it is caught.
      const Bytes part(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
      // The reader gets the short part but the full payload size, which lets it tell bytes that
      // are merely absent here from real corruption.
      const std::vector<ReaderStep> got = read_steps(part, payload.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k].step == RecordReader::Step::Beyond) {
          // Steps before Beyond were already compared in earlier turns of this loop; nothing may
          // follow it.
          EXPECT_EQ(k + 1, got.size());
          break;
        }
        // Must be fatal, since the lines below index whole[k].
        ASSERT_LT(k, whole.size()) << n << " cut " << cut;
        // Damage may be reported from a part only at the same step, and with the same text, as
        // from the whole payload. Calling a short part corrupt just for being short would fail
        // here.
        EXPECT_EQ(got[k].step, whole[k].step) << n << " cut " << cut << " step " << k;
        EXPECT_EQ(got[k].error, whole[k].error) << n << " cut " << cut << " step " << k;
        EXPECT_TRUE(same_column(got[k].value, whole[k].value)) << n << " cut " << cut << " step " << k;
      }
    }
    ASSERT_FALSE(::testing::Test::HasFailure()) << "row " << n;
  }
}

}  // namespace
}  // namespace quern_core
