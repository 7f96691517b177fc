#pragma once
// Engine-wide helpers of the schema side: identifier key forms, the affinity
// of a declared type name, the one home of the rules by which text becomes a
// number, and the readers of virtual-table module arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/column.hpp"
#include "quern_core/types.hpp"
#include "quern_ext/types.hpp"

namespace quern_core {

struct JoinOrderMember;
struct PlanningSymbols;
class Schema;
struct View;

enum class Affinity : std::uint8_t { Integer, Text, Blob, Real, Numeric };

// ---------------------------------------------------------------------------
// Identifiers
//
// An identifier is quoted when it is at least two characters long and is
// enclosed in "..", `..` or [..]; single quotes never count. Only one pair
// is ever removed.

// The key form of an identifier: without its quote pair, doubled quote
// characters of the quoting kind made single, lower-cased by full Unicode
// lower-casing. Every name the catalogue files or looks up is in this form.
std::string normalize_ident(std::string_view ident);
// The same key form for a look-up: the identifier itself when it is
// already in that form (unquoted ASCII without capitals), else the key
// form made in `buf`.
std::string_view normalized_ident(std::string_view ident, std::string& buf);

// A result-column alias as the user sees it: without its quote pair, doubled
// quote characters of the quoting kind made single; unquoted aliases keep
// their letter case.
std::string alias_name(const ast::Name& name);

// The identifier without its quote pair (unchanged when it is not quoted).
std::string_view strip_quotes(std::string_view ident) noexcept;

// Whether two identifiers are the same: quotes stripped and doubled quote
// characters made single, ASCII letters folded, every other byte compared as
// it is.
bool check_ident_equivalency(std::string_view a, std::string_view b) noexcept;

// ---------------------------------------------------------------------------
// Types and numbers

// Decided by substring tests on the upper-case name, in order: "INT";
// "CHAR", "CLOB", "TEXT"; empty, "BLOB", "ANY"; "REAL", "FLOA", "DOUB";
// otherwise Numeric.
Affinity affinity(std::string_view type_name) noexcept;

// The numeric prefix of a text trimmed of Unicode white space: an optional
// "-", then digits, at most one point (before any exponent) and at most one
// exponent letter with an optional sign directly after it. A dangling
// exponent letter or sign is left out of the prefix but still makes it Real
// ("1e+" reads as Real "1"). None for a text starting with an exponent
// letter or ".e", starting with "+", or without anything taken but "-".
struct NumericPrefix {
  enum Kind : std::uint8_t { None, Integer, Real };
  Kind kind = None;
  std::string_view text;
};
NumericPrefix parse_numeric_str(std::string_view text) noexcept;

// CAST to INTEGER of a text: the whole text as a signed integer, else the
// longest "-digits" prefix, else 0 (also on 64-bit overflow).
std::int64_t cast_text_to_integer(std::string_view text) noexcept;

// The Integer or Float of a text's numeric prefix, or none when it has none.
// An integer prefix beyond 64 bits reads as a Float of 15 significant digits.
std::optional<Value> checked_cast_text_to_numeric(std::string_view text) noexcept;

// The value of a numeric literal of SQL text: "_" separators removed, "0x"
// hexadecimal as 64 raw bits, "-0x" hexadecimal negated, a decimal integer
// within 64 bits, else a float.
QuernResult<Value> parse_numeric_literal(std::string_view text);

// The value of a signed number (a PRAGMA argument): a numeric literal,
// possibly under one unary minus or plus.
QuernResult<Value> parse_signed_number(const ast::Expr& expr);

// ---------------------------------------------------------------------------
// Virtual tables

// The columns a module declares with its CREATE TABLE text, in declaration
// order; a column whose type name contains "HIDDEN" is marked hidden, its
// type read from the rest of the type name. For each
// constraint kind the first one counts. A COLLATE naming an unknown
// collation is the error of CollationSeq::from_name; a column after a
// hidden one is a ParseError.
QuernResult<std::vector<Column>> columns_from_create_table_body(const ast::NameMap<ast::ColumnDefinition>& columns);

// The module name of a stored CREATE VIRTUAL TABLE text: the word after the
// first "USING" (case-sensitive), a view into `sql`.
QuernResult<std::string_view> module_name_from_sql(std::string_view sql);

// The module arguments of a stored CREATE VIRTUAL TABLE text, each a Text
// value, between the first "(" and the last ")". Single quotes group an
// argument (a doubled quote is one quote); blank unquoted arguments are
// dropped. The caller owns the values and releases them.
QuernResult<std::vector<quern_ext::types::Value>> module_args_from_sql(std::string_view sql);

// The argument expressions of a table-valued function as values: numeric,
// string and blob literals converted, everything else Null. The caller owns
// the values and releases them.
std::vector<quern_ext::types::Value> vtable_args(std::span<const ast::Expr> args);

// ---------------------------------------------------------------------------
// Expressions and views (schema/table.hpp and translate/plan.hpp define the
// types)

// Whether two expressions compute the same value, so that an ORDER BY or
// GROUP BY term can be matched with a result column. Parentheses around a
// single expression do not count; the operands of + * & | = and != may be
// swapped; identifiers, string literals and keywords compare without quotes
// and ASCII case; numeric literals compare by value (1, 1.0 and 1e0 are one
// number, 0x10 and 16 are not); two anonymous parameters are never the same.
// Kinds without a rule of their own compare structurally.
bool exprs_are_equivalent(const ast::Expr& a, const ast::Expr& b);

// Whether a WHERE term may be handed to the virtual table at `position` of
// `join_order`: it reads only tables at or before that position and calls
// only deterministic built-in functions. An unknown function, or a known one
// with an argument count it does not take, is the resolver's error. A
// reference to a table outside the join order answers no.
QuernResult<bool> can_pushdown_predicate(const ast::Expr& expr, std::size_t position,
                                         std::span<const JoinOrderMember> join_order);

// The columns of `view` given the names its planned SELECT derives (one per
// result column, absent for a column without a name): the view's declared
// names when it has them (their count must match), else the derived names.
// The columns carry no type and no constraints.
QuernResult<std::vector<Column>> view_columns_from_names(const View& view,
                                                         std::vector<std::optional<std::string>> derived_names);

// The columns of `view`, named by planning a copy of its SELECT against
// `schema`: the result-column names of the SELECT (of its first arm when it
// is compound), or the declared names, as view_columns_from_names makes them.
// A planning error is returned as it is.
QuernResult<std::vector<Column>> resolve_view_columns(const Schema& schema, const PlanningSymbols& syms,
                                                      const View& view);

}  // namespace quern_core
