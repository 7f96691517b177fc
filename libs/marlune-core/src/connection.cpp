#include "quern_core/connection.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <utility>

#include "quern_core/database.hpp"
#include "quern_core/stack_room.hpp"
#include "quern_core/statement.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/translate/delete.hpp"
#include "quern_core/translate/display.hpp"
#include "quern_core/translate/optimizer.hpp"
#include "quern_core/translate/select.hpp"
#include "quern_core/translate/translate.hpp"
#include "quern_core/translate/update.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core {

namespace vdbe::execute {
// Reads the whole schema and its statistics anew through the connection's
// own statements (the schema instructions' reload).
QuernResult<void> reload_schema(Connection& conn);
}  // namespace vdbe::execute

namespace {

using quern_sqlite3_parser::lexer::sql::Parser;

QuernError no_statements() {
  return QuernError(QuernError::InvalidArgument, "The supplied SQL string contains no statements");
}

QuernResult<std::optional<ast::Cmd>> first_command(std::string_view sql) {
  Parser parser(sql);
  auto cmd = parser.next();
  if (!cmd) return fail(QuernError(std::move(cmd.error())));
  return std::move(*cmd);
}

vdbe::CompileMode mode_of(const ast::Cmd& cmd) noexcept {
  return cmd.kind == ast::Cmd::Kind::Explain ? vdbe::CompileMode::Explain : vdbe::CompileMode::Normal;
}

}  // namespace

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (closed) return;
  closed = true;
  // A read-only connection never wrote to the log: there is nothing to
  // checkpoint, and its log is shared with readers on other threads.
  if (!database || !pager || read_only) return;
  try {
    // Locks left held would keep every other connection from writing.
    if (!auto_commit || transaction_state != ConnectionTxState::None) {
      pager->rollback();
      auto_commit = true;
      transaction_state = ConnectionTxState::None;
      (void)pager->wal()->end_write_tx();
      (void)pager->wal()->end_read_tx();
    }
    if (auto r = pager->checkpoint_shutdown(); !r)
      QUERN_DIAG(Warn, "Connection::drop best-effort checkpoint failed: ", r.error().message());
  } catch (const std::exception& e) {
    QUERN_DIAG(Warn, "Connection::drop best-effort checkpoint failed: ", e.what());
  }
}

QuernResult<void> Connection::register_builtins() { return quern_core::register_builtins(registry); }

// The nesting a statement may reach once the views and constraints it reads
// are planned into it. (A schema held elsewhere refuses the compilation
// anyway.)
static std::uint32_t nesting_with_schema(const ast::Cmd& cmd, LockedSchema& schema) {
  std::shared_lock lock(schema.lock, std::try_to_lock);
  if (!lock.owns_lock()) return cmd.nesting;
  return cmd.nesting + schema.schema.deepest_nesting();
}

bool Connection::compiles_against_refreshed_schema() const noexcept {
  return database && pager && !read_only && step_depth == 0 && !refreshing_schema_;
}

QuernResult<void> Connection::refresh_schema() {
  // A statement compiled while another runs (the reload's own) reads the
  // schema table, which every schema has.
  if (!compiles_against_refreshed_schema()) return {};
  refreshing_schema_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{refreshing_schema_};
  // Outside a transaction, the newest commit's header, read in a read
  // transaction of its own.
  const bool own_read = transaction_state == ConnectionTxState::None;
  if (own_read) {
    // Busy: the statement's run will be answered busy in turn.
    if (TRY(pager->begin_read_tx()) == TxStatus::Busy) return {};
    transaction_state = ConnectionTxState::Read;
  }
  QuernResult<void> refreshed;
  const DatabaseHeader now = *header->lock();
  bool current = false;
  {
    std::shared_lock lock(schema->lock);
    current = schema->names(now);
  }
  bool committed = false;
  if (!current && database->schema != schema) {
    // The schema of the newest commit that changed it, when that is the
    // one the header names.
    const LockedSchema& from = *database->schema;
    std::shared_lock read(from.lock);
    if (from.names(now)) {
      std::unique_lock write(schema->lock);
      schema->schema = from.schema;
      schema->read_under(now);
      committed = true;
    }
  }
  if (!current && !committed) {
    // Its statements run inside this transaction and leave it open.
    const bool was_auto_commit = std::exchange(auto_commit, false);
    refreshed = vdbe::execute::reload_schema(*this);
    auto_commit = was_auto_commit;
  }
  if (own_read) {
    transaction_state = ConnectionTxState::None;
    TRY(pager->wal()->end_read_tx());
  }
  return refreshed;
}

// Compiles one statement under a read lock on the schema that is never
// waited for, on a stack with room for its nesting.
static QuernResult<Statement> compile(Connection& conn, ast::Cmd& cmd) {
  TRY_VOID(conn.refresh_schema());
  const vdbe::CompileMode mode = mode_of(cmd);
  const std::uint32_t nesting = nesting_with_schema(cmd, *conn.schema);
  return with_stack_room(stack_needed_for_nesting(nesting), [&]() -> QuernResult<Statement> {
    std::shared_lock lock(conn.schema->lock, std::try_to_lock);
    if (!lock.owns_lock()) return fail(QuernError(QuernError::SchemaLocked));
    vdbe::Program program = TRY(translate(conn.schema->schema, std::move(cmd.stmt), conn.header, conn.pager,
                                          conn.shared_from_this(), conn.registry, mode));
    // Compiled against the schema, the statement runs only while the
    // header names that schema. (Should a reload have failed, the two
    // differ, and its first step tells it to be prepared again.)
    if (conn.compiles_against_refreshed_schema()) program.schema_generation = conn.schema->generation;
    lock.unlock();
    std::shared_ptr<mvcc::MvStore> mv_store = conn.database ? conn.database->multiversion_store : nullptr;
    return Statement(std::make_shared<const vdbe::Program>(std::move(program)), std::move(mv_store), conn.pager);
  });
}

QuernResult<Statement> Connection::prepare(std::string_view sql) {
  QUERN_DIAG(Trace, "prepare");
  if (sql.empty()) return fail(no_statements());
  QUERN_DIAG(Trace, "Preparing: ", sql);
  return with_stack_room(stack_needed_for_text(sql.size()), [&]() -> QuernResult<Statement> {
    std::optional<ast::Cmd> cmd = TRY(first_command(sql));
    if (!cmd) return fail(no_statements());
    if (cmd->kind == ast::Cmd::Kind::ExplainQueryPlan)
      return fail(QuernError::parse(
          "EXPLAIN QUERY PLAN is not supported via Connection::prepare(); use Connection::query() or "
          "Connection::execute() instead"));
    return compile(*this, *cmd);
  });
}

QuernResult<std::optional<Statement>> Connection::query(std::string_view sql) {
  QUERN_DIAG(Trace, "query");
  QUERN_DIAG(Trace, "Querying: ", sql);
  return with_stack_room(stack_needed_for_text(sql.size()), [&]() -> QuernResult<std::optional<Statement>> {
    std::optional<ast::Cmd> cmd = TRY(first_command(sql));
    if (!cmd) return std::optional<Statement>();
    return run_cmd(std::move(*cmd));
  });
}

QuernResult<std::optional<Statement>> Connection::run_cmd(ast::Cmd cmd) {
  QUERN_DIAG(Trace, "run_cmd");
  if (cmd.kind == ast::Cmd::Kind::ExplainQueryPlan) {
    TRY_VOID(refresh_schema());
    const std::string text = TRY(with_stack_room(stack_needed_for_nesting(nesting_with_schema(cmd, *schema)),
                                                 [&] { return explain_query_plan(std::move(cmd.stmt)); }));
    // A failed write to standard output is not the statement's failure.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    return std::optional<Statement>();
  }
  return std::optional<Statement>(TRY(compile(*this, cmd)));
}

QuernResult<std::string> Connection::explain_query_plan(ast::Stmt stmt) {
  std::shared_lock lock(schema->lock, std::try_to_lock);
  if (!lock.owns_lock()) return fail(QuernError(QuernError::SchemaLocked));
  if (auto* select = std::get_if<ast::Stmt::Select>(&stmt.node)) {
    const Schema& s = schema->schema;
    vdbe::TableRefIdCounter counter;
    Plan plan = TRY(prepare_select_plan(s, std::move(select->select), PlanningSymbols{&registry, connection_table_functions()}, {},
                                        counter, QueryDestination{}));
    TRY_VOID(optimize_plan(plan, s));
    std::ostringstream out;
    out << plan;
    return out.str();
  }
  if (auto* update = std::get_if<ast::Stmt::Update>(&stmt.node)) {
    const Schema& s = schema->schema;
    vdbe::TableRefIdCounter counter;
    Plan plan = TRY(prepare_update_plan(s, *update, counter));
    TRY_VOID(optimize_plan(plan, s));
    std::ostringstream out;
    out << plan;
    return out.str();
  }
  if (auto* del = std::get_if<ast::Stmt::Delete>(&stmt.node)) {
    const Schema& s = schema->schema;
    vdbe::TableRefIdCounter counter;
    Plan plan = TRY(prepare_delete_plan(s, del->tbl_name, std::move(del->where_clause), std::move(del->limit),
                                        counter));
    std::ostringstream out;
    out << plan;
    return out.str();
  }
  if (std::holds_alternative<ast::Stmt::Insert>(stmt.node))
    return fail(QuernError::parse("EXPLAIN QUERY PLAN is not supported for INSERT statements"));
  return fail(QuernError::parse("EXPLAIN QUERY PLAN is only supported for SELECT, UPDATE, and DELETE statements"));
}

QuernResult<void> Connection::load_persistent_stats() {
  {
    std::shared_lock lock(schema->lock);
    if (!schema->schema.get_table("sqlite_stat1")) return {};
  }
  std::optional<Statement> rows = TRY(query("SELECT tbl, idx, stat FROM sqlite_stat1"));
  if (!rows) return {};
  std::unique_lock lock(schema->lock);
  schema->schema.stats() = SchemaStats{};
  return load_stat1(std::make_unique<StatementRowSource>(std::move(*rows)), schema->schema, *pager->io());
}

}  // namespace quern_core
