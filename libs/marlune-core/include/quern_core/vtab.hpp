#pragma once
// The running side of virtual tables: the cursors the interpreter opens on
// them (a pragma run as a nested statement, or an extension module's
// cursor), the maker of table-valued functions that planning uses, and the
// connection's virtual tables as schema loading sees them.
//
// The table records themselves (VirtualTable, PragmaVirtualTable,
// ExtVirtualTable) live with the other schema entries in schema/table.hpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quern_core/connection.hpp"
#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/schema/loading.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/statement.hpp"
#include "quern_core/translate/planner.hpp"
#include "quern_core/types.hpp"

namespace quern_core {

// A pragma read as a table: each filter prepares "PRAGMA name" (with the
// pragma argument, when given, as a double-quoted name) on the connection
// and the cursor hands back the statement's rows. Column visible_column_count
// reads the pragma argument; later columns read NULL.
class PragmaVirtualTableCursor {
 public:
  PragmaVirtualTableCursor(PragmaVirtualTable table, ConnectionRef connection)
      : table_(std::move(table)), connection_(std::move(connection)) {}

  // Starts a scan with the values of the hidden columns: the pragma
  // argument and the schema when the pragma takes an argument, else only
  // the schema; values that are not text count as absent. ParseError "Too
  // many arguments for pragma {}: expected at most {}, got {}" and "Schema
  // argument is not supported yet (got schema: '{}')"; the errors of
  // preparing the pragma pass through. Answers whether there is a row.
  QuernResult<bool> filter(std::span<const Value> args);
  // Steps the statement; InternalError "Statement is missing" before the
  // first filter.
  QuernResult<bool> next();
  // InternalError "Statement is missing" or "No row available" for a result
  // column read without a current row.
  QuernResult<Value> column(std::size_t index);
  // The number of rows handed out since the last filter.
  std::int64_t rowid() const noexcept { return row_counter_; }

 private:
  PragmaVirtualTable table_;
  ConnectionRef connection_;
  std::optional<Statement> statement_;
  std::optional<std::string> pragma_arg_;
  std::int64_t row_counter_ = 0;
  bool has_row_ = false;
};

// A cursor of an extension module, closed through the module when released
// (a failure to close is only logged).
class ExtVirtualTableCursor {
 public:
  ExtVirtualTableCursor(void* cursor, std::shared_ptr<const quern_ext::VTabModuleImpl> implementation)
      : cursor_(cursor), implementation_(std::move(implementation)) {}
  ExtVirtualTableCursor(const ExtVirtualTableCursor&) = delete;
  ExtVirtualTableCursor& operator=(const ExtVirtualTableCursor&) = delete;
  ExtVirtualTableCursor(ExtVirtualTableCursor&& o) noexcept
      : cursor_(std::exchange(o.cursor_, nullptr)), implementation_(std::move(o.implementation_)) {}
  ExtVirtualTableCursor& operator=(ExtVirtualTableCursor&&) = delete;
  ~ExtVirtualTableCursor();

  // InternalError "invalid idx_str for CString: {}" for an index text
  // holding a zero byte (the module is not called); ExtensionError with the
  // code's text for a failure code. Answers whether there is a row.
  QuernResult<bool> filter(std::span<const Value> args, std::optional<std::string_view> idx_str,
                           std::int32_t idx_num);
  // ExtensionError "Next failed" for a failure code.
  QuernResult<bool> next();
  // An Error value the module returns becomes ExtensionError.
  QuernResult<Value> column(std::size_t index);
  // The module's rowid of the current row; none without a rowid callback.
  std::optional<std::int64_t> rowid();

 private:
  void* cursor_;
  std::shared_ptr<const quern_ext::VTabModuleImpl> implementation_;
};

// Makes the table-valued functions of FROM clauses with VirtualTable::function;
// without a symbol table only pragma functions exist.
class ConnectionTableFunctions final : public TableValuedFunctions {
 public:
  QuernResult<std::shared_ptr<VirtualTable>> function(std::string_view name,
                                                      const std::optional<std::vector<ast::Expr>>& args,
                                                      const SymbolTable* functions) const override;
};

// The virtual tables of a symbol table as schema loading sees them: those
// the connection holds by name, and new ones made with VirtualTable::table,
// which the connection then holds too (so that DROP TABLE finds them).
//
// A table this connection cannot make (its module is registered on another
// connection only, or refuses) may be one the database's schema already
// holds, made by another connection: that instance is kept, in `held`, so
// that a reload here does not take the table away from the others.
class SymbolTableVirtualTables final : public VirtualTableProvider {
 public:
  explicit SymbolTableVirtualTables(SymbolTable& symbols, std::vector<std::shared_ptr<VirtualTable>> held = {})
      : symbols_(symbols), held_(std::move(held)) {}
  std::shared_ptr<VirtualTable> registered(std::string_view name) const override;
  QuernResult<std::shared_ptr<VirtualTable>> create(std::string_view name, std::string_view module_name,
                                                     std::vector<quern_ext::types::Value> args) override;

 private:
  SymbolTable& symbols_;
  std::vector<std::shared_ptr<VirtualTable>> held_;
};

// The created virtual tables a schema holds (not table-valued functions).
std::vector<std::shared_ptr<VirtualTable>> virtual_tables_of(const Schema& schema);

}  // namespace quern_core

namespace quern_core::vdbe {

// The cursor slot content of a virtual table. While null_row is set (by
// NullRow, for the unmatched side of an outer join) every column and the
// rowid read NULL; the next filter or step clears it.
class VirtualTableCursor {
 public:
  explicit VirtualTableCursor(PragmaVirtualTableCursor c) : impl(std::move(c)) {}
  explicit VirtualTableCursor(ExtVirtualTableCursor c) : impl(std::move(c)) {}

  std::variant<PragmaVirtualTableCursor, ExtVirtualTableCursor> impl;
  bool null_row = false;

  QuernResult<bool> filter(std::span<const Value> args, std::optional<std::string_view> idx_str,
                           std::int32_t idx_num);
  QuernResult<bool> next();
  QuernResult<Value> column(std::size_t index);
  // NULL for a rowid of 0, and on a null row.
  Value rowid();
};

}  // namespace quern_core::vdbe
