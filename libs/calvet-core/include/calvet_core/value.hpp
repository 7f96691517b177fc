#pragma once
// One value of a result row or of a query parameter, independent of any
// SQL engine. An engine adapter converts its own values to and from these.

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace calvet_core {

// The declared element type of a TypedArray.
enum class ArrayElementType : std::uint8_t {
  Bool, Int2, Int4, Int8, Float4, Float8, Text, Bytea, Date, Time, Timestamp, TimestampTz, Uuid, Json,
  Jsonb, Decimal,
};

// The element type's name as written in debug texts ("Int4", "TimestampTz").
std::string_view to_string(ArrayElementType t) noexcept;

// An unsigned 128-bit UUID value; the first byte of the 16-byte form is the
// most significant.
struct Uuid {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  static Uuid from_bytes(std::span<const std::uint8_t, 16> bytes) noexcept;
  std::array<std::uint8_t, 16> to_bytes() const noexcept;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

class Value;

struct TypedArray {
  ArrayElementType element_type = ArrayElementType::Text;
  std::vector<Value> values;

  friend bool operator==(const TypedArray&, const TypedArray&) = default;
};

class Value {
 public:
  // The variants in their fixed order; kind() is the variant's number.
  enum class Kind : std::uint8_t {
    Null, Bool, I64, F64, Text, Blob, Timestamp, Date, Time, Uuid, Json, Decimal, Array, TypedArray,
  };

  // Alternatives by Kind number. Timestamp and Time are microseconds (since
  // 1970-01-01 00:00:00 without zone, since midnight), Date days since
  // 1970-01-01; Text, Json and Decimal hold their text as written.
  using Repr = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::uint8_t>,
                            std::int64_t, std::int32_t, std::int64_t, Uuid, std::string, std::string,
                            std::vector<Value>, calvet_core::TypedArray>;

  Value() noexcept = default;  // Null
  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept { return Value(std::in_place_index<1>, b); }
  static Value i64(std::int64_t v) noexcept { return Value(std::in_place_index<2>, v); }
  static Value f64(double v) noexcept { return Value(std::in_place_index<3>, v); }
  static Value text(std::string s) { return Value(std::in_place_index<4>, std::move(s)); }
  static Value blob(std::vector<std::uint8_t> b) { return Value(std::in_place_index<5>, std::move(b)); }
  static Value timestamp(std::int64_t micros) noexcept { return Value(std::in_place_index<6>, micros); }
  static Value date(std::int32_t days) noexcept { return Value(std::in_place_index<7>, days); }
  static Value time(std::int64_t micros) noexcept { return Value(std::in_place_index<8>, micros); }
  static Value uuid(Uuid u) noexcept { return Value(std::in_place_index<9>, u); }
  static Value json(std::string s) { return Value(std::in_place_index<10>, std::move(s)); }
  static Value decimal(std::string s) { return Value(std::in_place_index<11>, std::move(s)); }
  static Value array(std::vector<Value> values) { return Value(std::in_place_index<12>, std::move(values)); }
  static Value typed_array(ArrayElementType element_type, std::vector<Value> values) {
    return Value(std::in_place_index<13>, calvet_core::TypedArray{element_type, std::move(values)});
  }

  Kind kind() const noexcept { return static_cast<Kind>(repr_.index()); }
  bool is_null() const noexcept { return repr_.index() == 0; }

  // Accessors of one kind; asking the wrong kind throws
  // std::bad_variant_access.
  bool as_bool() const { return std::get<1>(repr_); }
  std::int64_t as_i64() const { return std::get<2>(repr_); }
  double as_f64() const { return std::get<3>(repr_); }
  const std::string& as_text() const { return std::get<4>(repr_); }
  const std::vector<std::uint8_t>& as_blob() const { return std::get<5>(repr_); }
  std::int64_t as_timestamp() const { return std::get<6>(repr_); }
  std::int32_t as_date() const { return std::get<7>(repr_); }
  std::int64_t as_time() const { return std::get<8>(repr_); }
  Uuid as_uuid() const { return std::get<9>(repr_); }
  const std::string& as_json() const { return std::get<10>(repr_); }
  const std::string& as_decimal() const { return std::get<11>(repr_); }
  const std::vector<Value>& as_array() const { return std::get<12>(repr_); }
  const calvet_core::TypedArray& as_typed_array() const { return std::get<13>(repr_); }

  const Repr& repr() const noexcept { return repr_; }

  // The debug text: the variant's name with its payload in parentheses
  // (Null alone): I64(5), Blob([1, 2]), Text("a\"b"), F64(1.5), F64(2.0),
  // Uuid(<decimal>), Array([I64(1), Null]),
  // TypedArray { element_type: Int4, values: [I64(1)] }.
  void append_debug(std::string& out) const;
  std::string debug() const;

  // Same kind and same payload; floats compare as numbers (NaN unequal).
  friend bool operator==(const Value&, const Value&) = default;

 private:
  template <std::size_t I, class A>
  Value(std::in_place_index_t<I> i, A&& a) : repr_(i, std::forward<A>(a)) {}
  Repr repr_;
};

// "[" + the debug texts of the values joined by ", " + "]".
void append_debug_list(std::string& out, std::span<const Value> values);
std::string debug_list(std::span<const Value> values);

std::ostream& operator<<(std::ostream& os, const Value& v);

}  // namespace calvet_core
