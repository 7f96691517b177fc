/*
 * Checks the byte level of binary JSON: encoding and decoding element headers, rewriting a header
 * in place, and testing or skipping whole elements. A header is one byte, with the type in the low
 * four bits and the size or a size code in the high four, followed by zero, one, two or four size
 * bytes. Most tests build raw bytes, call one method and compare the bytes, the returned length or
 * the exact error text. Broken data comes back as an error result, while misuse by the caller
 * throws.
 */
#include "quern_core/json/jsonb.hpp"

#include <gtest/gtest.h>

#include "json_test_util.hpp"

namespace quern_core::json {
namespace {

using testing::Bytes;
using testing::of;

TEST(JsonbHeader, SmallestForm) {
  // Sizes up to 11 fit in the first byte. The codes C, D and E announce one, two or four size
  // bytes, highest byte first, so 256 is D7 01 00. Each row pair sits on a limit where the form
  // changes.
  const std::pair<std::size_t, Bytes> cases[] = {
      {0, {0x07}},
      {11, {0xB7}},
      {12, {0xC7, 0x0C}},
      {255, {0xC7, 0xFF}},
      {256, {0xD7, 0x01, 0x00}},
      {65535, {0xD7, 0xFF, 0xFF}},
      {65536, {0xE7, 0x00, 0x01, 0x00, 0x00}},
      {0xFFFFFFFF, {0xE7, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [size, bytes] : cases) {
    // The buffer has a fixed size and n says how much of it is used, so just the first n bytes are
    // compared.
    const auto [h, n] = JsonbHeader{ElementType::TEXT, size}.into_bytes();
    EXPECT_EQ(Bytes(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n)), bytes) << size;
    // Reading the header back gives the same size.
    Bytes data = bytes;
    const auto r = of(data).read_header(0);
    ASSERT_TRUE(r.has_value()) << size;
    EXPECT_EQ(*r, (ElementHeader{ElementType::TEXT, size, bytes.size()}));
  }
  // 2^32 is one more than four size bytes can hold.
  const JsonbHeader too_large{ElementType::TEXT, std::size_t{1} << 32};
  EXPECT_THROW((void)too_large.into_bytes(), InternalFault);
}

TEST(JsonbHeader, ReadErrors) {
  // The type is the low four bits, so 0D and 1F fail as types 13 and 15. The others break off
  // inside the size bytes, except F7, which is refused even with eight bytes after it.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "Failed to read header byte"},
      {{0x0D}, "Invalid element type: 13"},
      {{0x1F}, "Invalid element type: 15"},
      {{0xC7}, "Failed to read 1-byte size"},
      {{0xD7, 0x01}, "Failed to read header size"},
      {{0xE7, 0x00, 0x00, 0x01}, "Failed to read header size"},
      {{0xF7, 0, 0, 0, 0, 0, 0, 0, 0}, "Failed to read header size"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto r = of(bytes).read_header(0);
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error(), QuernError::parse(message));
  }
  EXPECT_EQ(of({0x00}).read_header(1).error().text(), "Failed to read header byte");
}

TEST(JsonbHeader, WriteWhileBuilding) {
  // A one-byte placeholder followed by a 20-byte payload widens to two bytes.
  Bytes data{0x0B};
  data.resize(21, 0x00);
  Jsonb v = of(data);
  // The last argument says whether a real header is already there. With false, the byte at the
  // offset is a placeholder to overwrite, and the return value is the length of the new header.
  EXPECT_EQ(*v.write_element_header(0, ElementType::ARRAY, 20, false), 2u);
  // Two header bytes and 20 payload bytes: CB is an array with one size byte, and 14 is 20 in hex.
  ASSERT_EQ(v.data().size(), 22u);
  EXPECT_EQ(v.data()[0], 0xCB);
  EXPECT_EQ(v.data()[1], 0x14);

  // A small payload only overwrites the placeholder.
  Jsonb w = of({0x0B, 1, 2, 3, 4, 5});
  EXPECT_EQ(*w.write_element_header(0, ElementType::ARRAY, 5, false), 1u);
  EXPECT_EQ(w.data(), (Bytes{0x5B, 1, 2, 3, 4, 5}));

  // At the end of the data the header is appended.
  Jsonb x = of({0x00});
  EXPECT_EQ(*x.write_element_header(1, ElementType::TEXT, 300, false), 3u);
  // 300 is 0x012C, so the size takes two bytes.
  EXPECT_EQ(x.data(), (Bytes{0x00, 0xD7, 0x01, 0x2C}));
  // An offset past the end is a caller error and throws, whereas the end itself is allowed.
  EXPECT_THROW((void)x.write_element_header(9, ElementType::TEXT, 1, false), InternalFault);
}

TEST(JsonbHeader, RewriteExisting) {
  // A 2-byte header (size 12) rewritten with size 11 shrinks to one byte and
  // the payload moves down.
  Bytes data{0xC7, 0x0C};
  for (int i = 0; i < 12; ++i) data.push_back(static_cast<std::uint8_t>('a' + i));
  Jsonb v = of(data);
  EXPECT_EQ(*v.write_element_header(0, ElementType::TEXT, 11, true), 1u);
  // One byte fewer than the 14 before. All 12 payload bytes are still there although the header
  // now says 11: the call rewrites the header, and the caller must keep the payload in step.
  ASSERT_EQ(v.data().size(), 13u);
  EXPECT_EQ(v.data()[0], 0xB7);
  EXPECT_EQ(v.data()[1], 'a');
  EXPECT_EQ(v.data()[12], 'l');

  // Growing from one byte to five inserts after the old header.
  Jsonb w = of({0x00, 0x1B, 0x00, 0x01});
  EXPECT_EQ(*w.write_element_header(1, ElementType::ARRAY, 70000, true), 5u);
  // 70000 is 0x00011170. The byte before the offset and the payload after the header are
  // unchanged.
  EXPECT_EQ(w.data(), (Bytes{0x00, 0xEB, 0x00, 0x01, 0x11, 0x70, 0x00, 0x01}));

  // The old header must be readable.
  Jsonb bad = of({0x0D, 0x00});
  EXPECT_EQ(bad.write_element_header(0, ElementType::ARRAY, 20, true).error().text(), "Invalid element type: 13");
}

TEST(Jsonb, ValidityOfTheTopLevel) {
  EXPECT_EQ(*of({0x0C}).is_valid(), ElementType::OBJECT);
  EXPECT_EQ(*of({0x0B}).is_valid(), ElementType::ARRAY);
  EXPECT_EQ(*of({0x17, 0x61}).is_valid(), ElementType::TEXT);
  EXPECT_EQ(*of({0x00, 0xFF}).is_valid(), ElementType::NULL_);  // trailing bytes are ignored
  // In turn: a payload cut short, no data, an unknown type, a missing size byte and a size far
  // beyond the end. They share one message, so the more exact read errors do not show through.
  for (const Bytes& bad : {Bytes{0x27, 0x61}, Bytes{}, Bytes{0x0D}, Bytes{0xC7}, Bytes{0xE7, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    const auto r = of(bad).is_valid();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), QuernError::parse("malformed JSON"));
  }
}

TEST(Jsonb, SkipAndType) {
  Bytes data{0xC7, 0x0C};
  data.resize(14, 'x');
  const Jsonb v = of(data);
  // Two header bytes and 12 payload bytes put the next element at 14, which is also the end, so
  // skipping from there fails.
  EXPECT_EQ(*v.skip_element(0), 14u);
  EXPECT_EQ(*v.element_type_at(0), ElementType::TEXT);
  EXPECT_FALSE(v.skip_element(14).has_value());

  // An empty container is one header byte of size 0, whatever number is passed.
  EXPECT_EQ(Jsonb::make_empty_obj(16).data(), Bytes{0x0C});
  EXPECT_EQ(Jsonb::make_empty_array(16).data(), Bytes{0x0B});
}

TEST(ElementType, Names) {
  const std::pair<ElementType, std::string_view> cases[] = {
      {ElementType::NULL_, "null"},     {ElementType::TRUE_, "true"},   {ElementType::FALSE_, "false"},
      {ElementType::INT, "integer"},    {ElementType::INT5, "integer"}, {ElementType::FLOAT, "real"},
      {ElementType::FLOAT5, "real"},    {ElementType::TEXT, "text"},    {ElementType::TEXTJ, "text"},
      {ElementType::TEXT5, "text"},     {ElementType::TEXTRAW, "text"}, {ElementType::ARRAY, "array"},
      {ElementType::OBJECT, "object"},
  };
  for (const auto& [t, name] : cases) EXPECT_EQ(to_string(t), name);
}

}  // namespace
}  // namespace quern_core::json
