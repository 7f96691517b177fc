/*
 * Maps SQL function names to Func values and back to text. Func::resolve_function first settles
 * the names whose meaning or validity hangs on the argument count, then looks the rest up in a
 * hash table that fixed_names builds once from the name arrays. Those arrays are indexed by enum
 * value, so their order has to follow the enums. Extension functions are not searched for in
 * resolve_function, though a Func can hold one and print its name.
 */
#include "quern_core/function.hpp"

#include <array>
#include <unordered_map>

namespace quern_core {
namespace {

// The position is the ScalarFunc value: fixed_names casts an index to the enum and to_string goes
// the other way. A name inserted out of step would shift the names after it onto the wrong
// functions. The same ordering rule holds for the four arrays below.
constexpr std::array<std::string_view, 52> kScalarNames = {
    "cast", "changes", "char", "coalesce", "concat", "concat_ws", "glob", "ifnull", "iif", "instr",
    "like", "abs", "upper", "lower", "random", "randomblob", "trim", "ltrim", "rtrim", "round",
    "length", "octet_length", "min", "max", "nullif", "sign", "substr", "substring", "soundex",
    "date", "time", "total_changes", "datetime", "typeof", "unicode", "quote", "sqlite_version",
    "sqlite_source_id", "unixepoch", "julianday", "hex", "unhex", "zeroblob", "last_insert_rowid",
    "replace", "load_extension", "strftime", "printf", "likely", "timediff", "likelihood", "regexp",
};

constexpr std::array<std::string_view, 29> kMathNames = {
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos",
    "cosh", "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi",
    "pow", "power", "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc",
};

constexpr std::array<std::string_view, 5> kVectorNames = {"vector", "vector32", "vector64", "vector_extract",
                                                          "vector_distance_cos"};

constexpr std::array<std::string_view, 26> kJsonNames = {
    "json", "jsonb", "json_array", "jsonb_array", "json_array_length", "->", "->>", "json_extract",
    "jsonb_extract", "json_object", "jsonb_object", "json_type", "json_error_position", "json_valid",
    "json_patch", "jsonb_patch", "json_remove", "jsonb_remove", "json_replace", "jsonb_replace",
    "json_insert", "jsonb_insert", "json_pretty", "json_set", "jsonb_set", "json_quote",
};

// count stands twice because Count and Count0, the form without arguments, are separate kinds
// sharing one name.
constexpr std::array<std::string_view, 14> kAggNames = {
    "avg", "count", "count", "group_concat", "max", "min", "string_agg", "sum", "total",
    "jsonb_group_array", "json_group_array", "jsonb_group_object", "json_group_object", "extension function",
};

template <class E, std::size_t N>
constexpr std::string_view name_of(const std::array<std::string_view, N>& names, E e) noexcept {
  // Casting to an unsigned type sends a negative value past N as well, so one comparison covers
  // both ends.
  const auto i = static_cast<std::size_t>(e);
  return i < N ? names[i] : std::string_view("?");
}

// The names that resolve whatever the argument count.
const std::unordered_map<std::string_view, Func>& fixed_names() {
  // Built on first use and never deleted, so the map stays usable while other statics are
  // destroyed at exit. The keys are views of string literals, which live as long as the program.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, Func>();
    for (std::size_t i = 0; i < kScalarNames.size(); ++i) {
      const auto f = static_cast<ScalarFunc>(i);
      // Cast has no name; these four depend on the count.
      if (f == ScalarFunc::Cast || f == ScalarFunc::Min || f == ScalarFunc::Max || f == ScalarFunc::Nullif ||
          f == ScalarFunc::TimeDiff)
        continue;
      t->emplace(kScalarNames[i], Func(f));
    }
    for (std::size_t i = 0; i < kMathNames.size(); ++i) t->emplace(kMathNames[i], Func(static_cast<MathFunc>(i)));
    for (std::size_t i = 0; i < kVectorNames.size(); ++i)
      t->emplace(kVectorNames[i], Func(static_cast<VectorFunc>(i)));
    for (std::size_t i = 0; i < kJsonNames.size(); ++i) {
      const auto f = static_cast<JsonFunc>(i);
      if (f == JsonFunc::JsonArrowExtract || f == JsonFunc::JsonArrowShiftExtract) continue;  // operators
      t->emplace(kJsonNames[i], Func(f));
    }
    // Aggregates whose argument count is tested, such as avg and sum, are left out because
    // resolve_function handles them before it consults this table.
    for (auto k : {AggFunc::JsonbGroupArray, AggFunc::JsonGroupArray, AggFunc::JsonbGroupObject,
                   AggFunc::JsonGroupObject})
      t->emplace(kAggNames[k], Func(AggFunc{k, nullptr}));
    return t;
  }();
  return *table;
}

QuernError no_such_function(std::string_view name) {
  return QuernError::parse("no such function: " + std::string(name));
}

QuernError wrong_number(std::string_view name) {
  return QuernError::parse("wrong number of arguments to function " + std::string(name) + "()");
}

}  // namespace

MathFuncArity arity(MathFunc f) noexcept {
  switch (f) {
    case MathFunc::Pi: return MathFuncArity::Nullary;
    case MathFunc::Atan2:
    case MathFunc::Mod:
    case MathFunc::Pow:
    case MathFunc::Power: return MathFuncArity::Binary;
    case MathFunc::Log: return MathFuncArity::UnaryOrBinary;
    // A new MathFunc counts as unary until it is given its own case.
    default: return MathFuncArity::Unary;
  }
}

std::string_view AggFunc::to_string() const noexcept { return name_of(kAggNames, kind); }

std::string_view to_string(ScalarFunc f) noexcept {
  // The "like(2)" form is for display; lookup goes by the plain "like" in kScalarNames.
  return f == ScalarFunc::Like ? std::string_view("like(2)") : name_of(kScalarNames, f);
}
std::string_view to_string(MathFunc f) noexcept { return name_of(kMathNames, f); }
std::string_view to_string(VectorFunc f) noexcept { return name_of(kVectorNames, f); }
std::string_view to_string(JsonFunc f) noexcept { return name_of(kJsonNames, f); }
std::string_view to_string(AlterTableFunc f) noexcept {
  return f == AlterTableFunc::RenameTable ? "quern_rename_table" : "quern_rename_column";
}

// Names are compared byte for byte, so the caller has to fold case first: AVG would not be found.
// For names in the table arg_count is not checked here, so abs resolves even with five arguments.
QuernResult<Func> Func::resolve_function(std::string_view name, std::size_t arg_count) {
  using A = AggFunc;
  // Aggregates whose one- or two-argument form is a different function.
  const auto agg = [&](A::Kind k, bool zero, bool one, bool two) -> QuernResult<Func> {
    const bool ok = arg_count == 0 ? zero : arg_count == 1 ? one : arg_count == 2 ? two : false;
    if (!ok) return fail(wrong_number(name));
    return Func(A{k, nullptr});
  };
  if (name == "avg") return agg(A::Avg, false, true, false);
  if (name == "count") {
    if (arg_count == 0) return Func(A{A::Count0, nullptr});
    return agg(A::Count, false, true, false);
  }
  if (name == "group_concat") return agg(A::GroupConcat, false, true, true);
  if (name == "string_agg") return agg(A::StringAgg, false, false, true);
  if (name == "sum") return agg(A::Sum, false, true, false);
  if (name == "total") return agg(A::Total, false, true, false);
  // One argument selects the aggregate and two or more the scalar function: max(a) runs over rows,
  // max(a, b) compares its arguments.
  if (name == "max" || name == "min") {
    const bool is_max = name == "max";
    if (arg_count == 0) return fail(wrong_number(name));
    if (arg_count == 1) return Func(A{is_max ? A::Max : A::Min, nullptr});
    return Func(is_max ? ScalarFunc::Max : ScalarFunc::Min);
  }
  if (name == "timediff") {
    if (arg_count != 2) return fail(wrong_number(name));
    return Func(ScalarFunc::TimeDiff);
  }
  if (name == "nullif") {
    if (arg_count != 2) return fail(no_such_function(name));
    return Func(ScalarFunc::Nullif);
  }
  const auto& table = fixed_names();
  if (auto it = table.find(name); it != table.end()) return it->second;
  return fail(no_such_function(name));
}

std::string Func::to_string() const {
  // The last branch needs the quern_core:: qualifier, since the plain name would find the member
  // Func::to_string instead of the overloads for the enums. A null extension pointer prints as an
  // empty string.
  return std::visit(
      []<class T>(const T& f) -> std::string {
        if constexpr (std::is_same_v<T, AggFunc>) return std::string(f.to_string());
        else if constexpr (std::is_same_v<T, std::shared_ptr<const ExternalFunc>>) return f ? f->name : std::string();
        else return std::string(quern_core::to_string(f));
      },
      repr_);
}

std::ostream& operator<<(std::ostream& os, const Func& f) { return os << f.to_string(); }

}  // namespace quern_core
