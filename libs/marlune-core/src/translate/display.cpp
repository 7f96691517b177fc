/*
 * Renders query plans in two forms: the EXPLAIN QUERY PLAN tree, through the stream operators, and
 * SQL text, through the to_sql_string overloads. For SQL, the overload taking a whole Plan builds
 * a PlanContext from the plan's table references and passes it to the writer for that kind of
 * plan, which hands it on to the expressions so that table ids and column positions can become
 * names. A subquery in FROM goes back through the whole-plan overload and gets a context of its
 * own. The contexts keep pointers into the plan, which must therefore outlive them.
 */
#include "quern_core/translate/display.hpp"

#include <algorithm>
#include <sstream>
#include <variant>

#include "quern_core/error.hpp"
#include "quern_core/translate/optimizer/constraints.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

// ---------------------------------------------------------------------------
// Context

std::string_view PlanContext::get_column_name(ast::TableReferenceId table, std::size_t column) const {
  // Scopes are tried in order and the first one that knows the table decides. A missing or unnamed
  // column then gives an empty view instead of a search in later scopes. The view borrows the
  // column's own string.
  for (const TableReferences* scope : scopes_) {
    const Table* found = scope->find_table(table);
    if (found == nullptr) continue;
    const Column* c = found->get_column_at(column);
    if (c == nullptr || !c->name) return {};
    return *c->name;
  }
  return {};
}

// Gives nothing for an id no scope knows. Otherwise the returned view borrows the identifier
// stored in the plan, so it must not be kept longer than the plan.
std::optional<std::string_view> PlanContext::get_table_identifier(ast::TableReferenceId table) const {
  for (const TableReferences* scope : scopes_) {
    const JoinedTable* joined = scope->find_joined_table(table);
    const OuterQueryReference* outer = scope->find_outer_query_ref(table);
    if (joined == nullptr && outer == nullptr) continue;
    // An id both joined and outer at one level cannot be told apart.
    if (joined != nullptr && outer != nullptr) return std::nullopt;
    return joined != nullptr ? std::string_view(joined->identifier) : std::string_view(outer->identifier);
  }
  return std::nullopt;
}

namespace {

// ---------------------------------------------------------------------------
// EXPLAIN QUERY PLAN listing

// The table's identifier when it is the table's own name, else
// "name AS identifier".
void write_display_text(std::ostream& os, const JoinedTable& table) {
  const std::string_view name = table_name_of(table.table);
  if (table.identifier == name) os << table.identifier;
  else os << name << " AS " << table.identifier;
}

// The tree prefix of entry j of n.
void write_prefix(std::ostream& os, std::size_t j, std::size_t n) {
  // Entry j hangs one level below entry j - 1. With n = 3 the prefixes are "|--", then "   |--",
  // then "   |  `--".
  const bool last = j + 1 >= n;
  if (j == 0) {
    os << (last ? "`--" : "|--");
    return;
  }
  os << "   ";
  for (std::size_t i = 1; i < j; ++i) os << "|  ";
  os << (last ? "`--" : "|--");
}

// The index a search reads through, null for a rowid search; none for a scan.
std::optional<const Index*> search_index(const JoinedTable& table) {
  const auto* search = std::get_if<Search>(&table.op.value);
  if (search == nullptr) return std::nullopt;
  const auto* seek = std::get_if<Search::Seek>(&search->value);
  // A null pointer here still fills the optional. Callers must test the optional for "is a search"
  // and the pointer inside for "has an index"; any search other than a Seek counts as a rowid
  // search.
  return seek != nullptr ? seek->index.get() : nullptr;
}

// The line body of a SELECT's table; `scan_word` names a full scan.
void write_access_line(std::ostream& os, const JoinedTable& table, std::string_view verb, std::string_view scan_word) {
  // A search prints the identifier alone, while a scan goes through write_display_text and so also
  // shows the table's own name when they differ.
  if (auto index = search_index(table)) {
    os << verb << table.identifier;
    if (*index != nullptr) os << " USING INDEX " << (*index)->name;
    else os << " USING INTEGER PRIMARY KEY (rowid=?)";
    return;
  }
  os << scan_word;
  write_display_text(os, table);
}

void write_table_lines(std::ostream& os, const TableReferences& refs, bool update) {
  const auto& tables = refs.joined_tables;
  for (std::size_t j = 0; j < tables.size(); ++j) {
    write_prefix(os, j, tables.size());
    // The word UPDATE replaces SCAN for the first table only. An update that finds its rows by a
    // search still prints SEARCH.
    write_access_line(os, tables[j], "SEARCH ", update && j == 0 ? "UPDATE " : "SCAN ");
    os << '\n';
  }
}

void write_order_by_section(std::ostream& os, const std::optional<std::vector<OrderByTerm>>& order_by) {
  if (!order_by) return;
  os << "ORDER BY:\n";
  for (const auto& [expr, order] : *order_by) os << "  - " << expr << ' ' << order << '\n';
}

void write_compound(std::ostream& os, const CompoundSelectPlan& plan) {
  // An arm prints its own QUERY PLAN heading and ends with a newline, so the operator lands on a
  // line of its own between two arms.
  for (const auto& [arm, op] : plan.left) os << arm << op << '\n';
  os << plan.right_most;
  if (plan.limit) os << "LIMIT: " << *plan.limit << '\n';
  if (plan.offset) os << "OFFSET: " << *plan.offset << '\n';
  write_order_by_section(os, plan.order_by);
}

// ---------------------------------------------------------------------------
// SQL text

// A text made of parts joined by single blanks.
class Parts {
 public:
  // The sink for the next part, after the blank that separates it.
  std::string& next() {
    // Each call returns the same string, so a reference from an earlier call still appends at the
    // end of the whole text. Call it only when something will be appended, or a stray blank
    // remains: "WHERE" followed by "a = 1" gives "WHERE a = 1".
    if (!first_) out_.push_back(' ');
    first_ = false;
    return out_;
  }
  // Moves the text out, so this is the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

void append_joined_exprs(std::string& out, const std::vector<ast::Expr>& items, std::string_view sep,
                         const ToSqlContext& ctx) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(to_sql_string(items[i], ctx));
  }
}

// Writes no WHERE for an empty list. Terms are written whatever their consumed flag says, so
// conditions already used by a search still appear.
void append_terms(Parts& parts, const std::vector<WhereTerm>& terms, const ToSqlContext& ctx) {
  if (terms.empty()) return;
  parts.next().append("WHERE");
  std::string& out = parts.next();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out.append(" AND ");
    out.append(to_sql_string(terms[i].expr, ctx));
  }
}

// The direction follows each expression even when it is ascending.
void append_order_by(Parts& parts, const std::optional<std::vector<OrderByTerm>>& order_by, const ToSqlContext& ctx) {
  if (!order_by) return;
  std::string& out = parts.next();
  out.append("ORDER BY ");
  for (std::size_t i = 0; i < order_by->size(); ++i) {
    if (i > 0) out.append(", ");
    const auto& [expr, order] = (*order_by)[i];
    out.append(to_sql_string(expr, ctx));
    out.push_back(' ');
    out.append(ast::display(order));
  }
}

// Zero is a value, not an absence: a limit of 0 writes "LIMIT 0", and only an empty optional drops
// the clause.
void append_limit_offset(Parts& parts, std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  if (limit) parts.next().append("LIMIT " + std::to_string(*limit));
  if (offset) parts.next().append("OFFSET " + std::to_string(*offset));
}

// Whether the WITH clause defines a common table expression by that
// (normalised) identifier.
bool names_cte(const OptionalBox<ast::With>& with, std::string_view identifier) {
  // Only the names in the WITH clause are normalised here; the caller must pass an identifier that
  // already is.
  if (!with) return false;
  for (const ast::CommonTableExpr& cte : with->ctes)
    if (normalize_ident(cte.tbl_name.as_str()) == identifier) return true;
  return false;
}

// Guards the call to front(), which is undefined on an empty vector. The fault text is the
// caller's, so the message tells which kind of plan was malformed.
const JoinedTable& first_table(const TableReferences& refs, const char* fault) {
  if (refs.joined_tables.empty()) throw InternalFault(fault);
  return refs.joined_tables.front();
}

std::string delete_sql(const DeletePlan& plan, const ToSqlContext& ctx) {
  const JoinedTable& table = first_table(plan.table_references, "Delete Plan should have only one table reference");
  Parts parts;
  parts.next().append("DELETE FROM " + std::string(table_name_of(table.table)));
  append_terms(parts, plan.where_clause, ctx);
  append_order_by(parts, plan.order_by, ctx);
  append_limit_offset(parts, plan.limit, plan.offset);
  return parts.take();
}

std::string update_sql(const UpdatePlan& plan, const ToSqlContext& ctx) {
  const JoinedTable& table = first_table(plan.table_references, "UPDATE Plan should have only one table reference");
  Parts parts;
  // Both head and the later sets refer to the one string inside parts; the blank between them
  // comes from the second next() call.
  std::string& head = parts.next();
  head.append("UPDATE");
  if (plan.or_conflict) head.append(" OR " + ast::display(*plan.or_conflict));
  head.push_back(' ');
  head.append(table_name_of(table.table));
  head.append(" SET");
  std::string& sets = parts.next();
  for (std::size_t i = 0; i < plan.set_clauses.size(); ++i) {
    if (i > 0) sets.append(", ");
    const auto& [column, expr] = plan.set_clauses[i];
    // A SET clause stores the column's position, so its name is looked up in the table. Positions
    // 0 and 1 of a table t(a, b) give "UPDATE t SET a = 1, b = 2".
    const Column* c = table.table.get_column_at(column);
    if (c != nullptr && c->name) sets.append(*c->name);
    sets.append(" = ");
    sets.append(to_sql_string(expr, ctx));
  }
  append_terms(parts, plan.where_clause, ctx);
  append_order_by(parts, plan.order_by, ctx);
  append_limit_offset(parts, plan.limit, plan.offset);
  return parts.take();
}

std::string compound_sql(const CompoundSelectPlan& plan, const ToSqlContext& ctx) {
  Parts parts;
  // The operator stored with an arm stands between it and the next one, which is why the
  // right-most arm is written separately without one. All arms share one context, which works
  // because context_of collected the scopes of each.
  for (const auto& [arm, op] : plan.left) parts.next().append(to_sql_string(arm, ctx) + " " + ast::display(op));
  parts.next().append(to_sql_string(plan.right_most, ctx));
  // ORDER BY, LIMIT and OFFSET are taken from the compound plan and apply to the combined result,
  // not to the last arm.
  append_order_by(parts, plan.order_by, ctx);
  append_limit_offset(parts, plan.limit, plan.offset);
  return parts.take();
}

// The context of a whole plan: its own table references; for a compound
// SELECT those of every arm, left to right.
PlanContext context_of(const Plan& plan) {
  std::vector<const TableReferences*> scopes;
  std::visit(
      [&scopes](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, CompoundSelectPlan>) {
          // Addresses are stored, not copies, and their order is the order in which PlanContext
          // searches.
          for (const auto& arm : p.left) scopes.push_back(&arm.first.table_references);
          scopes.push_back(&p.right_most.table_references);
        } else {
          scopes.push_back(&p.table_references);
        }
      },
      plan.value);
  return PlanContext(std::move(scopes));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const SelectPlan& plan) {
  os << "QUERY PLAN\n";
  write_table_lines(os, plan.table_references, false);
  return os;
}

// Prints a single line for the first table. The same words are passed for search and scan, so a
// search through index i reads "DELETE FROM t USING INDEX i".
std::ostream& operator<<(std::ostream& os, const DeletePlan& plan) {
  os << "QUERY PLAN\n";
  if (plan.table_references.joined_tables.empty()) return os;
  os << "`--";
  write_access_line(os, plan.table_references.joined_tables.front(), "DELETE FROM ", "DELETE FROM ");
  return os << '\n';
}

std::ostream& operator<<(std::ostream& os, const UpdatePlan& plan) {
  os << "QUERY PLAN\n";
  write_table_lines(os, plan.table_references, true);
  write_order_by_section(os, plan.order_by);
  if (plan.limit) os << "LIMIT: " << *plan.limit << '\n';
  if (plan.returning) {
    os << "RETURNING:\n";
    for (const ResultSetColumn& column : *plan.returning) os << "  - " << column.expr << '\n';
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const Plan& plan) {
  std::visit(
      [&os](const auto& p) {
        // A compound plan is written by its own helper; the other kinds use their stream operators
        // above.
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, CompoundSelectPlan>) write_compound(os, p);
        else os << p;
      },
      plan.value);
  return os;
}

std::string explain_query_plan(const Plan& plan) {
  std::ostringstream os;
  os << plan;
  return std::move(os).str();
}

// The context is unused because a table name needs none and a subquery's ids are resolved by the
// context built for its own plan.
std::string to_sql_string(const JoinedTable& table, const ToSqlContext&) {
  std::string out;
  if (const FromClauseSubquery* subquery = table.table.subquery()) {
    out.push_back('(');
    if (const Plan* inner = plan_of(*subquery)) out.append(to_sql_string(*inner));
    out.push_back(')');
  } else {
    out.append(table_name_of(table.table));
  }
  // The comparison is with the text written so far: table t known as t stays "t", known as u it
  // becomes "t AS u", and a subquery, whose text starts with a parenthesis, gets its alias
  // appended.
  if (table.identifier != out) out.append(" AS " + table.identifier);
  return out;
}

std::string to_sql_string(const SelectPlan& plan, const ToSqlContext& ctx) {
  Parts parts;
  if (plan.with) parts.next().append(to_sql_string(*plan.with, ctx));
  // Rows of values and a SELECT body exclude each other. With values present, the columns, FROM,
  // WHERE and GROUP BY are not written, but WITH, ORDER BY and LIMIT still are.
  if (!plan.values.empty()) {
    std::string& out = parts.next();
    out.append("VALUES ");
    for (std::size_t i = 0; i < plan.values.size(); ++i) {
      if (i > 0) out.append(", ");
      out.push_back('(');
      append_joined_exprs(out, plan.values[i], ", ", ctx);
      out.push_back(')');
    }
  } else {
    parts.next().append("SELECT");
    if (plan.distinctness.is_distinct()) parts.next().append("DISTINCT");
    std::string& columns = parts.next();
    for (std::size_t i = 0; i < plan.result_columns.size(); ++i) {
      if (i > 0) columns.append(", ");
      const ResultSetColumn& column = plan.result_columns[i];
      columns.append(to_sql_string(column.expr, ctx));
      if (column.alias) columns.append(" AS " + *column.alias);
    }
    // A level without tables has no FROM clause to write.
    bool from_written = false;
    // Tables follow join_order, not their order in table_references, so the text shows the order
    // in which the plan joins them.
    for (const JoinOrderMember& member : plan.join_order) {
      const JoinedTable* table = plan.table_references.find_joined_table(member.table_id);
      if (table == nullptr) continue;
      if (!from_written) parts.next().append("FROM");
      // A common table expression is written by name, since the WITH clause at the front already
      // holds its body; expanding it here would repeat the subquery.
      const std::string text = names_cte(plan.with, table->identifier) ? table->identifier : to_sql_string(*table, ctx);
      // Tests the flag and not the loop position, because members without a table are skipped. The
      // first table written follows FROM bare, the later ones carry their join word: "FROM a JOIN
      // b OUTER JOIN c".
      if (!from_written) parts.next().append(text);
      else parts.next().append(std::string(member.is_outer ? "OUTER " : "") + "JOIN " + text);
      from_written = true;
    }
    append_terms(parts, plan.where_clause, ctx);
    if (plan.group_by) {
      const plan::GroupBy& group_by = *plan.group_by;
      parts.next().append("GROUP BY");
      std::string& out = parts.next();
      if (group_by.sort_order) {
        // The smaller size keeps the index valid in both vectors, which are read side by side.
        const std::size_t n = std::min(group_by.exprs.size(), group_by.sort_order->size());
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out.append(", ");
          out.append(to_sql_string(group_by.exprs[i], ctx) + " " + ast::display((*group_by.sort_order)[i]));
        }
      } else {
        append_joined_exprs(out, group_by.exprs, ", ", ctx);
      }
      // HAVING is held by the group_by part of the plan, so it is written only together with GROUP
      // BY. Its terms are joined with AND, as those of WHERE are.
      if (group_by.having) {
        parts.next().append("HAVING");
        append_joined_exprs(parts.next(), *group_by.having, " AND ", ctx);
      }
    }
  }
  append_order_by(parts, plan.order_by, ctx);
  append_limit_offset(parts, plan.limit, plan.offset);
  return parts.take();
}

// The caller's context is dropped on purpose: a whole plan is resolved against its own table
// references.
std::string to_sql_string(const Plan& plan, const ToSqlContext&) { return to_sql_string(plan); }

std::string to_sql_string(const Plan& plan) {
  // Must stay alive through the visit, since the writers take it by reference.
  const PlanContext ctx = context_of(plan);
  return std::visit(
      [&ctx](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        // The branches are chosen at compile time for each alternative, and the final else takes
        // the UPDATE plan. A new kind of plan would land there and needs its own branch.
        if constexpr (std::is_same_v<T, SelectPlan>) return to_sql_string(p, ctx);
        else if constexpr (std::is_same_v<T, CompoundSelectPlan>) return compound_sql(p, ctx);
        else if constexpr (std::is_same_v<T, DeletePlan>) return delete_sql(p, ctx);
        else return update_sql(p, ctx);
      },
      plan.value);
}

}  // namespace quern_core
