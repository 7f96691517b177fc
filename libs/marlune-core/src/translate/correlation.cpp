/*
 * Works out which columns and rowids of the tables around an expression its subqueries read, by
 * planning each subquery in scratch form and walking the plan that results. The three functions at
 * the end share one path: look for a subquery, build a collector holding the ids of the
 * surrounding tables, let it descend, then read its notes back by table position. The collector
 * alternates between walking expressions, where it finds subqueries, and walking plans, where it
 * finds more expressions. A subquery that cannot be planned or followed gives false, and the
 * callers then assume that everything is read.
 */
#include "quern_core/translate/correlation.hpp"

#include <algorithm>
#include <utility>

#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/select.hpp"

namespace quern_core {

namespace {

// Columns read of one enclosing table, by its internal id.
struct OuterTableUse {
  ast::TableReferenceId id;
  // Bit k stands for column position k, as resolved column references give it.
  ColumnUsedMask columns;
  // Kept apart from the mask because a rowid reference carries no column position.
  bool rowid = false;
};

// Subqueries nested deeper than this are taken to read everything around
// them rather than followed.
constexpr int kMaxDepth = 3;

// Table ids of the plans made here start far above those a statement
// hands out, so that they never meet an id of the tables around.
constexpr std::uint64_t kScratchIds = std::uint64_t{1} << 40;

// References are matched by internal id, not by name, so a subquery's own table is not confused
// with an outer one of the same name. After a false result `uses` keeps what was noted so far but
// may lack reads, so callers must fall back to the widest answer.
class Collector {
 public:
  Collector(const Schema& schema, const PlanningSymbols& syms, vdbe::TableRefIdCounter& counter, int depth)
      : schema_(schema), syms_(syms), counter_(counter), depth_(depth) {}

  // Records the references of `expr` to the tables of interest and follows
  // its subqueries, which see `scope`. False when something could not be
  // told.
  bool expr(const ast::Expr& e, const TableReferences& scope) {
    // The callback always returns success and the walk runs on, so `ok` does the stopping: after
    // the first failure the remaining nodes are passed over.
    bool ok = true;
    (void)walk_expr(e, [&](const ast::Expr& node) -> QuernResult<void> {
      if (!ok) return {};
      if (const auto* col = node.get_if<ast::Expr::Column>()) {
        note(col->table, col->column);
      } else if (const auto* rowid = node.get_if<ast::Expr::RowId>()) {
        note(rowid->table, std::nullopt);
      } else if (const auto* ex = node.get_if<ast::Expr::Exists>()) {
        ok = select(*ex->select, scope);
      } else if (const auto* sub = node.get_if<ast::Expr::Subquery>()) {
        ok = select(*sub->select, scope);
      } else if (const auto* in = node.get_if<ast::Expr::InSelect>()) {
        ok = select(*in->rhs, scope);
      }
      return {};
    });
    return ok;
  }

  // Follows the subqueries of `e` only, which see `scope`; the column
  // references outside them are left to the caller.
  bool subqueries(const ast::Expr& e, const TableReferences& scope) {
    // The same walk as expr() without noting anything at this level. References inside a subquery
    // are still noted, since select() leads back to expr() for the subquery's own expressions.
    bool ok = true;
    (void)walk_expr(e, [&](const ast::Expr& node) -> QuernResult<void> {
      if (!ok) return {};
      if (const auto* ex = node.get_if<ast::Expr::Exists>()) ok = select(*ex->select, scope);
      else if (const auto* sub = node.get_if<ast::Expr::Subquery>()) ok = select(*sub->select, scope);
      else if (const auto* in = node.get_if<ast::Expr::InSelect>()) ok = select(*in->rhs, scope);
      return {};
    });
    return ok;
  }

  // A compound reads whatever its arms read, so the left arms and the right-most one are all
  // followed. A plan of neither kind counts as unknown.
  bool plan(const Plan& p) {
    if (const SelectPlan* s = p.select()) return select_plan(*s);
    if (const CompoundSelectPlan* c = p.compound()) {
      for (const auto& arm : c->left)
        if (!select_plan(arm.first)) return false;
      return select_plan(c->right_most);
    }
    return false;
  }

  // The ids of interest and what was read of them.
  std::vector<OuterTableUse> uses;
  // Runs parallel to `uses`: entry i turns true once a column or the rowid of table i is noted. It
  // is sized after `uses` is filled, so `uses` must not grow later.
  std::vector<bool> read_;

  // Plans a subquery that sees `scope` and follows what it reads.
  bool select(const ast::Select& s, const TableReferences& scope) {
    // depth_ starts at 0, so subqueries met at depths 0, 1 and 2 are planned and a fourth level
    // gives false. FROM-clause subqueries go straight to plan() and do not add to the depth.
    if (depth_ >= kMaxDepth) return false;
    std::vector<OuterQueryReference> outer;
    outer.reserve(scope.joined_tables.size() + scope.outer_query_refs.size());
    // The surrounding tables are handed over under their existing internal ids, which is how
    // note() recognises them in the new plan. The scope's own outer references go along, so that a
    // nested subquery can still name tables several levels out.
    for (const JoinedTable& t : scope.joined_tables) outer.push_back({t.identifier, t.internal_id, t.table, {}});
    for (const OuterQueryReference& r : scope.outer_query_refs)
      outer.push_back({r.identifier, r.internal_id, r.table, {}});
    auto planned = prepare_select_plan(schema_, s, syms_, outer, counter_, QueryDestination::coroutine_placeholder(),
                                       scope.cte_scope);
    // A subquery that fails to plan is not an error here, only an unknown; the error itself is
    // dropped.
    if (!planned) return false;
    ++depth_;
    const bool ok = plan(*planned);
    --depth_;
    return ok;
  }

 private:
  // An id that is not in `uses`, such as that of a table inside the subquery, is ignored. No
  // column means that the rowid was read.
  void note(ast::TableReferenceId id, std::optional<std::size_t> column) {
    for (OuterTableUse& u : uses)
      if (u.id == id) {
        if (column) u.columns.set(*column);
        else u.rowid = true;
        // The element's offset from the start of the vector is its index, which read_ shares.
        read_[&u - uses.data()] = true;
        return;
      }
  }

  // The plan's own tables are the scope for its expressions, so subqueries nested in them are
  // planned against these tables and not against those of the caller.
  bool select_plan(const SelectPlan& p) {
    const TableReferences& refs = p.table_references;
    for (const JoinedTable& t : refs.joined_tables) {
      // A FROM-clause subquery that already has a plan is walked as it stands, without planning it
      // again.
      if (const FromClauseSubquery* sub = t.table.subquery())
        if (const Plan* inner = plan_of(*sub); inner != nullptr && !plan(*inner)) return false;
      // The arguments of a table-valued function call.
      if (const auto* vtab = t.table.virtual_table(); vtab != nullptr && (*vtab)->args)
        for (const ast::Expr& arg : *(*vtab)->args)
          if (!expr(arg, refs)) return false;
    }
    for (const ResultSetColumn& c : p.result_columns)
      if (!expr(c.expr, refs)) return false;
    for (const WhereTerm& t : p.where_clause)
      if (!expr(t.expr, refs)) return false;
    if (p.group_by) {
      for (const ast::Expr& e : p.group_by->exprs)
        if (!expr(e, refs)) return false;
      if (p.group_by->having)
        for (const ast::Expr& e : *p.group_by->having)
          if (!expr(e, refs)) return false;
    }
    if (p.order_by)
      for (const OrderByTerm& t : *p.order_by)
        if (!expr(t.first, refs)) return false;
    for (const Aggregate& a : p.aggregates)
      for (const ast::Expr& e : a.args)
        if (!expr(e, refs)) return false;
    for (const auto& row : p.values)
      for (const ast::Expr& e : row)
        if (!expr(e, refs)) return false;
    if (p.limit_expr && !expr(*p.limit_expr, refs)) return false;
    if (p.offset_expr && !expr(*p.offset_expr, refs)) return false;
    return true;
  }

  // The references point to objects of the caller, which must outlive the collector.
  const Schema& schema_;
  const PlanningSymbols& syms_;
  vdbe::TableRefIdCounter& counter_;
  int depth_;
};

// A collector for the tables of `scope`.
Collector collector_for(const TableReferences& scope, const Schema& schema, const PlanningSymbols& syms,
                        vdbe::TableRefIdCounter& counter) {
  Collector c(schema, syms, counter, 0);
  // Joined tables go in first and in order, so that uses[p] and read_[p] answer for
  // joined_tables[p]. With two joined tables and one outer reference, entries 0 and 1 are the
  // joined tables and 2 is the outer one.
  for (const JoinedTable& t : scope.joined_tables) c.uses.push_back({t.internal_id, {}});
  for (const OuterQueryReference& r : scope.outer_query_refs) c.uses.push_back({r.internal_id, {}});
  c.read_.assign(c.uses.size(), false);
  return c;
}

bool has_subquery(const ast::Expr& e) {
  bool found = false;
  (void)walk_expr(e, [&](const ast::Expr& node) -> QuernResult<void> {
    if (node.is<ast::Expr::Exists>() || node.is<ast::Expr::InSelect>() || node.is<ast::Expr::Subquery>())
      found = true;
    return {};
  });
  return found;
}

}  // namespace

TableMask subquery_table_mask(const ast::Expr& expr, const TableReferences& tables, const Schema* schema,
                              const PlanningSymbols& syms) {
  TableMask mask;
  if (!has_subquery(expr)) return mask;
  bool known = schema != nullptr;
  std::vector<bool> read;
  if (known) {
    vdbe::TableRefIdCounter counter{kScratchIds};
    Collector c = collector_for(tables, *schema, syms, counter);
    // Column references outside the subqueries count too; the caller has
    // them already, so only what the walk finds inside matters.
    known = c.subqueries(expr, tables);
    read = c.read_;
  }
  // `known` is tested first because `read` stays empty when there is no schema. If only the second
  // of three tables is read, only position 1 enters the mask; if the answer is unknown, all three
  // do.
  for (std::size_t p = 0; p < tables.joined_tables.size(); ++p)
    if (!known || read[p]) mask.add_table(p);
  return mask;
}

// Gives the reads back as newly built Column and RowId expressions. Only joined tables are
// reported; reads of the scope's outer references are noted by the collector but not returned.
std::vector<ast::Expr> subquery_column_reads(const ast::Expr& expr, const TableReferences& tables,
                                             const Schema& schema, const PlanningSymbols& syms) {
  std::vector<ast::Expr> out;
  if (!has_subquery(expr)) return out;
  vdbe::TableRefIdCounter counter{kScratchIds};
  Collector c = collector_for(tables, schema, syms, counter);
  const bool ok = c.subqueries(expr, tables);
  for (std::size_t p = 0; p < tables.joined_tables.size(); ++p) {
    const JoinedTable& t = tables.joined_tables[p];
    const std::span<const Column> columns = t.table.columns();
    // Unknown: every column may be read.
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (!ok || c.uses[p].columns.get(k))
        out.emplace_back(ast::Expr::Column{std::nullopt, t.internal_id, k, columns[k].is_rowid_alias});
    // A B-tree table without rowid gets no RowId expression. When the answer is unknown, a B-tree
    // table with a rowid gets one in any case, while a table of another kind gets one only if such
    // a read was noted.
    const bool keyed = t.table.btree() == nullptr || (*t.table.btree())->has_rowid;
    if (keyed && ((!ok && t.table.btree() != nullptr) || c.uses[p].rowid))
      out.emplace_back(ast::Expr::RowId{std::nullopt, t.internal_id});
  }
  return out;
}

void mark_columns_read_by_subqueries(SelectPlan& plan, const Schema& schema, const PlanningSymbols& syms) {
  TableReferences& refs = plan.table_references;
  // Only a stored table is read through an index, its own or an automatic
  // one, that may lack a column.
  if (std::none_of(refs.joined_tables.begin(), refs.joined_tables.end(),
                   [](const JoinedTable& t) { return t.table.btree() != nullptr; }))
    return;
  // This first pass only looks for a subquery, so that a plan without one is spared the collector
  // and the extra planning.
  bool any = false;
  const auto look = [&](const ast::Expr& e) { any = any || has_subquery(e); };
  for (const ResultSetColumn& c : plan.result_columns) look(c.expr);
  for (const WhereTerm& t : plan.where_clause) look(t.expr);
  if (plan.group_by) {
    for (const ast::Expr& e : plan.group_by->exprs) look(e);
    if (plan.group_by->having)
      for (const ast::Expr& e : *plan.group_by->having) look(e);
  }
  if (plan.order_by)
    for (const OrderByTerm& t : *plan.order_by) look(t.first);
  for (const Aggregate& a : plan.aggregates)
    for (const ast::Expr& e : a.args) look(e);
  if (!any) return;

  vdbe::TableRefIdCounter counter{kScratchIds};
  Collector c = collector_for(refs, schema, syms, counter);
  bool ok = true;
  // After the first failure nothing more is followed, since the masks are then filled completely
  // anyway.
  const auto follow = [&](const ast::Expr& e) {
    if (ok && has_subquery(e)) ok = c.expr(e, refs);
  };
  for (const ResultSetColumn& col : plan.result_columns) follow(col.expr);
  for (const WhereTerm& t : plan.where_clause) follow(t.expr);
  if (plan.group_by) {
    for (const ast::Expr& e : plan.group_by->exprs) follow(e);
    if (plan.group_by->having)
      for (const ast::Expr& e : *plan.group_by->having) follow(e);
  }
  if (plan.order_by)
    for (const OrderByTerm& t : *plan.order_by) follow(t.first);
  for (const Aggregate& a : plan.aggregates)
    for (const ast::Expr& e : a.args) follow(e);

  for (std::size_t p = 0; p < refs.joined_tables.size(); ++p) {
    JoinedTable& t = refs.joined_tables[p];
    if (!ok) {
      // Unknown: every column may be read.
      for (std::size_t k = 0; k < t.table.columns().size(); ++k) t.col_used_mask.set(k);
      continue;
    }
    // Merging only adds bits: a mask with column 0 and a noted read of column 2 gives columns 0
    // and 2.
    t.col_used_mask.merge(c.uses[p].columns);
  }
}

}  // namespace quern_core
