#include "quern_core/translate/optimizer/access_method.hpp"

#include <algorithm>
#include <string>

#include "quern_core/translate/optimizer/cost.hpp"
#include "quern_core/translate/optimizer/join.hpp"
#include "quern_core/translate/optimizer/order.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_sqlite3_parser/parser/ast/debug.hpp"

namespace quern_core {

namespace {

struct SeekRow {
  SeekOp seek;
  bool seek_full;  // length n, else n - 1
  bool seek_pad;
  SeekOp term;
  bool term_full;
  bool term_pad;
};

// The seek and termination of a key whose last column's operator is `op`.
std::optional<SeekRow> seek_row(IterationDirection dir, ast::Operator op, bool last_desc) {
  const SeekOp GE = SeekOp::ge(false), GT = SeekOp::gt(), LE = SeekOp::le(false), LT = SeekOp::lt();
  const bool fwd = dir == IterationDirection::Forwards;
  switch (op) {
    case ast::Operator::Equals:
      return fwd ? SeekRow{SeekOp::ge(true), true, false, GT, true, false}
                 : SeekRow{SeekOp::le(true), true, false, LT, true, false};
    case ast::Operator::Greater:
      if (fwd)
        return last_desc ? SeekRow{GE, false, false, GE, true, false} : SeekRow{GT, true, false, GT, false, false};
      return last_desc ? SeekRow{LT, true, false, LT, false, false} : SeekRow{LE, false, false, LE, true, false};
    case ast::Operator::GreaterEquals:
      if (fwd)
        return last_desc ? SeekRow{GE, false, false, GT, true, false} : SeekRow{GE, true, false, GT, false, false};
      return last_desc ? SeekRow{LE, true, false, LT, false, false} : SeekRow{LE, false, false, LT, true, false};
    case ast::Operator::Less:
      if (fwd) return last_desc ? SeekRow{GT, true, false, GE, false, true} : SeekRow{GT, false, true, GE, true, false};
      return last_desc ? SeekRow{LT, false, true, LE, true, false} : SeekRow{LT, true, false, LE, false, true};
    case ast::Operator::LessEquals:
      if (fwd) return last_desc ? SeekRow{GE, true, false, GE, false, true} : SeekRow{GT, false, true, GT, true, false};
      return last_desc ? SeekRow{LT, false, true, LT, true, false} : SeekRow{LE, true, false, LE, false, true};
    default:
      return std::nullopt;
  }
}

std::optional<plan::SeekKey> seek_part(SeekOp op, std::size_t len, bool pad) {
  if (len == 0 && !pad) return std::nullopt;
  return plan::SeekKey{len, pad, op};
}

// A rowid is never NULL: a NULL-padded part without key columns would only
// compare against NULL, so the range starts or ends at the table's edge.
void drop_empty_rowid_parts(SeekDef& def) {
  if (def.seek && def.seek->len == 0) def.seek.reset();
  if (def.termination && def.termination->len == 0) def.termination.reset();
}

// Whether the key's range term bounds its column only from above (x < 5,
// x <= 5). Such a range starts just past the NULLs of the column, where a
// stored NaN also lies: it orders below every number in an index, yet is
// less than none. The term then stays a filter on every row of the range.
bool bounds_only_from_above(const std::vector<Constraint>& constraints, const ConstraintRef& ref) noexcept {
  const ast::Operator op = constraints[ref.constraint_vec_pos].op;
  return op == ast::Operator::Less || op == ast::Operator::LessEquals;
}

bool is_outer(const JoinedTable& table) noexcept { return table.join_info && table.join_info->outer; }

// The automatic index over the columns the query reads: the key columns
// (those of `refs`, in key order) first, then the others in table order.
// A key column is held even where the query names it only as the rowid.
// A table without rowid also gives every entry its primary key: entries
// equal in the other columns stay apart, and a column the index does not
// hold (one that a subquery planned later reads) is found through it.
// A FROM-clause subquery has no table to go back to: its index holds every
// column, and each entry ends with its row's number (counted as the rowid),
// which keeps equal rows apart.
// None when the table has too many columns to track.
std::shared_ptr<Index> make_automatic_index(const JoinedTable& table, const std::vector<Constraint>& constraints,
                                            std::span<const ConstraintRef> refs) {
  const auto columns = table.table.columns();
  if (columns.size() > ColumnUsedMask::kCapacity) return nullptr;
  const bool subquery = table.table.subquery() != nullptr;
  auto index = std::make_shared<Index>();
  const std::string_view name = table_name_of(table.table);
  index->name = "ephemeral_" + std::string(name) + "_t" + std::to_string(table.internal_id.value);
  index->table_name = std::string(name);
  index->root_page = 0;
  index->unique = false;
  index->ephemeral = true;
  const auto* btree = table.table.btree();
  index->has_rowid = subquery || (btree != nullptr && (*btree)->has_rowid);
  ColumnUsedMask held = table.col_used_mask;
  if (subquery)
    for (std::size_t p = 0; p < columns.size(); ++p) held.set(p);
  for (const ConstraintRef& ref : refs) held.set(constraints[ref.constraint_vec_pos].table_col_pos);
  if (btree != nullptr && !(*btree)->has_rowid)
    for (const auto& key : (*btree)->primary_key_columns)
      if (const auto column = (*btree)->get_column(key.first)) held.set(column->first);
  for (std::size_t p = 0; p < columns.size(); ++p) {
    if (!held.get(p)) continue;
    if (!columns[p].name && !subquery) throw InternalFault("index column name should always be set");
    index->columns.push_back({columns[p].name.value_or(std::string()), ast::SortOrder::Asc, p, columns[p].collation,
                              columns[p].default_, affinity(columns[p].ty_str)});
  }
  const auto key_rank = [&](const IndexColumn& c) {
    for (std::size_t r = 0; r < refs.size(); ++r)
      if (constraints[refs[r].constraint_vec_pos].table_col_pos == c.pos_in_table) return r;
    return refs.size();
  };
  std::stable_sort(index->columns.begin(), index->columns.end(),
                   [&](const IndexColumn& a, const IndexColumn& b) { return key_rank(a) < key_rank(b); });
  return index;
}

// Whether every value of the column comes as a table stores it: a table's
// column, or a subquery's that reads one (through views and subqueries,
// not through a compound, whose column takes its type from the first arm
// while the others yield anything, nor through an expression).
bool holds_stored_values(const Table& table, std::size_t column, int depth = 0) {
  const FromClauseSubquery* sub = table.subquery();
  if (sub == nullptr) return table.btree() != nullptr;
  const Plan* plan = plan_of(*sub);
  const SelectPlan* select = plan != nullptr ? plan->select() : nullptr;
  if (select == nullptr || !select->values.empty() || column >= select->result_columns.size() || depth > 32)
    return false;
  const auto* read = select->result_columns[column].expr.get_if<ast::Expr::Column>();
  if (read == nullptr) return false;
  const Table* inner = select->table_references.find_table(read->table);
  return inner != nullptr && holds_stored_values(*inner, read->column, depth + 1);
}

// Whether the automatic index of a FROM-clause subquery's kept rows orders
// the constrained column as the comparison does. The entries hold the
// values as the subquery gave them, and a comparison applies its affinity
// to both operands: a table's column holds what its affinity made of each
// value, but a subquery's column may hold the text '3' under a numeric
// type, which the comparison reads as 3. Such a column is a key only where
// the comparison applies no affinity, or where it reads a table's column.
bool orders_as_compared(const JoinedTable& table, const Constraint& c, const std::vector<WhereTerm>& where_clause,
                        const TableReferences& table_references) {
  if (table.table.subquery() == nullptr) return true;
  const std::optional<Affinity> other = expr_affinity(c.get_constraining_expr(where_clause), &table_references);
  const Affinity applied = comparison_affinity(column_affinity(table.table.columns()[c.table_col_pos]), other);
  return applied == Affinity::Blob || holds_stored_values(table.table, c.table_col_pos);
}

}  // namespace

QuernResult<SeekDef> build_seek_def_from_constraints(const std::vector<Constraint>& constraints,
                                                     std::span<const ConstraintRef> refs,
                                                     IterationDirection iter_dir,
                                                     const std::vector<WhereTerm>& where_clause) {
  if (refs.empty()) throw InternalFault("key is non-empty (caller always passes a non-empty key list)");
  SeekDef def;
  def.iter_dir = iter_dir;
  def.key.reserve(refs.size());
  for (const ConstraintRef& ref : refs) def.key.push_back(ref.as_seek_key_column(constraints, where_clause));
  const std::size_t n = def.key.size();
  const ast::Operator op = constraints.at(refs.back().constraint_vec_pos).op;
  const auto row = seek_row(iter_dir, op, def.key.back().second == ast::SortOrder::Desc);
  if (!row) {
    std::string name;
    ast::append_debug(name, op);
    return fail(QuernError::parse("build_seek_def: invalid operator: " + name));
  }
  def.seek = seek_part(row->seek, row->seek_full ? n : n - 1, row->seek_pad);
  def.termination = seek_part(row->term, row->term_full ? n : n - 1, row->term_pad);
  return def;
}

QuernResult<std::optional<std::vector<JoinOrderMember>>> optimize_table_access(
    TableReferences& table_references, const Schema& schema, std::vector<WhereTerm>& where_clause,
    std::optional<std::vector<OrderByTerm>>& order_by, OptionalBox<plan::GroupBy>& group_by) {
  using Result = std::optional<std::vector<JoinOrderMember>>;
  auto& tables = table_references.joined_tables;
  if (tables.size() >= 127) return fail(QuernError::parse("at most 126 tables can be joined"));
  AccessMethodArena arena;
  const std::optional<OrderTarget> target = compute_order_target(order_by, group_by);
  const SchemaStats* stats = schema.stats().tables.empty() ? nullptr : &schema.stats();
  const std::vector<TableConstraints> constraints =
      TRY(constraints_from_where_clause(where_clause, table_references, schema.indexes(), stats, &schema));
  const std::optional<JoinN> best = TRY(compute_best_join_order(tables, target, constraints, arena, &schema, &table_references));
  if (!best) return Result{};

  std::vector<JoinOrderMember> join_order;
  join_order.reserve(best->members.size());
  for (const auto& member : best->members)
    join_order.push_back({tables[member.first].internal_id, member.first, is_outer(tables[member.first])});

  // The order each table is read in, once automatic indexes are chosen.
  JoinN delivered = *best;
  for (std::size_t i = 0; i < best->members.size(); ++i) {
    const auto [table_no, arena_pos] = best->members[i];
    JoinedTable& table = tables[table_no];
    const AccessMethod access = arena[arena_pos];
    const TableConstraints& tc = constraints[table_no];
    if (access.constraint_refs.empty()) {
      const Operation::Scan scan{access.iter_dir, access.index};
      // A virtual table is read through its module, never into an index.
      // A FROM-clause subquery in an inner loop is indexed as its rows are
      // kept (or kept in a table without a usable join term).
      if (i == 0 || access.index || table.table.virtual_table() != nullptr) {
        table.op.value = scan;
        continue;
      }
      // An inner table read in full once per outer row: index the columns
      // the query reads on the fly when a join constraint can seek in them.
      // The index compares under the columns' declared collations.
      const auto columns = table.table.columns();
      std::vector<ConstraintRef> all;
      all.reserve(tc.constraints.size());
      for (std::size_t j = 0; j < tc.constraints.size(); ++j) {
        const Constraint& c = tc.constraints[j];
        if (c.fits_key_collation(columns[c.table_col_pos].collation) &&
            orders_as_compared(table, c, where_clause, table_references))
          all.push_back({j, c.table_col_pos, ast::SortOrder::Asc});
      }
      const std::vector<JoinOrderMember> prefix(join_order.begin(),
                                                join_order.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      const auto usable = usable_constraints_for_join_order(tc.constraints, all, prefix);
      std::vector<ConstraintRef> key;
      for (const ConstraintRef& ref : usable) {
        const bool column_taken = std::any_of(key.begin(), key.end(), [&](const ConstraintRef& k) {
          return k.index_col_pos == ref.index_col_pos;
        });
        if (column_taken) continue;
        key.push_back(ref);
        if (tc.constraints[ref.constraint_vec_pos].op != ast::Operator::Equals) break;
      }
      std::shared_ptr<Index> automatic = key.empty() ? nullptr : make_automatic_index(table, tc.constraints, key);
      if (!automatic) {
        table.op.value = scan;
        continue;
      }
      SeekDef seek_def = TRY(build_seek_def_from_constraints(tc.constraints, key, access.iter_dir, where_clause));
      // The table's rows now come in the automatic index's order.
      arena.push_back(AccessMethod{access.cost, automatic, access.iter_dir, {}});
      delivered.members[i].second = arena.size() - 1;
      table.op.value = Search{Search::Seek{std::move(automatic), std::move(seek_def)}};
      continue;
    }

    for (const ConstraintRef& ref : access.constraint_refs) {
      WhereTerm& term = where_clause.at(tc.constraints.at(ref.constraint_vec_pos).where_clause_pos.first);
      if (term.consumed) throw InternalFault("a WHERE term must not be consumed twice");
      if (access.index && &ref == &access.constraint_refs.back() && bounds_only_from_above(tc.constraints, ref))
        continue;
      term.consumed = true;
    }
    if (!access.index) {
      if (access.constraint_refs.size() != 1) throw InternalFault("a rowid access uses exactly one constraint");
      const Constraint& c = tc.constraints[access.constraint_refs.front().constraint_vec_pos];
      if (c.op == ast::Operator::Equals) {
        table.op.value = Search{Search::RowidEq{c.get_constraining_expr(where_clause)}};
      } else {
        SeekDef seek_def =
            TRY(build_seek_def_from_constraints(tc.constraints, access.constraint_refs, access.iter_dir, where_clause));
        drop_empty_rowid_parts(seek_def);
        table.op.value = Search{Search::Seek{nullptr, std::move(seek_def)}};
      }
    } else {
      SeekDef seek_def =
          TRY(build_seek_def_from_constraints(tc.constraints, access.constraint_refs, access.iter_dir, where_clause));
      table.op.value = Search{Search::Seek{access.index, std::move(seek_def)}};
    }
  }
  // Decided on the order the loops really deliver: an automatic index reads
  // its table in key order, not in rowid order.
  if (target && plan_satisfies_order_target(delivered, arena, tables, *target)) {
    if (target->eliminates != EliminatedSort::Order && group_by) group_by->sort_order.reset();
    if (target->eliminates != EliminatedSort::Group) order_by.reset();
  }
  return Result(std::move(join_order));
}

}  // namespace quern_core
