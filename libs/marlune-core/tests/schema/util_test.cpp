/*
 * Runs the text helpers on short inputs and compares the results: folding of identifiers, reading
 * numbers out of text, splitting the module name and arguments from CREATE VIRTUAL TABLE, and
 * turning declared columns into schema columns. Most tests are lists of rows that pair a text with
 * a value or an error message. Helpers that need a syntax tree get one by parsing a small
 * statement and taking out the part of interest. Values made for extensions are released
 * explicitly by the tests once they have been read.
 */
#include "quern_core/util.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core {
namespace {

using Ext = quern_ext::types::Value;
using ExtType = quern_ext::types::ExtValueType;

// Two forms of a name are in play: the key form, unquoted and lower case, used for look-ups, and
// the alias form, unquoted but with its letters as written.
TEST(Identifiers, NormalizeAliasAndEquivalence) {
  // Quotes are removed only as a matching pair, so an unclosed quote, a lone quote and [x" keep
  // theirs. Single quotes stay because they mark strings, though the letters inside are folded.
  // Folding reaches beyond ASCII here: ÄBC becomes äbc.
  const std::pair<const char*, const char*> keys[] = {
      {"\"FoO\"", "foo"}, {"`Bar`", "bar"},     {"[Baz]", "baz"},         {"'Q'", "'q'"},
      {"ÄBC", "äbc"},     {"\"abc", "\"abc"},   {"\"", "\""},             {"[x\"", "[x\""},
  };
  for (const auto& [in, want] : keys) EXPECT_EQ(normalize_ident(in), want) << in;
  // Look-ups take a name already in key form as it is, any other through
  // its key form.
  for (const char* in : {"\"FoO\"", "`Bar`", "[baz]", "'Q'", "ÄBC", "äbc", "\"abc", "plain_name", "Mixed", "a\"\"b", ""}) {
    // A fresh buffer for each name, since the check below reads an empty buffer as a sign that it
    // was not used.
    std::string buf;
    const std::string_view got = normalized_ident(in, buf);
    EXPECT_EQ(got, normalize_ident(in)) << in;
    // Either the view points at the caller's own text and the buffer is untouched, or the key form
    // needed the buffer. Callers must therefore keep both the input and the buffer alive for as
    // long as they use the view.
    EXPECT_EQ(got.data() == in, buf.empty()) << in;
  }

  // A doubled quote collapses to one only if it is the kind that encloses the name: a``b inside
  // double quotes keeps both backticks.
  const std::pair<const char*, const char*> aliases[] = {
      {"\"a\"\"b\"", "a\"b"}, {"`a``b`", "a`b"}, {"[a]", "a"}, {"MiXed", "MiXed"}, {"\"\"", ""}, {"\"a``b\"", "a``b"},
  };
  for (const auto& [in, want] : aliases) EXPECT_EQ(alias_name(ast::Name(in)), want) << in;

  // The two names are compared without regard to quotes and ASCII case. This is narrower than
  // comparing keys: normalize_ident folds non-ASCII letters as well, so two names may share a key
  // and still differ here.
  EXPECT_TRUE(check_ident_equivalency("\"FOO\"", "foo"));
  EXPECT_TRUE(check_ident_equivalency("[x]", "`x`"));
  EXPECT_FALSE(check_ident_equivalency("abc", "abcd"));
  EXPECT_FALSE(check_ident_equivalency("Ä", "ä"));  // only ASCII letters fold here
}

TEST(NumericText, Prefixes) {
  struct Case {
    const char* text;
    NumericPrefix::Kind kind;
    const char* prefix;
  };
  // White space in front is skipped and reading stops at the first character that cannot continue
  // the number. An exponent without digits is dropped from the text but still makes the number a
  // real: "1e" gives the text 1 with kind Real. Hex is not understood, so "0x10" is the integer 0.
  // Without a digit in front of the exponent there is no number at all.
  const Case cases[] = {
      {" 12abc ", NumericPrefix::Integer, "12"}, {"1.5e3x", NumericPrefix::Real, "1.5e3"},
      {"1e", NumericPrefix::Real, "1"},          {"1e+", NumericPrefix::Real, "1"},
      {"1.2.3", NumericPrefix::Real, "1.2"},     {".5", NumericPrefix::Real, ".5"},
      {"0x10", NumericPrefix::Integer, "0"},     {"1e5e6", NumericPrefix::Real, "1e5"},
      {"-7", NumericPrefix::Integer, "-7"},      {"+5", NumericPrefix::Integer, "+5"},
      {"-", NumericPrefix::None, ""},            {"+", NumericPrefix::None, ""},
      {"abc", NumericPrefix::None, ""},
      {"e5", NumericPrefix::None, ""},           {".e5", NumericPrefix::None, ""},
      {"", NumericPrefix::None, ""},             {" \t", NumericPrefix::None, ""},
  };
  for (const Case& c : cases) {
    const NumericPrefix p = parse_numeric_str(c.text);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.text, c.prefix) << c.text;
  }
}

TEST(NumericText, Casts) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(checked_cast_text_to_numeric("42"), Value::from_i64(42));
  // A real naming an integer exactly is that integer.
  EXPECT_EQ(checked_cast_text_to_numeric("3.0"), Value::from_i64(3));
  // Compared through as_float after a check of the kind, so an integer result cannot pass for the
  // real.
  const auto half = checked_cast_text_to_numeric("3.5");
  ASSERT_TRUE(half && half->is_float());
  EXPECT_EQ(half->as_float(), 3.5);
  EXPECT_EQ(checked_cast_text_to_numeric("12abc"), Value::from_i64(12));
  // Text without a number gives no value here, while cast_text_to_integer below turns the same
  // text into 0.
  EXPECT_EQ(checked_cast_text_to_numeric("abc"), std::nullopt);
  // The lowest integer has to be read together with its sign: its digits alone are one more than
  // the largest positive integer, and the next case shows them becoming a real.
  EXPECT_EQ(checked_cast_text_to_numeric("-9223372036854775808"), Value::from_i64(kMin));
  // Past the integers, the nearest real, with all the digits it holds.
  const auto big = checked_cast_text_to_numeric("9223372036854775808");
  ASSERT_TRUE(big && big->is_float());
  EXPECT_EQ(big->as_float(), 9223372036854775808.0);
  const auto plus = checked_cast_text_to_numeric("+1.5");
  ASSERT_TRUE(plus && plus->is_float());
  EXPECT_EQ(plus->as_float(), 1.5);

  // Only the leading digits count; the text is not read as a real and then cut. So "1e5" gives 1,
  // not 100000, and "4.9" gives 4.
  const std::pair<const char*, std::int64_t> ints[] = {
      {" 42 ", 42}, {"+42", 42}, {"+42abc", 42}, {"-42abc", -42}, {"4.9", 4},
      {"1e5", 1},   {"abc", 0},  {"", 0},       {"-", 0},
      // Beyond the range: the nearest end of it.
      {"99999999999999999999", INT64_MAX}, {"-9223372036854775809", INT64_MIN}, {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [text, want] : ints) EXPECT_EQ(cast_text_to_integer(text), want) << text;
}

TEST(NumericText, Literals) {
  struct Case {
    const char* text;
    std::optional<Value> value;
    const char* error;
  };
  // Hex digits fill the 64 bits directly, so sixteen Fs are -1, and a minus sign in front turns
  // that into 1. Leading zeros do not count towards the width, but a 1 followed by sixteen zeros
  // is too large. Negating 0x8000000000000000 overflows, because its bits are already the lowest
  // integer. A decimal number beyond the integer range becomes a real instead of an error.
  const Case cases[] = {
      {"1_000", Value::from_i64(1000), nullptr},
      {"0x1F", Value::from_i64(31), nullptr},
      {"0x1_f", Value::from_i64(31), nullptr},
      {"0XFFFFFFFFFFFFFFFF", Value::from_i64(-1), nullptr},
      {"0x0000000000000000001", Value::from_i64(1), nullptr},
      {"0x10000000000000000", std::nullopt, "Parse error: number too large to fit in target type"},
      {"0x", std::nullopt, "Parse error: cannot parse integer from empty string"},
      {"0x1G", std::nullopt, "Parse error: invalid digit found in string"},
      {"0x+", std::nullopt, "Parse error: invalid digit found in string"},
      {"-0x10", Value::from_i64(-16), nullptr},
      {"-0xFFFFFFFFFFFFFFFF", Value::from_i64(1), nullptr},
      {"-0x8000000000000000", std::nullopt, "Runtime error: integer overflow"},
      {"-0x", std::nullopt, "Parse error: cannot parse integer from empty string"},
      {"1.5", Value::from_f64(1.5), nullptr},
      {"1e3", Value::from_f64(1000.0), nullptr},
      {"12345678901234567890", Value::from_f64(1.2345678901234567e19), nullptr},
      {".5", Value::from_f64(0.5), nullptr},
      {"inf", std::nullopt, "Parse error: invalid float literal"},
      {"", std::nullopt, "Parse error: cannot parse float from empty string"},
  };
  for (const Case& c : cases) {
    const auto r = parse_numeric_literal(c.text);
    // A row without a value expects a failure, and its message is compared in the other branch.
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      // The kind is checked separately, so 1_000 must be an integer and 1e3 a real, whatever
      // equality makes of mixed numbers.
      EXPECT_EQ(r->is_integer(), c.value->is_integer()) << c.text;
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

// The expression of "SELECT <text>".
ast::Expr expr(std::string_view text) {
  const std::string sql = "SELECT " + std::string(text);
  quern_sqlite3_parser::lexer::sql::Parser p(sql);
  auto cmd = p.next();
  auto& select = std::get<ast::Stmt::Select>(cmd.value()->stmt.node);
  auto& one = std::get<ast::OneSelect::Select>(select.select.body.select->value);
  // The return type is a value, so the expression is copied out before the parsed command is
  // destroyed.
  return std::get<ast::ResultColumn::Expr>(one.inner->columns[0].value).expr;
}

TEST(NumericText, SignedNumbers) {
  // The sign is applied as part of reading the number. That is what lets the lowest integer come
  // out as an integer, although its digits alone do not fit one.
  const std::pair<const char*, Value> good[] = {
      {"-5", Value::from_i64(-5)},
      {"+7", Value::from_i64(7)},
      {"-9223372036854775808", Value::from_i64(std::numeric_limits<std::int64_t>::min())},
      {"-0x10", Value::from_i64(-16)},
      {"2.5", Value::from_f64(2.5)},
  };
  for (const auto& [text, want] : good) {
    const auto r = parse_signed_number(expr(text));
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, want) << text;
  }
  // One sign at most, directly followed by a number: a string, a second sign and a column name all
  // give the same message. The space in "- -5" is needed, since two dashes together would start an
  // SQL comment.
  for (const char* text : {"-'a'", "- -5", "col"}) {
    const auto r = parse_signed_number(expr(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(),
              "Invalid argument supplied: signed-number must follow the format: ([+|-] numeric-literal)");
  }
}

// The texts of extension values, releasing them.
std::vector<std::string> texts(std::vector<Ext> values) {
  std::vector<std::string> out;
  for (Ext& v : values) {
    EXPECT_EQ(v.value_type, ExtType::Text);
    // The text is copied into the result first, because the next call releases the memory the view
    // looks at.
    out.emplace_back(v.text_view().value_or(""));
    v.free_internal_type();
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(ModuleArguments, NameAndArguments) {
  // The name begins exactly one character after USING and ends at a parenthesis, a semicolon or
  // the end of the text. A second space therefore gives an empty name, and so does nothing at all
  // after the keyword; neither is an error. The character skipped may be several bytes long, as in
  // the last row.
  const std::pair<const char*, const char*> names[] = {
      {"CREATE VIRTUAL TABLE t USING mod(a, b)", "mod"},
      {"CREATE VIRTUAL TABLE t USING mod;", "mod"},
      {"CREATE VIRTUAL TABLE t USING mod", "mod"},
      {"CREATE VIRTUAL TABLE t USING  mod", ""},
      {"CREATE VIRTUAL TABLE t USING", ""},
      {"CREATE VIRTUAL TABLE t USING\xC3\xA9mod", "mod"},  // a two-byte character after the keyword
  };
  for (const auto& [sql, want] : names) {
    const auto r = module_name_from_sql(sql);
    ASSERT_TRUE(r) << sql;
    EXPECT_EQ(*r, want) << sql;
  }
  // The keyword is searched for in upper case only, so a lower-case statement counts as having
  // none.
  EXPECT_EQ(module_name_from_sql("create virtual table t using mod").error().message(),
            "Invalid argument supplied: Expected 'USING' in module name");

  // Unquoted blank arguments vanish, as in (a, ,b) and (a,), but a quoted empty string is kept.
  // Commas inside single quotes do not split, and a doubled quote becomes one. Outer spaces are
  // trimmed even inside quotes, so ' a ' gives a. Nested parentheses and double quotes pass
  // through unchanged, and the number 5 is still handed over as text.
  const std::pair<const char*, Strings> args[] = {
      {"CREATE VIRTUAL TABLE t USING m", {}},
      {"USING m()", {}},
      {"USING m(a, b)", {"a", "b"}},
      {"USING m(a, ,b)", {"a", "b"}},
      {"USING m(a,)", {"a"}},
      {"USING m('x, y')", {"x, y"}},
      {"USING m('it''s')", {"it's"}},
      {"USING m('')", {""}},
      {"USING m(' a ' , b)", {"a", "b"}},
      {"USING m(pre'fix')", {"prefix"}},
      {"USING m(f(1), \"q\")", {"f(1)", "\"q\""}},
      {"USING m(5)", {"5"}},
  };
  for (const auto& [sql, want] : args) {
    // Not const, because the values are moved into texts, which reads and releases them.
    auto r = module_args_from_sql(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
    EXPECT_EQ(texts(std::move(r).value()), want) << sql;
  }
  // After a closing quote only spaces, a comma or the closing parenthesis may follow. In the last
  // row a closing parenthesis exists but stands before the opening one, so it does not count.
  const std::pair<const char*, const char*> errors[] = {
      {"USING m('a' b)", "Invalid argument supplied: Unexpected characters after quoted argument"},
      {"USING m(x, 'a' b)", "Invalid argument supplied: Unexpected characters after quoted argument"},
      {"USING m('a)", "Invalid argument supplied: Unterminated string literal in module arguments"},
      {"USING m(a", "Invalid argument supplied: Expected ')' in module argument list"},
      {"USING m) (a", "Invalid argument supplied: Expected ')' in module argument list"},
  };
  for (const auto& [sql, message] : errors) {
    const auto r = module_args_from_sql(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().message(), message) << sql;
  }
}

TEST(ModuleArguments, TableFunctionArguments) {
  // The checks below go by position in this list. Literals become typed values, and an argument
  // that is not a literal becomes null without being reported.
  const std::vector<ast::Expr> args = {expr("1"),   expr("2.5"),  expr("'s'"),  expr("x'AB'"),        expr("col"),
                                       expr("NULL"), expr("-3"), expr("0x10"), expr("99999999999999999999")};
  std::vector<Ext> v = vtable_args(args);
  ASSERT_EQ(v.size(), args.size());
  EXPECT_EQ(v[0].value_type, ExtType::Integer);
  EXPECT_EQ(v[0].int_value, 1);
  EXPECT_EQ(v[1].value_type, ExtType::Float);
  EXPECT_EQ(v[1].float_value, 2.5);
  // The string keeps its quotes, unlike the arguments split from SQL text above.
  EXPECT_EQ(v[2].text_view(), "'s'");
  EXPECT_EQ(v[3].value_type, ExtType::Blob);
  // The blob holds the characters of the hex digits, two bytes for A and B, not the single byte
  // they spell.
  EXPECT_EQ(v[3].to_blob(), (std::vector<std::uint8_t>{'A', 'B'}));
  EXPECT_EQ(v[4].value_type, ExtType::Null);
  EXPECT_EQ(v[5].value_type, ExtType::Null);
  EXPECT_EQ(v[6].value_type, ExtType::Null);  // a unary minus is an expression, not a literal
  EXPECT_EQ(v[7].value_type, ExtType::Integer);
  EXPECT_EQ(v[7].int_value, 16);
  // A literal too large for an integer is passed on as a real, as in the literal tests above.
  EXPECT_EQ(v[8].value_type, ExtType::Float);
  for (Ext& x : v) x.free_internal_type();
}

TEST(VirtualTableColumns, DeclaredColumns) {
  // Hands the parsed column list straight to the converter, without building a table, so
  // table-level rules such as the rowid alias play no part.
  auto columns = [](std::string_view sql) {
    quern_sqlite3_parser::lexer::sql::Parser p(sql);
    auto cmd = p.next();
    auto& body = std::get<ast::Stmt::CreateTable>(cmd.value()->stmt.node).body;
    return columns_from_create_table_body(std::get<ast::CreateTableBody::ColumnsAndConstraints>(body.value).columns);
  };
  // Upper-case HIDDEN in the place of a type marks the column and is then removed from the type.
  // It also works after a column called schema.
  const auto hidden = columns("CREATE TABLE x(value, arg HIDDEN, schema HIDDEN)");
  ASSERT_TRUE(hidden);
  ASSERT_EQ(hidden->size(), 3u);
  EXPECT_EQ((*hidden)[0].name, "value");
  EXPECT_EQ((*hidden)[0].ty, Type::Null);
  EXPECT_FALSE((*hidden)[0].hidden);
  EXPECT_EQ((*hidden)[1].name, "arg");
  EXPECT_TRUE((*hidden)[1].hidden);
  EXPECT_EQ((*hidden)[1].ty, Type::Null);  // HIDDEN alone declares no type
  EXPECT_EQ((*hidden)[1].ty_str, "");
  EXPECT_TRUE((*hidden)[2].hidden);

  const auto cols = columns(
      "CREATE TABLE x(\"A\" hidden, b INTEGER DEFAULT 1 DEFAULT 2, c TEXT UNIQUE UNIQUE ON CONFLICT REPLACE,"
      " d INT PRIMARY KEY NOT NULL COLLATE nocase COLLATE rtrim)");
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 4u);
  EXPECT_EQ((*cols)[0].name, "a");
  EXPECT_EQ((*cols)[0].ty, Type::Numeric);
  // In lower case the word is an ordinary type name, so the column stays visible and the word is
  // kept as its type.
  EXPECT_EQ((*cols)[0].ty_str, "hidden");
  EXPECT_FALSE((*cols)[0].hidden);
  ASSERT_TRUE((*cols)[1].default_);
  // The first of several DEFAULT clauses wins here, the reverse of BTreeTable::from_sql, where the
  // last one does. COLLATE follows the same rule below: nocase is kept and rtrim is ignored.
  EXPECT_EQ(*(*cols)[1].default_, ast::Expr::numeric("1"));
  EXPECT_TRUE((*cols)[2].unique);
  // The bare UNIQUE in front does not block the conflict clause of the second one.
  EXPECT_EQ((*cols)[2].unique_conflict, ast::ResolveType::Replace);
  EXPECT_TRUE((*cols)[3].primary_key);
  EXPECT_FALSE((*cols)[3].is_rowid_alias);
  EXPECT_TRUE((*cols)[3].notnull);
  EXPECT_EQ((*cols)[3].collation, CollationSeq(CollationSeq::NoCase));

  const auto bad = columns("CREATE TABLE x(a COLLATE foo)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Parse error: no such collation sequence: foo");

  // Hidden columns come last.
  const auto misplaced = columns("CREATE TABLE x(k, h HIDDEN, v, w HIDDEN)");
  // The error names the visible column that is out of place and the hidden one before it. That w
  // is hidden and stands last does not help.
  ASSERT_FALSE(misplaced);
  EXPECT_EQ(misplaced.error().message(),
            "Parse error: virtual table column v follows the hidden column h: hidden columns must come last");
}

}  // namespace
}  // namespace quern_core
