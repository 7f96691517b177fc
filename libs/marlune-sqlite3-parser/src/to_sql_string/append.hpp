#pragma once
// The plan-text writers shared between the source files: each appends one
// node's text to `out`.

#include "quern_sqlite3_parser/to_sql_string.hpp"

#include <string>
#include <vector>

namespace quern_sqlite3_parser::to_sql_string::detail {

void append(std::string& out, const ast::Expr& e, const ToSqlContext& ctx);
void append(std::string& out, const ast::Type& t, const ToSqlContext& ctx);
void append(std::string& out, const ast::Over& o, const ToSqlContext& ctx);
void append(std::string& out, const ast::QualifiedName& q, const ToSqlContext& ctx);
void append(std::string& out, const ast::Select& s, const ToSqlContext& ctx);
void append(std::string& out, const ast::SelectBody& b, const ToSqlContext& ctx);
void append(std::string& out, const ast::OneSelect& s, const ToSqlContext& ctx);
void append(std::string& out, const ast::SelectInner& s, const ToSqlContext& ctx);
void append(std::string& out, const ast::FromClause& f, const ToSqlContext& ctx);
void append(std::string& out, const ast::SelectTable& t, const ToSqlContext& ctx);
void append(std::string& out, const ast::JoinConstraint& c, const ToSqlContext& ctx);
void append(std::string& out, const ast::With& w, const ToSqlContext& ctx);
void append(std::string& out, const ast::CommonTableExpr& c, const ToSqlContext& ctx);
void append(std::string& out, const ast::Limit& l, const ToSqlContext& ctx);
void append(std::string& out, const ast::ResultColumn& c, const ToSqlContext& ctx);
void append(std::string& out, const ast::GroupBy& g, const ToSqlContext& ctx);
void append(std::string& out, const ast::SortedColumn& c, const ToSqlContext& ctx);
void append(std::string& out, const ast::Window& w, const ToSqlContext& ctx);
void append(std::string& out, const ast::FrameClause& f, const ToSqlContext& ctx);
void append(std::string& out, const ast::FrameBound& b, const ToSqlContext& ctx);

// The items' texts with `sep` between neighbours.
template <class T>
void append_joined(std::string& out, const std::vector<T>& items, std::string_view sep, const ToSqlContext& ctx) {
  bool first = true;
  for (const T& item : items) {
    if (!first) out.append(sep);
    first = false;
    append(out, item, ctx);
  }
}

// Appends a display text (the `operator<<` form of a small node).
template <class T>
void append_display(std::string& out, const T& v) {
  out.append(ast::display(v));
}
// A literal is written straight into the output, without a stream.
inline void append_display(std::string& out, const ast::Literal& v) { ast::append_display(out, v); }

}  // namespace quern_sqlite3_parser::to_sql_string::detail
