#pragma once
// A small strict JSON reader (RFC 8259) for the grid files that are JSON
// documents. Numbers keep how they were written: an integer literal (no
// fraction, no exponent) stays an unsigned or negative integer when it fits
// 64 bits, everything else is a double. Numbers that overflow a double,
// control characters inside strings, invalid UTF-8, lone surrogates and
// nesting deeper than kMaxDepth are refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tervane_grids::json {

struct Value;
struct Member;

struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Float;
  std::uint64_t u = 0;  // Kind::Unsigned
  std::int64_t i = 0;   // Kind::Negative
  double f = 0.0;       // the value as a double, whatever the kind

  // The value when it was written as a non-negative integer literal.
  std::optional<std::uint64_t> as_unsigned() const noexcept {
    if (kind == Kind::Unsigned) return u;
    return std::nullopt;
  }
};

using Array = std::vector<Value>;
// Members in document order; a repeated key is kept in each place and
// `Value::find` answers with the last occurrence.
using Object = std::vector<Member>;

struct Value {
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v;

  const Object* object() const noexcept;
  const Array* array() const noexcept;
  const std::string* string() const noexcept;
  const Number* number() const noexcept;
};

// A key and its value, named like a pair's. A class of its own, declared
// ahead of Value, so that the variant above names no pair of a type not yet
// complete; the accessors are defined once both are complete.
struct Member {
  Member() = default;
  Member(std::string key, Value value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  Value second;
};

inline const Object* Value::object() const noexcept { return std::get_if<Object>(&v); }
inline const Array* Value::array() const noexcept { return std::get_if<Array>(&v); }
inline const std::string* Value::string() const noexcept { return std::get_if<std::string>(&v); }
inline const Number* Value::number() const noexcept { return std::get_if<Number>(&v); }

// The member `key` of an object; nullptr when absent.
const Value* find(const Object& obj, std::string_view key) noexcept;

inline constexpr std::size_t kMaxDepth = 128;

// The whole text as one JSON value, surrounded by optional white space;
// nothing when the text is not a JSON document.
std::optional<Value> parse(std::string_view text);

}  // namespace tervane_grids::json
