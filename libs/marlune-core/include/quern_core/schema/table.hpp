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
#include "quern_core/ext.hpp"
#include "quern_core/schema/column.hpp"
#include "quern_ext/vtabs.hpp"

namespace quern_core {

class Connection;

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

// A CHECK constraint: its name (without quotes) when it has one.
struct CheckConstraint {
  std::optional<std::string> name;
  ast::Expr expr;
  bool operator==(const CheckConstraint&) const = default;
};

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
  std::vector<CheckConstraint> checks;  // column constraints first, then the table's
  // The INTEGER PRIMARY KEY is declared AUTOINCREMENT: a new row's rowid
  // is above any the table has held, as its row of sqlite_sequence keeps it.
  bool autoincrement = false;
  // The name as its schema row and its sqlite_sequence row hold it: as the
  // CREATE TABLE text writes it, without quotes. Empty when not read from one.
  std::string stored_name;
  std::string sql;  // the CREATE TABLE text as stored; empty for tables not read from one
  std::uint32_t nesting = 0;  // of that text's expressions, as the parser measures it
  // Why the stored root page cannot be this table's (a damaged schema
  // table); empty when it can. No cursor is opened on such a table.
  std::string root_damage;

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
  std::uint32_t nesting = 0;  // of that text, as the parser measures it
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

// A pragma read as a table (pragma_table_info and the like): the pragma's
// name, its result columns, and how many hidden argument columns follow
// them (the pragma's argument, when it takes one, then the schema).
struct PragmaVirtualTable {
  std::string pragma_name;
  std::size_t visible_column_count = 0;
  std::size_t max_arg_count = 0;
  bool has_pragma_arg = false;

  // The table over the pragma `name` (lower case, without "pragma_") and its
  // CREATE TABLE declaration; ParseError "No such table-valued function:
  // pragma_{}" for a pragma without a table form.
  static QuernResult<std::pair<PragmaVirtualTable, std::string>> create(std::string_view name);
};

// A virtual table backed by an extension module: the module's callbacks,
// the table handle its create callback returned, and the connection handles
// given to its open callback. A handle stays valid as long as the table,
// since a module's cursors may keep it: one handle is made per connection
// that opens a cursor, and reused by that connection. Releasing the table
// closes the handles; an instance made for a FROM-clause call (or one that
// never became a table) is also destroyed through the module, since nothing
// else would ever do it.
class ExtVirtualTable {
 public:
  ExtVirtualTable(std::shared_ptr<const quern_ext::VTabModuleImpl> implementation, void* table_ptr,
                  bool destroy_on_release = true)
      : implementation_(std::move(implementation)), table_ptr_(table_ptr), destroy_on_release_(destroy_on_release) {}
  ExtVirtualTable(const ExtVirtualTable&) = delete;
  ExtVirtualTable& operator=(const ExtVirtualTable&) = delete;
  ExtVirtualTable(ExtVirtualTable&& o) noexcept;
  ExtVirtualTable& operator=(ExtVirtualTable&& o) noexcept;
  ~ExtVirtualTable();

  // Runs the module's create callback with `args` (taken over) after the
  // module and kind checks: ExtensionError "Virtual table module not found:
  // {}", "{} is not a {} module" (the kind asked for as "virtual table" or
  // "table-valued function"), or the text of the module's failure code.
  static QuernResult<std::pair<std::string, ExtVirtualTable>> create(std::string_view module_name,
                                                                     const VTabImpl* module,
                                                                     std::vector<quern_ext::types::Value> args,
                                                                     quern_ext::VTabKind kind);

  const quern_ext::VTabModuleImpl& module() const noexcept { return *implementation_; }
  const std::shared_ptr<const quern_ext::VTabModuleImpl>& implementation() const noexcept { return implementation_; }
  void* table_ptr() const noexcept { return table_ptr_; }

  // The handle of `connection` for the module's open callback, made on first
  // use. Handles of connections that are gone are released here.
  quern_ext::Conn* connection_handle(const std::shared_ptr<Connection>& connection) const;

  // Whether releasing the table destroys it through the module: true for a
  // new instance until VirtualTable::table keeps it as a created table, and
  // false once VDestroy destroyed it.
  void set_destroy_on_release(bool destroy) noexcept { destroy_on_release_ = destroy; }

  // "ExtVirtualTable { implementation: 0x.., table_ptr: 0x.., connection_ptr: Some(0x..) }"
  std::string debug() const;

 private:
  void release() noexcept;

  std::shared_ptr<const quern_ext::VTabModuleImpl> implementation_;
  void* table_ptr_ = nullptr;
  mutable std::vector<std::unique_ptr<quern_ext::Conn>> connections_;
  bool destroy_on_release_ = false;
};

// A virtual table or table-valued function instance, shared by the schema,
// plans and cursors: its name, the FROM-clause arguments of a function
// call, its visible columns (declared HIDDEN ones left out), the kind it
// was made as, and its implementation.
struct VirtualTable {
  VirtualTable() = default;
  VirtualTable(std::string table_name, std::vector<Column> table_columns)
      : name(std::move(table_name)), columns(std::move(table_columns)) {}

  std::string name;
  std::vector<Column> columns;
  std::optional<std::vector<ast::Expr>> args;
  quern_ext::VTabKind kind = quern_ext::VTabKind::VirtualTable;
  // An extension table is shared by the copies a plan makes of a function
  // call with its arguments renumbered.
  std::variant<PragmaVirtualTable, std::shared_ptr<ExtVirtualTable>> vtab_type;

  const PragmaVirtualTable* pragma() const noexcept { return std::get_if<PragmaVirtualTable>(&vtab_type); }
  ExtVirtualTable* external() const noexcept {
    const auto* e = std::get_if<std::shared_ptr<ExtVirtualTable>>(&vtab_type);
    return e != nullptr ? e->get() : nullptr;
  }

  // A table of the module registered under exactly `module_name`, made with
  // `args` (taken over) and named `table_name`, else after its module.
  static QuernResult<std::shared_ptr<VirtualTable>> table(std::optional<std::string_view> table_name,
                                                          std::string_view module_name,
                                                          std::vector<quern_ext::types::Value> args,
                                                          const SymbolTable& symbols);
  // The instance behind a table-valued function named in FROM: a module of
  // exactly that name registered as a function, else a pragma when the name
  // starts with "pragma_"; ParseError "No such table-valued function: {}"
  // otherwise.
  static QuernResult<std::shared_ptr<VirtualTable>> function(std::string_view name,
                                                             const std::optional<std::vector<ast::Expr>>& args,
                                                             const SymbolTable& symbols);
  // The columns of the CREATE TABLE text a module declares; the table name
  // in it and text after its first statement are ignored.
  static QuernResult<std::vector<Column>> resolve_columns(std::string_view schema);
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
  // Plans nest through their FROM-clause subqueries as deep as a statement
  // does; the nested plans are released one after the other, not each inside
  // its parent's destructor, so that tearing down a deep plan needs no more
  // stack than a shallow one.
  ~FromClauseSubquery();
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
