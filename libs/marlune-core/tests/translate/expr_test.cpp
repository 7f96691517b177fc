/*
 * Checks how expressions, WHERE conditions and bind parameters turn into instructions, without
 * running them. Most tests compile a whole SELECT through program_of() and inspect its opcodes,
 * registers and jump targets; a few call translate_expr() on a bare builder, to get past the
 * planner or to fill the resolver's cache by hand. An instruction's place relative to the Halt
 * tells whether it was hoisted: constants behind it run once, code before it may run for each row.
 * The numbering tests stop earlier, after parse and number_parameters(), and read the indexes back
 * from the formatted statement. The Conditions fixture reuses the same schema and cuts out the
 * instructions that filter a row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "emit_fixture.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/expr/condition.hpp"
#include "quern_core/translate/parameters.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core::emit_test {
namespace {

using Ops = std::vector<std::string>;
namespace insn = vdbe::insn;

class ExpressionTranslation : public ::testing::Test {
 protected:
  // t has INTEGER, TEXT and REAL columns for the affinity cases, and its a is the rowid, which
  // allows a seek. In k, two columns declare a collation and p is left with the default.
  Schema schema = make_schema({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c REAL, x INTEGER, y TEXT)",
                               "CREATE TABLE k(r TEXT COLLATE RTRIM, n TEXT COLLATE NOCASE, p TEXT)"});

  vdbe::Program program_of(std::string_view sql) {
    Compiled c = compile(schema, sql);
    EXPECT_TRUE(c.result) << sql << ": " << error_of(c);
    return std::move(c.program);
  }
  // A statement that compiles gives "<ok>", so an expected error that does not occur shows up as a
  // plain mismatch.
  std::string error(std::string_view sql) { return error_of(compile(schema, sql)); }
};

TEST_F(ExpressionTranslation, LiteralsLoadAtCompileTime) {
  // The sign has to be folded into the literal before conversion: 9223372036854775808 alone is one
  // more than the largest 64-bit integer. all_of() returns pointers into the program, and here
  // that is a temporary, so the value must be read within the same full expression.
  EXPECT_EQ(all_of<insn::Integer>(program_of("SELECT -9223372036854775808")).front()->value,
            std::numeric_limits<std::int64_t>::min());
  // The real is cut to 1 before the bits are inverted, and ~1 is -2.
  EXPECT_EQ(all_of<insn::Integer>(program_of("SELECT ~1.5")).front()->value, -2);
  EXPECT_EQ(all_of<insn::Integer>(program_of("SELECT ~5")).front()->value, -6);
  EXPECT_EQ(opcodes(program_of("SELECT ~NULL")), (Ops{"Init", "ResultRow", "Halt", "Null", "Goto"}));
  EXPECT_EQ(all_of<insn::Real>(program_of("SELECT 1.5")).front()->value, 1.5);
  EXPECT_EQ(all_of<insn::Blob>(program_of("SELECT x'0AFF'")).front()->value, (std::vector<std::uint8_t>{0x0A, 0xFF}));
  EXPECT_EQ(all_of<insn::String8>(program_of("SELECT 'it''s'")).front()->value, "it's");
  EXPECT_EQ(opcodes(program_of("SELECT NULL")), (Ops{"Init", "ResultRow", "Halt", "Null", "Goto"}));

  // The inner negation folds into the literal, the outer one subtracts; the
  // whole constant runs once, behind the body.
  vdbe::Program p = program_of("SELECT - - 1");
  EXPECT_EQ(opcodes(p), (Ops{"Init", "ResultRow", "Halt", "Integer", "Integer", "Subtract", "Goto"}));
  const auto ints = all_of<insn::Integer>(p);
  ASSERT_EQ(ints.size(), 2u);
  EXPECT_EQ(ints[0]->value, -1);
  EXPECT_EQ(ints[1]->value, 0);
  const auto* sub = first_of<insn::Subtract>(p);
  // This computes 0 - (-1) = 1. The zero is loaded second but is the left operand; swapped, the
  // result would be -1.
  EXPECT_EQ(sub->lhs, ints[1]->dest);
  EXPECT_EQ(sub->rhs, ints[0]->dest);
}

TEST_F(ExpressionTranslation, CurrentTimestampIsTheMomentOfCompilation) {
  vdbe::Program p = program_of("SELECT CURRENT_TIMESTAMP, CURRENT_DATE");
  const auto texts = all_of<insn::String8>(p);
  ASSERT_EQ(texts.size(), 2u);
  // The clock differs on each run, so lengths and the shared date part are checked instead of
  // fixed text.
  EXPECT_EQ(texts[0]->value.size(), 19u);  // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(texts[1]->value.size(), 10u);
  EXPECT_EQ(texts[0]->value.substr(0, 10), texts[1]->value);
}

TEST_F(ExpressionTranslation, CastPassesTheUpperCaseTypeName) {
  vdbe::Program p = program_of("SELECT CAST(b AS integer) FROM t");
  const auto names = all_of<insn::String8>(p);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0]->value, "INTEGER");
  const auto* f = first_of<insn::Function>(p);
  // CAST has no instruction of its own: it is a call with two arguments, the value in the first
  // register and the type name in the one after it.
  EXPECT_EQ(f->func.func, Func(ScalarFunc::Cast));
  EXPECT_EQ(f->func.arg_count, 2u);
  EXPECT_EQ(names[0]->dest, f->start_reg + 1);
  // The type name is a constant: it is loaded once, behind the body.
  EXPECT_GT(address_of<insn::String8>(p), address_of<insn::Halt>(p));
}

TEST_F(ExpressionTranslation, InListValues) {
  // An empty list decides the answer without looking at b, so even a NULL b gives 0 here and 1 for
  // NOT IN.
  EXPECT_EQ(all_of<insn::Integer>(program_of("SELECT b IN () FROM t")).front()->value, 0);
  EXPECT_EQ(all_of<insn::Integer>(program_of("SELECT b NOT IN () FROM t")).front()->value, 1);

  vdbe::Program in = program_of("SELECT x IN (1, NULL) FROM t");
  // The items are constants, loaded once behind the body.
  EXPECT_EQ(opcodes(in), (Ops{"Init", "OpenRead", "Rewind", "Column", "Integer", "Eq", "ZeroOrNull", "Integer", "Eq",
                              "ZeroOrNull", "Or", "ResultRow", "Next", "Halt", "Transaction", "Integer", "Null",
                              "Goto"}));
  // The left operand's affinity (x is an INTEGER column), no NULL jump.
  for (const insn::Eq* eq : all_of<insn::Eq>(in)) EXPECT_EQ(eq->flags.bits, vdbe::CmpInsFlags{}.with_affinity('D').bits);
  vdbe::Program not_in = program_of("SELECT x NOT IN (1, 2) FROM t");
  // NOT IN is built from inequalities joined by And: x = 3 gives 1 AND 1 = 1, and x = 1 gives 0
  // AND 1 = 0.
  EXPECT_EQ(all_of<insn::Ne>(not_in).size(), 2u);
  EXPECT_EQ(all_of<insn::And>(not_in).size(), 1u);
}

TEST_F(ExpressionTranslation, CaseWithBaseSkipsNullMatches) {
  vdbe::Program p = program_of("SELECT CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' END FROM t");
  // The base x is read once and each WHEN value is compared with it in turn. The THEN texts stay
  // inside the loop because they share one result register, and the Goto behind each skips the
  // remaining branches.
  EXPECT_EQ(opcodes(p), (Ops{"Init", "OpenRead", "Rewind", "Column", "Integer", "Ne", "String8", "Goto", "Integer",
                             "Ne", "String8", "Goto", "Null", "ResultRow", "Next", "Halt", "Transaction", "Goto"}));
  const auto nes = all_of<insn::Ne>(p);
  // A NULL base equals no WHEN value. Without this flag the Ne would fall through on NULL and pick
  // 'one'.
  for (const insn::Ne* ne : nes) EXPECT_TRUE(ne->flags.has_jump_if_null());
  // The search starts at the first Goto, address 7, to pass over the Integer of the first WHEN;
  // the one found, at address 8, loads the 2 of the second.
  EXPECT_EQ(nes[0]->target_pc.value(), address_of<insn::Integer>(p, address_of<insn::Goto>(p)));
  EXPECT_EQ(nes[1]->target_pc.value(), address_of<insn::Null>(p));  // no match and no ELSE: NULL
  EXPECT_EQ(all_of<insn::Goto>(p)[0]->target_pc.value(), address_of<insn::ResultRow>(p));

  vdbe::Program searched = program_of("SELECT CASE WHEN x > 1 THEN 1 ELSE 0 END FROM t");
  // A NULL condition counts as not true, so x = NULL has to reach the ELSE.
  EXPECT_TRUE(first_of<insn::IfNot>(searched)->jump_if_null);
}

TEST_F(ExpressionTranslation, ShortCircuitFunctions) {
  // coalesce stops at the first non-NULL argument.
  vdbe::Program c = program_of("SELECT coalesce(NULL, 2, x) FROM t");
  // Each argument but the last is followed by a NotNull; behind the last there is nothing left to
  // try. The literals are loaded in place, since each may be overwritten by the next argument.
  EXPECT_EQ(opcodes(c), (Ops{"Init", "OpenRead", "Rewind", "Null", "NotNull", "Integer", "NotNull", "Column",
                             "ResultRow", "Next", "Halt", "Transaction", "Goto"}));
  for (const insn::NotNull* nn : all_of<insn::NotNull>(c)) EXPECT_EQ(nn->target_pc.value(), address_of<insn::ResultRow>(c));

  vdbe::Program i = program_of("SELECT ifnull(x, 3) FROM t");
  // x is loaded first, NotNull passes over the 3 when x has a value, and the Copy takes whichever
  // is there to the result register.
  EXPECT_EQ(opcodes(i), (Ops{"Init", "OpenRead", "Rewind", "Column", "NotNull", "Integer", "Copy", "ResultRow", "Next",
                             "Halt", "Transaction", "Goto"}));

  vdbe::Program f = program_of("SELECT iif(x, 1, 2) FROM t");
  // IfNot leads to the third argument and the Goto behind the second passes over it, so one of the
  // two Integers runs for each row.
  EXPECT_EQ(opcodes(f), (Ops{"Init", "OpenRead", "Rewind", "Column", "IfNot", "Integer", "Goto", "Integer",
                             "ResultRow", "Next", "Halt", "Transaction", "Goto"}));
  EXPECT_TRUE(first_of<insn::IfNot>(f)->jump_if_null);  // NULL picks the third argument

  // likelihood only checks its probability.
  vdbe::Program l = program_of("SELECT likelihood(x, 0.5) FROM t");
  EXPECT_TRUE(all_of<insn::Function>(l).empty());
  EXPECT_EQ(all_of<insn::Copy>(l).size(), 1u);
}

TEST_F(ExpressionTranslation, FunctionCalls) {
  // The double quotes and the upper case of "LOWER" must not keep the built-in function from being
  // found.
  vdbe::Program p = program_of("SELECT \"LOWER\"(b), substr(b, 2), abs(x) FROM t");
  const auto fs = all_of<insn::Function>(p);
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(fs[0]->func.func, Func(ScalarFunc::Lower));
  EXPECT_EQ(fs[1]->func.arg_count, 2u);
  EXPECT_EQ(fs[2]->func.func, Func(ScalarFunc::Abs));
  // substr reserves three registers whatever its count.
  EXPECT_EQ(fs[2]->start_reg, fs[1]->start_reg + 3);

  vdbe::Program like = program_of("SELECT b LIKE 'a!_c' ESCAPE '!' FROM t");
  const auto* f = first_of<insn::Function>(like);
  EXPECT_EQ(f->func.func, Func(ScalarFunc::Like));
  EXPECT_EQ(f->func.arg_count, 3u);
  // Bit 0 stands for the first argument, the constant pattern. The escape character is constant
  // too but sets no bit.
  EXPECT_EQ(f->constant_mask, 1);
  const auto texts = all_of<insn::String8>(like);  // pattern into the first register, escape into the third
  ASSERT_EQ(texts.size(), 2u);
  // The operands are swapped for the call: b LIKE pattern puts the pattern in the first register
  // and b in the second.
  EXPECT_EQ(first_of<insn::Column>(like)->dest, f->start_reg + 1);
}

TEST_F(ExpressionTranslation, Errors) {
  // The whole message is compared, prefix included. (1, 2) is listed three times because a result
  // column, a WHERE over a table and a WHERE without one each refuse it with their own wording.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT random(1)", "Parse error: random function with arguments"},
      {"SELECT replace('a', 'b')", "Parse error: function replace() requires exactly 3 arguments"},
      {"SELECT replace('a', 'b', 'c', 'd')", "Parse error: function replace() requires exactly 3 arguments"},
      {"SELECT iif(1, 2)", "Parse error: iif requires exactly 3 arguments"},
      {"SELECT abs()", "Parse error: abs function with no arguments"},
      {"SELECT upper(1, 2)", "Parse error: upper function called with not exactly 1 arguments"},
      {"SELECT coalesce(1)", "Parse error: coalesce function with less than 2 arguments"},
      // like() takes an escape character third; glob() and regexp() nothing.
      {"SELECT like('a', 'b', 'c', 'd')", "Parse error: like function called with more than 3 arguments"},
      {"SELECT glob('a', 'b', 'c')", "Parse error: glob function called with more than 2 arguments"},
      {"SELECT regexp('a', 'b', 'c')", "Parse error: regexp function called with more than 2 arguments"},
      {"SELECT likelihood(x, 1) FROM t",
       "Parse error: second argument of likelihood() must be a floating point number with decimal point"},
      {"SELECT likelihood(x, 1.5) FROM t", "Parse error: second argument of likelihood() must be between 0.0 and 1.0"},
      {"SELECT likelihood(x, y) FROM t", "Parse error: second argument of likelihood() must be a numeric literal"},
      {"SELECT b MATCH 'a' FROM t", "Parse error: unable to use function MATCH in the requested context"},
      {"SELECT (1, 2)", "Parse error: parenthesized expression should have exactly one expression"},
      {"SELECT b COLLATE nosuch FROM t", "Parse error: no such collation sequence: nosuch"},
      // A query level with tables refuses it while collecting seek constraints.
      {"SELECT b FROM t WHERE (1, 2)", "Parse error: expected single expression in parentheses"},
      {"SELECT 1 WHERE (1, 2)", "Parse error: parenthesized conditional should have exactly one expression"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(error(sql), message) << sql;
}

// Calls that planning lets through unchanged (it resolves only aggregates).
TEST_F(ExpressionTranslation, UnknownAndStarCallsOutsideAggregation) {
  Resolver resolver(schema, nullptr);
  // One builder serves the four calls: each of them fails, and the test looks at the error alone,
  // not at the instructions.
  vdbe::ProgramBuilder b(vdbe::ProgramBuilderOptions{});
  const auto err = [&](std::string_view expr) {
    return planner_test::error_of(translate_expr(b, nullptr, planner_test::parse_expr(expr), 1, resolver));
  };
  // The name is reported as written, with its double quotes.
  EXPECT_EQ(err("\"foo\"(1)"), "Parse error: unknown function \"foo\"");
  EXPECT_EQ(err("abs(*)"), "Parse error: abs(*) is invalid: '*' may only be used with an aggregate function");
  EXPECT_EQ(err("sum(1)"), "Parse error: aggregation function in non-aggregation context");
  EXPECT_EQ(err("nosuch"), "Parse error: no such column: nosuch - should this be a string literal in single-quotes?");
}

TEST_F(ExpressionTranslation, ComparisonAffinityAndCollation) {
  struct Case {
    const char* sql;
    // These are SQLite's affinity letters: 'A' for none, 'B' for text, 'C' for numeric, 'D' for
    // integer. Comparing the REAL column c with the TEXT column b therefore gives 'C'.
    char affinity;
    std::optional<CollationSeq> collation;
  };
  const CollationSeq binary(CollationSeq::Binary), nocase(CollationSeq::NoCase), rtrim(CollationSeq::Rtrim);
  // In the last case p declares no collation, yet as the left column its default Binary still wins
  // over the NOCASE of n. Two literals have no collation at all, which is why the expected value
  // is optional.
  const Case cases[] = {
      {"SELECT b = 10 FROM t", 'B', binary},  // the literal has none: the column's applies
      {"SELECT b = y FROM t", 'A', binary},   // two texts compare as they are
      {"SELECT c = b FROM t", 'C', binary},
      {"SELECT x < 5 FROM t", 'D', binary},
      {"SELECT 1 = 2", 'A', std::nullopt},
      {"SELECT r = n COLLATE NOCASE FROM k", 'A', nocase},  // explicit beats implicit
      {"SELECT r = n FROM k", 'A', rtrim},                  // the left one wins among implicit ones
      {"SELECT p = n FROM k", 'A', binary},
  };
  for (const Case& c : cases) {
    vdbe::Program p = program_of(c.sql);
    // Both start empty, so that a program without a comparison fails at the ASSERT below instead
    // of passing on default values.
    std::optional<vdbe::CmpInsFlags> flags;
    std::optional<CollationSeq> collation;
    for (const auto& [i, h] : p.instructions) {
      std::visit(
          [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            // The visitor is instantiated for each instruction type, and not all of them have
            // flags and a collation, so the choice must be made at compile time. Eq and Lt are
            // enough because the cases use no operators but = and <.
            if constexpr (std::is_same_v<T, insn::Eq> || std::is_same_v<T, insn::Lt>) {
              flags = op.flags;
              collation = op.collation;
            }
          },
          static_cast<const vdbe::InsnVariant&>(i));
    }
    ASSERT_TRUE(flags) << c.sql;
    EXPECT_EQ(flags->affinity(), c.affinity) << c.sql;
    EXPECT_FALSE(flags->has_jump_if_null()) << c.sql;  // a NULL operand gives NULL, it does not jump
    EXPECT_EQ(collation, c.collation) << c.sql;
  }
}

TEST_F(ExpressionTranslation, IsComparesNullsAsValues) {
  vdbe::Program p = program_of("SELECT x IS y, x IS NOT 2 FROM t");
  EXPECT_TRUE(all_of<insn::ZeroOrNull>(p).empty());  // 1 or 0, never NULL
  // With this flag NULL IS NULL comes out as 1 and NULL IS 2 as 0, where a plain Eq would leave
  // the result NULL.
  EXPECT_TRUE(first_of<insn::Eq>(p)->flags.has_null_eq());
  EXPECT_TRUE(first_of<insn::Ne>(p)->flags.has_null_eq());

  vdbe::Program n = program_of("SELECT x ISNULL, x NOTNULL FROM t");
  EXPECT_EQ(all_of<insn::IsNull>(n).size(), 1u);
  EXPECT_EQ(all_of<insn::NotNull>(n).size(), 1u);
}

TEST_F(ExpressionTranslation, EqualOperandsAreComputedOnce) {
  vdbe::Program p = program_of("SELECT x + x FROM t");
  EXPECT_EQ(all_of<insn::Column>(p).size(), 1u);
  const auto* add = first_of<insn::Add>(p);
  // Both operands name the register of the one Column, so x is read from the row once.
  EXPECT_EQ(add->lhs, add->rhs);
}

TEST_F(ExpressionTranslation, CachedExpressionsAreCopied) {
  Schema empty;
  Resolver resolver(empty, nullptr);
  // The cache entry is made from the address of this expression, so it has to be a named local
  // that outlives the lookups below.
  const ast::Expr cached = planner_test::parse_expr("1 + 2");
  resolver.expr_to_reg_cache.emplace_back(&cached, 7);
  vdbe::ProgramBuilder b(vdbe::ProgramBuilderOptions{});
  // 2 + 1 is found under 1 + 2, because equal operands of a sum match in either order. A hit emits
  // one Copy from register 7 to the target, 3, and no addition.
  ASSERT_TRUE(translate_expr(b, nullptr, planner_test::parse_expr("2 + 1"), 3, resolver));
  ASSERT_EQ(b.instruction_count(), 1u);
  // The register is filled while rows are read: the copy is never hoisted,
  // nor is a constant that contains it.
  EXPECT_EQ(b.constant_span_count(), 0u);
  // This parses as (1 + 2) - 4: the left side comes from the cache and ties the subtraction to the
  // row, while the 4 can still be hoisted.
  ASSERT_TRUE(translate_expr(b, nullptr, planner_test::parse_expr("1 + 2 - 4"), 4, resolver));
  EXPECT_EQ(b.constant_span_count(), 1u);  // only the 4
  const auto* copy = std::get_if<insn::Copy>(&static_cast<const vdbe::InsnVariant&>(b.insn_at(0)));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->src_reg, 7u);
  EXPECT_EQ(copy->dst_reg, 3u);
}

TEST_F(ExpressionTranslation, ConstantsAreComputedOnceBehindTheBody) {
  vdbe::Program p = program_of("SELECT abs(-5), x FROM t");
  const std::uint32_t halt = address_of<insn::Halt>(p);
  // The call moves together with its argument, since a constant call such as abs(-5) is constant
  // as a whole; the read of x has to stay in the loop.
  EXPECT_GT(address_of<insn::Function>(p), halt);
  EXPECT_GT(address_of<insn::Integer>(p), halt);
  EXPECT_LT(address_of<insn::Column>(p), halt);
  // Seek keys and CASE branches write registers more than once: never hoisted.
  vdbe::Program c = program_of("SELECT CASE x WHEN 1 THEN 'one' ELSE 'other' END FROM t");
  EXPECT_LT(address_of<insn::String8>(c), address_of<insn::Halt>(c));
}

TEST_F(ExpressionTranslation, ParametersAreNumberedInTextOrder) {
  // Collects the indexes in program order. That matches text order as long as the parameters are
  // loaded in the order they are written, which holds for result columns.
  const auto indexes_of = [&](std::string_view sql) {
    std::vector<std::size_t> indexes;
    const vdbe::Program p = program_of(sql);
    for (const insn::Variable* v : all_of<insn::Variable>(p)) indexes.push_back(v->index);
    return indexes;
  };
  // Result columns are read in the order they are written. A bare ? follows
  // the largest index so far, whatever form gave it.
  const std::pair<const char*, std::vector<std::size_t>> in_order[] = {
      {"SELECT :a, ?", {1, 2}},
      {"SELECT ?, :a, ?", {1, 2, 3}},
      {"SELECT ?, ?5, :a, :a, ?", {1, 5, 6, 6, 7}},
      {"SELECT ?2, ?, @b, ?1, @b, :b", {2, 3, 4, 1, 4, 5}},
      // The operand of BETWEEN is read once, before its bounds.
      {"SELECT ? BETWEEN ? AND ?", {1, 2, 3}},
  };
  // In the fourth case ?2 takes 2, the bare ? gets 3 and @b gets 4; ?1 is 1, the second @b is 4
  // again, and :b gets 5, because the prefix belongs to the name.
  for (const auto& [sql, indexes] : in_order) EXPECT_EQ(indexes_of(sql), indexes) << sql;

  // Seek keys, LIMIT and OFFSET are read before the row, and keep the
  // indexes of their places in the text.
  const auto loaded_into = [](const vdbe::Program& p, std::size_t reg) -> std::size_t {
    for (const insn::Variable* v : all_of<insn::Variable>(p))
      if (v->dest == reg) return v->index;
    // Indexes start at 1, so 0 matches no expected value when no Variable fills the register.
    return 0;
  };
  vdbe::Program seek = program_of("SELECT ? FROM t WHERE a = ?");
  EXPECT_LT(address_of<insn::SeekRowid>(seek), address_of<insn::ResultRow>(seek));
  // The key is loaded before the result column but is written after it, so it must keep index 2:
  // numbering by load order would swap the two bound values.
  EXPECT_EQ(loaded_into(seek, first_of<insn::SeekRowid>(seek)->src_reg), 2u);
  EXPECT_EQ(loaded_into(seek, first_of<insn::ResultRow>(seek)->start_reg), 1u);
  vdbe::Program limited = program_of("SELECT :a LIMIT ? OFFSET ?");
  EXPECT_EQ(loaded_into(limited, first_of<insn::OffsetLimit>(limited)->limit_reg), 2u);
  EXPECT_EQ(loaded_into(limited, first_of<insn::OffsetLimit>(limited)->offset_reg), 3u);
  EXPECT_EQ(loaded_into(limited, first_of<insn::ResultRow>(limited)->start_reg), 1u);

  vdbe::Parameters params;
  // A name of the form __param_N takes index N, so the next push gets 3 + 1 = 4. A suffix that is
  // not a number is refused.
  EXPECT_EQ(*params.push("__param_3"), 3u);
  EXPECT_EQ(*params.push(""), 4u);
  EXPECT_FALSE(params.push("__param_x"));
}

// The statement's text after numbering, in which every bare ? shows its
// index as ?__param_N.
std::string numbered(std::string_view sql, vdbe::Parameters& params) {
  quern_sqlite3_parser::lexer::sql::Parser parser(sql);
  auto cmd = parser.next();
  // The parser can fail, or succeed without a statement; both have to be ruled out before the
  // double dereference below, and just the first has an error to print.
  if (!cmd || !*cmd) {
    ADD_FAILURE() << "does not parse: " << sql << (cmd ? "" : ": " + cmd.error().message());
    return {};
  }
  ast::Stmt& stmt = (*cmd)->stmt;
  // Numbering rewrites the statement in place, so the formatted text shows the new names. An error
  // is returned as text and then fails the caller's comparison with its message visible.
  if (auto r = number_parameters(stmt, params); !r) return r.error().message();
  return ast::format(stmt);
}

TEST(ParameterNumbering, EveryClauseInTextOrder) {
  // Bare ? only: the indexes must come out 1, 2, 3 ... in reading order.
  const char* statements[] = {
      "WITH c AS (SELECT ? AS v) SELECT ?, (SELECT ?), f(? ORDER BY ?) FILTER (WHERE ?) OVER (PARTITION BY ? "
      "ORDER BY ? ROWS ? PRECEDING) FROM c JOIN g(?) ON ? JOIN (SELECT ?) AS s WHERE ? IN (SELECT ?) AND "
      "EXISTS (SELECT ?) GROUP BY ? HAVING ? WINDOW w AS (PARTITION BY ?) UNION VALUES (?, ?, ?), (?, ?, ?) ORDER BY ? "
      "LIMIT ? OFFSET ?",
      "SELECT (? IN (SELECT ?)) IN (SELECT ? WHERE ? IN (SELECT ?)), CASE ? WHEN ? THEN ? ELSE ? END, "
      "? BETWEEN ? AND ?, ? LIKE ? ESCAPE ?",
      "INSERT INTO t(a) VALUES (?) ON CONFLICT (a) WHERE ? DO UPDATE SET a = ? WHERE ? RETURNING ?",
      "WITH c AS (SELECT ?) UPDATE t SET a = ?, b = ? FROM (SELECT ?) AS s WHERE a = ? RETURNING ? ORDER BY ? "
      "LIMIT ?",
      "DELETE FROM t WHERE a = ? RETURNING ? ORDER BY ? LIMIT ? OFFSET ?",
  };
  for (const char* sql : statements) {
    vdbe::Parameters params;
    const std::string text = numbered(sql, params);
    std::vector<std::size_t> seen;
    // The marker "?__param_" is 9 characters long, so the digits start at at + 9, and stoul stops
    // at the first character that is not a digit.
    for (std::size_t at = text.find("?__param_"); at != std::string::npos; at = text.find("?__param_", at + 1))
      seen.push_back(std::stoul(text.substr(at + 9)));
    // Each question mark in these statements is a placeholder, none stands inside a string, so
    // counting them gives the number of indexes to expect.
    std::vector<std::size_t> expected(std::ranges::count(std::string_view(sql), '?'));
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(seen, expected) << text;
    // The list must hold one entry for each placeholder, so no two of them were merged.
    EXPECT_EQ(params.entries().size(), expected.size()) << sql;
  }

  // Named and numbered references in subqueries share the statement's list.
  vdbe::Parameters params;
  // In reading order :a is 1, the bare ? in the subquery is 2, :a is 1 again and ?9 is 9. The next
  // bare ? follows the largest index and gets 10, which leaves 11 for @b.
  EXPECT_EQ(numbered("SELECT :a, (SELECT ?, :a, ?9), ? FROM t WHERE x IN (SELECT @b)", params),
            "SELECT :a, (SELECT ?__param_2, :a, ?9), ?__param_10 FROM t WHERE x IN (SELECT @b)");
  EXPECT_EQ(params.index_of(":a"), 1u);
  EXPECT_EQ(params.index_of("@b"), 11u);
  // The count is the largest index, not the number of parameters in use: this statement uses 1, 2,
  // 9, 10 and 11.
  EXPECT_EQ(params.count(), 11u);
}

TEST(StringLiterals, Sanitize) {
  EXPECT_EQ(sanitize_string("'it''s'"), "it's");
  EXPECT_EQ(sanitize_string("''"), "");
  // The outer quotes go first, leaving four, and each doubled pair then becomes one.
  EXPECT_EQ(sanitize_string("''''''"), "''");
}

TEST(Parentheses, Unwrap) {
  auto two = unwrap_parens_owned(planner_test::parse_expr("((a))"));
  ASSERT_TRUE(two);
  // The second member counts the layers removed, so a caller can tell ((a)) from a.
  EXPECT_EQ(two->second, 2u);
  EXPECT_TRUE(two->first.is<ast::Expr::Id>());
  auto none = unwrap_parens_owned(planner_test::parse_expr("a + 1"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->second, 0u);
  // A list of two has no single inner expression to return, so it is an error rather than a count
  // of 0.
  EXPECT_EQ(planner_test::error_of(unwrap_parens_owned(planner_test::parse_expr("(a, b)"))),
            "Parse error: expected single expression in parentheses");
}

// Conditions jump instead of producing values.
class Conditions : public ExpressionTranslation {
 protected:
  // The instructions between the cursor's Rewind and the ResultRow.
  Ops filter_of(std::string_view where) {
    vdbe::Program p = program_of("SELECT b FROM t WHERE " + std::string(where));
    const Ops ops = opcodes(p);
    // Starts behind the Rewind, so a test made before the loop is not part of the slice.
    const std::uint32_t from = address_of<insn::Rewind>(p) + 1;
    // The instruction just before the ResultRow is the Column that loads b for the output, not
    // part of the filter, so the slice ends one earlier. This relies on the result being a single
    // column.
    return Ops(ops.begin() + from, ops.begin() + address_of<insn::ResultRow>(p) - 1);
  }
};

TEST_F(Conditions, Shapes) {
  // Constant operands and items are loaded once, behind the body.
  const std::pair<const char*, Ops> cases[] = {
      {"x ISNULL OR b = 1", {"Column", "IsNull", "Column", "Integer", "Eq", "ZeroOrNull", "IfNot"}},
      {"x NOTNULL AND b", {"Column", "IsNull", "Column", "IfNot"}},
      {"x IN (1, NULL)", {"Column", "Eq", "Ne"}},
      {"x NOT IN (1, 2)", {"Column", "Eq", "Eq"}},
      {"x IN ()", {}},  // constant false: the loop is skipped, see below
      // x is compiled, for what it names, where it is never run.
      {"x IN () OR b", {"Goto", "Column", "Goto", "Column", "IfNot"}},
      {"x NOT IN ()", {}},
      {"b NOT LIKE 'a%'", {"Column", "Function", "If"}},  // the pattern is hoisted
      {"(x = 1)", {"Column", "Integer", "Eq", "ZeroOrNull", "IfNot"}},
  };
  // An empty list of opcodes for x NOT IN () means that the condition is constantly true and costs
  // nothing per row. In x NOTNULL AND b the test is inverted to IsNull, because a conjunct jumps
  // when it fails.
  for (const auto& [where, ops] : cases) EXPECT_EQ(filter_of(where), ops) << where;

  vdbe::Program folded = program_of("SELECT b FROM t WHERE x IN ()");
  // Programs over a table also end in a Goto, so finding one is not enough: the first must come
  // before the Rewind.
  EXPECT_LT(address_of<insn::Goto>(folded), address_of<insn::Rewind>(folded));
  EXPECT_EQ(first_of<insn::Goto>(folded)->target_pc.value(), address_of<insn::Halt>(folded));
}

TEST_F(Conditions, TargetsAndNullHandling) {
  {
    // IN: an equal item jumps into the body; the last item's Ne rejects,
    // NULL included.
    vdbe::Program p = program_of("SELECT 1 FROM t WHERE x IN (1, 2)");
    const std::uint32_t next = address_of<insn::Next>(p);
    // The address behind the Ne is the start of the body. x = 1 jumps there from the Eq, x = 2
    // falls through the Ne into it, and x = 3 takes the Ne's jump to Next.
    EXPECT_EQ(first_of<insn::Eq>(p)->target_pc.value(), address_of<insn::Ne>(p) + 1);
    EXPECT_EQ(first_of<insn::Ne>(p)->target_pc.value(), next);
    EXPECT_TRUE(first_of<insn::Ne>(p)->flags.has_jump_if_null());
  }
  {
    // NOT IN: any equal item or NULL rejects the row.
    vdbe::Program p = program_of("SELECT 1 FROM t WHERE x NOT IN (1, NULL)");
    for (const insn::Eq* eq : all_of<insn::Eq>(p)) {
      EXPECT_EQ(eq->target_pc.value(), address_of<insn::Next>(p));
      // With a NULL in the list NOT IN is never true: x = 1 is rejected by the first Eq, and any
      // other x by the second, whose comparison is NULL.
      EXPECT_TRUE(eq->flags.has_jump_if_null());
    }
  }
  {
    // NOT LIKE rejects a NULL value; OR jumps into the body on its left side.
    vdbe::Program p = program_of("SELECT b FROM t WHERE b NOT LIKE 'a%' OR x ISNULL");
    const auto* unlike = first_of<insn::IfNot>(p);
    // On the left of an OR, a NULL must not enter the body but go on to the right side, where x
    // ISNULL may still accept the row.
    EXPECT_FALSE(unlike->jump_if_null);
    // One before the ResultRow is the Column that loads b, the first instruction of the body.
    EXPECT_EQ(unlike->target_pc.value(), address_of<insn::ResultRow>(p) - 1);
    // The right side is the last chance for the row, so its test is inverted and jumps to Next
    // when x has a value.
    EXPECT_EQ(first_of<insn::NotNull>(p)->target_pc.value(), address_of<insn::Next>(p));
  }
}

TEST(ConditionMetadataText, Debug) {
  // One target is a label still to be resolved and the other a fixed offset, so both printed forms
  // are covered.
  ConditionMetadata m{true, vdbe::BranchOffset::label(1), vdbe::BranchOffset::offset(4)};
  EXPECT_EQ(m.debug(),
            "ConditionMetadata { jump_if_condition_is_true: true, jump_target_when_true: Label(1), "
            "jump_target_when_false: Offset(4) }");
}

}  // namespace
}  // namespace quern_core::emit_test
