#pragma once
// Helpers shared by the parser tests.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quern_sqlite3_parser/lexer/parser.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace parse_test {

namespace ast = quern_sqlite3_parser::parser::ast;
using quern_sqlite3_parser::lexer::sql::Parser;

// Every command of `sql`; a failure is reported and ends the list.
inline std::vector<ast::Cmd> parse_all(std::string_view sql) {
  Parser p(sql);
  std::vector<ast::Cmd> out;
  for (;;) {
    auto r = p.next();
    if (!r) {
      ADD_FAILURE() << sql << ": " << r.error().message();
      return out;
    }
    if (!*r) return out;
    out.push_back(std::move(**r));
  }
}

// The one statement of `sql`.
inline ast::Stmt stmt_of(std::string_view sql) {
  auto cmds = parse_all(sql);
  if (cmds.size() != 1) {
    ADD_FAILURE() << sql << ": " << cmds.size() << " commands";
    return {};
  }
  return std::move(cmds[0].stmt);
}

// The message of the first error of `sql`, or "" when it parses.
inline std::string error_of(std::string_view sql) {
  Parser p(sql);
  for (;;) {
    auto r = p.next();
    if (!r) return r.error().message();
    if (!*r) return "";
  }
}

// The expression of `SELECT <e>`.
inline ast::Expr expr_of(const std::string& e) {
  ast::Stmt s = stmt_of("SELECT " + e);
  const auto* sel = std::get_if<ast::Stmt::Select>(&s.node);
  if (sel == nullptr) return {};
  const auto& inner = *std::get<ast::OneSelect::Select>(sel->select.body.select->value).inner;
  return std::get<ast::ResultColumn::Expr>(inner.columns.at(0).value).expr;
}

// A fully bracketed form of an expression, showing how it was grouped.
inline std::string shape(const ast::Expr& e) {
  using E = ast::Expr;
  std::ostringstream os;
  if (const auto* b = e.get_if<E::Binary>()) {
    os << "(" << shape(*b->lhs) << " " << b->op << " " << shape(*b->rhs) << ")";
  } else if (const auto* u = e.get_if<E::Unary>()) {
    os << "(" << u->op << " " << shape(*u->expr) << ")";
  } else if (const auto* l = e.get_if<E::Like>()) {
    os << "(" << shape(*l->lhs) << (l->not_ ? " NOT " : " ") << l->op << " " << shape(*l->rhs);
    if (l->escape) os << " ESCAPE " << shape(*l->escape);
    os << ")";
  } else if (const auto* bt = e.get_if<E::Between>()) {
    os << "(" << shape(*bt->lhs) << (bt->not_ ? " NOT" : "") << " BETWEEN " << shape(*bt->start) << " AND "
       << shape(*bt->end) << ")";
  } else if (const auto* n = e.get_if<E::NotNull>()) {
    os << "(" << shape(*n->expr) << " NOTNULL)";
  } else if (const auto* n2 = e.get_if<E::IsNull>()) {
    os << "(" << shape(*n2->expr) << " ISNULL)";
  } else if (const auto* c = e.get_if<E::Collate>()) {
    os << "(" << shape(*c->expr) << " COLLATE " << c->collation << ")";
  } else if (const auto* p = e.get_if<E::Parenthesized>()) {
    os << "[";
    for (std::size_t i = 0; i < p->exprs.size(); ++i) os << (i ? ", " : "") << shape(p->exprs[i]);
    os << "]";
  } else {
    os << e;
  }
  return os.str();
}

}  // namespace parse_test
