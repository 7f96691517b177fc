#include "quern_ext/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quern_ext::types {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A text value whose payload the test owns.
struct OwnedText {
  explicit OwnedText(std::string_view s) : v(Value::from_text(s)) {}
  ~OwnedText() { v.free_internal_type(); }
  Value v;
};

TEST(ExtValue, TextToIntegerReadsTheWholeTextOrGivesZero) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"12a", 0},
      {" 12", 0},
      {"1.0", 0},
      {"99999999999999999999", 0},
      {"-9223372036854775808", kMin},
      {"9223372036854775807", kMax},
      {"+7", 7},
      {"-42", -42},
  };
  for (auto [text, want] : cases) {
    OwnedText t(text);
    EXPECT_EQ(t.v.to_integer(), want) << '"' << text << '"';
  }
}

TEST(ExtValue, NumberConversions) {
  EXPECT_EQ(Value::from_float(std::nan("")).to_integer(), 0);
  EXPECT_EQ(Value::from_float(1e300).to_integer(), kMax);
  EXPECT_EQ(Value::from_float(-1e300).to_integer(), kMin);
  EXPECT_EQ(Value::from_float(-2.9).to_integer(), -2);
  EXPECT_EQ(Value::from_integer(5).to_float(), 5.0);
  EXPECT_EQ(Value::null().to_integer(), std::nullopt);
  EXPECT_EQ(Value::null().to_float(), std::nullopt);

  const std::pair<const char*, std::optional<double>> floats[] = {
      {"2.5", 2.5}, {"+1e3", 1000.0}, {"", std::nullopt}, {" 1", std::nullopt}, {"x", std::nullopt}};
  for (auto [text, want] : floats) {
    OwnedText t(text);
    EXPECT_EQ(t.v.to_float(), want) << '"' << text << '"';
  }

  Value blob = Value::from_blob(std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(blob.to_integer(), std::nullopt);
  EXPECT_EQ(blob.to_float(), std::nullopt);
  blob.free_internal_type();

  // A text record without payload is unreadable; one with a null byte
  // pointer is the empty text.
  Value bare{};
  bare.value_type = ExtValueType::Text;
  bare.text_payload = nullptr;
  EXPECT_EQ(bare.to_integer(), std::nullopt);
  EXPECT_EQ(bare.to_blob(), std::vector<std::uint8_t>{});
  ExtTextValue empty{0, nullptr, 5};
  bare.text_payload = &empty;
  EXPECT_EQ(bare.to_integer(), 0);
  EXPECT_EQ(bare.to_float(), std::nullopt);
}

TEST(ExtValue, BlobsAndTextBytes) {
  OwnedText t("ab");
  EXPECT_EQ(t.v.to_blob(), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(t.v.text_view(), "ab");
  EXPECT_EQ(Value::from_integer(1).to_blob(), std::nullopt);

  Value b = Value::from_blob(std::vector<std::uint8_t>{0, 255});
  EXPECT_EQ(b.to_blob(), (std::vector<std::uint8_t>{0, 255}));
  b.free_internal_type();

  Value e = Value::from_blob(std::vector<std::uint8_t>{});
  EXPECT_EQ(e.to_blob(), std::vector<std::uint8_t>{});
  e.free_internal_type();

  Value no_payload{};
  no_payload.value_type = ExtValueType::Blob;
  no_payload.blob_payload = nullptr;
  EXPECT_EQ(no_payload.to_blob(), std::nullopt);
}

TEST(ExtValue, ErrorDetails) {
  Value plain = Value::error(ResultCode::InvalidArgument);
  auto d = plain.to_error_details();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, ResultCode::InvalidArgument);
  EXPECT_EQ(d->second, std::nullopt);
  plain.free_internal_type();

  Value msg = Value::error_with_message("x");
  d = msg.to_error_details();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, ResultCode::CustomError);
  EXPECT_EQ(d->second, "x");
  msg.free_internal_type();

  Value empty_msg = Value::error_with_message("");
  EXPECT_EQ(empty_msg.to_error_details()->second, "");
  empty_msg.free_internal_type();

  EXPECT_EQ(Value::from_integer(3).to_error_details(), std::nullopt);
}

TEST(ExtValue, ReleasingScalarsIsANoOp) {
  Value i = Value::from_integer(9);
  i.free_internal_type();
  Value f = Value::from_float(1.5);
  f.free_internal_type();
  Value n = Value::null();
  n.free_internal_type();
  SUCCEED();  // the sanitizer build reports a release of a non-pointer
}

TEST(ResultCodeText, Table) {
  EXPECT_EQ(to_string(ResultCode::OK), "OK");
  EXPECT_EQ(to_string(ResultCode::InvalidArgument), "Invalid Argument");
  EXPECT_EQ(to_string(ResultCode::OutOfMemory), "Out of Memory");
  EXPECT_EQ(to_string(ResultCode::CustomError), "Error ");
  EXPECT_EQ(to_string(ResultCode::Eof), "EOF");
  EXPECT_EQ(to_string(ResultCode::Busy), "Busy");
  EXPECT_EQ(static_cast<int>(ResultCode::Busy), 20);
}

std::vector<std::string> g_registered;

extern "C" ResultCode record_scalar(void* ctx, const char* name, ScalarFunction) {
  g_registered.emplace_back(name);
  return ctx ? ResultCode::OK : ResultCode::Error;
}

extern "C" Value dummy_fn(std::int32_t, const Value*) { return Value::null(); }

TEST(Registration, EntryPointSteps) {
  g_registered.clear();
  EXPECT_EQ(register_scalar(nullptr, {"a"}, dummy_fn), ResultCode::Error);
  EXPECT_TRUE(g_registered.empty());

  ExtensionApi api{};
  api.register_scalar_function = record_scalar;  // answers 1 for a null ctx, which is not examined
  EXPECT_EQ(register_scalar(&api, {"uuid4_str", "gen_random_uuid"}, dummy_fn), ResultCode::OK);
  EXPECT_EQ(g_registered, (std::vector<std::string>{"uuid4_str", "gen_random_uuid"}));
}

}  // namespace
}  // namespace quern_ext::types
