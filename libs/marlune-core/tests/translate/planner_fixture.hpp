/*
 * Helpers that take SQL text to a schema, a syntax tree or a finished plan, so tests can state
 * their input as SQL. A test usually builds a schema with make_schema and passes it to
 * select_plan, which goes through plan_sql and parse_select. Bad input is recorded as a non-fatal
 * test failure and most helpers then return an empty value, so the calling test keeps running.
 */
#pragma once
// Planning SQL text against a schema made in the test.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "quern_core/schema/container.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core::planner_test {

// A schema holding the tables, views and indexes of the CREATE texts, in
// order (an index's table must come before it).
inline Schema make_schema(std::initializer_list<std::string_view> creates) {
  Schema schema;
  // Page 1 of an SQLite database holds the schema table, so roots start at 2. Tables and indexes
  // take the next number in turn and views take none: a table, its index and a second table get 2,
  // 3 and 4.
  PageNumber root = 2;
  for (std::string_view sql : creates) {
    // The kind is picked by searching the whole text for upper-case words, so a table text must
    // not contain VIEW or INDEX, even inside a name.
    if (sql.find("VIEW") != std::string_view::npos) {
      auto v = View::from_sql(sql, "v");
      if (!v) ADD_FAILURE() << sql << ": " << v.error().message();
      else schema.add_view(std::make_shared<View>(std::move(*v)));
    } else if (sql.find("INDEX") != std::string_view::npos) {
      // For "CREATE INDEX t_ab ON t(a, b)" this lands just after " ON ", and the name runs up to
      // the bracket, giving "t". It relies on an upper-case ON with single spaces and no space
      // before the bracket.
      const std::size_t on = sql.find(" ON ") + 4;
      const std::string table_name(sql.substr(on, sql.find('(', on) - on));
      auto table = schema.get_btree_table(table_name);
      auto i = Index::from_sql(sql, root++, *table);
      if (!i) ADD_FAILURE() << sql << ": " << i.error().message();
      else schema.add_index(std::make_shared<Index>(std::move(*i)));
    } else {
      auto t = BTreeTable::from_sql(sql, root++);
      if (!t) ADD_FAILURE() << sql << ": " << t.error().message();
      else schema.add_btree_table(std::make_shared<BTreeTable>(std::move(*t)));
    }
  }
  return schema;
}

// Reads only the first statement of the text. A parse error, empty text or another kind of
// statement records a failure and gives an empty Select.
inline ast::Select parse_select(std::string_view sql) {
  quern_sqlite3_parser::lexer::sql::Parser parser(sql);
  auto cmd = parser.next();
  if (!cmd || !*cmd) {
    ADD_FAILURE() << "does not parse: " << sql;
    return {};
  }
  auto* select = std::get_if<ast::Stmt::Select>(&(*cmd)->stmt.node);
  if (select == nullptr) {
    ADD_FAILURE() << "not a SELECT: " << sql;
    return {};
  }
  return std::move(select->select);
}

// Wraps the text as a SELECT and takes its first result column. The text must be a plain
// expression; something like * makes std::get throw.
inline ast::Expr parse_expr(std::string_view expr_sql) {
  ast::Select s = parse_select("SELECT " + std::string(expr_sql));
  auto& core = std::get<ast::OneSelect::Select>(s.body.select->value);
  return std::move(std::get<ast::ResultColumn::Expr>(core.inner->columns.front().value).expr);
}

// Without a counter each call numbers its tables afresh. Pass one to keep ids distinct across
// several plans, for instance when outer references are supplied. Errors are returned, so tests of
// failing SQL use this rather than select_plan.
inline QuernResult<Plan> plan_sql(const Schema& schema, std::string_view sql, TableRefIdCounter* counter = nullptr,
                                  const PlanningSymbols& syms = {},
                                  const std::vector<OuterQueryReference>& outer = {}) {
  TableRefIdCounter local;
  return prepare_select_plan(schema, parse_select(sql), syms, outer, counter ? *counter : local, QueryDestination{});
}

// The SELECT plan of the text; a failed planning is a test failure.
inline SelectPlan select_plan(const Schema& schema, std::string_view sql) {
  auto plan = plan_sql(schema, sql);
  if (!plan) {
    ADD_FAILURE() << sql << ": " << plan.error().message();
    return {};
  }
  // A compound such as a UNION plans successfully but holds no single SelectPlan.
  if (plan->select() == nullptr) {
    ADD_FAILURE() << sql << ": not a simple SELECT";
    return {};
  }
  return std::move(*plan->select());
}

// Success gives "<ok>", so comparing with an expected message also fails clearly when no error
// occurred.
template <class T>
std::string error_of(const QuernResult<T>& r) {
  return r ? "<ok>" : r.error().message();
}

inline std::string text_of(const ast::Expr& e) { return ast::display(e); }

// A bound column reference.
inline ast::Expr col(const SelectPlan& plan, std::size_t table, std::size_t column, bool rowid_alias = false) {
  // The reference carries the table's internal id, not its position in the plan; at() throws if
  // the position is out of range.
  return ast::Expr::Column{std::nullopt, plan.table_references.joined_tables.at(table).internal_id, column,
                           rowid_alias};
}

}  // namespace quern_core::planner_test
