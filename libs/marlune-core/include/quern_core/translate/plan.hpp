#pragma once
// The query plan: the form a SELECT, DELETE or UPDATE takes between the
// syntax tree and the bytecode program.
//
// The planner builds a plan, the optimiser rewrites it in place without
// changing its variant, and code generation reads it. A plan owns its
// expressions, lists and texts; schema objects (tables, indexes, extension
// functions) are shared, so copying a plan copies its own parts and shares
// those. Every column reference of a plan names its table by the table
// reference's id, never by position; the table is found first among the
// joined tables, then among the outer-query references.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/function.hpp"
#include "quern_core/optional_box.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// One position of the loop order of a query: which joined table runs at
// this depth of the nested loops (outermost first).
struct JoinOrderMember {
  quern_sqlite3_parser::parser::ast::TableReferenceId table_id;
  std::size_t original_idx = 0;  // the table's position in the FROM-clause list
  bool is_outer = false;         // the table is the right-hand side of an outer join
  bool operator==(const JoinOrderMember&) const = default;
};

using TableRefIdCounter = vdbe::TableRefIdCounter;

// ---------------------------------------------------------------------------
// Bit sets

// The columns of one table that a query reads: bit i is column i. Columns
// from 128 on share one flag, "some column beyond 127", so a set that holds
// one of them is never a subset of a set that does not.
class ColumnUsedMask {
 public:
  static constexpr std::size_t kCapacity = 128;
  void set(std::size_t column) noexcept {
    if (column < kCapacity) words_[column / 64] |= std::uint64_t{1} << (column % 64);
    else beyond_ = true;
  }
  // For a column from 128 on: whether any such column is used.
  bool get(std::size_t column) const noexcept {
    return column < kCapacity ? (words_[column / 64] >> (column % 64) & 1) != 0 : beyond_;
  }
  bool is_empty() const noexcept { return words_[0] == 0 && words_[1] == 0 && !beyond_; }
  void merge(const ColumnUsedMask& other) noexcept {
    words_[0] |= other.words_[0];
    words_[1] |= other.words_[1];
    beyond_ = beyond_ || other.beyond_;
  }
  // No column outside `other`.
  bool is_subset_of(const ColumnUsedMask& other) const noexcept {
    return (words_[0] & ~other.words_[0]) == 0 && (words_[1] & ~other.words_[1]) == 0 && (!beyond_ || other.beyond_);
  }
  // The only column used is `column` (below 128).
  bool is_only(std::size_t column) const noexcept;
  bool operator==(const ColumnUsedMask&) const = default;

 private:
  std::uint64_t words_[2] = {0, 0};
  bool beyond_ = false;
};

// The aggregates of a plan that an expression contains: bit i is aggregate
// i; an aggregate from index 64 on sets every bit.
class AggregateMask {
 public:
  void set(std::size_t aggregate) noexcept { bits_ |= aggregate < 64 ? std::uint64_t{1} << aggregate : ~std::uint64_t{0}; }
  void add(AggregateMask other) noexcept { bits_ |= other.bits_; }
  bool get(std::size_t aggregate) const noexcept { return aggregate < 64 && (bits_ >> aggregate & 1) != 0; }
  bool is_empty() const noexcept { return bits_ == 0; }
  std::uint64_t bits() const noexcept { return bits_; }
  bool operator==(const AggregateMask&) const = default;

 private:
  std::uint64_t bits_ = 0;
};

// A set of table numbers (positions in the FROM-clause list) of one query
// level. Number t is bit t+1, so only numbers below 127 fit; adding or
// testing a larger one is an InternalFault.
class TableMask {
 public:
  void add_table(std::size_t table_no);
  bool contains_table(std::size_t table_no) const;
  TableMask without_table(std::size_t table_no) const;
  bool is_empty() const noexcept { return words_[0] == 0 && words_[1] == 0; }
  bool intersects(const TableMask& other) const noexcept {
    return (words_[0] & other.words_[0]) != 0 || (words_[1] & other.words_[1]) != 0;
  }
  bool is_subset_of(const TableMask& other) const noexcept {
    return (words_[0] & ~other.words_[0]) == 0 && (words_[1] & ~other.words_[1]) == 0;
  }
  std::size_t table_count() const noexcept;
  std::size_t hash() const noexcept { return std::hash<std::uint64_t>{}(words_[0] * 31 + words_[1]); }
  bool operator==(const TableMask&) const = default;

 private:
  std::uint64_t words_[2] = {0, 0};
};

// ---------------------------------------------------------------------------
// Access methods

enum class IterationDirection : std::uint8_t { Forwards, Backwards };

namespace plan {
// Where an index or rowid loop starts or ends: the first `len` entries of
// the seek definition's key, extended by a NULL when `null_pad` is set,
// compared as `op` says.
struct SeekKey {
  std::size_t len = 0;
  bool null_pad = false;
  SeekOp op;
  bool operator==(const SeekKey&) const = default;
};
}  // namespace plan
using TerminationKey = plan::SeekKey;

struct SeekDef {
  // The key expressions, leading index columns first, each with its index
  // column's order.
  std::vector<std::pair<ast::Expr, ast::SortOrder>> key;
  std::optional<plan::SeekKey> seek;         // absent: from the start in the iteration direction
  std::optional<TerminationKey> termination;  // absent: to the end
  IterationDirection iter_dir = IterationDirection::Forwards;
};

struct Search {
  struct RowidEq {
    ast::Expr cmp_expr;
  };
  struct Seek {
    std::shared_ptr<Index> index;  // null: a range over the rowid
    SeekDef seek_def;
  };
  std::variant<RowidEq, Seek> value;
};

struct Operation {
  struct Scan {
    IterationDirection iter_dir = IterationDirection::Forwards;
    std::shared_ptr<Index> index;  // null: scan the table itself
  };
  std::variant<Scan, Search> value = Scan{};

  // The index the access method reads through, if any.
  const std::shared_ptr<Index>* index() const noexcept;
};

// ---------------------------------------------------------------------------
// Tables of a query level

// How a table is joined to the tables before it in the FROM clause.
struct JoinInfo {
  bool outer = false;                         // right-hand side of an outer join
  std::optional<ast::DistinctNames> using_;  // USING names, or the common names of a NATURAL join
};

// The statement kind a table's cursors are opened for.
enum class OperationMode : std::uint8_t { Select, Insert, Update, Delete };

struct Plan;
struct SelectPlan;

// One FROM item of a query level.
struct JoinedTable {
  Operation op;
  Table table;
  std::string identifier;  // alias, else name; normalised
  ast::TableReferenceId internal_id;
  std::optional<JoinInfo> join_info;  // absent for the first FROM item
  ColumnUsedMask col_used_mask;

  // An entry reading a FROM-clause subquery (also views and CTEs) with the
  // given plan; its columns are derived from the plan's result columns.
  static JoinedTable new_subquery(std::string identifier, Plan plan, std::optional<JoinInfo> join_info,
                                  ast::TableReferenceId internal_id);

  // Allocates the cursors the access method needs, keyed by the internal id
  // (the table cursor without index, the index cursor with it).
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> open_cursors(vdbe::ProgramBuilder& program,
                                                                                 OperationMode mode) const;
  // The cursors open_cursors allocated; the index cursor must exist when
  // the access method uses an index (InternalFault otherwise).
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> resolve_cursors(
      const vdbe::ProgramBuilder& program) const;
  // Whether the index holds every column the query reads from this table.
  bool index_is_covering(const Index& index) const;
  bool utilizes_covering_index() const;
  // For a column reference: the type and declared type text of the column
  // it reads, looked up through the plan's table references.
  static std::optional<std::pair<Type, std::string>> source_column_type_for(const ast::Expr& expr,
                                                                            const SelectPlan& plan);
};

// A table from outside the query level that the level may reference; it
// carries the same internal id as the enclosing level's entry.
struct OuterQueryReference {
  std::string identifier;
  ast::TableReferenceId internal_id;
  Table table;
  ColumnUsedMask col_used_mask;
};

// The common table expressions a query level may name in FROM, as a chain:
// the CTEs of the level's own WITH clause, last first, then those of the
// enclosing levels. Each entry is a template that every FROM reference
// copies. A chain is never changed once built, so nested levels share it.
// Scopes are made as non-const objects (held through pointers to const), so
// that the destructor may unlink a long chain one link at a time instead of
// recursing along it.
struct CteScope {
  JoinedTable table;
  std::shared_ptr<const CteScope> outer;  // declared before this one, or around its level

  CteScope(JoinedTable t, std::shared_ptr<const CteScope> o) : table(std::move(t)), outer(std::move(o)) {}
  CteScope(const CteScope&) = delete;
  CteScope& operator=(const CteScope&) = delete;
  ~CteScope();
};
using CteScopePtr = std::shared_ptr<const CteScope>;

// The CTE of that normalised name nearest in the chain, or null.
const JoinedTable* find_cte(const CteScopePtr& scope, std::string_view identifier) noexcept;

struct TableReferences {
  std::vector<JoinedTable> joined_tables;
  std::vector<OuterQueryReference> outer_query_refs;
  // The CTEs in scope at this level. Subqueries planned from the level
  // (FROM items here, expression subqueries during code generation) name
  // them in FROM; their columns are never bound as outer-query columns.
  CteScopePtr cte_scope = nullptr;

  void add_joined_table(JoinedTable table) { joined_tables.push_back(std::move(table)); }
  // Moves every joined table, then every outer-query reference, of `other`.
  void extend(TableReferences other);
  // Whether a joined table or outer-query reference holds this very B-tree,
  // pseudo or virtual table; views and subqueries never match.
  bool contains_table(const Table& table) const;
  // Records the column in the used set of the table with that id (joined
  // tables first, then outer-query references). An unknown id is an
  // InternalFault.
  void mark_column_used(ast::TableReferenceId table_id, std::size_t column_index);

  const JoinedTable* find_joined_table(ast::TableReferenceId id) const noexcept;
  const OuterQueryReference* find_outer_query_ref(ast::TableReferenceId id) const noexcept;
  // The table with that id: joined tables first, then outer-query references.
  const Table* find_table(ast::TableReferenceId id) const noexcept;
};

// ---------------------------------------------------------------------------
// Terms, columns, aggregates

// One AND-term of WHERE or of an ON clause.
struct WhereTerm {
  ast::Expr expr;
  // For a term of an outer join's ON clause: the outer-joined table.
  std::optional<ast::TableReferenceId> from_outer_join;
  // The access method enforces the term or it is known to hold; code
  // generation skips it. Set by the optimiser through shared references.
  mutable bool consumed = false;
  // Consumed because a constant term decides the WHERE (x in 0 AND x, or
  // in 1 OR x): never run, but still compiled for what it names.
  mutable bool folded = false;
};

// Where a term can first be evaluated: before the loops, or in the loop at
// a join-order position. BeforeLoop orders before every Loop.
struct EvalPosition {
  bool before_loop = true;
  std::size_t loop = 0;

  static EvalPosition before() noexcept { return {}; }
  static EvalPosition at_loop(std::size_t k) noexcept { return {false, k}; }
  bool operator==(const EvalPosition&) const = default;
};

struct ResultSetColumn {
  ast::Expr expr;
  std::optional<std::string> alias;
  AggregateMask contains_aggregates;

  // The display name: the alias; else the name of a referenced column; else
  // for a rowid reference the name of a B-tree table's INTEGER PRIMARY KEY
  // column, or "rowid"; else nothing.
  std::optional<std::string> name(const TableReferences& table_references) const;
};

namespace plan {
enum class DistinctKind : std::uint8_t { Distinct, NonDistinct };
}  // namespace plan

// The deduplication index of SELECT DISTINCT, made by code generation.
struct DistinctCtx {
  std::size_t cursor_id = 0;
  std::string ephemeral_index_name;
  vdbe::BranchOffset label_on_conflict;

  // Jumps to label_on_conflict when the row in the registers was seen
  // before, else records it: Found, MakeRecord, IdxInsert.
  void emit_deduplication_insns(vdbe::ProgramBuilder& program, std::size_t num_regs, std::size_t start_reg) const;
};

namespace plan {
struct Distinctness {
  DistinctKind kind = DistinctKind::NonDistinct;
  std::optional<DistinctCtx> ctx;  // Distinct only, filled in by code generation

  static Distinctness distinct() { return {DistinctKind::Distinct, std::nullopt}; }
  static Distinctness non_distinct() { return {DistinctKind::NonDistinct, std::nullopt}; }
  bool is_distinct() const noexcept { return kind == DistinctKind::Distinct; }
  // In a DISTINCT query, places at the next instruction the label that the
  // deduplication jumps to for a row seen before.
  void place_seen_row_label(vdbe::ProgramBuilder& program) const;
};

struct GroupBy {
  std::vector<ast::Expr> exprs;
  std::optional<std::vector<ast::SortOrder>> sort_order;  // one per expression
  std::optional<std::vector<ast::Expr>> having;           // the AND-terms of HAVING
};
}  // namespace plan

struct Aggregate {
  AggFunc func;
  std::vector<ast::Expr> args;
  ast::Expr original_expr;  // the whole call as written
  plan::Distinctness distinctness;
};

// The column and rowid references of `expr` that no aggregate call among
// `aggregates` encloses: a query without GROUP BY reads them from a row of
// its loop, as it does a result column without aggregates.
std::vector<const ast::Expr*> bare_column_references(const ast::Expr& expr, const std::vector<Aggregate>& aggregates);
// Whether `ref`, a column or rowid reference, reads a row of one of the
// level's own FROM items rather than one of an enclosing query.
bool reads_level_row(const ast::Expr& ref, const TableReferences& tables) noexcept;

// Where a SELECT's rows go.
struct QueryDestination {
  struct ResultRows {};
  struct CoroutineYield {
    std::size_t yield_reg = 0;
    vdbe::BranchOffset coroutine_implementation_start;
  };
  struct EphemeralIndex {
    std::size_t cursor_id = 0;
    std::shared_ptr<Index> index;
    // For the set of an IN (SELECT ...) met under TEXT affinity, where a
    // number meets a text as its text but another number as itself: every
    // value is keyed by the text TEXT affinity makes of it, then 1 when it
    // was a number and 0 when not, then the number (NULL for the others).
    bool text_keys = false;
  };
  struct Sorter {
    std::size_t cursor_id = 0;
    std::size_t reg_sorter_data = 0;
    // The result column of each sort key; a key flagged in
    // `sort_key_is_null` is 1 when that column is NULL, else 0 (how NULLS
    // FIRST and LAST go against the direction of the sort).
    std::shared_ptr<const std::vector<std::size_t>> sort_key_ordinals;
    std::shared_ptr<const std::vector<bool>> sort_key_is_null;
  };
  std::variant<ResultRows, CoroutineYield, EphemeralIndex, Sorter> value = ResultRows{};

  // The destination of a view, FROM-clause subquery or CTE body before code
  // generation fills it in: the largest register number and a placeholder.
  static QueryDestination coroutine_placeholder() {
    return {CoroutineYield{static_cast<std::size_t>(-1), vdbe::BranchOffset::placeholder()}};
  }
};

using OrderByTerm = std::pair<ast::Expr, ast::SortOrder>;

// ---------------------------------------------------------------------------
// Plans

// The plan of one SELECT core or VALUES list.
struct SelectPlan {
  TableReferences table_references;
  std::vector<JoinOrderMember> join_order;  // outermost first
  std::vector<ResultSetColumn> result_columns;
  std::vector<WhereTerm> where_clause;
  OptionalBox<plan::GroupBy> group_by;
  std::optional<std::vector<OrderByTerm>> order_by;
  std::vector<Aggregate> aggregates;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  OptionalBox<ast::Expr> limit_expr;
  OptionalBox<ast::Expr> offset_expr;
  bool contains_constant_false_condition = false;
  QueryDestination query_destination;
  plan::Distinctness distinctness;
  std::vector<std::vector<ast::Expr>> values;  // the rows of a VALUES list
  OptionalBox<ast::With> with;

  // count(*) or count() over one B-tree table, with nothing else that would
  // need the rows: code generation then counts the tree's entries.
  bool is_simple_count() const;
  // Result columns without aggregate that are not GROUP BY expressions.
  std::size_t non_group_by_non_agg_column_count() const;
};

struct CompoundSelectPlan {
  // Every arm but the last, each with the operator joining it to the next.
  std::vector<std::pair<SelectPlan, ast::CompoundOperator>> left;
  SelectPlan right_most;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  // Each expression is a numeric literal: a 1-based result column position.
  std::optional<std::vector<OrderByTerm>> order_by;
  OptionalBox<ast::Expr> limit_expr;   // always empty after planning
  OptionalBox<ast::Expr> offset_expr;  // always empty after planning

  // The first arm: left[0], or right_most without left arms.
  const SelectPlan& first_arm() const noexcept { return left.empty() ? right_most : left.front().first; }
};

struct DeletePlan {
  TableReferences table_references;
  std::vector<ResultSetColumn> result_columns;
  std::vector<WhereTerm> where_clause;
  std::optional<std::vector<OrderByTerm>> order_by;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  OptionalBox<ast::Expr> limit_expr;
  OptionalBox<ast::Expr> offset_expr;
  bool contains_constant_false_condition = false;
  std::vector<std::shared_ptr<Index>> indexes;
};

struct UpdatePlan {
  TableReferences table_references;
  std::vector<std::pair<std::size_t, ast::Expr>> set_clauses;
  std::vector<WhereTerm> where_clause;
  std::optional<std::vector<OrderByTerm>> order_by;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  OptionalBox<ast::Expr> limit_expr;
  OptionalBox<ast::Expr> offset_expr;
  std::optional<std::vector<ResultSetColumn>> returning;
  bool contains_constant_false_condition = false;
  std::vector<std::shared_ptr<Index>> indexes_to_update;
  std::optional<ast::ResolveType> or_conflict;
};

// The plan of one statement.
struct Plan {
  std::variant<SelectPlan, CompoundSelectPlan, DeletePlan, UpdatePlan> value;

  SelectPlan* select() noexcept { return std::get_if<SelectPlan>(&value); }
  const SelectPlan* select() const noexcept { return std::get_if<SelectPlan>(&value); }
  CompoundSelectPlan* compound() noexcept { return std::get_if<CompoundSelectPlan>(&value); }
  const CompoundSelectPlan* compound() const noexcept { return std::get_if<CompoundSelectPlan>(&value); }
};

// Debug text of plans, for diagnostics only, in the layout of the syntax
// tree's debug text: Type { field: value }, variants by name, None /
// Some(value), [lists], texts in double quotes. Tables show their kind and
// name (a subquery its plan too), indexes their name, masks their numbers.
void append_debug(std::string& out, const Plan& plan);
void append_debug(std::string& out, const SelectPlan& plan);
void append_debug(std::string& out, const JoinedTable& table);
void append_debug(std::string& out, const WhereTerm& term);
void append_debug(std::string& out, const QueryDestination& destination);
std::string debug(const Plan& plan);

// The collation an expression's value carries wherever it is compared,
// deduplicated, grouped, sorted or ranked. A column carries its declared
// one (implicit; Binary when it declares none), also through parentheses,
// CAST and unary plus; a COLLATE carries its own (explicit). Any other
// expression (a function call, CASE, an operator) carries the first
// explicit collation of its operands from the left, at any depth, and
// never a column's: the value of lower(x) is no column, that of
// lower(x COLLATE NOCASE) compares under NOCASE. A subquery's value carries
// none. An unknown collation name carries none; translation reports it.
// `tables` may be absent where no column can be named.
std::optional<CarriedCollation> carried_collation(const ast::Expr& expr, const TableReferences* tables);

// The collation of result column `position` of a plan's rows: that of the
// first SELECT, from the left, whose expression there carries one
// (carried_collation); none when no SELECT's does. A simple SELECT has only
// itself to ask.
std::optional<CarriedCollation> result_column_collation(const Plan& plan, std::size_t position);
std::optional<CarriedCollation> result_column_collation(const CompoundSelectPlan& plan, std::size_t position);
std::optional<CarriedCollation> result_column_collation(const SelectPlan& plan, std::size_t position);

// The collation to name where one is kept (an index or sorter column, a
// subquery's column): none for Binary, which is what none means, unless a
// COLLATE asked for it.
std::optional<CollationSeq> named_collation(std::optional<CarriedCollation> carried) noexcept;

// The plan a FROM-clause subquery entry of the catalogue owns.
class SubqueryPlanHolder final : public SubqueryPlan {
 public:
  explicit SubqueryPlanHolder(Plan p) : plan(std::move(p)) {}
  std::unique_ptr<SubqueryPlan> clone() const override { return std::make_unique<SubqueryPlanHolder>(plan); }
  Plan plan;
};

// The plan of a FROM-clause subquery; null when it holds none.
const Plan* plan_of(const FromClauseSubquery& subquery) noexcept;
Plan* plan_of(FromClauseSubquery& subquery) noexcept;

}  // namespace quern_core
