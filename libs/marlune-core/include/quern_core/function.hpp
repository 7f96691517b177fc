#pragma once
// The catalogue of built-in SQL functions: every function kind, its SQL
// name, and the resolution of a (lower-cased) name and argument count to a
// Func. The compiler resolves each call once; the Func travels in the
// program as the operand of the function and aggregate instructions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "quern_core/collate.hpp"
#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"

namespace quern_core {

enum class ScalarFunc : std::uint8_t {
  Cast, Changes, Char, Coalesce, Concat, ConcatWs, Glob, IfNull, Iif, Instr, Like, Abs, Upper,
  Lower, Random, RandomBlob, Trim, LTrim, RTrim, Round, Length, OctetLength, Min, Max, Nullif,
  Sign, Substr, Substring, Soundex, Date, Time, TotalChanges, DateTime, Typeof, Unicode, Quote,
  SqliteVersion, SqliteSourceId, UnixEpoch, JulianDay, Hex, Unhex, ZeroBlob, LastInsertRowid,
  Replace, LoadExtension, StrfTime, Printf, Likely, TimeDiff, Likelihood, Regexp,
};

enum class MathFunc : std::uint8_t {
  Acos, Acosh, Asin, Asinh, Atan, Atan2, Atanh, Ceil, Ceiling, Cos, Cosh, Degrees, Exp, Floor,
  Ln, Log, Log10, Log2, Mod, Pi, Pow, Power, Radians, Sin, Sinh, Sqrt, Tan, Tanh, Trunc,
};

enum class VectorFunc : std::uint8_t { Vector, Vector32, Vector64, VectorExtract, VectorDistanceCos };

enum class JsonFunc : std::uint8_t {
  Json, Jsonb, JsonArray, JsonbArray, JsonArrayLength, JsonArrowExtract, JsonArrowShiftExtract,
  JsonExtract, JsonbExtract, JsonObject, JsonbObject, JsonType, JsonErrorPosition, JsonValid,
  JsonPatch, JsonbPatch, JsonRemove, JsonbRemove, JsonReplace, JsonbReplace, JsonInsert,
  JsonbInsert, JsonPretty, JsonSet, JsonbSet, JsonQuote,
};

// Internal functions of ALTER TABLE RENAME; never resolved from a name.
enum class AlterTableFunc : std::uint8_t { RenameTable, RenameColumn };

enum class MathFuncArity : std::uint8_t { Nullary, Unary, Binary, UnaryOrBinary };

// The argument shape the compiler checks a math call against.
MathFuncArity arity(MathFunc f) noexcept;

// An aggregate function; External carries the extension's shared entry points.
struct AggFunc {
  enum Kind : std::uint8_t {
    Avg, Count, Count0, GroupConcat, Max, Min, StringAgg, Sum, Total, JsonbGroupArray,
    JsonGroupArray, JsonbGroupObject, JsonGroupObject, External,
  };
  Kind kind = Avg;
  std::shared_ptr<const ExtFunc> ext;  // External only

  // count() is Count0 and count(x) is Count; both print "count".
  std::string_view to_string() const noexcept;
  friend bool operator==(const AggFunc& a, const AggFunc& b) noexcept {
    return a.kind == b.kind && a.ext == b.ext;
  }
};

// SQL names (the text forms).
std::string_view to_string(ScalarFunc f) noexcept;
std::string_view to_string(MathFunc f) noexcept;
std::string_view to_string(VectorFunc f) noexcept;
std::string_view to_string(JsonFunc f) noexcept;
std::string_view to_string(AlterTableFunc f) noexcept;

class Func {
 public:
  using Repr = std::variant<AggFunc, ScalarFunc, MathFunc, VectorFunc, JsonFunc, AlterTableFunc,
                            std::shared_ptr<const ExternalFunc>>;

  Func(AggFunc f) : repr_(std::move(f)) {}  // NOLINT(google-explicit-constructor)
  Func(ScalarFunc f) : repr_(f) {}          // NOLINT(google-explicit-constructor)
  Func(MathFunc f) : repr_(f) {}            // NOLINT(google-explicit-constructor)
  Func(VectorFunc f) : repr_(f) {}          // NOLINT(google-explicit-constructor)
  Func(JsonFunc f) : repr_(f) {}            // NOLINT(google-explicit-constructor)
  Func(AlterTableFunc f) : repr_(f) {}      // NOLINT(google-explicit-constructor)
  Func(std::shared_ptr<const ExternalFunc> f) : repr_(std::move(f)) {}  // NOLINT(google-explicit-constructor)

  // The built-in function of a name and argument count. Names are compared
  // byte for byte: the compiler lower-cases them first. Unknown names give
  // ParseError "no such function: {}", aggregates with an unfitting count
  // "wrong number of arguments to function {}()".
  static QuernResult<Func> resolve_function(std::string_view name, std::size_t arg_count);

  const Repr& repr() const noexcept { return repr_; }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&repr_);
  }

  // The payload's name; an extension function's registered name.
  std::string to_string() const;

  friend bool operator==(const Func& a, const Func& b) noexcept { return a.repr_ == b.repr_; }

 private:
  Repr repr_;
};

std::ostream& operator<<(std::ostream& os, const Func& f);

// The operand of the interpreter's function instruction: the function, its
// argument count and, for min() and max(), the collation under which they
// compare two texts (absent: Binary).
struct FuncCtx {
  FuncCtx(Func f, std::size_t n, std::optional<CollationSeq> c = std::nullopt)
      : func(std::move(f)), arg_count(n), collation(c) {}

  Func func;
  std::size_t arg_count = 0;
  std::optional<CollationSeq> collation;
};

}  // namespace quern_core
