#pragma once
// The values the SQL engine computes with, and records of them.
//
// - Value: an owned SQL value (NULL, integer, float, text, blob).
// - RefValue: one column of an ImmutableRecord. Text and blob columns are an
//   offset and a length into the record's payload, so a copied record needs
//   no re-pointing and reading a column never allocates. Resolving the bytes
//   takes the payload the view belongs to.
// - ImmutableRecord: a row or key in the SQLite record format, with one
//   RefValue per column.
// - compare_immutable: the order of two index keys under sort orders and
//   collations.

#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quern_core/collate.hpp"
#include "quern_core/error.hpp"
#include "quern_core/optional_box.hpp"

namespace quern_ext {
struct AggCtx;
namespace types {
struct Value;
}
}  // namespace quern_ext

namespace quern_core {

enum class MathFunc : std::uint8_t;
class LikeCache;

// Marks text produced by a JSON function, so that later JSON functions take
// it as JSON. It plays no part in equality or order and is not stored.
enum class TextSubtype : std::uint8_t { Text = 0, Json = 1 };

// The kind of a value as named in messages.
enum class ValueType : std::uint8_t { Null = 0, Integer = 1, Float = 2, Text = 3, Blob = 4, Error = 5 };

// "NULL", "INT", "REAL", "TEXT", "BLOB", "ERROR".
std::string_view to_string(ValueType t) noexcept;
std::ostream& operator<<(std::ostream& os, ValueType t);

// Owned UTF-8 text with its subtype.
struct Text {
  std::string value;
  TextSubtype subtype = TextSubtype::Text;

  std::string to_string() const { return value; }
};

using Blob = std::vector<std::uint8_t>;

class Value {
 public:
  using Repr = std::variant<std::monostate, std::int64_t, double, Text, Blob>;

  Value() noexcept = default;  // NULL
  static Value null() noexcept { return Value(); }
  static Value from_i64(std::int64_t v) noexcept { return Value(std::in_place_index<1>, v); }
  static Value from_f64(double v) noexcept { return Value(std::in_place_index<2>, v); }
  // A text of subtype Text holding a copy of `s`.
  static Value build_text(std::string_view s) {
    return Value(std::in_place_index<3>, Text{std::string(s), TextSubtype::Text});
  }
  static Value build_text(std::string&& s) {
    return Value(std::in_place_index<3>, Text{std::move(s), TextSubtype::Text});
  }
  static Value build_text(const char* s) { return build_text(std::string_view(s)); }
  static Value from_text(Text t) { return Value(std::in_place_index<3>, std::move(t)); }
  static Value from_blob(Blob b) { return Value(std::in_place_index<4>, std::move(b)); }
  static Value from_blob(std::span<const std::uint8_t> b) { return from_blob(Blob(b.begin(), b.end())); }

  // Makes this value a text (or blob) of these bytes, reusing the storage of
  // the text (or blob) it holds, so that a register refilled row after row
  // does not allocate once it is large enough.
  void assign_text(std::string_view s, TextSubtype subtype = TextSubtype::Text);
  void assign_blob(std::span<const std::uint8_t> b);

  ValueType value_type() const noexcept { return static_cast<ValueType>(repr_.index()); }
  bool is_null() const noexcept { return repr_.index() == 0; }
  bool is_integer() const noexcept { return repr_.index() == 1; }
  bool is_float() const noexcept { return repr_.index() == 2; }
  bool is_text() const noexcept { return repr_.index() == 3; }
  bool is_blob() const noexcept { return repr_.index() == 4; }

  // Accessors of one kind; asking the wrong kind is a programming error.
  std::int64_t as_integer() const { return std::get<1>(repr_); }
  double as_float() const { return std::get<2>(repr_); }
  const Text& as_text() const { return std::get<3>(repr_); }
  std::string_view text_view() const { return std::get<3>(repr_).value; }
  const Blob& as_blob() const { return std::get<4>(repr_); }
  // The text or blob this value holds, for appending in place (aggregates).
  Text& text_mut() { return std::get<3>(repr_); }
  Blob& blob_mut() { return std::get<4>(repr_); }

  const Repr& repr() const noexcept { return repr_; }

  // The extension value of this value, for calls into extensions: the
  // extension owns a copy of text and blob bytes; a JSON subtype is not
  // carried over.
  quern_ext::types::Value to_ffi() const;
  // The value of an extension value, which this call releases whatever the
  // outcome. An Error value gives ExtensionError with its message (or its
  // code's text); unusable values give NULL.
  static QuernResult<Value> from_ffi(quern_ext::types::Value v);

  // Bodies of the built-in scalar functions (functions/scalar.cpp and
  // functions/math.cpp). Each reads its arguments (optional ones as null
  // pointers) and returns a new value; unusable arguments give NULL or the
  // function's fallback, never an error, except abs.
  Value exec_lower() const;
  Value exec_upper() const;
  Value exec_length() const;
  Value exec_octet_length() const;
  Value exec_instr(const Value& needle) const;
  Value exec_substring(const Value& start, const Value* length) const;
  Value exec_replace(const Value& pattern, const Value& replacement) const;
  Value exec_trim(const Value* chars) const;
  Value exec_ltrim(const Value* chars) const;
  Value exec_rtrim(const Value* chars) const;
  Value exec_quote() const;
  Value exec_hex() const;
  Value exec_unhex(const Value* ignored) const;
  Value exec_unicode() const;
  Value exec_soundex() const;
  Value exec_zeroblob() const;
  Value exec_randomblob() const;
  Value exec_typeof() const;
  // The || operator.
  Value exec_concat(const Value& rhs) const;
  // CAST(this AS type_name); the name arrives upper-cased.
  Value exec_cast(std::string_view type_name) const;
  // Whether the subject matches the LIKE pattern; a cache, when given,
  // keeps the compiled pattern for the rest of the statement.
  static bool exec_like(LikeCache* cache, std::string_view pattern, std::string_view subject);

  QuernResult<Value> exec_abs() const;
  Value exec_sign() const;
  Value exec_round(const Value* digits) const;
  static Value exec_random();
  // Scalar max() and min(), texts compared under `collation`.
  static Value exec_max(std::span<const Value> args, CollationSeq collation = CollationSeq::Binary);
  static Value exec_min(std::span<const Value> args, CollationSeq collation = CollationSeq::Binary);
  Value exec_nullif(const Value& other) const;
  Value exec_likely() const;
  Value exec_likelihood(const Value& probability) const;
  Value exec_math_unary(MathFunc f) const;
  Value exec_math_binary(const Value& rhs, MathFunc f) const;
  // log(this) or, with a base, log(base, this).
  Value exec_math_log(const Value* base) const;

  // The text form (empty for NULL and NaN; see append_float_text for floats;
  // a blob's bytes as UTF-8 with invalid sequences replaced).
  void write_text(std::string& out) const;
  std::string to_string() const;
  std::string debug() const;

  // Equality: NULL equals NULL only; integers and floats compare by their
  // exact values (a NaN equals nothing); texts and blobs by their bytes,
  // never each other.
  friend bool operator==(const Value& a, const Value& b) noexcept;
  // NULL < numbers < text < blob; numbers by their exact values
  // (compare_integer_real); NaN against a number is unordered.
  friend std::partial_ordering operator<=>(const Value& a, const Value& b) noexcept;

  // Accumulation of two values (consumes both; integer sums wrap). NULL on
  // either side gives the other side, numbers add, anything with text joins
  // the texts, a blob gives 0.0. group_concat() does not use it: it joins
  // the bytes of every kind.
  Value& operator+=(Value rhs);
  friend Value operator+(Value a, Value b) { return std::move(a += std::move(b)); }
  // The counter step: an integer wraps, a float adds; other kinds are an
  // InternalFault.
  Value& operator+=(std::int64_t n);
  // The final step of avg(): integer quotient truncated toward zero; a float
  // on either side gives the double quotient; any other kind gives 0.0.
  // An integer division by 0, or of the smallest integer by -1, is an
  // InternalFault.
  Value& operator/=(const Value& rhs);
  friend Value operator/(Value a, const Value& b) { return std::move(a /= b); }

 private:
  template <std::size_t I, class A>
  Value(std::in_place_index_t<I> i, A&& a) : repr_(i, std::forward<A>(a)) {}
  Repr repr_;
};

std::ostream& operator<<(std::ostream& os, const Value& v);

// Appends the text form of a double: "Inf", "-Inf", "" for NaN, "0.0" for
// zero, exponent form for magnitudes below 1e-4 or from 1e15 (1e+15,
// 9e-05, 1e-0100), one decimal for values within 1e-14 of an integer, and
// otherwise at most 15 significant digits.
void append_float_text(std::string& out, double x);

// Appends bytes as UTF-8, each invalid sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);

// One column of an ImmutableRecord. Numbers are held directly; text and
// blob are a byte range of the record's payload.
class RefValue {
 public:
  constexpr RefValue() noexcept = default;  // NULL
  static constexpr RefValue null() noexcept { return RefValue(); }
  static constexpr RefValue integer(std::int64_t v) noexcept {
    RefValue r(ValueType::Integer);
    r.i_ = v;
    return r;
  }
  static constexpr RefValue real(double v) noexcept {
    RefValue r(ValueType::Float);
    r.f_ = v;
    return r;
  }
  static constexpr RefValue text(std::uint32_t offset, std::uint32_t length,
                                 TextSubtype subtype = TextSubtype::Text) noexcept {
    RefValue r(ValueType::Text);
    r.range_ = {offset, length};
    r.subtype_ = subtype;
    return r;
  }
  static constexpr RefValue blob(std::uint32_t offset, std::uint32_t length) noexcept {
    RefValue r(ValueType::Blob);
    r.range_ = {offset, length};
    return r;
  }

  constexpr ValueType value_type() const noexcept { return type_; }
  constexpr bool is_null() const noexcept { return type_ == ValueType::Null; }
  constexpr std::int64_t as_integer() const noexcept { return i_; }
  constexpr double as_float() const noexcept { return f_; }
  // The range of a text or blob.
  constexpr std::uint32_t offset() const noexcept { return range_.offset; }
  constexpr std::uint32_t length() const noexcept { return range_.length; }
  constexpr TextSubtype subtype() const noexcept { return subtype_; }

  // The bytes of a text or blob inside the payload the view belongs to.
  std::string_view text_in(std::span<const std::uint8_t> payload) const noexcept {
    if (range_.length == 0) return {};
    return {reinterpret_cast<const char*>(payload.data()) + range_.offset, range_.length};
  }
  std::span<const std::uint8_t> blob_in(std::span<const std::uint8_t> payload) const noexcept {
    return payload.subspan(range_.offset, range_.length);
  }

  Value to_owned(std::span<const std::uint8_t> payload) const;
  std::string debug(std::span<const std::uint8_t> payload) const;
  // As Value::to_ffi; text that is not valid UTF-8 is an InternalFault.
  quern_ext::types::Value to_ffi(std::span<const std::uint8_t> payload) const;

 private:
  struct Range {
    std::uint32_t offset;
    std::uint32_t length;
  };
  explicit constexpr RefValue(ValueType t) noexcept : type_(t) {}

  union {
    std::int64_t i_ = 0;
    double f_;
    Range range_;
  };
  ValueType type_ = ValueType::Null;
  TextSubtype subtype_ = TextSubtype::Text;
};

// The order of keys and sorting: as Value's <=>, with a NaN below every
// other number and equal to another NaN.
std::strong_ordering total_order(const Value& a, const Value& b) noexcept;
// The same with two texts compared under `collation`.
std::strong_ordering total_order(const Value& a, const Value& b, CollationSeq collation) noexcept;

// The order of an integer and a real by their exact values, unordered when
// the real is a NaN. Converting the integer to a double would round integers
// beyond 2^53 onto their neighbours, which would then equal one real and
// each other's order would no longer be transitive.
inline std::partial_ordering compare_integer_real(std::int64_t i, double r) noexcept {
  // Integers up to 2^53 in magnitude are doubles exactly.
  constexpr std::int64_t kExactDouble = std::int64_t{1} << 53;
  if (i >= -kExactDouble && i <= kExactDouble) return static_cast<double>(i) <=> r;
  if (r != r) return std::partial_ordering::unordered;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (r >= kTwo63) return std::partial_ordering::less;
  if (r < -kTwo63) return std::partial_ordering::greater;
  // r lies in [-2^63, 2^63): its integral part is an exact int64, and the
  // fraction decides only when that part equals i.
  const double whole = std::trunc(r);
  const auto t = static_cast<std::int64_t>(whole);
  if (i != t) return i <=> t;
  return whole <=> r;
}

// The order of two column views, each with its payload: the rules of Value.
std::partial_ordering compare_ref_values(const RefValue& a, std::span<const std::uint8_t> pa,
                                         const RefValue& b, std::span<const std::uint8_t> pb) noexcept;

// The running state of one aggregate.
struct AggContext {
  struct Avg {
    Value sum;
    Value count;
  };
  struct Sum {
    __extension__ using Int128 = __int128;
    Value value;
    // sum() while every argument has been an integer: their exact total,
    // whose low 64 bits `value` holds. 128 bits hold the total of more
    // 64-bit integers than a run can step through, so only the final total
    // can fall outside 64 bits.
    Int128 integers = 0;
    // sum() has met an argument that is not an integer: `value` is then a
    // running float sum.
    bool real = false;
  };
  struct Count {
    Value value;
  };
  struct Max {
    std::optional<Value> value;
  };
  struct Min {
    std::optional<Value> value;
  };
  struct GroupConcat {
    Value value;
  };
  // An extension's aggregate: the state its init entry point made, its
  // argument count and entry points, and its result once finalized.
  struct External {
    quern_ext::AggCtx* state = nullptr;
    std::int32_t argc = 0;
    void (*step)(quern_ext::AggCtx*, std::int32_t, const quern_ext::types::Value*) = nullptr;
    quern_ext::types::Value (*finalize)(quern_ext::AggCtx*) = nullptr;
    std::optional<Value> result;
  };
  std::variant<Avg, Sum, Count, Max, Min, GroupConcat, External> state;

  std::string debug() const;
};

// Serial type codes of the record format and the body sizes they call for.
struct SerialType {
  std::uint64_t code = 0;

  // Body bytes of a serial type; codes 10 and 11 are reserved and never sized.
  static constexpr std::uint64_t size(std::uint64_t code) noexcept {
    constexpr std::uint8_t fixed[10] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (code < 10) return fixed[code];
    if (code < 12) return 0;
    return (code - 12) / 2;
  }
  // The serial type a value is written with.
  static std::uint64_t of(const Value& v) noexcept;
  static constexpr std::uint64_t of_integer(std::int64_t v) noexcept {
    if (v == 0) return 8;
    if (v == 1) return 9;
    if (v >= -128 && v <= 127) return 1;
    if (v >= -32768 && v <= 32767) return 2;
    if (v >= -8388608 && v <= 8388607) return 3;
    if (v >= INT32_MIN && v <= INT32_MAX) return 4;
    if (v >= -(std::int64_t{1} << 47) && v <= (std::int64_t{1} << 47) - 1) return 5;
    return 6;
  }
};

struct Register;

// A run of column views with the payload they point into: the operand of
// key comparison.
struct KeyView {
  std::span<const RefValue> values;
  std::span<const std::uint8_t> payload;
};

// A row or key in the SQLite record format: a header (its own length as a
// varint, then one serial-type varint per column) and a body.
class ImmutableRecord {
 public:
  // The largest payload a record may hold: column views address it with
  // 32-bit offsets.
  static constexpr std::size_t kMaxPayload = UINT32_MAX;

  ImmutableRecord() = default;
  // An empty record with room reserved for the payload bytes and columns.
  ImmutableRecord(std::size_t payload_capacity, std::size_t value_capacity);

  // The record of a run of values.
  static ImmutableRecord from_values(std::span<const Value> values);
  // The record of a run of registers; each must hold a value.
  static ImmutableRecord from_registers(std::span<const Register> registers);
  // Makes this the record of a run of registers, reusing its storage, so
  // that a key rebuilt row after row does not allocate once it is large
  // enough.
  void assign_registers(std::span<const Register> registers);
  // Makes this the record of the first n columns of `from`, reusing its
  // storage; false, leaving this record unspecified, when the payload of
  // `from` does not hold those columns as its header says.
  bool assign_prefix(const ImmutableRecord& from, std::size_t n);

  std::span<const std::uint8_t> payload() const noexcept { return payload_; }
  std::span<const RefValue> values() const noexcept { return values_; }
  std::size_t column_count() const noexcept { return values_.size(); }
  const RefValue& get(std::size_t i) const noexcept { return values_[i]; }
  bool recreating() const noexcept { return recreating_; }
  // A record with an empty payload holds nothing decoded.
  bool is_invalidated() const noexcept { return payload_.empty(); }

  // The bytes of a text or blob column.
  std::string_view text(std::size_t i) const noexcept { return values_[i].text_in(payload_); }
  std::span<const std::uint8_t> blob(std::size_t i) const noexcept {
    return values_[i].blob_in(payload_);
  }
  Value to_owned(std::size_t i) const { return values_[i].to_owned(payload_); }

  // All columns, or the first n (n must not exceed the column count).
  KeyView key() const noexcept { return {values_, payload_}; }
  KeyView key(std::size_t n) const noexcept { return {std::span(values_).first(n), payload_}; }

  // Empties payload and columns, keeping their storage.
  void invalidate() noexcept {
    payload_.clear();
    values_.clear();
  }
  // Empties the record for refilling by the record reader and sets the
  // recreating flag, which appending columns requires.
  void start_recreating() noexcept {
    invalidate();
    recreating_ = true;
  }
  void append_payload(std::span<const std::uint8_t> bytes);
  // Appends one column view; the record must be recreating and a text or
  // blob range must lie inside the payload (InternalFault otherwise).
  void append_value(const RefValue& v) {
    if (!recreating_ || ((v.value_type() == ValueType::Text || v.value_type() == ValueType::Blob) &&
                         std::uint64_t{v.offset()} + v.length() > payload_.size())) [[unlikely]]
      refuse_value(v);
    values_.push_back(v);
  }

  // "ImmutableRecord { values: [...], recreating: false }"
  std::string debug() const;

 private:
  // The InternalFault of a column append_value refuses.
  [[noreturn]] void refuse_value(const RefValue& v) const;
  template <class At>
  static ImmutableRecord write(std::size_t count, At at);
  template <class At>
  void write_into(std::size_t count, At at);

  std::vector<std::uint8_t> payload_;
  std::vector<RefValue> values_;
  bool recreating_ = false;
};

// An aggregate's running state, kept out of line in its register: it is
// more than twice the size of a value, and few registers ever hold one, so
// every register of a program stays the size of a value or a record.
using AggBox = OptionalBox<AggContext>;

// One interpreter register: a value, an aggregate's running state, or a
// record.
struct Register {
  std::variant<Value, AggBox, ImmutableRecord> content;
};

// The order of two index keys of equal length (InternalFault otherwise).
// Column i compares under collations[i] (Binary past the end of the list)
// when both sides are text, else by value order; the first unequal column
// decides, reversed when bit i of desc_mask is set (i < 64). A float NaN
// sorts below every other number and equal to another NaN, so the order
// stays total.
std::strong_ordering compare_immutable(KeyView lhs, KeyView rhs, std::uint64_t desc_mask,
                                       std::span<const CollationSeq> collations);

// compare_immutable of a key against the values of registers, as against
// the record of those registers. Each register must hold a value, and there
// must be as many as the key has columns (InternalFault otherwise).
std::strong_ordering compare_immutable(KeyView lhs, std::span<const Register> rhs, std::uint64_t desc_mask,
                                       std::span<const CollationSeq> collations);

// One column of that order, before a descending sort order reverses it:
// two texts under `collation`, anything else by value order with NaN lowest.
std::strong_ordering compare_key_column_any(const RefValue& a, std::span<const std::uint8_t> pa, const RefValue& b,
                                            std::span<const std::uint8_t> pb, CollationSeq collation) noexcept;
inline std::strong_ordering compare_key_column(const RefValue& a, std::span<const std::uint8_t> pa, const RefValue& b,
                                               std::span<const std::uint8_t> pb, CollationSeq collation) noexcept {
  // Inline for the kinds keys mostly hold.
  if (a.value_type() == ValueType::Integer && b.value_type() == ValueType::Integer)
    return a.as_integer() <=> b.as_integer();
  if (a.value_type() == ValueType::Text && b.value_type() == ValueType::Text &&
      collation.kind() == CollationSeq::Binary)
    return compare_bytes(a.text_in(pa), b.text_in(pb));
  return compare_key_column_any(a, pa, b, pb, collation);
}

// The comparison the entry found by a seek must satisfy against the key.
struct SeekOp {
  enum Kind : std::uint8_t { GE = 0, GT = 1, LE = 2, LT = 3 };
  Kind kind = GE;
  bool eq_only = false;  // GE and LE: only an equal entry is of use

  static constexpr SeekOp ge(bool eq_only) noexcept { return {GE, eq_only}; }
  static constexpr SeekOp gt() noexcept { return {GT, false}; }
  static constexpr SeekOp le(bool eq_only) noexcept { return {LE, eq_only}; }
  static constexpr SeekOp lt() noexcept { return {LT, false}; }
  friend constexpr bool operator==(SeekOp, SeekOp) noexcept = default;
};

// What a seek looks for: a rowid in a table tree, or a borrowed key record
// in an index tree.
using SeekKey = std::variant<std::int64_t, const ImmutableRecord*>;

}  // namespace quern_core
