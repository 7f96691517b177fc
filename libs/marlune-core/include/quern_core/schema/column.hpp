#pragma once
// Columns of tables, views, pseudo tables and virtual tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quern_core/collate.hpp"
#include "quern_core/error.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

namespace ast = quern_sqlite3_parser::parser::ast;

// The type class of a column's declared type; Null when none is declared.
enum class Type : std::uint8_t { Null, Text, Numeric, Integer, Real, Blob };

// "TEXT", "NUMERIC", "INTEGER", "REAL", "BLOB"; empty for Null.
std::string_view type_sql_text(Type ty) noexcept;

// The type class of a declared type name by the column readers' rule: tests
// on the upper-cased name, first match wins: "INT"; "CHAR", "CLOB", "TEXT";
// "BLOB" or empty; "REAL", "FLOA", "DOUB"; otherwise Numeric. ANY is not
// special here (unlike `affinity`).
Type type_from_declared(std::string_view type_name);

struct Column {
  std::optional<std::string> name;
  Type ty = Type::Null;
  std::string ty_str;  // the declared type name without its size; empty when none
  bool primary_key = false;
  bool is_rowid_alias = false;
  bool notnull = false;
  std::optional<ast::Expr> default_;  // DEFAULT expression
  bool unique = false;
  ast::ResolveType unique_conflict = ast::ResolveType::Abort;
  std::optional<CollationSeq> collation;
  bool is_generated = false;
  // A virtual table's argument column (declared with the HIDDEN type word):
  // it can be named, but * and an INSERT without a column list skip it.
  bool hidden = false;
  // A column of a FROM-clause subquery, view or CTE compares under the
  // affinity of the expression it reads rather than of its declared type:
  // `read_affinity` as a type class, Null when that expression has none.
  bool reads_expression = false;
  Type read_affinity = Type::Null;

  // A column from a parsed definition as written (ALTER TABLE ADD COLUMN):
  // the name keeps its quotes and letter case; for each constraint kind the
  // last one counts. A COLLATE naming an unknown collation is the error of
  // CollationSeq::from_name.
  static QuernResult<Column> from(ast::ColumnDefinition def);

  bool operator==(const Column&) const = default;
};

}  // namespace quern_core
