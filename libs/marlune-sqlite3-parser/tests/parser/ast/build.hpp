/*
 * Builds syntax tree nodes from short calls, so that a test can write a whole expression or SELECT
 * inline. Leaf builders feed the expression builders, whose results go into columns, tables and
 * finally a Select. Node arguments are taken by value and moved onward, so a tree passed in with
 * std::move belongs to the new parent.
 */
#pragma once
// Terse builders for hand-made syntax trees in tests.

#include "quern_sqlite3_parser/parser/ast/ast.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quern_sqlite3_parser::parser::ast::test {

inline Expr N(std::string s) { return Expr::name(std::move(s)); }
inline Expr Num(std::string s) { return Expr::numeric(std::move(s)); }
// The text carries its own SQL quotes, as in Str("'no'"); nothing is added here.
inline Expr Str(std::string s) { return Expr::literal(Literal::string(std::move(s))); }
inline Owned<Expr> own(Expr e) { return Owned<Expr>(std::move(e)); }
inline Expr bin(Expr a, Operator op, Expr b) { return Expr::binary(std::move(a), op, std::move(b)); }
inline Expr paren(Expr e) {
  std::vector<Expr> v;
  v.push_back(std::move(e));
  return Expr::parenthesized(std::move(v));
}
// The fold pushes from left to right, which keeps argument order, and moves each element, which a
// braced vector initializer would copy. list() yields an empty vector, which is not the same as an
// absent list.
template <class... E>
std::vector<Expr> list(E... e) {
  std::vector<Expr> v;
  (v.push_back(std::move(e)), ...);
  return v;
}
// The argument list is present even when empty: call("f", {}) stores an empty vector, not nullopt.
inline Expr call(std::string name, std::vector<Expr> args) {
  return Expr::FunctionCall{Id(std::move(name)), std::nullopt, std::move(args), std::nullopt, std::nullopt};
}

inline ResultColumn col(Expr e) { return ResultColumn{ResultColumn::Expr{std::move(e), std::nullopt}}; }
inline ResultColumn col(Expr e, As::Kind k, std::string alias) {
  return ResultColumn{ResultColumn::Expr{std::move(e), As{k, Name(std::move(alias))}}};
}

inline SelectTable table(std::string name) {
  return SelectTable{SelectTable::Table{QualifiedName::single(Name(std::move(name))), std::nullopt, std::nullopt}};
}
inline FromClause from(SelectTable t) { return FromClause{Owned<SelectTable>(std::move(t)), std::nullopt, std::nullopt}; }

// SELECT <columns> [FROM <table>] [WHERE <where>]
inline Select select(std::vector<ResultColumn> cols, std::optional<FromClause> f = std::nullopt,
                     std::optional<Expr> where = std::nullopt) {
  SelectInner inner;
  inner.columns = std::move(cols);
  inner.from = std::move(f);
  inner.where_clause = std::move(where);
  Select s;
  s.body.select = make_owned<OneSelect>(OneSelect{OneSelect::Select{make_owned<SelectInner>(std::move(inner))}});
  return s;
}
inline Select select_expr(Expr e, std::optional<FromClause> f = std::nullopt,
                         std::optional<Expr> where = std::nullopt) {
  std::vector<ResultColumn> cols;
  cols.push_back(col(std::move(e)));
  return select(std::move(cols), std::move(f), std::move(where));
}
inline Select values(std::vector<std::vector<Expr>> rows) {
  Select s;
  s.body.select = make_owned<OneSelect>(OneSelect{OneSelect::Values{std::move(rows)}});
  return s;
}

inline SortedColumn sorted(Expr e, std::optional<SortOrder> o = std::nullopt,
                           std::optional<NullsOrder> n = std::nullopt) {
  return SortedColumn{std::move(e), o, n};
}

// Names go in one by one in the given order, and the result of insert is ignored.
inline DistinctNames names(std::initializer_list<const char*> ns) {
  DistinctNames d;
  for (const char* n : ns) d.insert(Name(n));
  return d;
}

}  // namespace quern_sqlite3_parser::parser::ast::test
