#include "quern_core/translate/main_loop.hpp"

#include "quern_core/translate/correlation.hpp"

#include <algorithm>
#include <string>

#include "quern_core/translate/aggregation.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/group_by.hpp"
#include "quern_core/translate/expr/binary_emit.hpp"
#include "quern_core/translate/expr/condition.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/expr.hpp"
#include "quern_core/util.hpp"

namespace quern_core {

namespace insn = vdbe::insn;

namespace {

std::shared_ptr<Index> ephemeral_index(std::string name, std::vector<IndexColumn> columns) {
  auto index = std::make_shared<Index>();
  index->name = std::move(name);
  index->root_page = 0;
  index->columns = std::move(columns);
  index->unique = false;
  index->ephemeral = true;
  index->has_rowid = false;
  index->on_conflict = ast::ResolveType::Abort;
  return index;
}

// A key column of an ephemeral index, compared under the collation its
// value carries: rows that compare equal are one distinct row.
IndexColumn key_column(const ast::Expr& value, const TableReferences& tables, std::size_t pos_in_table) {
  IndexColumn c;
  c.name = ast::display(value);
  c.order = ast::SortOrder::Asc;
  c.pos_in_table = pos_in_table;
  c.collation = named_collation(carried_collation(value, &tables));
  return c;
}

void open_write(vdbe::ProgramBuilder& program, std::size_t cursor, std::size_t root_page, const std::string& name) {
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(root_page), name});
}

const JoinedTable& table_at(const TableReferences& tables, const JoinOrderMember& member) {
  return tables.joined_tables.at(member.original_idx);
}

// The join-order position of a table; the last position when it is not
// in the join order.
std::size_t join_position(const std::vector<JoinOrderMember>& join_order, ast::TableReferenceId id) {
  for (std::size_t i = 0; i < join_order.size(); ++i)
    if (join_order[i].table_id == id) return i;
  return join_order.empty() ? 0 : join_order.size() - 1;
}

// The join-order position at which a term with subqueries can run: after
// the latest table that its subqueries read (at any depth), and not before
// `at`, the place its own column references ask for.
std::size_t subquery_term_position(const WhereTerm& term, const EvalPosition& at, const TableReferences& tables,
                                   const std::vector<JoinOrderMember>& join_order, const Resolver& resolver) {
  const std::size_t last = join_order.empty() ? 0 : join_order.size() - 1;
  std::size_t pos = at.before_loop ? 0 : std::min(at.loop, last);
  // With one loop there is no other place to choose.
  if (last == 0) return 0;
  const TableMask read = subquery_table_mask(term.expr, tables, resolver.schema,
                                             PlanningSymbols{resolver.symbol_table, connection_table_functions()});
  for (std::size_t k = 0; k < join_order.size(); ++k)
    if (join_order[k].original_idx < tables.joined_tables.size() && read.contains_table(join_order[k].original_idx))
      pos = std::max(pos, k);
  // A term that reads no table here runs once all loops are open, as it
  // always did: it may name tables of an enclosing query.
  if (at.before_loop && read.is_empty()) pos = last;
  return pos;
}

// Whether a WHERE term is evaluated at join-order position i. A consumed
// term is not, unless `with_consumed` asks for the place it would have had.
// `subquery_pos` caches the place of a term with subqueries.
bool term_evaluated_at(const WhereTerm& term, std::size_t i, const std::vector<JoinOrderMember>& join_order,
                       const TableReferences& tables, const Resolver& resolver,
                       std::optional<std::size_t>& subquery_pos, bool with_consumed = false) {
  if (term.consumed && !with_consumed) return false;
  const std::size_t last = join_order.empty() ? 0 : join_order.size() - 1;
  if (term.from_outer_join) return join_position(join_order, *term.from_outer_join) == i;
  const EvalPosition at = determine_where_to_eval_expr(term.expr, join_order);
  if (expr_contains_subquery(term.expr)) {
    if (!subquery_pos) subquery_pos = subquery_term_position(term, at, tables, join_order, resolver);
    return *subquery_pos == i;
  }
  if (at.before_loop) return false;
  return std::min(at.loop, last) == i;
}

// The affinity letter of rowid range comparisons: the declared type of the
// first INTEGER PRIMARY KEY column among the tables, else NUMERIC.
char rowid_affinity_letter(const TableReferences& tables) {
  for (const JoinedTable& t : tables.joined_tables)
    for (const Column& c : t.table.columns())
      if (c.is_rowid_alias) return affinity_flag_letter(affinity(c.ty_str));
  return affinity_flag_letter(Affinity::Numeric);
}

QuernResult<void> emit_autoindex(vdbe::ProgramBuilder& program, const JoinedTable& table, const Index& index,
                                 std::optional<std::size_t> table_cursor, std::optional<std::size_t> index_cursor) {
  if (!table_cursor) throw InternalFault("an ephemeral index must have a source table cursor");
  if (!index_cursor) throw InternalFault("an ephemeral index must have an index cursor");
  const std::size_t h = table.table.btree() != nullptr && (*table.table.btree())->has_rowid ? 1 : 0;
  const std::size_t n = index.columns.size();
  const vdbe::BranchOffset done = program.allocate_label();
  program.emit_insn(insn::Once{done});
  program.emit_insn(insn::OpenAutoindex{*index_cursor});
  const vdbe::BranchOffset next_row = program.allocate_label();
  program.emit_insn(insn::Rewind{*table_cursor, done});
  program.preassign_label_to_next_insn(next_row);
  const std::size_t c = program.allocate_registers(n + h);
  const auto columns = table.table.columns();
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t pos = index.columns[j].pos_in_table;
    emit_index_key_column(program, *table_cursor, columns, pos, c + j);
    // The entry holds the value as a read of the column gives it: a REAL
    // column's integer (a default, a row written before reals were kept as
    // reals) is the real it reads as, the value its comparisons compare.
    if (pos < columns.size() && columns[pos].ty == Type::Real) program.emit_insn(insn::RealAffinity{c + j});
  }
  if (h == 1) program.emit_insn(insn::RowId{*table_cursor, c + n});
  const std::size_t record = program.allocate_register();
  program.emit_insn(insn::MakeRecord{c, n + h, record, index.name});
  program.emit_insn(insn::IdxInsert{*index_cursor, record, c, static_cast<std::uint16_t>(n + h), {}});
  program.emit_insn(insn::Next{*table_cursor, next_row});
  program.preassign_label_to_next_insn(done);
  return {};
}

// The coroutine that yields the rows of a FROM-clause subquery (of its
// last arm for a compound); none when its plan has no coroutine.
const QueryDestination::CoroutineYield* subquery_coroutine(const FromClauseSubquery& sub) {
  const Plan* p = plan_of(sub);
  const SelectPlan* first = p == nullptr                ? nullptr
                            : p->select() != nullptr   ? p->select()
                            : p->compound() != nullptr ? &p->compound()->right_most
                                                       : nullptr;
  return first == nullptr ? nullptr : std::get_if<QueryDestination::CoroutineYield>(&first->query_destination.value);
}

// Runs a subquery's coroutine to its end and keeps every row it yields in
// `cursor`, unless the `built` flag says this run of the query level has
// done so already. Without an index the rows go into an ephemeral table in
// the order they come; with its automatic index each entry holds the index
// columns and then the row's number, which keeps equal rows apart.
void emit_subquery_rows(vdbe::ProgramBuilder& program, const FromClauseSubquery& sub,
                        const QueryDestination::CoroutineYield& co, std::size_t built, std::size_t cursor,
                        const Index* index) {
  if (!sub.result_columns_start_reg) throw InternalFault("Subquery result_columns_start_reg must be set");
  const std::size_t start = *sub.result_columns_start_reg;
  const vdbe::BranchOffset done = program.allocate_label();
  const vdbe::BranchOffset next_row = program.allocate_label();
  program.emit_insn(insn::If{built, done, false});
  program.emit_insn(insn::Integer{1, built});
  const std::size_t record = program.allocate_register();
  const std::size_t k = index != nullptr ? index->columns.size() : 0;
  // The entry's values, then its row number (an index) or the row's rowid.
  const std::size_t entry = program.allocate_registers(k + 1);
  const std::size_t number = entry + k;
  const std::size_t one = index != nullptr ? program.allocate_register() : 0;
  if (index != nullptr) {
    program.emit_insn(insn::OpenAutoindex{cursor});
    program.emit_insn(insn::Integer{0, number});
    program.emit_insn(insn::Integer{1, one});
  } else {
    program.emit_insn(insn::OpenEphemeral{cursor, true});
  }
  program.emit_insn(
      insn::InitCoroutine{co.yield_reg, vdbe::BranchOffset::offset(0), co.coroutine_implementation_start});
  program.preassign_label_to_next_insn(next_row);
  program.emit_insn(insn::Yield{co.yield_reg, done});
  if (index != nullptr) {
    for (std::size_t j = 0; j < k; ++j)
      program.emit_insn(insn::Copy{start + index->columns[j].pos_in_table, entry + j, 0});
    program.emit_insn(insn::Add{number, one, number});
    program.emit_insn(insn::MakeRecord{entry, k + 1, record, index->name});
    program.emit_insn(insn::IdxInsert{cursor, record, entry, static_cast<std::uint16_t>(k + 1), {}});
  } else {
    program.emit_insn(insn::MakeRecord{start, sub.columns.size(), record, std::nullopt});
    program.emit_insn(insn::NewRowid{cursor, number, 0});
    program.emit_insn(insn::Insert{cursor, number, record, vdbe::InsertFlags{vdbe::InsertFlags::kNoChangeCount}, ""});
  }
  program.emit_insn(insn::Goto{next_row});
  program.preassign_label_to_next_insn(done);
}

// Puts the kept row under `cursor` into the registers the subquery's
// columns are read from, as its coroutine would have yielded it.
void emit_subquery_row_registers(vdbe::ProgramBuilder& program, const FromClauseSubquery& sub, std::size_t cursor,
                                 const Index* index) {
  if (!sub.result_columns_start_reg) throw InternalFault("Subquery result_columns_start_reg must be set");
  const std::size_t start = *sub.result_columns_start_reg;
  if (index == nullptr) {
    for (std::size_t c = 0; c < sub.columns.size(); ++c) program.emit_column(cursor, c, start + c);
    return;
  }
  if (index->columns.size() != sub.columns.size())
    throw InternalFault("the automatic index of a subquery holds all of its columns");
  for (std::size_t j = 0; j < index->columns.size(); ++j)
    program.emit_column(cursor, j, start + index->columns[j].pos_in_table);
}

// Applies the key columns' affinities to key registers [from, to), unless
// none of them converts anything.
void emit_key_affinity(vdbe::ProgramBuilder& program, const std::string& key_affinities, std::size_t s_reg,
                       std::size_t from, std::size_t to) {
  if (from >= to || to > key_affinities.size()) return;
  const std::string letters = key_affinities.substr(from, to - from);
  if (letters.find_first_not_of(affinity_flag_letter(Affinity::Blob)) == std::string::npos) return;
  program.emit_insn(insn::Affinity{s_reg + from, to - from, letters});
}

bool is_numeric_affinity(Affinity a) noexcept {
  return a == Affinity::Integer || a == Affinity::Real || a == Affinity::Numeric;
}

// Whether the key's value is a number, NULL or a text that is no number:
// a number, a rowid, a stored column of numeric affinity (which made a
// number of every text that reads as one).
bool key_is_numeric(const ast::Expr& expr, const TableReferences& tables) {
  if (const auto* lit = expr.get_if<ast::Expr::Literal>())
    return lit->value.kind == ast::Literal::Kind::Numeric || lit->value.kind == ast::Literal::Kind::Null_;
  if (expr.get_if<ast::Expr::RowId>() != nullptr) return true;
  if (const auto* col = expr.get_if<ast::Expr::Column>()) {
    if (col->is_rowid_alias) return true;
    // Only a stored column holds what its affinity made of each value; the
    // column of a FROM-clause subquery, a view or a compound merely takes
    // the declared type of the column it reads first, and may hold a text
    // such as ' 3' from another arm.
    const Table* table = tables.find_table(col->table);
    if (table == nullptr || table->btree() == nullptr) return false;
    const Column* column = table->get_column_at(col->column);
    return column != nullptr && is_numeric_affinity(affinity(column->ty_str));
  }
  return false;
}

// The affinity letters that convert the seek key as the comparison of the
// constrained column with the key's expression converts that operand: a
// seek finds the rows the comparison picks only when the key is the value
// the comparison compares. (A constraint exists only where the comparison
// leaves the column's values as they are stored, so the index's entries
// need no conversion.) A rowid seek converts its key itself.
std::string seek_key_affinities(const TableReferences& tables, const JoinedTable& table, const Index* index,
                                const SeekDef& def) {
  const std::size_t key_len = def.key.size();
  std::string out(key_len, affinity_flag_letter(Affinity::Blob));
  if (index == nullptr) return out;
  const auto& columns = table.table.columns();
  for (std::size_t j = 0; j < key_len && j < index->columns.size(); ++j) {
    const std::size_t pos = index->columns[j].pos_in_table;
    if (pos >= columns.size()) continue;
    const Affinity a = comparison_affinity(column_affinity(columns[pos]), expr_affinity(def.key[j].first, &tables));
    // INTEGER and NUMERIC convert only a text that reads as a number, which
    // such a key never is; REAL still makes a real of an integer key.
    if ((a == Affinity::Integer || a == Affinity::Numeric) && key_is_numeric(def.key[j].first, tables)) continue;
    out[j] = affinity_flag_letter(a);
  }
  return out;
}

QuernResult<void> emit_seek(vdbe::ProgramBuilder& program, const TableReferences& tables, const SeekDef& def,
                            const std::string& key_affinities, std::optional<std::size_t> table_cursor,
                            std::optional<std::size_t> index_cursor, const LoopLabels& labels,
                            const Resolver& resolver) {
  const std::optional<std::size_t> cursor = index_cursor ? index_cursor : table_cursor;
  if (!cursor) throw InternalFault("Either index or table cursor must be opened");
  const bool is_index = index_cursor.has_value();
  const std::size_t k = def.key.size();
  const std::size_t s_reg = program.allocate_registers(k);
  constexpr auto kReuse = NoConstantOptReason::RegisterReuse;
  const bool forwards = def.iter_dir == IterationDirection::Forwards;
  std::size_t seek_len = 0;
  if (!def.seek) {
    if (forwards) program.emit_insn(insn::Rewind{*cursor, labels.loop_end});
    else program.emit_insn(insn::Last{*cursor, labels.loop_end});
  } else {
    seek_len = def.seek->len;
    for (std::size_t j = 0; j < k; ++j) {
      if (j < seek_len) {
        TRY_VOID(translate_expr_no_constant_opt(program, &tables, def.key[j].first, s_reg + j, resolver, kReuse));
        // A NULL key matches nothing.
        if (!is_nonnull(def.key[j].first, tables)) program.emit_insn(insn::IsNull{s_reg + j, labels.loop_end});
      } else if (def.seek->null_pad) {
        program.emit_insn(insn::Null{s_reg + j, std::nullopt});
      }
    }
    emit_key_affinity(program, key_affinities, s_reg, 0, seek_len);
    const std::size_t num_regs = def.seek->null_pad ? k : seek_len;
    const SeekOp& op = def.seek->op;
    switch (op.kind) {
      case SeekOp::GE:
        program.emit_insn(insn::SeekGE{is_index, *cursor, s_reg, num_regs, labels.loop_end, op.eq_only});
        break;
      case SeekOp::GT:
        program.emit_insn(insn::SeekGT{is_index, *cursor, s_reg, num_regs, labels.loop_end});
        break;
      case SeekOp::LE:
        program.emit_insn(insn::SeekLE{is_index, *cursor, s_reg, num_regs, labels.loop_end, op.eq_only});
        break;
      case SeekOp::LT:
        program.emit_insn(insn::SeekLT{is_index, *cursor, s_reg, num_regs, labels.loop_end});
        break;
    }
  }
  std::size_t term_regs = 0;
  if (def.termination) {
    const std::size_t t = def.termination->len;
    for (std::size_t j = seek_len; j < t && j < k; ++j) {
      TRY_VOID(translate_expr_no_constant_opt(program, &tables, def.key[j].first, s_reg + j, resolver, kReuse));
      // Nothing compares with a NULL bound either.
      if (!is_nonnull(def.key[j].first, tables)) program.emit_insn(insn::IsNull{s_reg + j, labels.loop_end});
    }
    emit_key_affinity(program, key_affinities, s_reg, seek_len, std::min(t, k));
    if (def.termination->null_pad && k > 0) program.emit_insn(insn::Null{s_reg + k - 1, std::nullopt});
    term_regs = def.termination->null_pad ? k : t;
  }
  program.preassign_label_to_next_insn(labels.loop_start);
  if (!def.termination) return {};
  const SeekOp& op = def.termination->op;
  if (index_cursor) {
    switch (op.kind) {
      case SeekOp::GE: program.emit_insn(insn::IdxGE{*index_cursor, s_reg, term_regs, labels.loop_end}); break;
      case SeekOp::GT: program.emit_insn(insn::IdxGT{*index_cursor, s_reg, term_regs, labels.loop_end}); break;
      case SeekOp::LE: program.emit_insn(insn::IdxLE{*index_cursor, s_reg, term_regs, labels.loop_end}); break;
      case SeekOp::LT: program.emit_insn(insn::IdxLT{*index_cursor, s_reg, term_regs, labels.loop_end}); break;
    }
    return {};
  }
  const std::size_t rowid = program.allocate_register();
  program.emit_insn(insn::RowId{*table_cursor, rowid});
  vdbe::CmpInsFlags flags;
  flags.jump_if_null().with_affinity(rowid_affinity_letter(tables));
  switch (op.kind) {
    case SeekOp::GE: program.emit_insn(insn::Ge{rowid, s_reg, labels.loop_end, flags, std::nullopt}); break;
    case SeekOp::GT: program.emit_insn(insn::Gt{rowid, s_reg, labels.loop_end, flags, std::nullopt}); break;
    case SeekOp::LE: program.emit_insn(insn::Le{rowid, s_reg, labels.loop_end, flags, std::nullopt}); break;
    case SeekOp::LT: program.emit_insn(insn::Lt{rowid, s_reg, labels.loop_end, flags, std::nullopt}); break;
  }
  return {};
}

// The constraint operator code of "column OP value", as the module
// interface numbers them; none for operators a module is not offered.
std::optional<std::uint8_t> vtab_operator_code(ast::Operator op) noexcept {
  switch (op) {
    case ast::Operator::Equals: return 2;
    case ast::Operator::Greater: return 4;
    case ast::Operator::LessEquals: return 8;
    case ast::Operator::Less: return 16;
    case ast::Operator::GreaterEquals: return 32;
    case ast::Operator::NotEquals: return 68;
    default: return std::nullopt;
  }
}

// "value OP column" read as "column OP' value".
ast::Operator mirrored(ast::Operator op) noexcept {
  switch (op) {
    case ast::Operator::Greater: return ast::Operator::Less;
    case ast::Operator::GreaterEquals: return ast::Operator::LessEquals;
    case ast::Operator::Less: return ast::Operator::Greater;
    case ast::Operator::LessEquals: return ast::Operator::GreaterEquals;
    default: return op;
  }
}

const ast::Expr& without_parens(const ast::Expr& expr) noexcept {
  const ast::Expr* e = &expr;
  while (const auto* p = e->get_if<ast::Expr::Parenthesized>()) {
    if (p->exprs.size() != 1) break;
    e = &p->exprs.front();
  }
  return *e;
}

std::optional<std::size_t> position_in(const std::vector<JoinOrderMember>& join_order, ast::TableReferenceId id) {
  for (std::size_t i = 0; i < join_order.size(); ++i)
    if (join_order[i].table_id == id) return i;
  return std::nullopt;
}

// The ordering offered to a virtual table: the GROUP BY expressions (each
// ascending) when the query groups, else the ORDER BY terms, when every term
// is a plain column of one table. Only an ORDER BY ordering may spare the
// sorter: a grouped query's output order is made by its grouping.
struct OfferedOrdering {
  ast::TableReferenceId table;
  std::vector<quern_ext::OrderByInfo> terms;
  bool from_order_by = false;
};

std::optional<OfferedOrdering> offered_ordering(const std::vector<OrderByTerm>* order_by,
                                                const plan::GroupBy* group_by) {
  std::vector<std::pair<const ast::Expr*, ast::SortOrder>> terms;
  const bool grouped = group_by != nullptr && !group_by->exprs.empty();
  if (grouped) {
    for (const ast::Expr& e : group_by->exprs) terms.emplace_back(&e, ast::SortOrder::Asc);
  } else if (order_by != nullptr) {
    for (const auto& [e, order] : *order_by) terms.emplace_back(&e, order);
  }
  if (terms.empty()) return std::nullopt;
  OfferedOrdering out;
  out.from_order_by = !grouped;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const auto* col = terms[k].first->get_if<ast::Expr::Column>();
    if (col == nullptr) return std::nullopt;
    if (k == 0) out.table = col->table;
    else if (col->table != out.table) return std::nullopt;
    out.terms.push_back(quern_ext::OrderByInfo{static_cast<std::int32_t>(col->column),
                                               static_cast<std::uint8_t>(terms[k].second == ast::SortOrder::Desc)});
  }
  return out;
}

// The loop head of a virtual table at join-order position i: its arguments
// (a table-valued function's call arguments, or the values of the
// constraints its module chose to use) and VFilter.
QuernResult<void> emit_vtab_filter(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const TableReferences& tables,
                                   const JoinedTable& table, const VirtualTable& vtab, std::size_t i,
                                   const std::vector<JoinOrderMember>& join_order,
                                   const std::vector<WhereTerm>& predicates,
                                   const std::optional<OfferedOrdering>& ordering, std::size_t cursor,
                                   const LoopLabels& labels) {
  if (vtab.kind == quern_ext::VTabKind::TableValuedFunction) {
    const std::size_t n = vtab.args ? vtab.args->size() : 0;
    const std::size_t a = program.allocate_registers(n);
    for (std::size_t k = 0; k < n; ++k) TRY(translate_expr(program, &tables, (*vtab.args)[k], a + k, ctx.resolver));
    program.emit_insn(insn::VFilter{cursor, labels.loop_end, n, a, std::nullopt, 0});
    return {};
  }

  // 1. The WHERE terms placed at this loop that compare a column of the table.
  const std::size_t last = join_order.empty() ? 0 : join_order.size() - 1;
  std::vector<quern_ext::ConstraintInfo> constraints;
  for (std::size_t w = 0; w < predicates.size(); ++w) {
    const WhereTerm& term = predicates[w];
    // Terms with subqueries stay filters of the loop where they can run.
    if (term.consumed || term.from_outer_join || expr_contains_subquery(term.expr)) continue;
    const EvalPosition at = determine_where_to_eval_expr(term.expr, join_order);
    if (at.before_loop || std::min(at.loop, last) != i) continue;
    // A term that cannot be offered stays a filter of the loop.
    auto constraint = convert_where_to_vtab_constraint(term, i, w, join_order);
    if (constraint && *constraint) constraints.push_back(**constraint);
  }
  // 2. The ordering, for the outermost loop only.
  std::vector<quern_ext::OrderByInfo> order_terms;
  if (ordering && i == 0 && ordering->table == table.internal_id) order_terms = ordering->terms;

  // 3. The module's choice.
  quern_ext::IndexInfo info;
  info.estimated_cost = 1000000.0;
  const ExtVirtualTable* external = vtab.external();
  if (external != nullptr && external->module().best_idx != nullptr) {
    info = quern_ext::IndexInfo::from_ffi(external->module().best_idx(
        constraints.data(), static_cast<std::int32_t>(constraints.size()), order_terms.data(),
        static_cast<std::int32_t>(order_terms.size())));
  }
  // 4. Rows in the ORDER BY's order need no sorter.
  if (!order_terms.empty() && ordering->from_order_by && info.order_by_consumed) ctx.order_by_consumed_by_vtab = true;

  // 5. The values of the constraints the module uses, at the positions it
  // gave them among filter's arguments. Position 0 means unused. The
  // positions must number the arguments 1 to n once each, and only usable
  // constraints may have one: anything else would hand filter unset
  // registers or values of rows not yet read.
  const std::size_t used = std::min(info.constraint_usages.size(), constraints.size());
  const auto position_of = [&](std::size_t k) -> std::uint32_t {
    const auto p = info.constraint_usages[k].argv();
    return p ? *p : 0;
  };
  const auto bad_answer = [&](const std::string& what) {
    return fail(QuernError(QuernError::ExtensionError, "best_idx of " + vtab.name + " gave " + what));
  };
  std::size_t arg_count = 0;
  for (std::size_t k = 0; k < used; ++k)
    if (position_of(k) != 0) ++arg_count;
  std::vector<bool> taken(arg_count, false);
  for (std::size_t k = 0; k < used; ++k) {
    const std::uint32_t p = position_of(k);
    if (p == 0) continue;
    if (p > arg_count)
      return bad_answer("the argument position " + std::to_string(p) + " among " + std::to_string(arg_count) +
                        " arguments");
    if (taken[p - 1]) return bad_answer("the argument position " + std::to_string(p) + " twice");
    taken[p - 1] = true;
    if (constraints[k].usable == 0)
      return bad_answer("an argument position to constraint " + std::to_string(k) + ", which is not usable");
  }
  const std::size_t a = program.allocate_registers(arg_count);
  for (std::size_t k = 0; k < used; ++k) {
    const quern_ext::ConstraintUsage& usage = info.constraint_usages[k];
    const std::uint32_t p = position_of(k);
    if (p == 0) continue;
    const quern_ext::ConstraintInfo& c = constraints[k];
    const WhereTerm& term = predicates.at(c.plan_info >> 1);
    const auto* bin = without_parens(term.expr).get_if<ast::Expr::Binary>();
    if (bin == nullptr) continue;
    const ast::Expr& value = (c.plan_info & 1) != 0 ? *bin->lhs : *bin->rhs;
    TRY(translate_expr(program, &tables, value, a + p - 1, ctx.resolver));
    if (usage.omit != 0) term.consumed = true;
  }
  // 6. and 7.
  std::optional<std::size_t> idx_str;
  if (info.idx_str) {
    idx_str = program.allocate_register();
    program.emit_insn(insn::String8{*info.idx_str, *idx_str});
  }
  program.emit_insn(insn::VFilter{cursor, labels.loop_end, arg_count, a, idx_str,
                                  static_cast<std::size_t>(static_cast<std::uint32_t>(info.idx_num))});
  return {};
}

QuernResult<void> emit_agg_step(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan) {
  if (!ctx.reg_agg_start) throw InternalFault("aggregate registers must be initialized");
  const TableReferences* refs = &plan.table_references;
  const Resolver& resolver = ctx.resolver;
  const std::optional<std::size_t> extreme = ctx.reg_nonagg_emit_once_flag ? sole_extreme(plan) : std::nullopt;
  std::size_t extreme_arg = 0;
  for (std::size_t i = 0; i < plan.aggregates.size(); ++i) {
    Aggregate& agg = plan.aggregates[i];
    const AggArgSource args{
        [&, i](std::size_t from, std::size_t count) {
          const std::size_t r = program.allocate_registers(count);
          if (extreme == i && from == 0) extreme_arg = r;
          return r;
        },
        [&](std::size_t k, std::size_t reg) -> QuernResult<void> {
          TRY_VOID(translate_expr(program, refs, agg.args[k], reg, resolver));
          return {};
        }};
    TRY_VOID(emit_aggregate_step(program, agg, *ctx.reg_agg_start + i, args, refs, resolver));
  }
  // The plain columns come from the first row, or with a sole min() or
  // max() from the row that gave its value.
  std::optional<vdbe::BranchOffset> done;
  if (extreme) {
    if (!ctx.reg_extreme_best) throw InternalFault("the register of a sole min() or max() must be allocated");
    done = program.allocate_label();
    emit_extreme_row_test(program, plan.aggregates[*extreme], extreme_arg, *ctx.reg_extreme_best, *done, refs);
  } else if (ctx.reg_nonagg_emit_once_flag) {
    done = program.allocate_label();
    program.emit_insn(insn::If{*ctx.reg_nonagg_emit_once_flag, *done, false});
  }
  if (!ctx.reg_result_cols_start) throw InternalFault("result registers must be allocated");
  for (std::size_t j = 0; j < plan.result_columns.size(); ++j) {
    const ResultSetColumn& rc = plan.result_columns[j];
    if (!rc.contains_aggregates.is_empty()) continue;
    TRY_VOID(translate_expr(program, refs, rc.expr, *ctx.reg_result_cols_start + j, resolver));
  }
  // The columns read beside an aggregate (i in i - count(*)) are taken from
  // the same row, and read from their registers once the loop is done. A
  // column of an enclosing query keeps its row throughout and is read
  // where it is used.
  const auto keep = [&](const ast::Expr& e) -> QuernResult<void> {
    if (ctx.resolver.cached_register(e)) return {};
    const std::size_t r = program.allocate_register();
    TRY_VOID(translate_expr(program, refs, e, r, resolver));
    ctx.resolver.expr_to_reg_cache.emplace_back(&e, r);
    ctx.first_row_registers.push_back(r);
    return {};
  };
  for (const ResultSetColumn& rc : plan.result_columns) {
    if (rc.contains_aggregates.is_empty()) continue;
    for (const ast::Expr* e : bare_column_references(rc.expr, plan.aggregates))
      if (reads_level_row(*e, plan.table_references)) TRY_VOID(keep(*e));
  }
  // So are the columns that subqueries there read (r.a in count(*) +
  // (SELECT r.a)): the subqueries run after the loop.
  for (const ast::Expr& e : ctx.subquery_reads) TRY_VOID(keep(e));
  if (done) {
    program.preassign_label_to_next_insn(*done);
    program.emit_insn(insn::Integer{1, *ctx.reg_nonagg_emit_once_flag});
  }
  return {};
}

}  // namespace

QuernResult<std::optional<quern_ext::ConstraintInfo>> convert_where_to_vtab_constraint(
    const WhereTerm& term, std::size_t table_index, std::size_t term_index,
    const std::vector<JoinOrderMember>& join_order) {
  using Out = std::optional<quern_ext::ConstraintInfo>;
  if (term.from_outer_join) return Out{};
  const auto* bin = without_parens(term.expr).get_if<ast::Expr::Binary>();
  if (bin == nullptr || table_index >= join_order.size()) return Out{};
  const ast::TableReferenceId vtab = join_order[table_index].table_id;
  const auto* lhs = bin->lhs->get_if<ast::Expr::Column>();
  const auto* rhs = bin->rhs->get_if<ast::Expr::Column>();
  const ast::Expr::Column* column = nullptr;
  bool column_on_right = false;
  bool usable = false;
  if (lhs != nullptr && rhs != nullptr) {
    const auto lpos = position_in(join_order, lhs->table);
    const auto rpos = position_in(join_order, rhs->table);
    if (!lpos || !rpos) return Out{};
    if ((lhs->table == vtab) == (rhs->table == vtab)) return Out{};
    column_on_right = rhs->table == vtab;
    column = column_on_right ? rhs : lhs;
    usable = (column_on_right ? *lpos : *rpos) < table_index;
  } else if (lhs != nullptr) {
    if (lhs->table != vtab) return Out{};
    column = lhs;
    usable = TRY(can_pushdown_predicate(*bin->rhs, table_index, join_order));
  } else if (rhs != nullptr) {
    if (rhs->table != vtab) return Out{};
    column = rhs;
    column_on_right = true;
    usable = TRY(can_pushdown_predicate(*bin->lhs, table_index, join_order));
  } else {
    return Out{};
  }
  const auto code = vtab_operator_code(column_on_right ? mirrored(bin->op) : bin->op);
  if (!code) return Out{};
  return Out(quern_ext::ConstraintInfo{static_cast<std::int32_t>(column->column), *code,
                                       static_cast<std::uint8_t>(usable),
                                       static_cast<std::uint32_t>(term_index << 1 | (column_on_right ? 1u : 0u))});
}

void init_distinct(vdbe::ProgramBuilder& program, SelectPlan& plan) {
  if (!plan.distinctness.is_distinct()) return;
  if (plan.distinctness.ctx) throw InternalFault("distinctness context should not be allocated yet");
  std::vector<IndexColumn> columns;
  columns.reserve(plan.result_columns.size());
  for (std::size_t i = 0; i < plan.result_columns.size(); ++i)
    columns.push_back(key_column(plan.result_columns[i].expr, plan.table_references, i));
  auto index = ephemeral_index("distinct_" + std::to_string(program.instruction_count()), std::move(columns));
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
  plan.distinctness.ctx = DistinctCtx{cursor, index->name, program.allocate_label()};
  program.emit_insn(insn::OpenEphemeral{cursor, false});
}

QuernResult<void> init_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const TableReferences& tables,
                            std::vector<Aggregate>& aggregates, const plan::GroupBy* group_by, OperationMode mode) {
  if (ctx.meta_left_joins.size() != tables.joined_tables.size())
    throw InternalFault("meta_left_joins length does not match tables length");
  if (mode == OperationMode::Insert) throw InternalFault("INSERT opens its own cursors");
  for (std::size_t i = 0; i < aggregates.size(); ++i) {
    Aggregate& agg = aggregates[i];
    if (!agg.distinctness.is_distinct()) continue;
    if (agg.args.size() != 1) throw InternalFault("DISTINCT aggregate functions must have exactly one argument");
    const std::string arg = ast::display(agg.args.front());
    auto index = ephemeral_index("distinct_agg_" + std::to_string(i) + "_" + arg,
                                 {key_column(agg.args.front(), tables, 0)});
    const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeIndex{index}});
    if (group_by == nullptr) program.emit_insn(insn::OpenEphemeral{cursor, false});
    agg.distinctness.ctx = DistinctCtx{cursor, index->name, program.allocate_label()};
  }

  for (std::size_t t = 0; t < tables.joined_tables.size(); ++t) {
    const JoinedTable& table = tables.joined_tables[t];
    if (table.join_info && table.join_info->outer) {
      LeftJoinMetadata meta;
      meta.reg_match_flag = program.allocate_register();
      meta.label_set_match_flag = program.allocate_label();
      meta.label_check_match_flag = program.allocate_label();
      ctx.meta_left_joins[t] = meta;
    }
    const auto [table_cursor, index_cursor] = table.open_cursors(program, mode);
    const auto* btree = table.table.btree();
    const auto* search = std::get_if<Search>(&table.op.value);
    const bool select = mode == OperationMode::Select;
    const bool del = mode == OperationMode::Delete;
    const std::shared_ptr<Index>* access_index = table.op.index();

    if (!search) {
      if (btree != nullptr) {
        if (select) {
          if (table_cursor) program.emit_insn(insn::OpenRead{*table_cursor, (*btree)->root_page});
          if (index_cursor) program.emit_insn(insn::OpenRead{*index_cursor, (*access_index)->root_page});
        } else {
          if (!table_cursor) {
            throw InternalFault(del ? "table cursor is always opened in OperationMode::DELETE"
                                    : "table cursor is always opened in OperationMode::UPDATE");
          }
          open_write(program, *table_cursor, (*btree)->root_page, (*btree)->name);
          if (index_cursor) open_write(program, *index_cursor, (*access_index)->root_page, (*access_index)->name);
        }
      } else if (table.table.virtual_table() != nullptr) {
        if (table_cursor) program.emit_insn(insn::VOpen{*table_cursor});
      }
    } else {
      if (select) {
        if (table_cursor) {
          if (btree == nullptr) throw InternalFault("a search reads a B-tree table");
          program.emit_insn(insn::OpenRead{*table_cursor, (*btree)->root_page});
        }
      } else {
        if (!table_cursor)
          throw InternalFault("table cursor is always opened in OperationMode::DELETE or OperationMode::UPDATE");
        if (btree == nullptr) throw InternalFault("a search reads a B-tree table");
        open_write(program, *table_cursor, (*btree)->root_page, (*btree)->name);
      }
      if (access_index != nullptr && !(*access_index)->ephemeral) {
        if (!index_cursor) throw InternalFault("index cursor is always opened in Seek with index");
        if (select) program.emit_insn(insn::OpenRead{*index_cursor, (*access_index)->root_page});
        else open_write(program, *index_cursor, (*access_index)->root_page, (*access_index)->name);
      }
    }
    if (del && btree != nullptr) {
      for (const std::shared_ptr<Index>& other :
           maintained_indexes(**btree, ctx.resolver.schema->get_indices((*btree)->name))) {
        if (access_index != nullptr && (*access_index)->name == other->name) continue;
        const std::size_t cursor = program.alloc_cursor_id_keyed(
            vdbe::CursorKey{table.internal_id.value, other}, vdbe::CursorType{vdbe::CursorType::BTreeIndex{other}});
        open_write(program, cursor, other->root_page, other->name);
      }
    }
  }
  return {};
}

QuernResult<void> open_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const TableReferences& tables,
                            const std::vector<JoinOrderMember>& join_order, const std::vector<WhereTerm>& predicates,
                            const std::vector<OrderByTerm>* order_by, const plan::GroupBy* group_by) {
  std::vector<std::optional<std::size_t>> subquery_pos(predicates.size());
  const std::optional<OfferedOrdering> ordering = offered_ordering(order_by, group_by);
  // A FROM-clause subquery in an inner loop is computed once per run of
  // this level, when its loop is first entered, into an ephemeral table or
  // into the automatic index that a join term seeks in; the loop then reads
  // the kept rows for every outer row, where re-entering the coroutine would
  // compute the subquery anew each time. The subquery reads no table of
  // this level, so its rows are the same for every outer row.
  for (std::size_t i = 1; i < join_order.size(); ++i) {
    const JoinedTable& table = table_at(tables, join_order[i]);
    const FromClauseSubquery* sub = table.table.subquery();
    if (sub == nullptr) continue;
    const vdbe::TableReferenceId id = table.internal_id.value;
    if (const std::shared_ptr<Index>* index = table.op.index()) {
      program.alloc_cursor_id_keyed({id, *index}, {vdbe::CursorType::BTreeIndex{*index}});
    } else {
      auto rows = std::make_shared<BTreeTable>();
      rows->columns.resize(sub->columns.size());
      program.alloc_cursor_id_keyed({id, nullptr}, {vdbe::CursorType::BTreeTable{rows}});
    }
    const std::size_t built = program.allocate_register();
    program.emit_insn(insn::Integer{0, built});
    ctx.reg_subquery_rows_kept.at(join_order[i].original_idx) = built;
  }
  for (std::size_t i = 0; i < join_order.size(); ++i) {
    const std::size_t t = join_order[i].original_idx;
    const JoinedTable& table = table_at(tables, join_order[i]);
    if (t >= ctx.labels_main_loop.size()) throw InternalFault("table has no loop labels");
    const LoopLabels& labels = ctx.labels_main_loop[t];
    const bool outer = table.join_info && table.join_info->outer;
    if (outer) {
      if (!ctx.meta_left_joins[t]) throw InternalFault("left join metadata must exist");
      program.emit_insn(insn::Integer{0, ctx.meta_left_joins[t]->reg_match_flag});
    }
    const auto [table_cursor, index_cursor] = table.resolve_cursors(program);
    bool rowid_eq = false;
    if (const auto* scan = std::get_if<Operation::Scan>(&table.op.value)) {
      if (table.table.btree() != nullptr) {
        const std::optional<std::size_t> cursor = index_cursor ? index_cursor : table_cursor;
        if (!cursor) throw InternalFault("Either index or table cursor must be opened");
        if (scan->iter_dir == IterationDirection::Forwards) program.emit_insn(insn::Rewind{*cursor, labels.loop_end});
        else program.emit_insn(insn::Last{*cursor, labels.loop_end});
        program.preassign_label_to_next_insn(labels.loop_start);
      } else if (const auto* vtab = table.table.virtual_table()) {
        if (!table_cursor) throw InternalFault("Virtual tables do not support covering indexes");
        TRY_VOID(emit_vtab_filter(program, ctx, tables, table, **vtab, i, join_order, predicates, ordering,
                                  *table_cursor, labels));
        program.preassign_label_to_next_insn(labels.loop_start);
      } else if (const FromClauseSubquery* sub = table.table.subquery()) {
        const auto* co = subquery_coroutine(*sub);
        if (co == nullptr) return fail(QuernError::parse("subquery table has no coroutine destination"));
        if (const std::optional<std::size_t> built = ctx.reg_subquery_rows_kept.at(t)) {
          if (!table_cursor) throw InternalFault("the kept rows of a subquery have a cursor");
          emit_subquery_rows(program, *sub, *co, *built, *table_cursor, nullptr);
          program.emit_insn(insn::Rewind{*table_cursor, labels.loop_end});
          program.preassign_label_to_next_insn(labels.loop_start);
          emit_subquery_row_registers(program, *sub, *table_cursor, nullptr);
        } else {
          program.emit_insn(insn::InitCoroutine{co->yield_reg, vdbe::BranchOffset::offset(0),
                                                co->coroutine_implementation_start});
          program.preassign_label_to_next_insn(labels.loop_start);
          program.emit_insn(insn::Yield{co->yield_reg, labels.loop_end});
        }
      } else if (table.table.view() != nullptr) {
        return fail(QuernError::parse("view must be expanded into a subquery before the main loop"));
      } else {
        throw InternalFault("Pseudo tables should not loop");
      }
    } else {
      const Search& search = std::get<Search>(table.op.value);
      const FromClauseSubquery* sub = table.table.subquery();
      const auto* sub_seek = std::get_if<Search::Seek>(&search.value);
      if (sub != nullptr && (sub_seek == nullptr || !sub_seek->index || !sub_seek->index->ephemeral ||
                             !ctx.reg_subquery_rows_kept.at(t) || !index_cursor))
        throw InternalFault("a subquery is sought only in the automatic index of its kept rows");
      if (sub != nullptr) {
        const auto* co = subquery_coroutine(*sub);
        if (co == nullptr) return fail(QuernError::parse("subquery table has no coroutine destination"));
        const Index& index = *sub_seek->index;
        emit_subquery_rows(program, *sub, *co, *ctx.reg_subquery_rows_kept.at(t), *index_cursor, &index);
        const std::string affinities = seek_key_affinities(tables, table, &index, sub_seek->seek_def);
        TRY_VOID(emit_seek(program, tables, sub_seek->seek_def, affinities, std::nullopt, index_cursor, labels,
                           ctx.resolver));
        emit_subquery_row_registers(program, *sub, *index_cursor, &index);
      } else if (const auto* eq = std::get_if<Search::RowidEq>(&search.value)) {
        rowid_eq = true;
        const std::size_t r = program.allocate_register();
        TRY_VOID(translate_expr(program, &tables, eq->cmp_expr, r, ctx.resolver));
        if (!table_cursor) throw InternalFault("Search::RowidEq requires a table cursor");
        program.emit_insn(insn::SeekRowid{*table_cursor, r, labels.next});
      } else {
        const auto& seek = std::get<Search::Seek>(search.value);
        if (seek.index && seek.index->ephemeral)
          TRY_VOID(emit_autoindex(program, table, *seek.index, table_cursor, index_cursor));
        const std::string affinities = seek_key_affinities(tables, table, seek.index.get(), seek.seek_def);
        TRY_VOID(emit_seek(program, tables, seek.seek_def, affinities, table_cursor, index_cursor, labels,
                           ctx.resolver));
      }
    }
    if (table_cursor && index_cursor && !rowid_eq)
      program.emit_insn(insn::DeferredSeek{*index_cursor, *table_cursor});

    // The terms placed at this loop. For an outer-joined table only its ON
    // terms decide whether a row matched; the WHERE terms come after the
    // match flag, where the NULL-row pass re-enters, so that they also
    // filter the row made of NULLs. A WHERE term that the seek consumed
    // holds for every row the seek finds but not for the NULL row, so there
    // it is tested all the same.
    const auto emit_terms = [&](bool on_terms) -> QuernResult<void> {
      for (std::size_t k = 0; k < predicates.size(); ++k) {
        const WhereTerm& term = predicates[k];
        if (outer && term.from_outer_join.has_value() != on_terms) continue;
        const bool recheck = outer && !on_terms && term.consumed;
        if (!term_evaluated_at(term, i, join_order, tables, ctx.resolver, subquery_pos[k], recheck)) continue;
        const vdbe::BranchOffset holds = program.allocate_label();
        TRY_VOID(translate_condition_expr(program, &tables, term.expr, ConditionMetadata{false, holds, labels.next},
                                          ctx.resolver));
        program.preassign_label_to_next_insn(holds);
      }
      return {};
    };
    TRY_VOID(emit_terms(true));
    if (outer) {
      program.preassign_label_to_next_insn(ctx.meta_left_joins[t]->label_set_match_flag);
      program.emit_insn(insn::Integer{1, ctx.meta_left_joins[t]->reg_match_flag});
      TRY_VOID(emit_terms(false));
    }
  }
  return {};
}

QuernResult<void> emit_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, SelectPlan& plan) {
  LoopEmitTarget target = LoopEmitTarget::QueryResult;
  if (plan.group_by) target = LoopEmitTarget::GroupBy;
  else if (!plan.aggregates.empty()) target = LoopEmitTarget::AggStep;
  else if (plan.order_by && !ctx.order_by_consumed_by_vtab) target = LoopEmitTarget::OrderBySorter;

  switch (target) {
    case LoopEmitTarget::GroupBy:
      return group_by_store_row(program, ctx, plan);
    case LoopEmitTarget::OrderBySorter:
      if (!ctx.meta_sort) throw InternalFault("sort metadata must exist for ORDER BY");
      TRY_VOID(order_by_sorter_insert(program, ctx.resolver, *ctx.meta_sort,
                                      ctx.result_column_indexes_in_orderby_sorter, plan));
      break;
    case LoopEmitTarget::AggStep:
      return emit_agg_step(program, ctx, plan);
    case LoopEmitTarget::QueryResult: {
      if (!plan.aggregates.empty()) throw InternalFault("We should not get here with aggregates");
      if (!ctx.reg_result_cols_start) throw InternalFault("result registers must be allocated");
      const vdbe::BranchOffset offset_jump_to =
          plan.join_order.empty() ? *ctx.label_main_loop_end
                                  : ctx.labels_main_loop.at(plan.join_order.back().original_idx).next;
      TRY_VOID(emit_select_result(program, ctx.resolver, plan, ctx.label_main_loop_end, offset_jump_to,
                                  ctx.reg_nonagg_emit_once_flag, ctx.reg_offset, *ctx.reg_result_cols_start,
                                  ctx.limit_ctx));
      break;
    }
  }
  plan.distinctness.place_seen_row_label(program);
  return {};
}

QuernResult<void> close_loop(vdbe::ProgramBuilder& program, TranslateCtx& ctx, const TableReferences& tables,
                             const std::vector<JoinOrderMember>& join_order) {
  for (std::size_t i = join_order.size(); i-- > 0;) {
    const std::size_t t = join_order[i].original_idx;
    const JoinedTable& table = table_at(tables, join_order[i]);
    if (t >= ctx.labels_main_loop.size()) throw InternalFault("source has no loop labels");
    const LoopLabels& labels = ctx.labels_main_loop[t];
    // Plain variables rather than a structured binding: the lambda below
    // captures them, which not every supported compiler accepts.
    const auto cursors = table.resolve_cursors(program);
    const std::optional<std::size_t> table_cursor = cursors.first, index_cursor = cursors.second;
    const auto scan_cursor = [&] {
      const std::optional<std::size_t> c = index_cursor ? index_cursor : table_cursor;
      if (!c) throw InternalFault("Either index or table cursor must be opened");
      return *c;
    };
    if (const auto* scan = std::get_if<Operation::Scan>(&table.op.value)) {
      program.preassign_label_to_next_insn(labels.next);
      if (table.table.btree() != nullptr) {
        if (scan->iter_dir == IterationDirection::Forwards) program.emit_insn(insn::Next{scan_cursor(), labels.loop_start});
        else program.emit_insn(insn::Prev{scan_cursor(), labels.loop_start});
      } else if (table.table.virtual_table() != nullptr) {
        if (!table_cursor) throw InternalFault("Virtual tables do not support covering indexes");
        program.emit_insn(insn::VNext{*table_cursor, labels.loop_start});
      } else if (table.table.subquery() != nullptr) {
        // The kept rows, or the coroutine's next row.
        if (table_cursor) program.emit_insn(insn::Next{*table_cursor, labels.loop_start});
        else program.emit_insn(insn::Goto{labels.loop_start});
      } else {
        throw InternalFault("only B-tree, virtual and subquery tables loop");
      }
    } else {
      program.preassign_label_to_next_insn(labels.next);
      const Search& search = std::get<Search>(table.op.value);
      if (const auto* seek = std::get_if<Search::Seek>(&search.value)) {
        if (seek->seek_def.iter_dir == IterationDirection::Forwards)
          program.emit_insn(insn::Next{scan_cursor(), labels.loop_start});
        else program.emit_insn(insn::Prev{scan_cursor(), labels.loop_start});
      }
    }
    program.preassign_label_to_next_insn(labels.loop_end);
    if (table.join_info && table.join_info->outer) {
      if (!ctx.meta_left_joins[t]) throw InternalFault("left join metadata must exist");
      const LeftJoinMetadata& meta = *ctx.meta_left_joins[t];
      program.preassign_label_to_next_insn(meta.label_check_match_flag);
      const vdbe::BranchOffset matched = program.allocate_label();
      program.emit_insn(insn::IfPos{meta.reg_match_flag, matched, 0});
      if (table_cursor) program.emit_insn(insn::NullRow{*table_cursor});
      if (index_cursor) program.emit_insn(insn::NullRow{*index_cursor});
      // A subquery's row is the registers its coroutine last yielded.
      if (const FromClauseSubquery* sub = table.table.subquery();
          sub != nullptr && sub->result_columns_start_reg && !sub->columns.empty()) {
        const std::size_t start = *sub->result_columns_start_reg;
        program.emit_insn(insn::Null{start, start + sub->columns.size() - 1});
      }
      program.emit_insn(insn::Goto{meta.label_set_match_flag});
      program.preassign_label_to_next_insn(matched);
    }
  }
  return {};
}

}  // namespace quern_core
