#pragma once
// The plan text of syntax-tree nodes: SQL written back for people reading a
// query plan, with the planner's bound column and rowid references turned
// into table.column text through a context that knows the plan's tables.
//
// Unlike the token-stream text (ast.hpp: to_tokens, format), each node
// writes its own fixed spacing (no blank before a call's "(", list items
// joined by ", " or "," as each list has it), and the text is never parsed
// again. Rendering only reads the tree and the context, never fails, and
// stays within the call stack however deep an expression nests.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_sqlite3_parser::to_sql_string {

namespace ast = parser::ast;

// Resolves the planner's references. Both operations only read the context;
// the texts they return must stay alive while the rendering runs.
class ToSqlContext {
 public:
  virtual ~ToSqlContext() = default;
  // The name of that column of that table; empty when the table is unknown,
  // the index is past its last column or the column has no name.
  virtual std::string_view get_column_name(ast::TableReferenceId table, std::size_t column) const = 0;
  // The name by which the query refers to the table (its alias when it has
  // one); nothing when the context cannot name it.
  virtual std::optional<std::string_view> get_table_identifier(ast::TableReferenceId table) const = 0;
};

// The plan text of every node kind below; the context is passed unchanged
// to every nested node.
std::string to_sql_string(const ast::Expr& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::Type& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::Over& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::QualifiedName& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::Select& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::SelectBody& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::OneSelect& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::SelectInner& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::FromClause& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::SelectTable& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::JoinConstraint& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::With& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::CommonTableExpr& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::Limit& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::ResultColumn& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::GroupBy& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::SortedColumn& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::Window& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::FrameClause& v, const ToSqlContext& ctx);
std::string to_sql_string(const ast::FrameBound& v, const ToSqlContext& ctx);

// A type with a plan text: a syntax-tree node above, or a plan type that
// provides its own to_sql_string overload (found by argument lookup).
template <class T>
concept ToSqlString = requires(const T& v, const ToSqlContext& ctx) {
  { to_sql_string(v, ctx) } -> std::same_as<std::string>;
};

}  // namespace quern_sqlite3_parser::to_sql_string
