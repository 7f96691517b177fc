/*
 * Calls the exported functions with Value arguments and checks their results and error details.
 * The helper call builds the argument array, runs the function, frees the arguments and wraps the
 * output in Result, which frees it at the end of its scope. ts_of reads the time back out of a
 * generated UUID, so generation and uuid7_ts are checked together. Registration is tested with a
 * callback that records names in g_names.
 */
#include "quern_uuid/uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quern_ext::ResultCode;
using quern_ext::types::ExtValueType;
using quern_ext::types::Value;

// Holds a function result and releases it.
struct Result {
  explicit Result(Value v) : v(v) {}
  ~Result() { v.free_internal_type(); }
  // A copy would free the same value a second time.
  Result(const Result&) = delete;
  Value v;
  std::string text() const { return std::string(v.text_view().value_or("?")); }
};

// Takes over its arguments and frees them before the result is read, so a result must not borrow
// from them. With no arguments argc is 0, which selects the current-time or NULL path.
template <class... V>
Result call(quern_ext::ScalarFunction f, V... args) {
  std::vector<Value> argv{args...};
  const Value out = f(static_cast<std::int32_t>(argv.size()), argv.data());
  for (Value& a : argv) a.free_internal_type();
  return Result(out);
}

// Passes uuid7_ts a value of its own, freed here, so the caller's result stays intact for its own
// Result to free.
std::int64_t ts_of(const Value& uuid_value) {
  Value copy = uuid_value.value_type == ExtValueType::Blob
                   ? Value::from_blob(uuid_value.blob_payload->data, uuid_value.blob_payload->size)
                   : Value::from_text(uuid_value.text_view().value_or(""));
  Result r(uuid7_ts(1, &copy));
  copy.free_internal_type();
  return r.v.int_value;
}

TEST(Uuid, Version4) {
  const Result s = call(uuid4_str, Value::from_integer(1), Value::null());
  const std::string t = s.text();
  ASSERT_EQ(t.size(), 36u);
  EXPECT_EQ(t[14], '4');
  // Character 19 starts with the variant bits 10, so it can only be 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos);
  EXPECT_EQ(t, quern_uuid::to_text(*quern_uuid::parse(t)));
  const Result b = call(uuid4_blob, Value::from_float(2.0));
  ASSERT_EQ(b.v.value_type, ExtValueType::Blob);
  EXPECT_EQ(b.v.blob_payload->size, 16u);
  EXPECT_EQ(b.v.blob_payload->data[6] >> 4, 4);
}

TEST(Uuid, Version7) {
  const Result b = call(uuid7, Value::from_integer(1700000000));
  ASSERT_EQ(b.v.value_type, ExtValueType::Blob);
  EXPECT_EQ(b.v.blob_payload->data[6] >> 4, 7);
  EXPECT_EQ(b.v.blob_payload->data[8] >> 6, 2);
  EXPECT_EQ(ts_of(b.v), 1700000000000);
  EXPECT_EQ(call(uuid7, Value::from_text("1700000000")).v.value_type, ExtValueType::Null);

  const Result s = call(uuid7_str, Value::from_text("1700000000"));
  EXPECT_EQ(ts_of(s.v), 1700000000000);
  const Result zero = call(uuid7_str, Value::from_integer(0));
  EXPECT_EQ(ts_of(zero.v), 0);
  // A zero timestamp starts the counter at 1.
  EXPECT_EQ(zero.text().substr(14, 9), "7000-8000");
  EXPECT_EQ(zero.text().substr(24, 4), "0001");
  const Result neg = call(uuid7, Value::from_integer(-1));
  // The time for -1 saturates, and its low 48 bits are 2^48 - 1.
  EXPECT_EQ(ts_of(neg.v), 281474976710655);

  // As text, values below 1 are refused, although integer 0 was accepted above.
  for (const char* bad : {"0", "-5"}) {
    const Result r = call(uuid7_str, Value::from_text(bad));
    const auto d = r.v.to_error_details();
    ASSERT_TRUE(d) << bad;
    EXPECT_EQ(d->first, ResultCode::CustomError);
    EXPECT_EQ(d->second, "Invalid timestamp");
  }
  // The first two fail as numbers and the last two by type; none of these errors carries a
  // message.
  for (Value bad : {Value::from_text("12a"), Value::from_text(""), Value::from_float(1.5), Value::null()}) {
    const Result r = call(uuid7_str, bad);
    const auto d = r.v.to_error_details();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, ResultCode::InvalidArgument);
    EXPECT_EQ(d->second, std::nullopt);
  }
  const Result now = call(uuid7_str);
  // Needs a host clock later than 1700000000 seconds after the Unix epoch.
  EXPECT_GT(ts_of(now.v), 1700000000000);
}

TEST(Uuid, Conversions) {
  const std::string plain = "0123456789abcdef0123456789abcdef";
  const std::string hyph = "01234567-89ab-cdef-0123-456789abcdef";
  for (const std::string& form : {plain, hyph, "{" + hyph + "}", "urn:uuid:" + hyph, std::string("01234567-89AB-CDEF-0123-456789ABCDEF")}) {
    const Result b = call(uuid_blob, Value::from_text(form));
    ASSERT_EQ(b.v.value_type, ExtValueType::Blob) << form;
    Value copy = Value::from_blob(b.v.blob_payload->data, b.v.blob_payload->size);
    const Result back(uuid_str(1, &copy));
    copy.free_internal_type();
    EXPECT_EQ(back.text(), hyph) << form;
  }
  // Cutting one character leaves 35, a length that parse does not accept.
  EXPECT_EQ(call(uuid_blob, Value::from_text(hyph.substr(1))).v.value_type, ExtValueType::Null);
  EXPECT_EQ(call(uuid_blob, Value::from_integer(1)).v.value_type, ExtValueType::Null);
  EXPECT_EQ(call(uuid_blob).v.value_type, ExtValueType::Null);

  EXPECT_EQ(call(uuid_str, Value::from_text("0123456789abcdef")).text(), "30313233-3435-3637-3839-616263646566");
  EXPECT_EQ(call(uuid_str, Value::from_blob(std::vector<std::uint8_t>(17))).v.value_type, ExtValueType::Null);
  EXPECT_EQ(call(uuid_str).v.value_type, ExtValueType::Null);

  // The first six bytes count as the time even though the version digit here is c.
  EXPECT_EQ(call(uuid7_ts, Value::from_text(hyph)).v.int_value, 0x0123456789ab);
  EXPECT_EQ(call(uuid7_ts, Value::from_blob(std::vector<std::uint8_t>(15))).v.value_type, ExtValueType::Null);
  EXPECT_EQ(call(uuid7_ts, Value::from_integer(5)).v.value_type, ExtValueType::Null);
}

std::vector<std::string> g_names;
// Ignores the context pointer and the function; names gather in g_names, which the test must clear
// first.
extern "C" ResultCode record(void*, const char* name, quern_ext::ScalarFunction) {
  g_names.emplace_back(name);
  return ResultCode::OK;
}

TEST(Uuid, Registration) {
  g_names.clear();
  quern_ext::ExtensionApi api{};
  api.register_scalar_function = record;
  EXPECT_EQ(quern_uuid::register_extension_static(&api), ResultCode::OK);
  // Seven functions give eight names, because uuid4_str is registered under two; the comparison
  // also fixes their order.
  EXPECT_EQ(g_names, (std::vector<std::string>{"uuid4_str", "gen_random_uuid", "uuid4", "uuid7_str", "uuid7",
                                               "uuid7_timestamp_ms", "uuid_str", "uuid_blob"}));
  EXPECT_EQ(quern_uuid::register_extension_static(nullptr), ResultCode::Error);
  EXPECT_EQ(register_uuid7_ts(nullptr), ResultCode::Error);
}

}  // namespace
