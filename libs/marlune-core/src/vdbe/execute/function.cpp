// The Function instruction: one call of a non-aggregate SQL function, built-in
// or from an extension, over a run of argument registers.

#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/database.hpp"
#include "quern_core/function.hpp"
#include "quern_core/functions/datetime.hpp"
#include "quern_core/json/cache.hpp"
#include "quern_core/json/json.hpp"
#include "quern_core/vdbe/alter.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"
#include "quern_core/vdbe/likeop.hpp"
#include "quern_core/vdbe/printf.hpp"
#include "quern_core/vector.hpp"

namespace quern_core::vdbe {

// The statement's cache of parsed JSON arguments, held by the program state's
// JsonCacheCell and made when a JSON function first needs it.
class JsonCache {
 public:
  json::JsonCacheCell cell;
};

}  // namespace quern_core::vdbe

namespace quern_core::vdbe::execute {

namespace {

using R = QuernResult<InsnFunctionStepResult>;

// Both failures throw InternalFault instead of returning an error result, since they mean a badly
// built program rather than bad SQL input. The reference points into the register itself, so it
// holds only until that register is next written.
const Value& arg_value(std::span<const Register> args, std::size_t i) {
  if (i >= args.size()) [[unlikely]]
    throw InternalFault("function argument " + std::to_string(i) + " past its " + std::to_string(args.size()) +
                        " arguments");
  const Value* v = std::get_if<Value>(&args[i].content);
  if (v == nullptr) [[unlikely]]
    throw InternalFault("function argument " + std::to_string(i) + " is not a value");
  return *v;
}

// Copies of the argument values, for the bodies that take a run of values.
// Up to eight live on the stack.
class ArgValues {
 public:
  // The argument count alone picks the storage: 8 arguments fill small_ and leave heap_ empty,
  // while 9 go wholly to heap_ and small_ stays unused. A register that holds no plain value makes
  // arg_value throw out of the constructor.
  explicit ArgValues(std::span<const Register> args) {
    if (args.size() > small_.size()) heap_.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args.size() > small_.size()) {
        heap_.push_back(arg_value(args, i));
      } else {
        small_[i] = arg_value(args, i);
      }
    }
    // The view is set last, once the chosen storage has its final size and address. For the stack
    // case it covers just the filled part of small_, so unused slots are not seen as arguments.
    view_ = args.size() > small_.size() ? std::span<const Value>(heap_)
                                        : std::span<const Value>(small_.data(), args.size());
  }
  // A copied object would carry a view_ that still points into the source's small_ or heap_, so
  // copying is ruled out.
  ArgValues(const ArgValues&) = delete;
  ArgValues& operator=(const ArgValues&) = delete;
  // The span is valid only while this object lives. Callers may use a temporary, as in
  // exec_min(ArgValues(args).values(), ...), because it lasts to the end of the full expression
  // that makes the call.
  std::span<const Value> values() const noexcept { return view_; }

 private:
  std::array<Value, 8> small_;
  std::vector<Value> heap_;
  std::span<const Value> view_;
};

// A mismatch throws instead of producing an SQL error, so callers use it for counts that should
// already hold when the instruction runs.
void expect_count(std::size_t a, std::size_t n, std::string_view name) {
  if (a != n) [[unlikely]]
    throw InternalFault("assertion failed: " + std::string(name) + " expects " + std::to_string(n) +
                        " arguments, got " + std::to_string(a));
}

QuernResult<Value> sqlite_version() {
  const std::optional<std::string_view> text = database_version();
  if (!text) throw InternalFault("DATABASE_VERSION is not set");
  std::int64_t n = 0;
  const char* end = text->data() + text->size();
  const auto [p, ec] = std::from_chars(text->data(), end, n);
  // The error is made in one place: with one temporary per branch g++ 12
  // warned of an uninitialized member in their destructors.
  std::optional<ParseIntError::Kind> bad;
  // Emptiness is tested first, because from_chars reports empty text as an invalid argument and it
  // would otherwise end up as InvalidDigit. It also makes reading the first character in the
  // overflow branch valid. The p != end test rejects trailing characters: "12a" parses as 12 but
  // stops at the a, giving InvalidDigit.
  if (text->empty()) bad = ParseIntError::Empty;
  else if (ec == std::errc::result_out_of_range)
    bad = (*text)[0] == '-' ? ParseIntError::NegOverflow : ParseIntError::PosOverflow;
  else if (ec != std::errc() || p != end) bad = ParseIntError::InvalidDigit;
  if (bad) return fail(QuernError(ParseIntError{*bad}));
  return Value::build_text(execute_sqlite_version(n));
}

// Picks the body for one built-in scalar function. Arguments are mostly fetched through r, which
// throws when the index is past the argument run, so cases without an explicit count check still
// cannot read beyond it. Setting write to false tells op_function to leave the destination
// register alone.
QuernResult<Value> exec_scalar(ScalarFunc f, const insn::Function& i, std::span<const Register> args,
                               const Program& program, ProgramState& state, bool& write) {
  const std::size_t a = args.size();
  auto r = [&](std::size_t k) -> const Value& { return arg_value(args, k); };
  switch (f) {
    case ScalarFunc::Cast: {
      expect_count(a, 2, "cast");
      if (!r(1).is_text()) throw InternalFault("Cast with non-text type");
      return r(0).exec_cast(r(1).text_view());
    }
    // A program without a connection reports 0 here, as it does for the two counters that follow.
    case ScalarFunc::Changes: return Value::from_i64(program.connection ? program.connection->changes : 0);
    case ScalarFunc::TotalChanges:
      return Value::from_i64(program.connection ? program.connection->total_changes : 0);
    case ScalarFunc::LastInsertRowid:
      return Value::from_i64(program.connection ? program.connection->last_insert_rowid : 0);
    case ScalarFunc::Char: return exec_char(args);
    case ScalarFunc::Coalesce:
    case ScalarFunc::IfNull:
    // The null returned here is a placeholder that op_function drops, so whatever the destination
    // register already holds is kept.
    case ScalarFunc::Iif: write = false; return Value::null();
    case ScalarFunc::Concat: return exec_concat_strings(args);
    case ScalarFunc::ConcatWs: return exec_concat_ws(args);
    case ScalarFunc::Like:
      // The statement's pattern cache is passed only when constant_mask is above zero; otherwise
      // the function gets a null pointer and works without one. Like, Glob and Regexp each have
      // their own cache in the state.
      return exec_like_function(args, i.constant_mask > 0 ? &state.pattern_cache.like : nullptr);
    case ScalarFunc::Glob:
      return exec_glob_function(args, i.constant_mask > 0 ? &state.pattern_cache.glob : nullptr);
    case ScalarFunc::Regexp:
      return exec_regexp_function(args, i.constant_mask > 0 ? &state.pattern_cache.regexp : nullptr);
    case ScalarFunc::Instr: return r(0).exec_instr(r(1));
    case ScalarFunc::Abs: return r(0).exec_abs();
    case ScalarFunc::Upper: return r(0).exec_upper();
    case ScalarFunc::Lower: return r(0).exec_lower();
    case ScalarFunc::Sign: return r(0).exec_sign();
    case ScalarFunc::RandomBlob: return r(0).exec_randomblob();
    case ScalarFunc::Length: return r(0).exec_length();
    case ScalarFunc::OctetLength: return r(0).exec_octet_length();
    case ScalarFunc::Soundex: return r(0).exec_soundex();
    case ScalarFunc::Typeof: return r(0).exec_typeof();
    case ScalarFunc::Unicode: return r(0).exec_unicode();
    case ScalarFunc::Quote: return r(0).exec_quote();
    case ScalarFunc::ZeroBlob: return r(0).exec_zeroblob();
    case ScalarFunc::Random: return Value::exec_random();
    // The optional second argument travels as a pointer, with null meaning it was not given. The
    // count is tested before r(1) is called, since r would throw for a missing argument.
    case ScalarFunc::Trim: return r(0).exec_trim(a == 2 ? &r(1) : nullptr);
    case ScalarFunc::LTrim: return r(0).exec_ltrim(a == 2 ? &r(1) : nullptr);
    case ScalarFunc::RTrim: return r(0).exec_rtrim(a == 2 ? &r(1) : nullptr);
    case ScalarFunc::Round:
      // The call inside this branch cannot pass, because a is neither 1 nor 2 here. It serves to
      // raise the error: three arguments give "round expects 1 arguments, got 3".
      if (a != 1 && a != 2) expect_count(a, 1, "round");
      return r(0).exec_round(a == 2 ? &r(1) : nullptr);
    case ScalarFunc::Min:
      // Without a collation on the call, text is compared with the Binary sequence.
      return Value::exec_min(ArgValues(args).values(), i.func.collation.value_or(CollationSeq::Binary));
    case ScalarFunc::Max:
      return Value::exec_max(ArgValues(args).values(), i.func.collation.value_or(CollationSeq::Binary));
    case ScalarFunc::Nullif: return r(0).exec_nullif(r(1));
    case ScalarFunc::Substr:
    case ScalarFunc::Substring: return r(0).exec_substring(r(1), a == 3 ? &r(2) : nullptr);
    case ScalarFunc::Date: return exec_datetime(ArgValues(args).values(), {TimeOutputKind::Date, {}});
    case ScalarFunc::Time: return exec_datetime(ArgValues(args).values(), {TimeOutputKind::Time, {}});
    case ScalarFunc::DateTime: return exec_datetime(ArgValues(args).values(), {TimeOutputKind::DateTime, {}});
    case ScalarFunc::JulianDay: return exec_datetime(ArgValues(args).values(), {TimeOutputKind::JulianDay, {}});
    case ScalarFunc::StrfTime: {
      // No arguments at all, or a format that is neither text nor a number, gives null before any
      // argument is copied.
      if (a == 0) return Value::null();
      const Value& fmt = r(0);
      if (!fmt.is_text() && !fmt.is_integer() && !fmt.is_float()) return Value::null();
      return exec_strftime(ArgValues(args).values());
    }
    case ScalarFunc::TimeDiff:
      // A wrong argument count yields null here, unlike cast or replace, where it throws.
      if (a != 2) return Value::null();
      return exec_timediff(r(0), r(1));
    case ScalarFunc::UnixEpoch:
      // With start_reg 0 the argument registers are not read and the text "now" stands in for the
      // argument. For any other start_reg, r(0) throws if the call has no arguments.
      if (i.start_reg == 0) return exec_unixepoch(Value::build_text("now"));
      return exec_unixepoch(r(0));
    case ScalarFunc::SqliteVersion: return sqlite_version();
    case ScalarFunc::SqliteSourceId:
      return Value::build_text("2024-01-01 00:00:00 quern-0.0.22-fernwick-fork");
    case ScalarFunc::Hex: return r(0).exec_hex();
    case ScalarFunc::Unhex: return r(0).exec_unhex(a == 2 ? &r(1) : nullptr);
    case ScalarFunc::Replace:
      expect_count(a, 3, "replace");
      return r(0).exec_replace(r(1), r(2));
    case ScalarFunc::LoadExtension:
      // This is an ordinary error result, so the statement fails with a message instead of raising
      // InternalFault.
      return fail(QuernError(QuernError::ExtensionError,
                             "load_extension() requires the `load-extension` feature to be enabled"));
    case ScalarFunc::Printf: return exec_printf(args);
    case ScalarFunc::Likely: return r(0).exec_likely();
    case ScalarFunc::Likelihood:
      expect_count(a, 2, "likelihood");
      return r(0).exec_likelihood(r(1));
  }
  // Every case above returns or throws, so control gets here only for a value outside the listed
  // functions.
  throw InternalFault("internal error: entered unreachable code");
}

// Returns a plain Value, so the math functions have no way to report an SQL error; only a bad
// argument run throws.
Value exec_math(MathFunc f, std::span<const Register> args) {
  switch (f) {
    case MathFunc::Atan2:
    case MathFunc::Mod:
    case MathFunc::Pow:
    case MathFunc::Power: return arg_value(args, 0).exec_math_binary(arg_value(args, 1), f);
    case MathFunc::Pi: return Value::from_f64(3.141592653589793);
    case MathFunc::Log:
      if (args.size() == 1) return arg_value(args, 0).exec_math_log(nullptr);
      // The two-argument form takes the base first, so log(2, 8) calls exec_math_log on 8 with a
      // pointer to 2.
      if (args.size() == 2) return arg_value(args, 1).exec_math_log(&arg_value(args, 0));
      throw InternalFault(std::string(to_string(f)) + " function with unexpected number of arguments");
    // Everything not listed above is treated as a function of one argument, so a new two-argument
    // function must be added to the first group or its second argument is ignored.
    default: return arg_value(args, 0).exec_math_unary(f);
  }
}

QuernResult<Value> exec_json(JsonFunc f, std::span<const Register> args, ProgramState& state) {
  const std::size_t a = args.size();
  switch (f) {
    case JsonFunc::JsonArrowExtract:
    case JsonFunc::JsonArrowShiftExtract:
    case JsonFunc::JsonPatch:
    case JsonFunc::JsonbPatch: expect_count(a, 2, to_string(f)); break;
    case JsonFunc::JsonExtract:
    case JsonFunc::JsonbExtract:
      // Extraction without arguments gives null before the cache is borrowed or created.
      if (a == 0) return Value::null();
      break;
    default: break;
  }
  const ArgValues values(args);
  // The loan must stay alive through the JSON call, because cache is a reference obtained from it.
  // The cache object is made on the first call that gets this far and reused by later ones on the
  // same state.
  JsonCacheCell::Borrow loan = state.json_cache.borrow();
  std::shared_ptr<JsonCache>& cache = loan.cache();
  if (!cache) cache = std::make_shared<JsonCache>();
  return json::exec_json_function(f, values.values(), cache->cell);
}

// An extension's scalar function: the arguments go over as extension values,
// released whatever the call gives back.
QuernResult<Value> exec_external(const ExternalFunc& ext, std::span<const Register> args) {
  const auto* scalar = std::get_if<ExtFunc::Scalar>(&ext.func->kind);
  if (scalar == nullptr) throw InternalFault("aggregate called in scalar context");
  std::vector<quern_ext::types::Value> ffi;
  // Room is reserved up front so that push_back never has to allocate after to_ffi has made a
  // value; a failure at that point would lose a value that release does not yet know about.
  ffi.reserve(args.size());
  // Release refers to the vector instead of copying it and is set up before the first conversion.
  // If arg_value throws on the third argument, the two already converted are still freed.
  struct Release {
    std::vector<quern_ext::types::Value>& v;
    ~Release() {
      for (auto& x : v) x.free_internal_type();
    }
  } release{ffi};
  for (std::size_t k = 0; k < args.size(); ++k) ffi.push_back(arg_value(args, k).to_ffi());
  const quern_ext::types::Value out =
      scalar->func(static_cast<std::int32_t>(ffi.size()), ffi.empty() ? nullptr : ffi.data());
  // The result is converted before release runs, so the arguments are still intact while from_ffi
  // reads it.
  return Value::from_ffi(out);
}

}  // namespace

QUERN_OP(op_function) {
  const auto& i = expect<insn::Function>(insn);
  const std::size_t a = i.func.arg_count;
  // A call without arguments asks for an empty range at register 0, so its start_reg is never
  // used.
  const std::span<const Register> args = register_range(state, a == 0 ? 0 : i.start_reg, a);
  bool write = true;
  QuernResult<Value> result = Value::null();
  const Func::Repr& f = i.func.func.repr();
  // The case numbers are positions in Func::Repr and must follow the order of its alternatives. If
  // that order changes without these cases, std::get throws for the mismatched type.
  switch (f.index()) {
    case 0: throw InternalFault("Aggregate functions should not be handled here");
    case 1: result = exec_scalar(std::get<ScalarFunc>(f), i, args, program, state, write); break;
    case 2: result = exec_math(std::get<MathFunc>(f), args); break;
    case 3: {
      const VectorFunc vf = std::get<VectorFunc>(f);
      // Checked here so that a wrong count becomes an SQL error; the same message serves both
      // names.
      if ((vf == VectorFunc::Vector || vf == VectorFunc::Vector32) && a != 1)
        return fail(QuernError(QuernError::ConversionError, "vector32 requires exactly one argument"));
      result = exec_vector_func(vf, args);
      break;
    }
    case 4: result = exec_json(std::get<JsonFunc>(f), args, state); break;
    case 5: {
      // This is the one kind that yields several values. They go to consecutive registers, so dest
      // 5 with a row of three fills 5, 6 and 7, and the single store below is bypassed.
      auto row = TRY(exec_alter_table(std::get<AlterTableFunc>(f), args));
      for (std::size_t k = 0; k < row.size(); ++k) state.set_value(i.dest + k, std::move(row[k]));
      return advance(state);
    }
    case 6: result = exec_external(*std::get<std::shared_ptr<const ExternalFunc>>(f), args); break;
    default: throw InternalFault("internal error: entered unreachable code");
  }
  // On an error the destination register is not written and the program does not advance.
  if (!result) return fail(std::move(result).error());
  if (write) state.set_value(i.dest, std::move(*result));
  return advance(state);
}

}  // namespace quern_core::vdbe::execute
