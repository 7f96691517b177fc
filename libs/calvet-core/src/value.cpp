/*
 * Turns values into debug text and converts UUIDs between sixteen bytes and two 64-bit halves.
 * Every debug entry point ends in an append function that writes onto the caller's string, so
 * nested values need no temporary strings. Value::append_debug and append_debug_list call each
 * other for arrays, and the recursion goes as deep as the arrays are nested. The kind and element
 * type names come from tables indexed by position.
 */
#include "calvet_core/value.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "support/debug_text.hpp"
#include "support/numeric.hpp"

namespace calvet_core {
namespace {

// Indexed by the enum's numeric value, so the order here must match the declaration order of
// ArrayElementType.
constexpr std::array<std::string_view, 16> kElementTypeNames = {
    "Bool", "Int2", "Int4", "Int8", "Float4", "Float8", "Text", "Bytea",
    "Date", "Time", "Timestamp", "TimestampTz", "Uuid", "Json", "Jsonb", "Decimal",
};

// Indexed by repr_.index(), so a new variant alternative needs its name at the same position.
constexpr std::array<std::string_view, 14> kKindNames = {
    "Null", "Bool", "I64", "F64", "Text", "Blob", "Timestamp", "Date", "Time", "Uuid", "Json", "Decimal",
    "Array", "TypedArray",
};

template <class I>
void append_integer(std::string& out, I v) {
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars can't run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// The shortest text that reads back, with ".0" on integral values so that a
// float never reads as an integer.
void append_float(std::string& out, double v) {
  const std::size_t start = out.size();
  support::append_f64_shortest(out, v);
  // The search begins at start because out may already hold a dot from an earlier value: after
  // "[F64(1.5), F64(" the number 2 must still become 2.0. Infinity and NaN get no suffix.
  if (std::isfinite(v) && out.find('.', start) == std::string::npos) out += ".0";
}

// The 128-bit value in decimal, by repeated division of its two halves.
void append_uuid_decimal(std::string& out, Uuid u) {
  __extension__ using U128 = unsigned __int128;
  U128 v = (static_cast<U128>(u.high) << 64) | u.low;
  // The largest 128-bit value has 39 decimal digits, so 40 characters are enough.
  char buf[40];
  std::size_t n = 0;
  // Digits come out lowest first and are reversed afterwards. Testing at the end of the loop makes
  // zero print as "0" instead of nothing.
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(buf, buf + n);
  out.append(buf, n);
}

}  // namespace

std::string_view to_string(ArrayElementType t) noexcept {
  const auto i = static_cast<std::size_t>(t);
  // A number outside the enum, possible through a cast, gives "?" instead of reading past the
  // table.
  return i < kElementTypeNames.size() ? kElementTypeNames[i] : std::string_view("?");
}

Uuid Uuid::from_bytes(std::span<const std::uint8_t, 16> bytes) noexcept {
  Uuid u;
  for (std::size_t i = 0; i < 8; ++i) u.high = (u.high << 8) | bytes[i];
  for (std::size_t i = 8; i < 16; ++i) u.low = (u.low << 8) | bytes[i];
  return u;
}

std::array<std::uint8_t, 16> Uuid::to_bytes() const noexcept {
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    // The shift runs from 56 down to 0, so the most significant byte comes first, mirroring
    // from_bytes.
    out[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    out[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  return out;
}

void Value::append_debug(std::string& out) const {
  out += kKindNames[repr_.index()];
  // Null has no payload and TypedArray uses braces, so both return here; the kinds handled further
  // down share the parentheses.
  switch (kind()) {
    case Kind::Null: return;
    case Kind::TypedArray: {
      const calvet_core::TypedArray& a = as_typed_array();
      out += " { element_type: ";
      out += to_string(a.element_type);
      out += ", values: ";
      append_debug_list(out, a.values);
      out += " }";
      return;
    }
    default: break;
  }
  out += '(';
  switch (kind()) {
    case Kind::Bool: out += as_bool() ? "true" : "false"; break;
    case Kind::I64: append_integer(out, as_i64()); break;
    case Kind::F64: append_float(out, as_f64()); break;
    case Kind::Text: support::append_debug_quoted(out, as_text()); break;
    case Kind::Json: support::append_debug_quoted(out, as_json()); break;
    case Kind::Decimal: support::append_debug_quoted(out, as_decimal()); break;
    case Kind::Blob: {
      out += '[';
      bool first = true;
      for (std::uint8_t b : as_blob()) {
        if (!first) out += ", ";
        first = false;
        // The byte is passed as an integer type and prints as a number: 65 gives "65", not "A".
        append_integer(out, b);
      }
      out += ']';
      break;
    }
    case Kind::Timestamp: append_integer(out, as_timestamp()); break;
    case Kind::Date: append_integer(out, as_date()); break;
    case Kind::Time: append_integer(out, as_time()); break;
    case Kind::Uuid: append_uuid_decimal(out, as_uuid()); break;
    case Kind::Array: append_debug_list(out, as_array()); break;
    default: break;
  }
  out += ')';
}

std::string Value::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

void append_debug_list(std::string& out, std::span<const Value> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    values[i].append_debug(out);
  }
  out += ']';
}

std::string debug_list(std::span<const Value> values) {
  std::string out;
  append_debug_list(out, values);
  return out;
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.debug(); }

}  // namespace calvet_core
