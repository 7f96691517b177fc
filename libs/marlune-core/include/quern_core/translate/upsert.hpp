#pragma once
// ON CONFLICT clauses of an INSERT: the chain checked against the table and
// turned into the action taken at each place where the new row can collide
// (the rowid, or the primary key of a table without rowid; each UNIQUE
// index).

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"
#include "quern_core/translate/expr.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// DO NOTHING, or DO UPDATE with its SET list and optional WHERE, copied out
// of the statement.
struct UpsertAction {
  struct Nothing {};
  struct Update {
    std::vector<ast::Set> sets;
    std::optional<ast::Expr> where_clause;
  };
  std::variant<Nothing, Update> value;

  bool is_nothing() const noexcept { return std::holds_alternative<Nothing>(value); }
  const Update* update() const noexcept { return std::get_if<Update>(&value); }
};

struct UpsertPlan {
  // (index name in key form, action), in clause order; one entry per index.
  std::vector<std::pair<std::string, UpsertAction>> by_index;
  // The action of a clause whose target is the rowid alias column.
  std::optional<UpsertAction> rowid_action;
  // A clause without a target said DO NOTHING: a conflict that no clause
  // names skips the row.
  bool catch_all = false;

  // A conflict on the index skips the row.
  bool skips_index(std::string_view index_name) const noexcept;
  // The DO UPDATE to run on a conflict on the index, or null.
  const UpsertAction::Update* update_for_index(std::string_view index_name) const noexcept;
  // A rowid conflict skips the row.
  bool skips_rowid() const noexcept;
  // The DO UPDATE to run on a rowid conflict, or null.
  const UpsertAction::Update* update_for_rowid() const noexcept;
};

// Checks the chain against `table` (its indexes taken from `schema`) before
// any code is emitted. Every problem is a ParseError.
QuernResult<UpsertPlan> resolve_upsert_targets(const ast::Upsert& upsert, const BTreeTable& table,
                                               const Schema& schema);

// A write cursor opened on one index of the table an INSERT writes.
struct IndexCursor {
  std::shared_ptr<Index> index;
  std::size_t cursor = 0;
};

// Deletes the row the table cursor stands on, its entries in the indexes of
// `index_cursors` first: the row a REPLACE gives way to.
void emit_replace_victim_deletion(vdbe::ProgramBuilder& program, std::size_t table_cursor,
                                  std::span<const IndexCursor> index_cursors, std::span<const Column> columns);

// Emits the DO UPDATE that rewrites the existing row the table cursor stands
// on in place of inserting the new one (its values in `new_columns_reg`
// onwards, its rowid in `new_rowid_reg`): the SET list reads the existing
// row by the column names and the proposed row as excluded.<column>. The
// code ends in a jump to `row_done`; a false WHERE jumps there too. The
// updated row is checked against the table's CHECK constraints. The
// resolver's register cache is left empty.
QuernResult<void> emit_upsert_do_update(vdbe::ProgramBuilder& program, const BTreeTable& table,
                                        const std::string& table_name,
                                        std::span<const Column> columns, std::size_t table_cursor,
                                        std::size_t new_columns_reg, std::size_t new_rowid_reg,
                                        const UpsertAction::Update& update, vdbe::BranchOffset row_done,
                                        bool statement_savepoint, std::span<const IndexCursor> index_cursors,
                                        Resolver& resolver);

struct KeyedTable;

// The DO UPDATE of an INSERT into a table without rowid: rewrites the row the
// key cursor stands on, as emit_upsert_do_update does for a rowid table. The
// updated row may change its key; it is checked against the key and every
// UNIQUE index before anything is written.
QuernResult<void> emit_keyed_upsert_do_update(vdbe::ProgramBuilder& program, const KeyedTable& keyed,
                                              const std::string& table_name, std::size_t new_columns_reg,
                                              const UpsertAction::Update& update, vdbe::BranchOffset row_done,
                                              bool statement_savepoint, Resolver& resolver);

}  // namespace quern_core
