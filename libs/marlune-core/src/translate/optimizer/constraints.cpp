/*
 * Turns the comparisons of a WHERE clause into constraints per joined table and works out which of
 * them can form the leading key of an index or of the rowid. For each table the main pass gathers
 * candidates, then constraints, moves equalities to the front, links the two by position and trims
 * the links to a key prefix. Constraints hold positions in the WHERE vector, not expressions, so
 * its terms must keep their places while constraints are in use. For a given join order, the key
 * is cut again to the part whose operands earlier tables supply.
 */
#include "quern_core/translate/optimizer/constraints.hpp"

#include <algorithm>
#include <string>

#include "quern_core/translate/correlation.hpp"
#include "quern_core/translate/planner.hpp"

namespace quern_core {

namespace {

// The same five operators that seek_row can turn into a seek; a term with another operator makes
// no constraint.
bool is_comparison(ast::Operator op) noexcept {
  return op == ast::Operator::Equals || op == ast::Operator::Greater || op == ast::Operator::GreaterEquals ||
         op == ast::Operator::Less || op == ast::Operator::LessEquals;
}

// Mirrors the operator for swapped operands, which is not negation: 5 < x reads as x > 5, and 5 <=
// x as x >= 5.
ast::Operator turned_round(ast::Operator op) {
  switch (op) {
    case ast::Operator::Equals: return ast::Operator::Equals;
    case ast::Operator::Greater: return ast::Operator::Less;
    case ast::Operator::GreaterEquals: return ast::Operator::LessEquals;
    case ast::Operator::Less: return ast::Operator::Greater;
    case ast::Operator::LessEquals: return ast::Operator::GreaterEquals;
    default: throw InternalFault("only comparison operators make constraints");
  }
}


// The column position an operand constrains on this table, if it is one of
// its columns (or its rowid, through the rowid alias).
std::optional<std::size_t> constrained_column(const ast::Expr& operand, ast::TableReferenceId table_id,
                                              std::optional<std::size_t> rowid_alias, std::size_t column_count) {
  if (const auto* c = operand.get_if<ast::Expr::Column>()) {
    if (c->table != table_id) return std::nullopt;
    if (c->column >= column_count) throw InternalFault("column position beyond the table's columns");
    return c->column;
  }
  // The rowid maps to its alias column, so both spellings share one position; without an alias it
  // yields no constraint.
  if (const auto* r = operand.get_if<ast::Expr::RowId>())
    if (r->table == table_id && rowid_alias) return rowid_alias;
  return std::nullopt;
}

// Whether comparing a column of affinity `column` with an operand of
// affinity `other` converts the column's values: an index holds them
// unconverted, in an order that such a comparison does not follow, so no
// seek on the column can serve it.
bool comparison_converts_column(std::optional<Affinity> column, std::optional<Affinity> other) noexcept {
  const auto numeric = [](Affinity a) { return a == Affinity::Integer || a == Affinity::Real || a == Affinity::Numeric; };
  const Affinity applied = comparison_affinity(column, other);
  // Integer, Real and Numeric count as one family: a Real column under an applied Integer affinity
  // is not seen as converted, while a text column or one without affinity is.
  if (numeric(applied)) return !column || !numeric(*column);
  if (applied == Affinity::Text) return column != Affinity::Text;
  return false;
}

// The collation the comparison compares under, as translation will read
// it from its operands.
CollationSeq term_collation(const ast::Expr::Binary& bin, const TableReferences& table_references) {
  const auto merged = comparison_collation(carried_collation(*bin.lhs, &table_references),
                                           carried_collation(*bin.rhs, &table_references));
  // Binary is the fallback when the operands yield no collation.
  return merged ? merged->first : CollationSeq(CollationSeq::Binary);
}

// Constraints are built from terms of this shape alone, so a throw here means the WHERE term is no
// longer the one the constraint was made from.
const ast::Expr::Binary& comparison_of(const ast::Expr& term_expr) {
  auto unwrapped = unwrap_single_parens(term_expr);
  const auto* bin = unwrapped ? (*unwrapped)->get_if<ast::Expr::Binary>() : nullptr;
  if (bin == nullptr || !is_comparison(bin->op)) throw InternalFault("Expected a valid binary expression");
  return *bin;
}

// Cuts the refs to a gapless key prefix with one ref per index column; a range may follow the
// equalities but ends the key. With a = 1, a = 2, b > 3 and c = 4 on an index (a, b, c), the refs
// of a = 1 and b > 3 are kept.
void trim_refs(std::vector<ConstraintRef>& refs, const std::vector<Constraint>& constraints) {
  // Stability keeps the constraints' own order within a column, so an equality placed ahead of a
  // range wins.
  std::stable_sort(refs.begin(), refs.end(),
                   [](const ConstraintRef& a, const ConstraintRef& b) { return a.index_col_pos < b.index_col_pos; });
  std::vector<ConstraintRef> kept;
  for (const ConstraintRef& ref : refs) {
    if (!kept.empty() && kept.back().index_col_pos == ref.index_col_pos) continue;
    // A gap ends the key: refs on columns 0 and 2 leave just column 0, since entries are not
    // ordered by column 2 while column 1 varies.
    if (ref.index_col_pos != kept.size()) break;
    kept.push_back(ref);
    if (constraints[ref.constraint_vec_pos].op != ast::Operator::Equals) break;
  }
  refs = std::move(kept);
}

}  // namespace

// Strips nested parentheses, so ((x)) gives x, and fails on a list such as (a, b). The pointer
// leads into `expr` and lives no longer than it.
QuernResult<const ast::Expr*> unwrap_single_parens(const ast::Expr& expr) {
  const ast::Expr* e = &expr;
  while (const auto* p = e->get_if<ast::Expr::Parenthesized>()) {
    if (p->exprs.size() != 1) return fail(QuernError::parse("expected single expression in parentheses"));
    e = &p->exprs.front();
  }
  return e;
}

// The view borrows the name held by the table, so it must not outlive it; it is empty when no kind
// of table matches.
std::string_view table_name_of(const Table& table) noexcept {
  if (const auto* t = table.btree()) return (*t)->name;
  if (const auto* t = table.virtual_table()) return (*t)->name;
  if (const auto* t = table.view()) return (*t)->name;
  if (const auto* t = table.subquery()) return t->name;
  return {};
}

std::optional<std::size_t> rowid_alias_column(const Table& table) noexcept {
  const auto columns = table.columns();
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].is_rowid_alias) return i;
  return std::nullopt;
}

// The stored side is that of the operand, not of the column: for 5 < x it is Lhs, and a copy of
// the 5 is returned.
ast::Expr Constraint::get_constraining_expr(const std::vector<WhereTerm>& where_clause) const {
  if (where_clause_pos.first >= where_clause.size()) throw InternalFault("WHERE term position out of range");
  const auto& bin = comparison_of(where_clause[where_clause_pos.first].expr);
  return where_clause_pos.second == BinaryExprSide::Lhs ? *bin.lhs : *bin.rhs;
}

// Pairs the operand with the index column's sort order, which build_seek_def_from_constraints
// needs to choose the bounds of a range.
std::pair<ast::Expr, ast::SortOrder> ConstraintRef::as_seek_key_column(
    const std::vector<Constraint>& constraints, const std::vector<WhereTerm>& where_clause) const {
  if (constraint_vec_pos >= constraints.size()) throw InternalFault("constraint position out of range");
  return {constraints[constraint_vec_pos].get_constraining_expr(where_clause), sort_order};
}

// The tables a constraining expression reads: those its subqueries read
// included when the constraint may become a seek key (`key`), otherwise
// only those it names itself, which is all that estimates need.
QuernResult<TableMask> constraining_mask(const ast::Expr& expr, const TableReferences& table_references,
                                         const Schema* schema, bool key) {
  TableMask mask = TRY(table_mask_from_expr(expr, table_references));
  if (!key) return mask;
  // A seek key is evaluated before this table's row is found, so a table read inside a subquery of
  // the operand must also come earlier in the join.
  const TableMask inner = subquery_table_mask(expr, table_references, schema, PlanningSymbols{});
  for (std::size_t p = 0; p < table_references.joined_tables.size(); ++p)
    if (inner.contains_table(p)) mask.add_table(p);
  return mask;
}

// Results follow the order of joined_tables, which lets optimize_table_access look them up by
// table number.
QuernResult<std::vector<TableConstraints>> constraints_from_where_clause(
    const std::vector<WhereTerm>& where_clause, const TableReferences& table_references,
    const StringMap<std::vector<std::shared_ptr<Index>>>& available_indexes, const SchemaStats* statistics,
    const Schema* schema) {
  std::vector<TableConstraints> out;
  out.reserve(table_references.joined_tables.size());
  for (const JoinedTable& table : table_references.joined_tables) {
    const auto rowid_alias = rowid_alias_column(table.table);
    const auto columns = table.table.columns();
    // Statistics and indexes are filed under table names; a FROM-clause
    // subquery may carry the name of a table but has neither.
    const bool stored = table.table.subquery() == nullptr;
    const std::string_view name = stored ? table_name_of(table.table) : std::string_view{};
    TableConstraints tc;
    tc.table_id = table.internal_id;
    // Without a positive row count, the rows estimate keeps its default.
    if (statistics != nullptr && stored)
      if (auto it = statistics->tables.find(name); it != statistics->tables.end() && it->second.row_count > 0)
        tc.rows = static_cast<double>(it->second.row_count);

    if (auto indexes = available_indexes.find(name); stored && indexes != available_indexes.end())
      for (const auto& index : indexes->second) {
        ConstraintUseCandidate candidate;
        candidate.index = index;
        if (statistics != nullptr)
          if (auto row = statistics->index_stats(name, index->name))
            candidate.index_stats.emplace(row->begin(), row->end());
        tc.candidates.push_back(std::move(candidate));
      }
    // A table without rowid is itself a B-tree keyed by its primary key:
    // that key is an access path like any index, when its columns lead the
    // table's columns (the stored key then orders rows by them).
    if (const auto* btree = table.table.btree(); btree != nullptr && !(*btree)->has_rowid) {
      const BTreeTable& t = **btree;
      // Names are compared normalized, position by position: in a table (a, b, c) the key (a, b)
      // leads, while (b, a) and (a, c) do not.
      bool leading = !t.primary_key_columns.empty();
      for (std::size_t k = 0; leading && k < t.primary_key_columns.size(); ++k)
        leading = k < t.columns.size() && t.columns[k].name &&
                  normalize_ident(*t.columns[k].name) == normalize_ident(t.primary_key_columns[k].first);
      if (leading) {
        ConstraintUseCandidate candidate;
        candidate.index = Index::synthetic_for_without_rowid(t);
        tc.candidates.push_back(std::move(candidate));
      }
    }
    // The candidate without an index stands for access by rowid. It must stay last: the loops
    // below stop one short of the end to skip its null index, and rowid refs go to back().
    tc.candidates.push_back(ConstraintUseCandidate{});

    // Estimated share of rows that pass: 0.4 for a range, 0.01 for an equality, and 1 / rows for
    // an equality on a rowid alias or primary key column, so 0.001 at 1000 rows. The floor of 1.0
    // keeps the share from exceeding 1.
    const auto selectivity = [&](ast::Operator op, std::size_t col) {
      if (op != ast::Operator::Equals) return 0.4;
      const Column& c = columns[col];
      if (c.is_rowid_alias || c.primary_key) return 1.0 / std::max(tc.rows, 1.0);
      return 0.01;
    };
    for (std::size_t i = 0; i < where_clause.size(); ++i) {
      const ast::Expr* e = TRY(unwrap_single_parens(where_clause[i].expr));
      const auto* bin = e->get_if<ast::Expr::Binary>();
      if (bin == nullptr || !is_comparison(bin->op)) continue;
      // A term tied to an outer join constrains just the table it is tagged with; seeking another
      // table by it would drop rows the join has to keep.
      if (where_clause[i].from_outer_join && *where_clause[i].from_outer_join != table.internal_id) continue;
      // Both operands may be columns of this table, as in t.a = t.b. That makes two constraints,
      // but their masks contain t itself, so usable_constraints_for_join_order rejects them.
      const auto lhs_col = constrained_column(*bin->lhs, table.internal_id, rowid_alias, columns.size());
      const auto rhs_col = constrained_column(*bin->rhs, table.internal_id, rowid_alias, columns.size());
      if (!lhs_col && !rhs_col) continue;
      const CollationSeq collation = term_collation(*bin, table_references);
      const auto converts = [&](std::size_t col, const ast::Expr& other) {
        return comparison_converts_column(column_affinity(columns[col]), expr_affinity(other, &table_references));
      };
      // Only the rowid and the columns of an index can be sought; in a join,
      // an inner table or FROM-clause subquery may get an automatic index on
      // any column.
      const bool automatic = table_references.joined_tables.size() > 1 &&
                             (table.table.btree() != nullptr || table.table.subquery() != nullptr);
      // Must answer true for a column that could later become a key, since false gives it the
      // narrower mask that leaves out what subqueries read.
      const auto keyed = [&](std::size_t col) {
        if (automatic || (rowid_alias && col == *rowid_alias)) return true;
        for (std::size_t c = 0; c + 1 < tc.candidates.size(); ++c)
          for (const IndexColumn& ic : tc.candidates[c].index->columns)
            if (ic.pos_in_table == col) return true;
        return false;
      };
      // A comparison that would convert the column makes no constraint and stays a plain filter.
      if (lhs_col && !converts(*lhs_col, *bin->rhs)) {
        const TableMask mask = TRY(constraining_mask(*bin->rhs, table_references, schema, keyed(*lhs_col)));
        tc.constraints.push_back(
            {{i, BinaryExprSide::Rhs}, mask, *lhs_col, selectivity(bin->op, *lhs_col), bin->op, collation});
      }
      if (rhs_col && !converts(*rhs_col, *bin->lhs)) {
        const TableMask mask = TRY(constraining_mask(*bin->lhs, table_references, schema, keyed(*rhs_col)));
        // The column is on the right, so the operator is turned to read from the column's side.
        const ast::Operator op = turned_round(bin->op);
        tc.constraints.push_back({{i, BinaryExprSide::Lhs}, mask, *rhs_col, selectivity(op, *rhs_col), op, collation});
      }
    }
    // Has to run before refs are made, since they hold positions in this vector. Equalities in
    // front also let trim_refs prefer x = 5 to x > 3 on the same index column.
    std::stable_partition(tc.constraints.begin(), tc.constraints.end(),
                          [](const Constraint& c) { return c.op == ast::Operator::Equals; });

    for (std::size_t j = 0; j < tc.constraints.size(); ++j) {
      const Constraint& constraint = tc.constraints[j];
      const std::size_t col = constraint.table_col_pos;
      // Rowid refs share key position 0, so trimming leaves at most one, an equality if there is
      // one.
      if (rowid_alias && col == *rowid_alias) tc.candidates.back().refs.push_back({j, 0, ast::SortOrder::Asc});
      for (std::size_t c = 0; c + 1 < tc.candidates.size(); ++c) {
        const auto& index_columns = tc.candidates[c].index->columns;
        for (std::size_t k = 0; k < index_columns.size(); ++k)
          if (index_columns[k].pos_in_table == col) {
            // An index ordered under another collation does not follow the comparison's order, so
            // it gets no ref.
            if (constraint.fits_key_collation(index_columns[k].collation))
              tc.candidates[c].refs.push_back({j, k, index_columns[k].order});
            // A column listed twice in an index counts at its first place, even if the collation
            // there does not fit.
            break;
          }
      }
    }
    for (ConstraintUseCandidate& candidate : tc.candidates) trim_refs(candidate.refs, tc.constraints);
    out.push_back(std::move(tc));
  }
  return out;
}

// The last member of the join order is the table being placed, and those before it supply values.
// The result is a view into the caller's refs and must not outlive them.
std::span<const ConstraintRef> usable_constraints_for_join_order(const std::vector<Constraint>& constraints,
                                                                 std::span<const ConstraintRef> refs,
                                                                 const std::vector<JoinOrderMember>& join_order) {
  if (join_order.empty()) throw InternalFault("join order must not be empty");
  if (refs.empty()) return refs;
  const std::size_t table_no = join_order.back().original_idx;
  TableMask earlier;
  for (std::size_t i = 0; i + 1 < join_order.size(); ++i) earlier.add_table(join_order[i].original_idx);
  std::size_t usable = 0;
  for (const ConstraintRef& ref : refs) {
    const TableMask& mask = constraints.at(ref.constraint_vec_pos).lhs_mask;
    // Stops at the first unusable ref instead of skipping it, since a key cannot have a gap: with
    // a = t1.x, b = t2.y and just t1 placed earlier, a alone is used. An operand that reads no
    // table has an empty mask and passes.
    if (mask.contains_table(table_no) || !mask.is_subset_of(earlier)) break;
    ++usable;
  }
  return refs.first(usable);
}

}  // namespace quern_core
