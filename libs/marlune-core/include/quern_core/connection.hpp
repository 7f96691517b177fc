#pragma once
// One connection to an engine database: its own pager over the storage and
// log state that every connection of the database shares; its own copy of
// the header and the schema, as of the snapshot its transaction reads (or
// as its own transaction changed them); the transaction flags and change
// counters that running programs read and write; and the registry of
// extension functions and modules.
//
// A connection is shared by its opener and every program prepared on it.
// It is used by one thread at a time. The connections of a read-only
// database share one schema, guarded by its own lock. Connections made by
// hand (without a database) carry only what running programs need.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/ext.hpp"
#include "quern_core/io.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/schema/loading.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"

namespace quern_core {

class Database;
class Statement;

// The schema of a database and the lock every reader and writer of it takes.
struct LockedSchema {
  mutable std::shared_mutex lock;
  Schema schema;
  // The schema cookie and generation of the header the schema was read
  // under (callers hold the lock).
  std::uint32_t cookie = 0;
  std::uint64_t generation = 0;

  // True when the schema is the one `header` names: the same cookie and
  // generation.
  bool names(const DatabaseHeader& header) const noexcept {
    return cookie == header.schema_cookie && generation == header.schema_generation;
  }
  void read_under(const DatabaseHeader& header) noexcept {
    cookie = header.schema_cookie;
    generation = header.schema_generation;
  }
  // The schema was changed in place (a table or an index taken out of it):
  // it is the schema of no header, and is read anew before it is used
  // under any, the header an undo puts back included.
  void changed_in_place() noexcept { generation = new_schema_generation(); }
};

enum class ConnectionTxState : std::uint8_t { Write = 0, Read = 1, None = 2 };

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Runs the release logic (see close).
  ~Connection();

  // The database connected to; null for a connection made by hand.
  std::shared_ptr<Database> database;
  std::shared_ptr<LockedSchema> schema = std::make_shared<LockedSchema>();
  PagerRef pager;
  IORef io;
  SharedDatabaseHeader header;
  // The database was opened read-only: write transactions are refused.
  bool read_only = false;

  // True while no explicit transaction is open.
  bool auto_commit = true;
  ConnectionTxState transaction_state = ConnectionTxState::None;
  std::int64_t last_insert_rowid = 0;
  // How many programs are inside Program::step on this connection. A
  // program stepped while another one runs (a pragma read as a table, SQL a
  // virtual-table module runs, a schema reload) is nested in that one's
  // transaction: its end neither commits nor rolls back; the outer
  // statement does.
  std::uint32_t step_depth = 0;
  // Runs of statements between their transaction instruction and their end
  // (a reader that has not read its last row, or was not dropped). Each
  // reads one snapshot from its first row to its last: while one is open,
  // the connection keeps its read transaction when a statement or a
  // transaction ends, on its own last commit after a write, and every
  // statement of the connection reads that snapshot.
  std::uint32_t snapshot_holders = 0;
  // Those of them that write (outside a transaction, a write whose rows are
  // returned as it goes): the transaction is committed, or rolled back,
  // when the last of them ends.
  std::uint32_t writing_holders = 0;
  // Transactions rolled back. A rollback by another statement takes the
  // work of the writing ones with it: they are no longer counted, and each
  // fails at its next step, having nothing left to undo.
  std::uint64_t rollbacks = 0;
  // For each of the writing ones, the number of the newest savepoint opened
  // when it began to write (Pager::last_savepoint_id): a RELEASE or ROLLBACK
  // TO of that savepoint or an older one would end or undo the savepoint its
  // work lies in, and is refused while it is open.
  std::vector<std::uint64_t> writer_savepoints;
  // Rows changed by the last counting statement, and since the connection
  // was made.
  std::int64_t changes = 0;
  std::int64_t total_changes = 0;

  // Prepares one of the engine's own queries on this connection (the schema
  // and statistics reloads of ParseSchema) and hands it over as a row
  // source. Set by the statement layer; a program that needs it on a
  // connection without it stops with an InternalFault.
  std::function<QuernResult<std::unique_ptr<RowSource>>(std::string_view sql)> prepare_rows;
  // The connection's virtual tables as schema loading sees them; without
  // it, a schema row of a virtual table fails to load.
  std::shared_ptr<VirtualTableProvider> virtual_tables;

  // The page cache's size as PRAGMA cache_size reports it: pages when
  // positive, KiB when negative, as the pragma last set it. A connection
  // starts with a cache of 2000 pages and reports 2000, whatever size the
  // file's header suggests: written back, the value leaves the cache as it
  // is.
  std::int32_t cache_size = 2000;
  // Extension functions and virtual-table modules registered on this
  // connection. Registering while a statement is being compiled is not
  // allowed.
  SymbolTable registry;
  bool closed = false;

  // Registers the built-in extensions, UUID first, then time;
  // ExtensionError ("Failed to register uuid extension", "Failed to
  // register time extension") when one reports failure.
  QuernResult<void> register_builtins();

  // Compiles the first command of `sql` into a statement; text after it is
  // neither parsed nor reported. InvalidArgument ("The supplied SQL string
  // contains no statements") for text without a command, LexerError for
  // text that does not parse, ParseError for EXPLAIN QUERY PLAN (use
  // query), SchemaLocked while another holds the schema for writing, and
  // the compiler's errors.
  QuernResult<Statement> prepare(std::string_view sql);
  // As prepare, but no command gives none, and EXPLAIN QUERY PLAN writes
  // the plan listing to standard output and gives none.
  QuernResult<std::optional<Statement>> query(std::string_view sql);
  QuernResult<std::optional<Statement>> run_cmd(ast::Cmd cmd);
  // The EXPLAIN QUERY PLAN listing of a SELECT; ParseError for other
  // statement kinds.
  QuernResult<std::string> explain_query_plan(ast::Stmt stmt);

  // Reloads the planner statistics of the schema from sqlite_stat1, when
  // the schema has that table.
  QuernResult<void> load_persistent_stats();

  // Makes the schema the one statements are compiled against: inside a
  // transaction that of its snapshot (or of its own changes), outside one
  // that of the newest commit. Read anew when the header's schema cookie or
  // generation differs from the one the schema was read under.
  QuernResult<void> refresh_schema();
  // False while the schema may differ from the header's by design: on a
  // read-only database, in a statement compiled while another runs, and
  // in the statements of a reload. Otherwise a statement is compiled
  // against the schema refresh_schema left, and bears its generation.
  bool compiles_against_refreshed_schema() const noexcept;

  // The release logic, run once: a transaction left open is rolled back,
  // then a last checkpoint of the write-ahead log runs, whose failure is
  // only logged. Connections made by hand, and those of a read-only
  // database, have nothing to release.
  void close() noexcept;

 private:
  bool refreshing_schema_ = false;
};

using ConnectionRef = std::shared_ptr<Connection>;

}  // namespace quern_core
