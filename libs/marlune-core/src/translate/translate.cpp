#include "quern_core/translate/translate.hpp"

#include <memory>
#include <string>
#include <utility>

#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/alter.hpp"
#include "quern_core/translate/analyze.hpp"
#include "quern_core/translate/create_table.hpp"
#include "quern_core/translate/delete.hpp"
#include "quern_core/translate/display.hpp"
#include "quern_core/translate/drop_table.hpp"
#include "quern_core/translate/index.hpp"
#include "quern_core/translate/insert.hpp"
#include "quern_core/translate/parameters.hpp"
#include "quern_core/translate/pragma.hpp"
#include "quern_core/translate/schema.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/translate/update.hpp"
#include "quern_core/vdbe/explain.hpp"

namespace quern_core {
namespace {

namespace insn = vdbe::insn;
using vdbe::EpilogueTransaction;
using vdbe::ProgramBuilder;
using vdbe::ProgramBuilderOptions;

// The Unexpected it returns converts to the result type of whichever function returns it, so a
// caller can write it straight after return. For example, "VACUUM" gives a parse error reading
// "VACUUM not supported yet".
support::Unexpected<QuernError> not_supported(std::string_view what) {
  return fail(QuernError::parse(std::string(what) + " not supported yet"));
}

// EXCLUSIVE is handled exactly like IMMEDIATE. With any other type only the auto-commit flag
// changes, and no transaction is started by this program.
void translate_begin(ProgramBuilder& program, const ast::Stmt::Begin& begin) {
  const bool immediate =
      begin.tx_type == ast::TransactionType::Immediate || begin.tx_type == ast::TransactionType::Exclusive;
  // Runs ahead of AutoCommit, so a transaction that cannot be started ends the program while
  // auto-commit is still as it was.
  if (immediate) program.emit_insn(insn::Transaction{true, program.schema_cookie()});
  // The first flag is the new auto-commit state and the second asks for a rollback: BEGIN uses
  // false/false, COMMIT true/false and ROLLBACK true/true.
  program.emit_insn(insn::AutoCommit{false, false});
  // The statement sets the transaction state itself, so the epilogue is told to add no transaction
  // of its own.
  program.epilogue(EpilogueTransaction::NoTransaction);
}

// SAVEPOINT, RELEASE and ROLLBACK TO share this and differ only in the operation passed. Like the
// other transaction statements, they ask the epilogue for no transaction.
void emit_savepoint(ProgramBuilder& program, vdbe::SavepointOp op, const ast::Name& name) {
  program.emit_insn(insn::Savepoint{op, name.as_str()});
  program.epilogue(EpilogueTransaction::NoTransaction);
}

// The view translators need this table's description to open a b-tree cursor on it. Its absence is
// reported as an internal error, since no SQL the user writes could cause it.
QuernResult<std::shared_ptr<BTreeTable>> schema_table(const Schema& schema) {
  auto table = schema.get_btree_table("sqlite_schema");
  if (!table) return fail(QuernError::internal("sqlite_schema table not found"));
  return table;
}

// A view is stored as the text of its statement, with 0 in place of a root page because it has no
// b-tree. The view is taken by value because it is moved into the formatter, so everything else
// needed from it must be read before that.
QuernResult<void> translate_create_view(const Schema& schema, ast::Stmt::CreateView view, ProgramBuilder& program) {
  if (view.temporary) return not_supported("TEMPORARY view");
  program.extend(ProgramBuilderOptions{1, 30, 1, vdbe::CompileMode::Normal});

  const std::string name = view.view_name.name.as_str();
  // Tables and views share one set of names, and a virtual table whose module is unavailable still
  // occupies its name.
  if (schema.get_table(name) || schema.unavailable_virtual_table(name)) {
    if (view.if_not_exists) {
      program.epilogue(EpilogueTransaction::Write);
      // The name is taken but IF NOT EXISTS was given: the statement succeeds and writes no schema
      // row.
      return {};
    }
    return fail(QuernError::parse("Table " + name + " already exists"));
  }

  // A parameter stored in a view would read the value bound to the slot of
  // its number in every statement that reads the view.
  vdbe::Parameters parameters;
  // Uses a list of its own rather than the program's, which translate has already filled, so that
  // an entry here can only come from the view's SELECT. The numbers themselves are thrown away.
  TRY_VOID(number_parameters(view.select, parameters));
  if (!parameters.entries().empty()) return fail(QuernError::parse("parameters prohibited in views"));

  // The schema rows hold the name without its quotes, as written otherwise.
  const std::string stored = alias_name(view.view_name.name);
  // Cleared so that the stored text describes the view and not the condition: "CREATE VIEW IF NOT
  // EXISTS v ..." is kept as "CREATE VIEW v ...".
  view.if_not_exists = false;
  const std::string sql = ast::format(ast::Stmt(std::move(view)));

  const auto table = TRY(schema_table(schema));
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}});
  // The root page of sqlite_schema is 1 in every SQLite database, hence the literal.
  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(1), stored});
  emit_schema_entry(program, cursor, SchemaEntryType::View, stored, stored, 0, sql);
  program.emit_schema_change();
  // Must follow the write of the row, because it reads the new definition back from sqlite_schema.
  // The filter limits the reading to rows of this name, and quoting the name keeps an apostrophe
  // in it from ending the literal.
  program.emit_insn(insn::ParseSchema{0, "tbl_name = " + sql_string_literal(stored) + " AND type != 'trigger'"});
  program.epilogue(EpilogueTransaction::Write);
  return {};
}

// Scans the whole of sqlite_schema and deletes the rows that belong to the view, then drops the
// view from the schema in memory. The checks on the name are made now, while compiling; the scan
// happens when the program runs.
QuernResult<void> translate_drop_view(const Schema& schema, const ast::Stmt::DropView& drop,
                                      ProgramBuilder& program) {
  program.extend(ProgramBuilderOptions{1, 30, 4, vdbe::CompileMode::Normal});

  const std::string& name = drop.view_name.name.as_str();
  const auto found = schema.get_table(name);
  if (!found) {
    if (drop.if_exists) {
      program.epilogue(EpilogueTransaction::Write);
      return {};
    }
    return fail(QuernError::parse("no such view: " + name));
  }
  // get_table finds tables and views alike, so a name that is found may still be the wrong kind of
  // object.
  if (found->view() == nullptr) return fail(QuernError::parse("use DROP TABLE to delete table " + name));

  const auto table = TRY(schema_table(schema));
  const std::size_t cursor = program.alloc_cursor_id(vdbe::CursorType{vdbe::CursorType::BTreeTable{table}});
  // One block of four: the column just read, the view's name, the word "trigger" and the rowid.
  // The first is reused for both columns that the loop tests.
  const std::size_t column_reg = program.allocate_registers(4);
  const std::size_t name_reg = column_reg + 1;
  const std::size_t trigger_reg = column_reg + 2;
  const std::size_t rowid_reg = column_reg + 3;

  const vdbe::BranchOffset end = program.allocate_label();
  const vdbe::BranchOffset loop = program.allocate_label();
  const vdbe::BranchOffset skip = program.allocate_label();

  program.emit_insn(insn::OpenWrite{cursor, vdbe::RegisterOrLiteral::literal(1), "sqlite_schema"});
  // The rows name the view without quotes, in the letter case it was made
  // with, which may differ from this statement's.
  program.emit_insn(insn::String8{alias_name(drop.view_name.name), name_reg});
  // The value is the same for each row, so the builder is free to load it once, outside the loop.
  program.mark_last_insn_constant();
  program.emit_insn(insn::String8{"trigger", trigger_reg});
  program.mark_last_insn_constant();
  // Jumps straight to the end label when the table has no rows.
  program.emit_insn(insn::Rewind{cursor, end});
  program.preassign_label_to_next_insn(loop);
  // Column 2 of sqlite_schema is tbl_name and column 0, read further down, is type.
  program.emit_column(cursor, 2, column_reg);
  // NoCase lets DROP VIEW MYVIEW match a row stored as MyView. A row with another name goes on to
  // Next.
  program.emit_insn(insn::Ne{column_reg, name_reg, skip, vdbe::CmpInsFlags{}, CollationSeq{CollationSeq::NoCase}});
  program.emit_column(cursor, 0, column_reg);
  // Rows of type trigger are passed over even when their tbl_name matches.
  program.emit_insn(insn::Eq{column_reg, trigger_reg, skip, vdbe::CmpInsFlags{}, std::nullopt});
  program.emit_insn(insn::RowId{cursor, rowid_reg});
  program.emit_insn(insn::Delete{cursor});
  // Bound to Next and not to the end label, so a row that fails either test moves the scan on
  // instead of stopping it.
  program.preassign_label_to_next_insn(skip);
  program.emit_insn(insn::Next{cursor, loop});
  program.preassign_label_to_next_insn(end);
  program.emit_schema_change();
  // Works by name on the schema in memory, after the stored rows are gone. The zeros stand where a
  // table would give numbers of its b-tree.
  program.emit_insn(insn::DropTable{0, 0, 0, name});
  program.epilogue(EpilogueTransaction::Write);
  return {};
}

// CREATE INDEX, DELETE, INSERT and UPDATE count the rows they change.
bool counts_changes(const ast::Stmt& stmt) noexcept {
  return std::holds_alternative<ast::Stmt::CreateIndex>(stmt.node) ||
         std::holds_alternative<ast::Stmt::Delete>(stmt.node) ||
         std::holds_alternative<ast::Stmt::Insert>(stmt.node) ||
         std::holds_alternative<ast::Stmt::Update>(stmt.node);
}

}  // namespace

QuernResult<void> translate_inner(const Schema& schema, ast::Stmt stmt, const SymbolTable& symbols,
                                  vdbe::CompileMode mode, ProgramBuilder& program,
                                  ProgramResultColumns* result_columns) {
  using S = ast::Stmt;
  // The branches are chosen at compile time, one instantiation for each statement type, so each
  // branch may use members that only its own type has.
  return std::visit(
      [&](auto& s) -> QuernResult<void> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::Select>) {
          const PlanningSymbols syms{&symbols, connection_table_functions()};
          TRY_VOID(translate_select(schema, std::move(s.select), syms, program, QueryDestination{}, result_columns));
          return {};
        } else if constexpr (std::is_same_v<T, S::Begin>) {
          translate_begin(program, s);
          return {};
        } else if constexpr (std::is_same_v<T, S::Commit>) {
          program.emit_insn(insn::AutoCommit{true, false});
          program.epilogue(EpilogueTransaction::NoTransaction);
          return {};
        } else if constexpr (std::is_same_v<T, S::Rollback>) {
          // ROLLBACK TO a savepoint leaves the transaction open, while a plain ROLLBACK ends it
          // and turns auto-commit back on.
          if (s.savepoint_name) {
            emit_savepoint(program, vdbe::SavepointOp::RollbackTo, *s.savepoint_name);
          } else {
            program.emit_insn(insn::AutoCommit{true, true});
            program.epilogue(EpilogueTransaction::NoTransaction);
          }
          return {};
        } else if constexpr (std::is_same_v<T, S::Savepoint>) {
          emit_savepoint(program, vdbe::SavepointOp::Begin, s.name);
          return {};
        } else if constexpr (std::is_same_v<T, S::Release>) {
          emit_savepoint(program, vdbe::SavepointOp::Release, s.name);
          return {};
        } else if constexpr (std::is_same_v<T, S::CreateView>) {
          return translate_create_view(schema, std::move(s), program);
        } else if constexpr (std::is_same_v<T, S::DropView>) {
          return translate_drop_view(schema, s, program);
        } else if constexpr (std::is_same_v<T, S::Attach>) {
          return not_supported("ATTACH");
        } else if constexpr (std::is_same_v<T, S::Detach>) {
          return not_supported("DETACH");
        } else if constexpr (std::is_same_v<T, S::CreateTrigger>) {
          return not_supported("CREATE TRIGGER");
        } else if constexpr (std::is_same_v<T, S::DropTrigger>) {
          return not_supported("DROP TRIGGER");
        } else if constexpr (std::is_same_v<T, S::Reindex>) {
          return not_supported("REINDEX");
        } else if constexpr (std::is_same_v<T, S::Vacuum>) {
          return not_supported("VACUUM");
        } else if constexpr (std::is_same_v<T, S::Pragma>) {
          return fail(QuernError::parse("PRAGMA statement cannot be evaluated in a nested context"));
        } else if constexpr (std::is_same_v<T, S::AlterTable>) {
          return translate_alter_table(s, symbols, schema, program);
        } else if constexpr (std::is_same_v<T, S::Analyze>) {
          return translate_analyze(mode, schema, s.obj_name, program);
        } else if constexpr (std::is_same_v<T, S::CreateIndex>) {
          // An index holds every row of its table here; its text would say
          // otherwise to every other reader of the file.
          if (s.where_clause) return fail(QuernError::parse("partial indexes are not supported"));
          return translate_create_index(s.unique, s.if_not_exists, s.idx_name.name, s.tbl_name, s.columns, schema,
                                        program);
        } else if constexpr (std::is_same_v<T, S::CreateTable>) {
          return translate_create_table(s.tbl_name, s.temporary, s.body, s.if_not_exists, schema, &symbols,
                                        program);
        } else if constexpr (std::is_same_v<T, S::CreateVirtualTable>) {
          return translate_create_virtual_table(s, schema, symbols, program);
        } else if constexpr (std::is_same_v<T, S::Delete>) {
          // Each was dropped without a word: the rows a WITH named were
          // not found, ORDER BY ... LIMIT deleted other rows than those it
          // chose, and RETURNING gave no rows.
          if (s.with) return fail(QuernError::parse("WITH clause is not supported"));
          if (s.order_by) return fail(QuernError::parse("ORDER BY on DELETE is not supported"));
          if (s.returning) return fail(QuernError::parse("RETURNING on DELETE is not supported"));
          return translate_delete(mode, schema, s.tbl_name, std::move(s.where_clause), std::move(s.limit), symbols,
                                  program);
        } else if constexpr (std::is_same_v<T, S::DropIndex>) {
          return translate_drop_index(s.idx_name.name, s.if_exists, schema, program);
        } else if constexpr (std::is_same_v<T, S::DropTable>) {
          return translate_drop_table(s.tbl_name, s.if_exists, schema, symbols, program);
        } else if constexpr (std::is_same_v<T, S::Insert>) {
          return translate_insert(schema, std::move(s), symbols, program);
        } else {
          // Makes the last branch safe to extend: a statement type added to the variant without a
          // branch of its own fails to compile instead of being treated as an UPDATE.
          static_assert(std::is_same_v<T, S::Update>);
          return translate_update(mode, schema, std::move(s), symbols, program, result_columns);
        }
      },
      stmt.node);
}

namespace {

// EXPLAIN: a program that gives the listing of `compiled` as rows (address,
// opcode, p1 to p5, comment) and runs nothing of it.
vdbe::Program listing_program(const vdbe::Program& compiled, const SharedDatabaseHeader& header,
                              const ConnectionRef& connection) {
  ProgramBuilder program(ProgramBuilderOptions{1, 2, 2, vdbe::CompileMode::Normal});
  program.begin_program();
  program.set_schema(*header->lock());
  // Eight neighbouring registers, one for each output column. They are filled again for each row,
  // because ResultRow takes a run of registers, not a list.
  const std::size_t r = program.allocate_registers(8);
  // The listing is unrolled, not looped at run time: each listed instruction costs eight loads and
  // one ResultRow, so a program of 20 instructions gives 180 here, before the builder adds its
  // own.
  for (std::size_t i = 0; i < compiled.instructions.size(); ++i) {
    const auto address = static_cast<std::uint32_t>(i);
    const vdbe::explain::ListingRow row =
        vdbe::explain::listing_row(compiled, compiled.instructions[i].first, compiled.comment_at(address));
    program.emit_insn(insn::Integer{static_cast<std::int64_t>(i), r});
    program.emit_insn(insn::String8{std::string(row.opcode), r + 1});
    program.emit_insn(insn::Integer{row.p1, r + 2});
    program.emit_insn(insn::Integer{row.p2, r + 3});
    program.emit_insn(insn::Integer{row.p3, r + 4});
    program.emit_insn(insn::String8{row.p4, r + 5});
    program.emit_insn(insn::Integer{row.p5, r + 6});
    program.emit_insn(insn::String8{row.comment, r + 7});
    program.emit_insn(insn::ResultRow{r, 8});
  }
  program.epilogue(vdbe::EpilogueTransaction::NoTransaction);
  vdbe::Program built = std::move(program).build(header, false);
  built.connection = connection;
  // Kept so that the parameters of the explained statement can still be looked up and bound,
  // though the listing reads none of them.
  built.parameters = compiled.parameters;
  auto columns = std::make_shared<vdbe::ResultColumnNames>();
  // The order must match registers r to r + 7. Each name also gets an empty declared type, which
  // keeps the two lists the same length.
  for (const char* name : {"addr", "opcode", "p1", "p2", "p3", "p4", "p5", "comment"}) {
    columns->names.emplace_back(name);
    columns->decl_types.emplace_back();
  }
  built.result_columns = std::move(columns);
  return built;
}

}  // namespace

// Compiles one statement from start to end. In EXPLAIN mode the statement is still compiled in
// full first, so it fails with the same errors as when it is run.
QuernResult<vdbe::Program> translate(const Schema& schema, ast::Stmt stmt, const SharedDatabaseHeader& header,
                                     const PagerRef& pager, const ConnectionRef& connection,
                                     const SymbolTable& symbols, vdbe::CompileMode mode) {
  QUERN_DIAG(Trace, "translate");
  ProgramBuilder program(ProgramBuilderOptions{1, 2, 2, mode});
  program.begin_program();
  program.set_schema(*header->lock());

  // Must be worked out now, because the statement is moved away before build needs the answer.
  const bool counting = counts_changes(stmt);
  auto result_columns = std::make_shared<ProgramResultColumns>();
  if (auto* pragma = std::get_if<ast::Stmt::Pragma>(&stmt.node)) {
    TRY_VOID(translate_pragma(mode, schema, pragma->name, std::move(pragma->body), header, pager, connection, program,
                              result_columns.get()));
  } else {
    // Done over the whole statement before a translator takes it apart, so a parameter's number
    // does not depend on the order in which clauses are compiled.
    TRY_VOID(number_parameters(stmt, program.parameters()));
    TRY_VOID(translate_inner(schema, std::move(stmt), symbols, mode, program, result_columns.get()));
  }

  vdbe::Program built = std::move(program).build(header, counting);
  built.connection = connection;
  // Set only when there are names, so a statement that returns no rows keeps what build gave it.
  if (result_columns->names && !result_columns->names->names.empty()) built.result_columns = result_columns->names;
  if (mode == vdbe::CompileMode::Explain) return listing_program(built, header, connection);
  return built;
}

}  // namespace quern_core
