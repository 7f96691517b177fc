/*
 * Answers the questions planning and code generation ask of a plan, and makes small edits to it.
 * Column expressions carry a table id, which TableReferences resolves among this level's joined
 * tables first and the outer query's after. mark_column_used fills the masks that the
 * covering-index test reads, so open_cursors can leave out the table cursor rightly only once the
 * used columns are marked. new_subquery turns a plan into a joined table, with names and types
 * from its first SELECT but collations from the first arm that carries one. The two DISTINCT
 * helpers share one context: one emits jumps to its label, the other places that label.
 */
#include "quern_core/translate/plan.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <string>

#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_core/util.hpp"

namespace quern_core {
namespace {

// Table n lives in bit n + 1 of two 64-bit words, so the highest usable number is 126, in bit 127.
// Table 127 would need bit 128, past the end of words_.
constexpr std::size_t kTableMaskLimit = 127;

void check_table_no(std::size_t table_no) {
  if (table_no >= kTableMaskLimit) throw InternalFault("table_no must be less than 127");
}

// The position of a B-tree table's rowid alias column: its one-column
// primary key when that column is an INTEGER PRIMARY KEY.
std::optional<std::size_t> rowid_alias_position(const BTreeTable& table) {
  // A key of several columns is never a rowid alias, whatever the types of its columns.
  if (table.primary_key_columns.size() != 1) return std::nullopt;
  auto found = table.get_column(table.primary_key_columns.front().first);
  if (!found || !found->second->is_rowid_alias) return std::nullopt;
  return found->first;
}

// Matches both syntax tree shapes, count() and count(*). DISTINCT, arguments, ORDER BY and a
// FILTER or OVER clause each make it fail, and the name is compared exactly with lower-case
// "count".
bool is_count_without_argument(const ast::Expr& expr) {
  if (const auto* call = expr.get_if<ast::Expr::FunctionCall>())
    return call->name.text == "count" && !call->distinctness && !call->args && !call->order_by && !call->filter_over;
  if (const auto* star = expr.get_if<ast::Expr::FunctionCallStar>())
    return star->name.text == "count" && !star->filter_over;
  return false;
}

// The result columns a subquery's rows have: those of its first SELECT.
const SelectPlan* first_select_of(const Plan& plan) {
  if (const auto* select = plan.select()) return select;
  if (const auto* compound = plan.compound()) return &compound->first_arm();
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bit sets

bool ColumnUsedMask::is_only(std::size_t column) const noexcept {
  // From kCapacity up, columns have no bit of their own, so the mask cannot prove that just one of
  // them is used.
  if (column >= kCapacity) return false;
  ColumnUsedMask single;
  single.set(column);
  return *this == single;
}

// Table 0 sets bit 1 of words_[0]; table 63 gives bit 64 and so sets bit 0 of words_[1]. Adding a
// table twice changes nothing.
void TableMask::add_table(std::size_t table_no) {
  check_table_no(table_no);
  const std::size_t bit = table_no + 1;
  words_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool TableMask::contains_table(std::size_t table_no) const {
  check_table_no(table_no);
  const std::size_t bit = table_no + 1;
  // The shift binds tighter than the &, so the wanted bit is moved to the bottom first and then
  // isolated.
  return (words_[bit / 64] >> (bit % 64) & 1) != 0;
}

// Works on a copy and leaves this mask as it was. Taking out a table that is not in the mask
// returns an equal mask.
TableMask TableMask::without_table(std::size_t table_no) const {
  check_table_no(table_no);
  TableMask out = *this;
  const std::size_t bit = table_no + 1;
  out.words_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
  return out;
}

// Counts set bits, which equals the number of tables as long as bit 0 stays clear; add_table keeps
// it clear by starting at bit 1.
std::size_t TableMask::table_count() const noexcept {
  return static_cast<std::size_t>(std::popcount(words_[0]) + std::popcount(words_[1]));
}

// ---------------------------------------------------------------------------
// Access methods and tables

const std::shared_ptr<Index>* Operation::index() const noexcept {
  // The result points at the shared_ptr held inside this operation, so it is good only while the
  // operation lives and keeps its current access method. A scan or seek without an index gives
  // null, never a pointer to an empty shared_ptr.
  if (const auto* scan = std::get_if<Scan>(&value)) return scan->index ? &scan->index : nullptr;
  const auto& search = std::get<Search>(value);
  if (const auto* seek = std::get_if<Search::Seek>(&search.value)) return seek->index ? &seek->index : nullptr;
  // A search by rowid equality goes to the table itself and has no index.
  return nullptr;
}

JoinedTable JoinedTable::new_subquery(std::string identifier, Plan plan, std::optional<JoinInfo> join_info,
                                      ast::TableReferenceId internal_id) {
  // Stays empty when the plan is neither a SELECT nor a compound, since there is then no first
  // SELECT to take columns from.
  std::vector<Column> columns;
  if (const SelectPlan* first = first_select_of(plan)) {
    columns.reserve(first->result_columns.size());
    for (const ResultSetColumn& rc : first->result_columns) {
      Column col;
      col.name = rc.name(first->table_references);
      // Only a plain column reference passes on its declared type. For SELECT a, a + 1 the first
      // column takes the type of a and the second falls back to Blob.
      if (auto source = source_column_type_for(rc.expr, *first)) {
        col.ty = source->first;
        col.ty_str = std::move(source->second);
      } else {
        col.ty = Type::Blob;
        col.ty_str = "BLOB";
      }
      // Compared, the column acts as the expression it reads: a CAST or a
      // COLLATE keeps its affinity, anything else but a column has none.
      col.reads_expression = true;
      if (const auto a = expr_affinity(rc.expr, &first->table_references)) {
        switch (*a) {
          case Affinity::Integer: col.read_affinity = Type::Integer; break;
          case Affinity::Text: col.read_affinity = Type::Text; break;
          case Affinity::Real: col.read_affinity = Type::Real; break;
          case Affinity::Numeric: col.read_affinity = Type::Numeric; break;
          case Affinity::Blob: col.read_affinity = Type::Blob; break;
        }
      }
      // The column keeps the collation of what it reads, so that the
      // enclosing query compares, sorts and groups it as the subquery
      // would; Binary is left unnamed, as on a table column without one.
      col.collation = named_collation(result_column_collation(plan, columns.size()));
      columns.push_back(std::move(col));
    }
  }
  // The plan may be moved only here: first points into it, and the loop above reads both. The
  // identifier is copied for the subquery and moved into the joined table afterwards.
  FromClauseSubquery subquery(identifier, std::make_unique<SubqueryPlanHolder>(std::move(plan)), std::move(columns));
  return JoinedTable{Operation{}, Table(std::move(subquery)), std::move(identifier), internal_id, std::move(join_info),
                     ColumnUsedMask{}};
}

// Finds the column and rowid nodes that lie outside the listed aggregates. A first walk gathers
// the addresses of all nodes within matching aggregate calls, and a second keeps the references
// not among them. Matching by address matters: in a + sum(a) the first a is returned and the
// second is not, though they are equal. The result points into expr, which must outlive it.
std::vector<const ast::Expr*> bare_column_references(const ast::Expr& expr, const std::vector<Aggregate>& aggregates) {
  std::vector<const ast::Expr*> inside, out;
  (void)walk_expr(expr, [&](const ast::Expr& node) -> QuernResult<void> {
    // Aggregates are always calls, so other nodes skip the costlier comparison. A plain function
    // such as abs(a) matches no aggregate, and its a still counts as bare.
    if (!node.is<ast::Expr::FunctionCall>() && !node.is<ast::Expr::FunctionCallStar>()) return {};
    for (const Aggregate& a : aggregates)
      if (exprs_are_equivalent(a.original_expr, node)) {
        (void)walk_expr(node, [&](const ast::Expr& n) -> QuernResult<void> {
          inside.push_back(&n);
          return {};
        });
        break;
      }
    return {};
  });
  // Sorted, so that a long expression is not searched once per column.
  std::sort(inside.begin(), inside.end(), std::less<>());
  (void)walk_expr(expr, [&](const ast::Expr& node) -> QuernResult<void> {
    if ((node.is<ast::Expr::Column>() || node.is<ast::Expr::RowId>()) &&
        !std::binary_search(inside.begin(), inside.end(), &node, std::less<>()))
      out.push_back(&node);
    return {};
  });
  return out;
}

// Places the label that emit_deduplication_insns jumps to for a repeated row, so it must be called
// at the point where such a row should continue. Without DISTINCT it does nothing; with DISTINCT
// the context must have been set up before.
void plan::Distinctness::place_seen_row_label(vdbe::ProgramBuilder& program) const {
  if (!is_distinct()) return;
  if (!ctx) throw InternalFault("distinct context must exist");
  program.preassign_label_to_next_insn(ctx->label_on_conflict);
}

// True only for a column or rowid of a table joined at this level. A reference to an outer query's
// table gives false, as does any other kind of expression.
bool reads_level_row(const ast::Expr& ref, const TableReferences& tables) noexcept {
  if (const auto* c = ref.get_if<ast::Expr::Column>()) return tables.find_joined_table(c->table) != nullptr;
  if (const auto* r = ref.get_if<ast::Expr::RowId>()) return tables.find_joined_table(r->table) != nullptr;
  return false;
}

// The second member of the result tells whether the collation was written as COLLATE (true) or
// came from a column (false). No value means the expression carries none, which differs from a
// column without a declared collation: that one yields Binary and false.
std::optional<CarriedCollation> carried_collation(const ast::Expr& expr, const TableReferences* tables) {
  // A column's own collation passes through parentheses, CAST and unary
  // plus, and nothing else.
  const ast::Expr* e = &expr;
  // Peels one wrapper per turn, so CAST(+(a) AS TEXT) ends at the column a. Parentheses around
  // several expressions stop the loop, as they do not stand for a single operand.
  for (;;) {
    if (const auto* cast = e->get_if<ast::Expr::Cast>()) {
      e = cast->expr.get();
    } else if (const auto* u = e->get_if<ast::Expr::Unary>(); u != nullptr && u->op == ast::UnaryOperator::Positive) {
      e = u->expr.get();
    } else if (const auto* p = e->get_if<ast::Expr::Parenthesized>(); p != nullptr && p->exprs.size() == 1) {
      e = &p->exprs.front();
    } else {
      break;
    }
  }
  if (const auto* col = e->get_if<ast::Expr::Column>()) {
    const Table* table = tables == nullptr ? nullptr : tables->find_table(col->table);
    const Column* column = table == nullptr ? nullptr : table->get_column_at(col->column);
    // A column that cannot be resolved, for one because tables is null, has no known collation, so
    // not even Binary is reported.
    if (column == nullptr) return std::nullopt;
    return CarriedCollation{column->collation.value_or(CollationSeq::Binary), false};
  }
  // Anything else carries the COLLATE of its leftmost operand that carries
  // one, at any depth: the first COLLATE a walk in written order meets
  // (the walk does not enter subqueries).
  const ast::Expr::Collate* written = nullptr;
  (void)walk_expr(*e, [&](const ast::Expr& node) -> QuernResult<void> {
    // Only the first hit is kept, since the walk goes on after it: a COLLATE NOCASE || b COLLATE
    // RTRIM gives NOCASE.
    if (written == nullptr) written = node.get_if<ast::Expr::Collate>();
    return {};
  });
  if (written == nullptr) return std::nullopt;
  // An unknown collation name yields no collation here instead of an error.
  auto seq = CollationSeq::from_name(written->collation);
  if (!seq) return std::nullopt;
  return CarriedCollation{*seq, true};
}

// Drops Binary only when it came from a column. A written COLLATE BINARY is kept, so that it still
// counts as a choice in the enclosing query.
std::optional<CollationSeq> named_collation(std::optional<CarriedCollation> carried) noexcept {
  if (!carried || (carried->first == CollationSeq::Binary && !carried->second)) return std::nullopt;
  return carried->first;
}

std::optional<CarriedCollation> result_column_collation(const SelectPlan& plan, std::size_t position) {
  if (position >= plan.result_columns.size()) return std::nullopt;
  return carried_collation(plan.result_columns[position].expr, &plan.table_references);
}

// Asks the arms in written order and stops at the first that carries a collation. A plain column
// carries Binary, so SELECT a UNION SELECT b COLLATE NOCASE gives Binary when a declares none,
// while SELECT 1 in place of the first arm lets NOCASE through.
std::optional<CarriedCollation> result_column_collation(const CompoundSelectPlan& plan, std::size_t position) {
  for (const auto& [arm, op] : plan.left)
    if (auto carried = result_column_collation(arm, position)) return carried;
  return result_column_collation(plan.right_most, position);
}

// DELETE and UPDATE plans have no collation to report.
std::optional<CarriedCollation> result_column_collation(const Plan& plan, std::size_t position) {
  if (const auto* select = plan.select()) return result_column_collation(*select, position);
  const auto* compound = plan.compound();
  return compound == nullptr ? std::nullopt : result_column_collation(*compound, position);
}

// Returns the table cursor first and the index cursor second. Each is allocated under the key of
// table id and index, with a null index for the table itself, and resolve_cursors later looks them
// up by the same keys.
std::pair<std::optional<std::size_t>, std::optional<std::size_t>> JoinedTable::open_cursors(
    vdbe::ProgramBuilder& program, OperationMode mode) const {
  const vdbe::TableReferenceId id = internal_id.value;
  if (const auto* btree = table.btree()) {
    const std::shared_ptr<Index>* index = op.index();
    if (index == nullptr) {
      if ((*btree)->has_rowid)
        return {program.alloc_cursor_id_keyed({id, nullptr}, {vdbe::CursorType::BTreeTable{*btree}}), std::nullopt};
      // A table without rowid is opened through an index description built from it. The cursor
      // still goes under the table key and in the first slot, so callers find it like any other
      // table cursor.
      std::shared_ptr<const Index> pk = Index::synthetic_for_without_rowid(**btree);
      return {program.alloc_cursor_id_keyed({id, nullptr}, {vdbe::CursorType::BTreeIndex{pk}}), std::nullopt};
    }
    std::optional<std::size_t> table_cursor;
    // Only a SELECT may do without the table cursor, and only when a non-ephemeral index holds all
    // the used columns. Other modes get both cursors even if the index would cover.
    const bool covered = mode == OperationMode::Select && !(*index)->ephemeral && index_is_covering(**index);
    if (!covered) table_cursor = program.alloc_cursor_id_keyed({id, nullptr}, {vdbe::CursorType::BTreeTable{*btree}});
    const std::size_t index_cursor =
        program.alloc_cursor_id_keyed({id, *index}, {vdbe::CursorType::BTreeIndex{*index}});
    return {table_cursor, index_cursor};
  }
  if (const auto* vtab = table.virtual_table())
    return {program.alloc_cursor_id_keyed({id, nullptr}, {vdbe::CursorType::VirtualTable{*vtab}}), std::nullopt};
  // Other tables, such as FROM-clause subqueries, get no cursor here.
  return {std::nullopt, std::nullopt};
}

// Needs the same access method that open_cursors saw, as the index is part of the key. The table
// cursor is looked up as optional because a covering index leaves it unopened.
std::pair<std::optional<std::size_t>, std::optional<std::size_t>> JoinedTable::resolve_cursors(
    const vdbe::ProgramBuilder& program) const {
  const vdbe::TableReferenceId id = internal_id.value;
  std::optional<std::size_t> table_cursor = program.find_cursor_id({id, nullptr});
  std::optional<std::size_t> index_cursor;
  if (const std::shared_ptr<Index>* index = op.index()) index_cursor = program.resolve_cursor_id({id, *index});
  return {table_cursor, index_cursor};
}

// Take t(id INTEGER PRIMARY KEY, a, b) with an index on a. Using id and a gives true, since the
// index holds a and its entries bring the rowid; using b as well gives false. An empty mask counts
// as not covered, so a query that reads no column does not qualify.
bool JoinedTable::index_is_covering(const Index& index) const {
  const auto* btree = table.btree();
  if (btree == nullptr || col_used_mask.is_empty()) return false;
  ColumnUsedMask covered;
  for (const IndexColumn& col : index.columns)
    if (col.pos_in_table < ColumnUsedMask::kCapacity) covered.set(col.pos_in_table);
  if ((*btree)->has_rowid) {
    if (auto alias = rowid_alias_position(**btree)) {
      // The rowid comes with every index entry, but reading only it through
      // an index gains nothing over the table itself.
      if (col_used_mask.is_only(*alias)) return false;
      if (*alias < ColumnUsedMask::kCapacity) covered.set(*alias);
    }
  }
  return col_used_mask.is_subset_of(covered);
}

// Looks at columns only; open_cursors adds its own conditions on the mode and on ephemeral
// indexes.
bool JoinedTable::utilizes_covering_index() const {
  const std::shared_ptr<Index>* index = op.index();
  return index != nullptr && index_is_covering(**index);
}

std::optional<std::pair<Type, std::string>> JoinedTable::source_column_type_for(const ast::Expr& expr,
                                                                               const SelectPlan& plan) {
  const auto* col = expr.get_if<ast::Expr::Column>();
  if (col == nullptr) return std::nullopt;
  const Table* table = plan.table_references.find_table(col->table);
  if (table == nullptr) return std::nullopt;
  const Column* column = table->get_column_at(col->column);
  if (column == nullptr) return std::nullopt;
  return std::pair<Type, std::string>{column->ty, column->ty_str};
}

// Left to the default, each link's destructor would run the next one's inside it, and a long chain
// could exhaust the stack. The loop keeps the depth constant.
CteScope::~CteScope() {
  // Unlink the links no one else holds one by one; each of them then dies
  // with an empty `outer`.
  std::shared_ptr<const CteScope> next = std::move(outer);
  // A use count of 1 means next is the sole owner. At the first shared link the loop stops and
  // just drops its reference, leaving the rest of the chain to the other holders.
  while (next && next.use_count() == 1) {
    // The link's outer must be taken before next is reassigned, because that assignment destroys
    // the link.
    std::shared_ptr<const CteScope> after = std::move(const_cast<CteScope&>(*next).outer);
    next = std::move(after);
  }
}

// Searches from the innermost scope outwards, so an inner CTE hides an outer one of the same name.
// The pointer is good while the scope chain is held.
const JoinedTable* find_cte(const CteScopePtr& scope, std::string_view identifier) noexcept {
  for (const CteScope* entry = scope.get(); entry != nullptr; entry = entry->outer.get())
    if (entry->table.identifier == identifier) return &entry->table;
  return nullptr;
}

// Appends at the end, so existing tables keep their positions, but growth may move them and leave
// earlier pointers into these vectors dangling.
void TableReferences::extend(TableReferences other) {
  for (JoinedTable& t : other.joined_tables) joined_tables.push_back(std::move(t));
  for (OuterQueryReference& r : other.outer_query_refs) outer_query_refs.push_back(std::move(r));
}

// B-tree tables match by shared pointer, so two separate objects describing the same table count
// as different. Views and subqueries never match.
bool TableReferences::contains_table(const Table& table) const {
  auto same = [&table](const Table& other) {
    if (const auto* a = table.btree()) {
      const auto* b = other.btree();
      return b != nullptr && *a == *b;
    }
    if (const auto* a = table.pseudo()) {
      const auto* b = other.pseudo();
      return b != nullptr && *a == *b;
    }
    if (const auto* a = table.virtual_table()) {
      const auto* b = other.virtual_table();
      return b != nullptr && *a == *b;
    }
    return false;
  };
  for (const JoinedTable& t : joined_tables)
    if (same(t.table)) return true;
  for (const OuterQueryReference& r : outer_query_refs)
    if (same(r.table)) return true;
  return false;
}

// Marks the column on the first entry with this id, joined tables before outer references. An
// unknown id is an internal fault, as a lost mark could make an index look covering when it is
// not.
void TableReferences::mark_column_used(ast::TableReferenceId table_id, std::size_t column_index) {
  for (JoinedTable& t : joined_tables)
    if (t.internal_id == table_id) return t.col_used_mask.set(column_index);
  for (OuterQueryReference& r : outer_query_refs)
    if (r.internal_id == table_id) return r.col_used_mask.set(column_index);
  throw InternalFault("table with internal id t" + std::to_string(table_id.value) + " not found in table references");
}

const JoinedTable* TableReferences::find_joined_table(ast::TableReferenceId id) const noexcept {
  for (const JoinedTable& t : joined_tables)
    if (t.internal_id == id) return &t;
  return nullptr;
}

const OuterQueryReference* TableReferences::find_outer_query_ref(ast::TableReferenceId id) const noexcept {
  for (const OuterQueryReference& r : outer_query_refs)
    if (r.internal_id == id) return &r;
  return nullptr;
}

const Table* TableReferences::find_table(ast::TableReferenceId id) const noexcept {
  if (const JoinedTable* t = find_joined_table(id)) return &t->table;
  if (const OuterQueryReference* r = find_outer_query_ref(id)) return &r->table;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Columns, DISTINCT, plans

std::optional<std::string> ResultSetColumn::name(const TableReferences& table_references) const {
  // An alias wins over everything. Otherwise a column gives its own name, a rowid the name of its
  // alias column or "rowid", and other expressions none.
  if (alias) return alias;
  if (const auto* col = expr.get_if<ast::Expr::Column>()) {
    const Table* table = table_references.find_table(col->table);
    if (table == nullptr) return std::nullopt;
    const Column* column = table->get_column_at(col->column);
    if (column == nullptr) return std::nullopt;
    return column->name;
  }
  if (const auto* rowid = expr.get_if<ast::Expr::RowId>()) {
    const Table* table = table_references.find_table(rowid->table);
    if (table == nullptr) return std::nullopt;
    if (const auto* btree = table->btree()) {
      if (auto alias_pos = rowid_alias_position(**btree)) {
        const Column& column = (*btree)->columns[*alias_pos];
        if (column.name) return column.name;
      }
    }
    return std::string("rowid");
  }
  return std::nullopt;
}

// Found jumps to label_on_conflict when the values are already in the index; otherwise they are
// packed into a record and inserted, so the next equal row is caught. The test must precede the
// insert, or each row would find itself. The count comes before the start register here but after
// it in the instructions, and both are plain integers, so a swap would still compile.
void DistinctCtx::emit_deduplication_insns(vdbe::ProgramBuilder& program, std::size_t num_regs,
                                           std::size_t start_reg) const {
  program.emit_insn(vdbe::insn::Found{cursor_id, label_on_conflict, start_reg, num_regs});
  const std::size_t record_reg = program.allocate_register();
  program.emit_insn(vdbe::insn::MakeRecord{start_reg, num_regs, record_reg, ephemeral_index_name});
  program.emit_insn(vdbe::insn::IdxInsert{cursor_id, record_reg, std::nullopt, std::nullopt, {}});
}

bool SelectPlan::is_simple_count() const {
  if (!where_clause.empty() || aggregates.size() != 1) return false;
  // The shortcut writes its one row straight out: a compound's set or
  // sorter, a coroutine or an OFFSET that skips the row need the full path.
  if (!std::holds_alternative<QueryDestination::ResultRows>(query_destination.value)) return false;
  // A literal OFFSET 0 skips nothing and is allowed. An offset still held as an expression is
  // refused, since its value is not known yet.
  if ((offset && *offset != 0) || offset_expr) return false;
  if (table_references.joined_tables.size() != 1 || !table_references.outer_query_refs.empty()) return false;
  if (result_columns.size() != 1 || group_by || contains_constant_false_condition) return false;
  if (table_references.joined_tables.front().table.btree() == nullptr) return false;
  if (aggregates.front().func.kind != AggFunc::Count0) return false;
  // The sole result must be the bare call: count(*) + 1 also has one Count0 aggregate but needs
  // further work on the value.
  return is_count_without_argument(result_columns.front().expr);
}

// For SELECT a, b, sum(c) GROUP BY a the answer is 1: b is neither grouped nor aggregated. Without
// GROUP BY, each column free of aggregates counts.
std::size_t SelectPlan::non_group_by_non_agg_column_count() const {
  std::size_t count = 0;
  for (const ResultSetColumn& rc : result_columns) {
    if (!rc.contains_aggregates.is_empty()) continue;
    bool grouped = false;
    if (group_by)
      for (const ast::Expr& e : group_by->exprs)
        if (exprs_are_equivalent(rc.expr, e)) {
          grouped = true;
          break;
        }
    if (!grouped) ++count;
  }
  return count;
}

// Gives null both when the subquery has no plan and when its plan is held by another type. The
// subquery keeps ownership.
const Plan* plan_of(const FromClauseSubquery& subquery) noexcept {
  const auto* holder = dynamic_cast<const SubqueryPlanHolder*>(subquery.plan.get());
  return holder == nullptr ? nullptr : &holder->plan;
}

Plan* plan_of(FromClauseSubquery& subquery) noexcept {
  auto* holder = dynamic_cast<SubqueryPlanHolder*>(subquery.plan.get());
  return holder == nullptr ? nullptr : &holder->plan;
}

}  // namespace quern_core
