// Debug text of plans.

#include <string>

#include "quern_core/translate/plan.hpp"
#include "quern_sqlite3_parser/parser/ast/debug.hpp"

namespace quern_core {
namespace {

using ast::append_debug;

void text(std::string& out, std::string_view s) { append_debug_quoted(out, s); }
void num(std::string& out, std::uint64_t v) { out += std::to_string(v); }
// Kept apart from num so that a negative limit prints as -1; through the unsigned helper it would
// come out as 18446744073709551615.
void num_signed(std::string& out, std::int64_t v) { out += std::to_string(v); }
void flag(std::string& out, bool b) { out += b ? "true" : "false"; }

// Takes anything that can be tested and dereferenced, so std::optional and OptionalBox share it.
// An empty value prints None, and a present one is wrapped as Some(...).
template <class O, class F>
void opt(std::string& out, const O& v, F each) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  each(out, *v);
  out += ')';
}

// Puts the separator before each item but the first, so three items print as [a, b, c] and an
// empty list as [].
template <class T, class F>
void list(std::string& out, const std::vector<T>& items, F each) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    each(out, items[i]);
  }
  out += ']';
}

// Gives the expression overload of append_debug a name of its own. An overloaded name cannot be
// passed to opt or list, as the compiler could not deduce F from it; the lambdas around
// append_debug further down serve the same end.
void expr(std::string& out, const ast::Expr& e) { append_debug(out, e); }
void id(std::string& out, ast::TableReferenceId v) { append_debug(out, v); }

void order_term(std::string& out, const OrderByTerm& t) {
  out += '(';
  expr(out, t.first);
  out += ", ";
  append_debug(out, t.second);
  out += ')';
}

// Prints the name alone, so two indexes with equal names look the same in the text. Being a plain
// function, it can be handed straight to list.
void index_name(std::string& out, const std::shared_ptr<Index>& index) {
  if (!index) {
    out += "None";
    return;
  }
  out += "Some(Index(";
  text(out, index->name);
  out += "))";
}

void direction(std::string& out, IterationDirection d) {
  out += d == IterationDirection::Forwards ? "Forwards" : "Backwards";
}

// A key of length 2 without padding that seeks with GE on equality only prints as SeekKey { len:
// 2, null_pad: false, op: GE { eq_only: true } }.
void seek_key(std::string& out, const plan::SeekKey& k) {
  out += "SeekKey { len: ";
  num(out, k.len);
  out += ", null_pad: ";
  flag(out, k.null_pad);
  out += ", op: ";
  static constexpr const char* kOps[] = {"GE", "GT", "LE", "LT"};
  // Indexed by the operator's kind, so the order of kOps must follow the values of the
  // enumerators; a new kind needs an entry here.
  out += kOps[k.op.kind];
  // The eq_only mark is shown just for GE and LE; GT and LT print bare.
  if (k.op.kind == SeekOp::GE || k.op.kind == SeekOp::LE) out += k.op.eq_only ? " { eq_only: true }" : " { eq_only: false }";
  out += " }";
}

void operation(std::string& out, const Operation& op) {
  if (const auto* scan = std::get_if<Operation::Scan>(&op.value)) {
    out += "Scan { iter_dir: ";
    direction(out, scan->iter_dir);
    out += ", index: ";
    index_name(out, scan->index);
    out += " }";
    return;
  }
  // What is not a scan must be a search, and below what is not a rowid equality must be a seek. If
  // a variant gains another alternative, std::get throws std::bad_variant_access here until a
  // branch is added.
  const Search& search = std::get<Search>(op.value);
  if (const auto* eq = std::get_if<Search::RowidEq>(&search.value)) {
    out += "Search(RowidEq { cmp_expr: ";
    expr(out, eq->cmp_expr);
    out += " })";
    return;
  }
  const auto& seek = std::get<Search::Seek>(search.value);
  out += "Search(Seek { index: ";
  index_name(out, seek.index);
  out += ", seek_def: SeekDef { key: ";
  list(out, seek.seek_def.key, order_term);
  out += ", seek: ";
  opt(out, seek.seek_def.seek, seek_key);
  out += ", termination: ";
  opt(out, seek.seek_def.termination, seek_key);
  out += ", iter_dir: ";
  direction(out, seek.seek_def.iter_dir);
  out += " } })";
}

// The named kinds and the pseudo table leave their parenthesis open for the shared closing line at
// the end. The subquery branch uses braces, so it closes itself and returns early.
void table(std::string& out, const Table& t) {
  if (const auto* b = t.btree()) {
    out += "BTree(";
    text(out, (*b)->name);
  } else if (const auto* v = t.virtual_table()) {
    out += "Virtual(";
    text(out, (*v)->name);
  } else if (const auto* view = t.view()) {
    out += "View(";
    text(out, (*view)->name);
  } else if (const auto* sub = t.subquery()) {
    out += "FromClauseSubquery { name: ";
    text(out, sub->name);
    out += ", plan: ";
    // Here the printing recurses: the nested plan prints its own tables, which may hold further
    // subqueries. A subquery whose plan cannot be reached prints None.
    if (const Plan* p = plan_of(*sub)) append_debug(out, *p);
    else out += "None";
    out += " }";
    return;
  } else {
    out += "Pseudo(";
    // A pseudo table is identified by its number of columns instead of a name.
    num(out, t.columns().size());
  }
  out += ')';
}

// Columns 0 and 2 print as ColumnUsedMask([0, 2]). If the mask also has the mark for columns
// beyond its capacity, the text becomes ColumnUsedMask([0, 2, 128..]).
void used_columns(std::string& out, const ColumnUsedMask& mask) {
  out += "ColumnUsedMask([";
  bool first = true;
  for (std::size_t i = 0; i < ColumnUsedMask::kCapacity; ++i) {
    if (!mask.get(i)) continue;
    if (!first) out += ", ";
    first = false;
    num(out, i);
  }
  // The bit at kCapacity stands for all the columns from there on, so it is printed as an open
  // range after the loop. The text spells out 128 and has to change together with kCapacity.
  if (mask.get(ColumnUsedMask::kCapacity)) out += first ? "128.." : ", 128..";
  out += "])";
}

void join_info(std::string& out, const JoinInfo& info) {
  out += "JoinInfo { outer: ";
  flag(out, info.outer);
  out += ", using: ";
  opt(out, info.using_, [](std::string& o, const ast::DistinctNames& n) { append_debug(o, n); });
  out += " }";
}

void result_column(std::string& out, const ResultSetColumn& rc) {
  out += "ResultSetColumn { expr: ";
  expr(out, rc.expr);
  out += ", alias: ";
  opt(out, rc.alias, [](std::string& o, const std::string& a) { text(o, a); });
  out += ", contains_aggregates: AggregateMask(";
  // The mask appears as one decimal number: with bits 0 and 2 set it reads AggregateMask(5).
  num(out, rc.contains_aggregates.bits());
  out += ") }";
}

void distinctness(std::string& out, const plan::Distinctness& d) {
  if (!d.is_distinct()) {
    out += "NonDistinct";
    return;
  }
  out += "Distinct { ctx: ";
  // A DISTINCT plan whose context is not set up yet prints ctx: None. Unlike place_seen_row_label,
  // which throws in that state, the dump can thus be taken at any stage.
  opt(out, d.ctx, [](std::string& o, const DistinctCtx& c) {
    o += "DistinctCtx { cursor_id: ";
    num(o, c.cursor_id);
    o += ", ephemeral_index_name: ";
    text(o, c.ephemeral_index_name);
    o += ", label_on_conflict: ";
    o += c.label_on_conflict.debug();
    o += " }";
  });
  out += " }";
}

void aggregate(std::string& out, const Aggregate& a) {
  out += "Aggregate { func: ";
  out += a.func.to_string();
  out += ", args: ";
  list(out, a.args, expr);
  out += ", original_expr: ";
  expr(out, a.original_expr);
  out += ", distinctness: ";
  distinctness(out, a.distinctness);
  out += " }";
}

// Starts with a comma, so it must follow another field. SELECT, DELETE and UPDATE plans use it; a
// compound prints its order_by between these values and so writes them out itself.
void limits(std::string& out, const std::optional<std::int64_t>& limit, const std::optional<std::int64_t>& offset,
            const OptionalBox<ast::Expr>& limit_expr, const OptionalBox<ast::Expr>& offset_expr) {
  out += ", limit: ";
  opt(out, limit, num_signed);
  out += ", offset: ";
  opt(out, offset, num_signed);
  out += ", limit_expr: ";
  opt(out, limit_expr, expr);
  out += ", offset_expr: ";
  opt(out, offset_expr, expr);
}

}  // namespace

// Table and access method are printed side by side, so the text shows both what is read and how.
// For a subquery this includes its entire plan.
void append_debug(std::string& out, const JoinedTable& t) {
  out += "JoinedTable { op: ";
  operation(out, t.op);
  out += ", table: ";
  table(out, t.table);
  out += ", identifier: ";
  text(out, t.identifier);
  out += ", internal_id: ";
  id(out, t.internal_id);
  out += ", join_info: ";
  opt(out, t.join_info, join_info);
  out += ", col_used_mask: ";
  used_columns(out, t.col_used_mask);
  out += " }";
}

void append_debug(std::string& out, const WhereTerm& term) {
  out += "WhereTerm { expr: ";
  expr(out, term.expr);
  out += ", from_outer_join: ";
  // The value is a table id and not a flag, hence the optional id in the text.
  opt(out, term.from_outer_join, id);
  out += ", consumed: ";
  flag(out, term.consumed);
  out += " }";
}

void append_debug(std::string& out, const QueryDestination& d) {
  if (std::holds_alternative<QueryDestination::ResultRows>(d.value)) {
    out += "ResultRows";
  } else if (const auto* co = std::get_if<QueryDestination::CoroutineYield>(&d.value)) {
    out += "CoroutineYield { yield_reg: ";
    num(out, co->yield_reg);
    out += ", coroutine_implementation_start: ";
    out += co->coroutine_implementation_start.debug();
    out += " }";
  } else if (const auto* eph = std::get_if<QueryDestination::EphemeralIndex>(&d.value)) {
    out += "EphemeralIndex { cursor_id: ";
    num(out, eph->cursor_id);
    out += ", index: ";
    index_name(out, eph->index);
    out += " }";
  } else {
    // The last alternative is taken without a test, so a new kind of destination needs its branch
    // before this one.
    const auto& sorter = std::get<QueryDestination::Sorter>(d.value);
    out += "Sorter { cursor_id: ";
    num(out, sorter.cursor_id);
    out += ", reg_sorter_data: ";
    num(out, sorter.reg_sorter_data);
    out += ", sort_key_ordinals: ";
    // Missing ordinals print as an empty list, so the text does not tell the two cases apart.
    if (sorter.sort_key_ordinals) list(out, *sorter.sort_key_ordinals, num);
    else out += "[]";
    out += " }";
  }
}

// Calls itself indirectly by way of joined tables and their subqueries, so the text nests as
// deeply as the query does. Each field writes its own leading comma and name, which means a new
// field can go between two others without touching them.
void append_debug(std::string& out, const SelectPlan& p) {
  out += "SelectPlan { table_references: TableReferences { joined_tables: ";
  list(out, p.table_references.joined_tables, [](std::string& o, const JoinedTable& t) { append_debug(o, t); });
  out += ", outer_query_refs: ";
  // Outer references print their table in full as well, so a subquery plan can appear again in the
  // dump of each query that refers to it.
  list(out, p.table_references.outer_query_refs, [](std::string& o, const OuterQueryReference& r) {
    o += "OuterQueryReference { identifier: ";
    text(o, r.identifier);
    o += ", internal_id: ";
    id(o, r.internal_id);
    o += ", table: ";
    table(o, r.table);
    o += ", col_used_mask: ";
    used_columns(o, r.col_used_mask);
    o += " }";
  });
  out += " }, join_order: ";
  list(out, p.join_order, [](std::string& o, const JoinOrderMember& m) {
    o += "JoinOrderMember { table_id: ";
    id(o, m.table_id);
    o += ", original_idx: ";
    num(o, m.original_idx);
    o += ", is_outer: ";
    flag(o, m.is_outer);
    o += " }";
  });
  out += ", result_columns: ";
  list(out, p.result_columns, result_column);
  out += ", where_clause: ";
  list(out, p.where_clause, [](std::string& o, const WhereTerm& t) { append_debug(o, t); });
  out += ", group_by: ";
  opt(out, p.group_by, [](std::string& o, const plan::GroupBy& g) {
    o += "GroupBy { exprs: ";
    list(o, g.exprs, expr);
    o += ", sort_order: ";
    // The parameters o, o2 and o3 are all the same output string; the different names only keep
    // the inner lambdas from hiding the outer ones.
    opt(o, g.sort_order, [](std::string& o2, const std::vector<ast::SortOrder>& orders) {
      list(o2, orders, [](std::string& o3, ast::SortOrder s) { append_debug(o3, s); });
    });
    o += ", having: ";
    // A missing HAVING prints None, while one with no terms left prints Some([]).
    opt(o, g.having, [](std::string& o2, const std::vector<ast::Expr>& terms) { list(o2, terms, expr); });
    o += " }";
  });
  out += ", order_by: ";
  opt(out, p.order_by, [](std::string& o, const std::vector<OrderByTerm>& terms) { list(o, terms, order_term); });
  out += ", aggregates: ";
  list(out, p.aggregates, aggregate);
  limits(out, p.limit, p.offset, p.limit_expr, p.offset_expr);
  out += ", contains_constant_false_condition: ";
  flag(out, p.contains_constant_false_condition);
  out += ", query_destination: ";
  append_debug(out, p.query_destination);
  out += ", distinctness: ";
  distinctness(out, p.distinctness);
  out += ", values: ";
  // Each row is a list in its own right, so two rows of two values print as [[a, b], [c, d]].
  list(out, p.values, [](std::string& o, const std::vector<ast::Expr>& row) { list(o, row, expr); });
  out += ", with: ";
  opt(out, p.with, [](std::string& o, const ast::With& w) { append_debug(o, w); });
  out += " }";
}

void append_debug(std::string& out, const Plan& plan) {
  if (const SelectPlan* s = plan.select()) {
    out += "Select(";
    append_debug(out, *s);
    out += ')';
  } else if (const CompoundSelectPlan* c = plan.compound()) {
    out += "CompoundSelect { left: ";
    // The arms on the left each print as a pair of plan and operator; right_most has no operator
    // and follows as a field of its own.
    list(out, c->left, [](std::string& o, const std::pair<SelectPlan, ast::CompoundOperator>& arm) {
      o += '(';
      append_debug(o, arm.first);
      o += ", ";
      append_debug(o, arm.second);
      o += ')';
    });
    out += ", right_most: ";
    append_debug(out, c->right_most);
    out += ", limit: ";
    opt(out, c->limit, num_signed);
    out += ", offset: ";
    opt(out, c->offset, num_signed);
    out += ", order_by: ";
    opt(out, c->order_by, [](std::string& o, const std::vector<OrderByTerm>& terms) { list(o, terms, order_term); });
    out += ", limit_expr: ";
    opt(out, c->limit_expr, expr);
    out += ", offset_expr: ";
    opt(out, c->offset_expr, expr);
    out += " }";
  } else if (const auto* d = std::get_if<DeletePlan>(&plan.value)) {
    // Only the joined tables are listed here and for UPDATE, so outer query references do not show
    // up in these dumps as they do for a SELECT.
    out += "Delete(DeletePlan { table_references: TableReferences { joined_tables: ";
    list(out, d->table_references.joined_tables, [](std::string& o, const JoinedTable& t) { append_debug(o, t); });
    out += " }, result_columns: ";
    list(out, d->result_columns, result_column);
    out += ", where_clause: ";
    list(out, d->where_clause, [](std::string& o, const WhereTerm& t) { append_debug(o, t); });
    limits(out, d->limit, d->offset, d->limit_expr, d->offset_expr);
    out += ", contains_constant_false_condition: ";
    flag(out, d->contains_constant_false_condition);
    out += ", indexes: ";
    list(out, d->indexes, index_name);
    out += " })";
  } else {
    // Reached only by elimination: a plan kind added to the variant without a branch above would
    // make std::get throw.
    const auto& u = std::get<UpdatePlan>(plan.value);
    out += "Update(UpdatePlan { table_references: TableReferences { joined_tables: ";
    list(out, u.table_references.joined_tables, [](std::string& o, const JoinedTable& t) { append_debug(o, t); });
    out += " }, set_clauses: ";
    // Each assignment prints as a pair of number and new value, such as (1, expression), without
    // the column's name.
    list(out, u.set_clauses, [](std::string& o, const std::pair<std::size_t, ast::Expr>& set) {
      o += '(';
      num(o, set.first);
      o += ", ";
      expr(o, set.second);
      o += ')';
    });
    out += ", where_clause: ";
    list(out, u.where_clause, [](std::string& o, const WhereTerm& t) { append_debug(o, t); });
    limits(out, u.limit, u.offset, u.limit_expr, u.offset_expr);
    out += ", contains_constant_false_condition: ";
    flag(out, u.contains_constant_false_condition);
    out += ", indexes_to_update: ";
    list(out, u.indexes_to_update, index_name);
    out += " })";
  }
}

// Builds the text in a fresh string; the append_debug functions add to the caller's string, which
// spares a temporary for each nested part.
std::string debug(const Plan& plan) {
  std::string out;
  append_debug(out, plan);
  return out;
}

}  // namespace quern_core
