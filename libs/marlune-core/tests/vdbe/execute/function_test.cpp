// The Function instruction: built-in scalar, math, vector, JSON and date-time
// calls, the pattern matchers with the statement's pattern cache, extension
// functions, and upper(name) in a program over a B-tree table.
#include <gtest/gtest.h>

#include <string>

#include "quern_core/database.hpp"

#include "../vdbe_fixture.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_core/vdbe/execute/numeric.hpp"

namespace quern_core::vdbe {
namespace {

using testing::Db;
using testing::Exec;
using testing::fault_of;
using testing::run;

Value i64(std::int64_t v) { return Value::from_i64(v); }
Value f64(double v) { return Value::from_f64(v); }
Value text(const char* s) { return Value::build_text(s); }

// Arguments sit in consecutive registers from start, and FuncCtx carries how many there are. The
// result goes to register 10 unless dest says otherwise, which is where the tests look for it. The
// tests set mask to 1 to mark the first argument, a pattern, as a literal.
insn::Function call(Func f, std::size_t start, std::size_t count, std::size_t dest = 10, std::int32_t mask = 0) {
  return insn::Function{mask, start, dest, FuncCtx{std::move(f), count}};
}

// One call: the function, its arguments (registers 1..) and the result
// expected in register 10. The register after the last argument holds a
// text the call must not read.
struct Case {
  const char* what;
  Func func;
  std::vector<Value> args;
  Value expected;
};

TEST(VdbeFunction, ScalarMathAndDateCalls) {
  // The rows pin edge cases as well as plain results. concat drops NULL, while concat_ws keeps its
  // empty place and gives "a,,b". A number given as json_pretty's indent is used as text, so
  // indent 2 puts the character 2 in front of the element 1 and the middle line reads "21".
  const std::vector<Case> cases = {
      {"upper", ScalarFunc::Upper, {text("abc")}, text("ABC")},
      {"concat", ScalarFunc::Concat, {i64(1), Value(), text("a"), Value::from_blob(Blob{'b'})}, text("1ab")},
      {"concat_ws", ScalarFunc::ConcatWs, {text(","), text("a"), Value(), text("b")}, text("a,,b")},
      {"char", ScalarFunc::Char, {i64(72), i64(105)}, text("Hi")},
      {"trim one arg ignores the next register", ScalarFunc::Trim, {text("  x  ")}, text("x")},
      {"trim two args", ScalarFunc::Trim, {text("xxaxx"), text("x")}, text("a")},
      {"unhex one arg ignores the next register", ScalarFunc::Unhex, {text("4142")}, Value::from_blob(Blob{'A', 'B'})},
      {"substr", ScalarFunc::Substr, {text("hello"), i64(2), i64(3)}, text("ell")},
      {"replace", ScalarFunc::Replace, {text("aXa"), text("X"), text("b")}, text("aba")},
      {"max", ScalarFunc::Max, {i64(3), i64(9), i64(4)}, i64(9)},
      {"timediff one arg", ScalarFunc::TimeDiff, {text("2024-01-01")}, Value()},
      {"strftime null format", ScalarFunc::StrfTime, {Value(), text("2024-01-01")}, Value()},
      {"strftime numeric format", ScalarFunc::StrfTime, {i64(7), text("2024-01-01")}, text("7")},
      {"date", ScalarFunc::Date, {text("2024-03-05 10:11:12")}, text("2024-03-05")},
      {"source id", ScalarFunc::SqliteSourceId, {}, text("2024-01-01 00:00:00 quern-0.0.22-fernwick-fork")},
      {"pi", MathFunc::Pi, {}, f64(3.141592653589793)},
      {"log of one argument is base 10", MathFunc::Log, {i64(100)}, f64(2.0)},
      {"log takes the first of two as base", MathFunc::Log, {i64(2), i64(8)}, f64(3.0)},
      {"pow", MathFunc::Pow, {i64(2), i64(10)}, f64(1024.0)},
      {"json_extract", JsonFunc::JsonExtract, {text("{\"a\":[1,2]}"), text("$.a[1]")}, i64(2)},
      {"json_extract without arguments", JsonFunc::JsonExtract, {}, Value()},
      {"json_pretty with NULL indent", JsonFunc::JsonPretty, {text("[1]"), Value()}, text("[\n    1\n]")},
      {"json_pretty with numeric indent", JsonFunc::JsonPretty, {text("[1]"), i64(2)}, text("[\n21\n]")},
  };
  for (const Case& c : cases) {
    // A fresh Exec for each row keeps one case's registers from reaching the next.
    Exec x;
    for (std::size_t k = 0; k < c.args.size(); ++k) x.set(1 + k, c.args[k]);
    // For trim with one argument this lands in register 2, where a set of characters to trim would
    // stand. Reading it would strip z instead of blanks and leave "  x  " as it was.
    x.set(1 + c.args.size(), text("zz"));  // must not be read
    // A call without arguments passes start 0, so the "zz" text is then in register 1.
    auto r = x(call(c.func, c.args.empty() ? 0 : 1, c.args.size()));
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    EXPECT_EQ(x.state.pc, 1u) << c.what;
    EXPECT_EQ(x.get(10), c.expected) << c.what << ": " << x.get(10).debug();
    // The type is checked apart from the value: pow has to give the float 1024.0 and json_extract
    // the integer 2, whatever equality accepts between numbers of different types.
    EXPECT_EQ(x.get(10).value_type(), c.expected.value_type()) << c.what;
  }
}

TEST(VdbeFunction, ConnectionCountersVersionAndCompilerOnlyKinds) {
  Db db;
  // Three different numbers, so that a function reading the wrong counter is noticed.
  db.conn->last_insert_rowid = 42;
  db.conn->changes = 3;
  db.conn->total_changes = 9;
  Exec x;
  // The calls reach the counters through the program's connection, so it has to be set before the
  // first of them.
  x.program.connection = db.conn;
  for (auto [f, want] : {std::pair{ScalarFunc::LastInsertRowid, 42}, {ScalarFunc::Changes, 3},
                         {ScalarFunc::TotalChanges, 9}}) {
    ASSERT_TRUE(x(call(f, 0, 0)));
    EXPECT_EQ(x.get(10), i64(want));
  }
  // The first recorded version stays: another test of this process may
  // have opened a database already.
  set_database_version("3045001");
  // Read back what is really recorded, because the call above has no effect when a version was
  // there before.
  const std::string recorded(*database_version());
  ASSERT_TRUE(x(call(ScalarFunc::SqliteVersion, 0, 0)));
  // 3045001 splits into 3, 045 and 001 and reads "3.45.1". With another version recorded, the
  // expected text comes from the formatter itself, so the check then only shows that the
  // instruction uses it.
  EXPECT_EQ(x.get(10), text(recorded == "3045001" ? "3.45.1" : execute_sqlite_version(std::stoll(recorded)).c_str()));

  // coalesce, ifnull and iif are evaluated by other instructions: the call
  // only steps on and leaves the destination as it was.
  for (ScalarFunc f : {ScalarFunc::Coalesce, ScalarFunc::IfNull, ScalarFunc::Iif}) {
    x.set(10, text("kept"));
    // The call starts at pc 5, so stepping on means 6.
    ASSERT_TRUE(x(call(f, 1, 2), 5));
    EXPECT_EQ(x.state.pc, 6u);
    EXPECT_EQ(x.get(10), text("kept"));
  }
  // An aggregate reaching this instruction is a fault, which fault_of catches and returns as text,
  // and not an error result like those in the next test.
  EXPECT_EQ(fault_of([&] { (void)x(call(AggFunc{AggFunc::Sum, nullptr}, 1, 1)); }),
            "Aggregate functions should not be handled here");
  x.set(1, i64(1));
  x.set(2, i64(1));
  // replace needs three arguments and gets two. The wording of the fault is left open; fault_of
  // answers "no fault" when nothing was raised, so any other text will do.
  EXPECT_NE(fault_of([&] { (void)x(call(ScalarFunc::Replace, 1, 2)); }), "no fault");
}

TEST(VdbeFunction, ErrorsLeavePcAndDestination) {
  struct ErrCase {
    Func func;
    std::vector<Value> args;
    QuernError::Kind kind;
    // Part of the expected message, or null when only the kind of error is compared.
    const char* message;
  };
  // Some messages name a sibling function: vector reports as vector32, and jsonb_set as json_set.
  // The ESCAPE text "ab" is one character too long. abs(INT64_MIN) would be 2^63, one more than
  // the largest 64-bit integer.
  const std::vector<ErrCase> cases = {
      {ScalarFunc::LoadExtension, {text("x")}, QuernError::ExtensionError,
       "load_extension() requires the `load-extension` feature to be enabled"},
      {VectorFunc::Vector, {text("[1]"), text("[2]")}, QuernError::ConversionError,
       "vector32 requires exactly one argument"},
      {VectorFunc::Vector32, {text("[1]"), text("[2]")}, QuernError::ConversionError,
       "vector32 requires exactly one argument"},
      {JsonFunc::JsonSet, {text("{}"), text("$.a")}, QuernError::Constraint,
       "json_set() needs an odd number of arguments"},
      {JsonFunc::JsonbSet, {text("{}"), text("$.a")}, QuernError::Constraint,
       "json_set() needs an odd number of arguments"},
      {ScalarFunc::Like, {text("a"), text("a"), text("ab")}, QuernError::Constraint,
       "ESCAPE expression must be a single character"},
      {ScalarFunc::Abs, {i64(INT64_MIN)}, QuernError::IntegerOverflow, nullptr},
  };
  for (const ErrCase& c : cases) {
    Exec x;
    for (std::size_t k = 0; k < c.args.size(); ++k) x.set(1 + k, c.args[k]);
    // A failing call must neither write its destination nor step on, so register 10 gets a known
    // text and the call starts at pc 4. Both are compared afterwards.
    x.set(10, text("before"));
    auto r = x(call(c.func, 1, c.args.size()), 4);
    ASSERT_FALSE(r.has_value()) << c.func;
    EXPECT_EQ(r.error().kind(), c.kind) << c.func;
    if (c.message) {
      EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    }
    EXPECT_EQ(x.state.pc, 4u);
    EXPECT_EQ(x.get(10), text("before"));
  }
  Exec x;
  // A group that is never closed cannot be compiled as a pattern. Only the start of the message is
  // compared below.
  x.set(1, text("("));
  x.set(2, text("x"));
  auto bad = x(call(ScalarFunc::Regexp, 1, 2));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), QuernError::Constraint);
  EXPECT_NE(bad.error().message().find("invalid REGEXP pattern: "), std::string::npos) << bad.error().message();
}

TEST(VdbeFunction, LiteralPatternsAreCachedForTheStatement) {
  Exec x;
  // Puts the pattern in register 1 and the subject in register 2, runs the call and returns
  // register 10. All calls share the Exec x, so its pattern cache grows from one call to the next.
  auto match = [&](ScalarFunc f, const char* pattern, Value subject, std::int32_t mask) {
    x.set(1, text(pattern));
    x.set(2, std::move(subject));
    auto r = x(call(f, 1, 2, 10, mask));
    // The lambda returns a Value, and ASSERT macros only work where the function returns void, so
    // an error is thrown instead.
    if (!r) throw std::runtime_error(r.error().message());
    return x.get(10);
  };
  // LIKE ignores ASCII case, so "abc" matches "ABC".
  EXPECT_EQ(match(ScalarFunc::Like, "abc", text("ABC"), 1), i64(1));
  // The number is matched as the text "123".
  EXPECT_EQ(match(ScalarFunc::Like, "1%", i64(123), 1), i64(1));
  // A NULL subject makes the result NULL, neither 0 nor 1.
  EXPECT_EQ(match(ScalarFunc::Like, "a", Value(), 1), Value());
  EXPECT_EQ(match(ScalarFunc::Like, "abc", text("abd"), 1), i64(0));
  EXPECT_EQ(match(ScalarFunc::Like, "zz%", text("zzz"), 0), i64(1));  // a column pattern is not kept
  // The two entries are "abc", used by two calls, and "1%". The call with the NULL subject adds
  // none.
  EXPECT_EQ(x.state.pattern_cache.like.size(), 2u);
  EXPECT_EQ(match(ScalarFunc::Glob, "a*", text("abc"), 1), i64(1));
  // GLOB keeps case apart, unlike LIKE, so "a*" does not match "Abc". This call uses the entry the
  // one before it made.
  EXPECT_EQ(match(ScalarFunc::Glob, "a*", text("Abc"), 1), i64(0));
  EXPECT_EQ(match(ScalarFunc::Glob, "[abc", text("a"), 1), i64(0));  // unclosed: no match, nothing kept
  EXPECT_EQ(x.state.pattern_cache.glob.size(), 1u);
  EXPECT_EQ(match(ScalarFunc::Regexp, "b", text("abc"), 1), i64(1));
  // REGEXP searches anywhere in the subject, so "b" was found inside "abc"; the anchored "^b" is
  // not.
  EXPECT_EQ(match(ScalarFunc::Regexp, "^b", text("abc"), 1), i64(0));
  EXPECT_EQ(x.state.pattern_cache.regexp.size(), 2u);

  // A new run of the statement compiles its LIKE patterns afresh only.
  x.state.reset();
  // reset empties the LIKE cache alone; the GLOB and REGEXP entries counted above are still there.
  EXPECT_EQ(x.state.pattern_cache.like.size(), 0u);
  EXPECT_EQ(x.state.pattern_cache.glob.size(), 1u);
  EXPECT_EQ(x.state.pattern_cache.regexp.size(), 2u);
}

// What count_args saw on its last call. The start value -1 cannot be an argument count, so 0
// proves that the function was called.
int g_ext_argc = -1;
// Only compared with null, never followed, once the call has returned.
const quern_ext::types::Value* g_ext_argv = nullptr;

// Returns the last argument plus the argument count, so (abc, 40) gives 40 + 2 = 42 and shows that
// both count and order arrive intact. Without arguments it returns -1 and leaves argv alone,
// because argv is null then.
quern_ext::types::Value count_args(std::int32_t argc, const quern_ext::types::Value* argv) {
  g_ext_argc = argc;
  g_ext_argv = argv;
  // The count is tested first, so argv[0] is read only when there are two arguments.
  if (argc == 2 && argv[0].text_view() == std::string_view("fail"))
    return quern_ext::types::Value::error_with_message("told to fail");
  // The result of to_integer is used unchecked, so the last argument of a call must be an integer.
  return quern_ext::types::Value::from_integer(argc == 0 ? -1 : *argv[argc - 1].to_integer() + argc);
}

TEST(VdbeFunction, ExtensionScalarFunctions) {
  auto ext = std::make_shared<ExternalFunc>(ExternalFunc{"count_args", std::make_shared<ExtFunc>(ExtFunc{ExtFunc::Scalar{&count_args}})});
  Exec x;
  ASSERT_TRUE(x(call(std::shared_ptr<const ExternalFunc>(ext), 0, 0)));
  EXPECT_EQ(g_ext_argc, 0);
  // With no arguments the function gets a null pointer, not a pointer to an empty array.
  EXPECT_EQ(g_ext_argv, nullptr);
  EXPECT_EQ(x.get(10), i64(-1));

  x.set(1, text("abc"));
  x.set(2, i64(40));
  ASSERT_TRUE(x(call(std::shared_ptr<const ExternalFunc>(ext), 1, 2)));
  EXPECT_EQ(g_ext_argc, 2);
  EXPECT_EQ(x.get(10), i64(42));

  // Register 2 still holds 40 from the call before, so count_args sees two arguments and takes its
  // error branch.
  x.set(1, text("fail"));
  auto r = x(call(std::shared_ptr<const ExternalFunc>(ext), 1, 2));
  ASSERT_FALSE(r.has_value());
  // The error value the function returned becomes an ExtensionError that carries its message.
  EXPECT_EQ(r.error().kind(), QuernError::ExtensionError);
  EXPECT_NE(r.error().message().find("told to fail"), std::string::npos);

  auto agg = std::make_shared<ExternalFunc>(
      ExternalFunc{"agg", std::make_shared<ExtFunc>(ExtFunc{ExtFunc::Aggregate{1, nullptr, nullptr, nullptr}})});
  // The aggregate's callbacks are all null, so the call has to be refused before it would use one.
  EXPECT_EQ(fault_of([&] { (void)x(call(std::shared_ptr<const ExternalFunc>(agg), 1, 1)); }),
            "aggregate called in scalar context");
}

// SELECT upper(name) FROM t, through the builder over a B-tree table.
TEST(VdbeFunction, UpperOverATableRunsEndToEnd) {
  Db db;
  // Three rows, the middle one with a NULL name, to send NULL through the whole loop as well.
  const std::size_t root = db.table({{1, {text("ada")}}, {2, {Value()}}, {3, {text("Grace")}}});
  auto table = std::make_shared<BTreeTable>(
      *BTreeTable::from_sql("CREATE TABLE t(name TEXT)", static_cast<PageNumber>(root)));
  db.conn->schema->schema.add_btree_table(table);

  ProgramBuilder b(ProgramBuilderOptions{1, 16, 4, CompileMode::Normal});
  b.begin_program();
  const std::size_t cursor = b.alloc_cursor_id(CursorType{CursorType::BTreeTable{table}});
  const std::size_t name = b.allocate_register();
  const std::size_t out = b.allocate_register();
  // Both labels are made before their places are known: Rewind jumps forward to done, which is
  // fixed only after the loop.
  const BranchOffset done = b.allocate_label();
  const BranchOffset head = b.allocate_label();
  b.emit_insn(insn::OpenRead{cursor, root});
  b.emit_insn(insn::Rewind{cursor, done});
  // Binds head to the Column that follows, so Next repeats the loop body without running Rewind
  // again.
  b.preassign_label_to_next_insn(head);
  b.emit_column(cursor, 0, name);
  b.emit_insn(call(ScalarFunc::Upper, name, 1, out));
  b.emit_insn(insn::ResultRow{out, 1});
  b.emit_insn(insn::Next{cursor, head});
  // Binds done to the first instruction of the epilogue, where both an empty table and a finished
  // scan end up.
  b.preassign_label_to_next_insn(done);
  b.epilogue(EpilogueTransaction::Read);
  // build consumes the builder, so b must not be used after this.
  Program p = std::move(b).build(db.db.header, false);
  p.connection = db.conn;

  auto res = run(p, db.pager());
  ASSERT_FALSE(res.error) << res.error->message();
  ASSERT_EQ(res.rows.size(), 3u);
  EXPECT_EQ(res.rows[0][0], text("ADA"));
  // upper(NULL) is NULL, and the row still appears.
  EXPECT_EQ(res.rows[1][0], Value());
  EXPECT_EQ(res.rows[2][0], text("GRACE"));
}

}  // namespace
}  // namespace quern_core::vdbe
