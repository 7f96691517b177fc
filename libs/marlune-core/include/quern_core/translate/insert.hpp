#pragma once
// INSERT (and REPLACE) statements: rowid tables, WITHOUT ROWID tables and
// virtual tables, from one VALUES row, several rows or a SELECT.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/schema/column.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// Where the value of one table column comes from; one per table column, in
// table column order. The column outlives the mapping.
struct ColumnMapping {
  std::optional<std::size_t> value_index;  // position within a source row
  const Column* column = nullptr;
  const ast::Expr* default_ = nullptr;  // the column's DEFAULT, if any
};

// Maps `value_count` values per row onto `columns`, through the column list
// when there is one. Errors name the table as `table_name`.
QuernResult<std::vector<ColumnMapping>> resolve_columns_for_insert(std::span<const Column> columns,
                                                                   const std::string& table_name,
                                                                   const std::optional<ast::DistinctNames>& column_list,
                                                                   std::size_t value_count);

// Compiles the statement into `program` and finishes it in write mode. Every
// problem found while compiling is a ParseError; constraint violations are
// found when the program runs.
QuernResult<void> translate_insert(const Schema& schema, ast::Stmt::Insert insert, const SymbolTable& symbols,
                                   vdbe::ProgramBuilder& program);

}  // namespace quern_core
