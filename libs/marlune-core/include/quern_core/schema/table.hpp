#pragma once
// The descriptions of table-like schema entries: stored B-tree tables, views,
// virtual tables, and the pseudo tables and FROM-clause subqueries the
// planner makes. Entries are immutable once built; a changed table is built
// again from its new stored text.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/column.hpp"

namespace quern_core {

using PageNumber = std::uint32_t;

struct UniqueSet {
  std::vector<std::pair<std::string, ast::SortOrder>> columns;
  ast::ResolveType resolve = ast::ResolveType::Abort;
  bool operator==(const UniqueSet&) const = default;
};

struct ForeignKeyDef {
  std::uint32_t id = 0;  // number within its table, from 0 in declaration order
  std::vector<std::string> from_cols;
  std::string to_table;
  std::vector<std::string> to_cols;  // empty when the clause names none
  std::string on_update = "NO ACTION";
  std::string on_delete = "NO ACTION";
  std::string match_clause = "NONE";
  bool operator==(const ForeignKeyDef&) const = default;
};

// A foreign key from its number, its child column names and its clause.
ForeignKeyDef build_fk_def(std::uint32_t id, std::vector<std::string> from_cols,
                           const ast::ForeignKeyClause& clause);

struct BTreeTable {
  PageNumber root_page = 0;  // for a WITHOUT ROWID table, the root of its key B-tree
  std::string name;          // key form
  std::vector<std::pair<std::string, ast::SortOrder>> primary_key_columns;
  std::vector<Column> columns;
  bool has_rowid = true;
  bool is_strict = false;
  std::optional<std::vector<UniqueSet>> unique_sets;
  ast::ResolveType primary_key_conflict = ast::ResolveType::Abort;
  std::vector<ForeignKeyDef> foreign_keys;

  // The table a stored CREATE TABLE text describes, with its root page.
  static QuernResult<BTreeTable> from_sql(std::string_view sql, PageNumber root_page);

  // The column of that name (any quoting or letter case) and its position.
  std::optional<std::pair<std::size_t, const Column*>> get_column(std::string_view name) const;
  std::vector<std::optional<CollationSeq>> column_collations() const;

  // A CREATE TABLE text that reads back as this table.
  std::string to_sql() const;

  bool operator==(const BTreeTable&) const = default;
};

// The body of a CREATE TABLE statement as a table named `name` (key form).
QuernResult<BTreeTable> create_table(std::string name, ast::CreateTableBody body, PageNumber root_page);

struct View {
  std::string name;  // key form
  std::string sql;   // the CREATE VIEW text as stored
  std::shared_ptr<ast::Select> select;
  std::optional<std::vector<std::string>> explicit_column_names;  // key form
  std::vector<Column> columns;  // empty until the view's columns are resolved

  // The view a stored CREATE VIEW text describes; `row_name` names the
  // schema row in the error message.
  static QuernResult<View> from_sql(std::string_view sql, std::string_view row_name);
};

// The columns of a row held in a register (sorter output, grouping).
struct PseudoTable {
  std::vector<Column> columns;
};

// A virtual table or table-valued function instance as the catalogue sees
// it: its name and its declared columns. The module side (callbacks, module
// table pointer, pragma tables) belongs to the connection layer, which
// extends this record.
struct VirtualTable {
  std::string name;
  std::vector<Column> columns;
};

// The query plan a FROM-clause subquery owns. The planner supplies the
// implementation; copying a subquery copies its plan.
class SubqueryPlan {
 public:
  virtual ~SubqueryPlan() = default;
  virtual std::unique_ptr<SubqueryPlan> clone() const = 0;
};

struct FromClauseSubquery {
  std::string name;
  std::unique_ptr<SubqueryPlan> plan;
  std::vector<Column> columns;
  std::optional<std::uint32_t> result_columns_start_reg;

  FromClauseSubquery() = default;
  FromClauseSubquery(std::string n, std::unique_ptr<SubqueryPlan> p, std::vector<Column> cols,
                     std::optional<std::uint32_t> start_reg = std::nullopt)
      : name(std::move(n)), plan(std::move(p)), columns(std::move(cols)), result_columns_start_reg(start_reg) {}
  FromClauseSubquery(const FromClauseSubquery& o)
      : name(o.name), plan(o.plan ? o.plan->clone() : nullptr), columns(o.columns),
        result_columns_start_reg(o.result_columns_start_reg) {}
  FromClauseSubquery(FromClauseSubquery&&) noexcept = default;
  FromClauseSubquery& operator=(const FromClauseSubquery& o) {
    if (this != &o) *this = FromClauseSubquery(o);
    return *this;
  }
  FromClauseSubquery& operator=(FromClauseSubquery&&) noexcept = default;
  ~FromClauseSubquery() = default;
};

// Any table-like entry. Copying shares the B-tree table, pseudo table,
// virtual table or view and deep-copies a FROM-clause subquery.
class Table {
 public:
  using Kind = std::variant<std::shared_ptr<BTreeTable>, std::shared_ptr<PseudoTable>, std::shared_ptr<VirtualTable>,
                            FromClauseSubquery, std::shared_ptr<View>>;

  Table(std::shared_ptr<BTreeTable> t) : kind_(std::move(t)) {}      // NOLINT(google-explicit-constructor)
  Table(std::shared_ptr<PseudoTable> t) : kind_(std::move(t)) {}     // NOLINT(google-explicit-constructor)
  Table(std::shared_ptr<VirtualTable> t) : kind_(std::move(t)) {}    // NOLINT(google-explicit-constructor)
  Table(FromClauseSubquery t) : kind_(std::move(t)) {}               // NOLINT(google-explicit-constructor)
  Table(std::shared_ptr<View> t) : kind_(std::move(t)) {}            // NOLINT(google-explicit-constructor)

  const Kind& kind() const noexcept { return kind_; }
  Kind& kind() noexcept { return kind_; }

  // Null unless the table is of that kind.
  const std::shared_ptr<BTreeTable>* btree() const noexcept { return std::get_if<std::shared_ptr<BTreeTable>>(&kind_); }
  const std::shared_ptr<PseudoTable>* pseudo() const noexcept { return std::get_if<std::shared_ptr<PseudoTable>>(&kind_); }
  const std::shared_ptr<VirtualTable>* virtual_table() const noexcept {
    return std::get_if<std::shared_ptr<VirtualTable>>(&kind_);
  }
  const FromClauseSubquery* subquery() const noexcept { return std::get_if<FromClauseSubquery>(&kind_); }
  const std::shared_ptr<View>* view() const noexcept { return std::get_if<std::shared_ptr<View>>(&kind_); }

  std::span<const Column> columns() const noexcept;
  const Column* get_column_at(std::size_t pos) const noexcept;

 private:
  Kind kind_;
};

}  // namespace quern_core
