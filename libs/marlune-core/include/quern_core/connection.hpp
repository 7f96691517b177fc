#pragma once
// The part of an engine connection that running programs read and write:
// the shared schema behind its reader-writer lock, the pager and I/O
// back-end, the transaction flags and the change counters.
//
// A connection is shared by its opener and every program prepared on it.
// Programs run on the caller's thread; only the schema is shared between
// connections, and it is guarded by its own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "quern_core/io.hpp"
#include "quern_core/schema/container.hpp"
#include "quern_core/schema/loading.hpp"
#include "quern_core/storage/pager.hpp"

namespace quern_core {

// The schema of a database and the lock every reader and writer of it takes.
struct LockedSchema {
  mutable std::shared_mutex lock;
  Schema schema;
};

enum class ConnectionTxState : std::uint8_t { Write = 0, Read = 1, None = 2 };

class Connection {
 public:
  std::shared_ptr<LockedSchema> schema = std::make_shared<LockedSchema>();
  PagerRef pager;
  IORef io;
  // The database was opened read-only: write transactions are refused.
  bool read_only = false;

  // True while no explicit transaction is open.
  bool auto_commit = true;
  ConnectionTxState transaction_state = ConnectionTxState::None;
  std::int64_t last_insert_rowid = 0;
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
};

using ConnectionRef = std::shared_ptr<Connection>;

// The decimal text of the database header's version number, set by the first
// database open of the process (later calls change nothing); null until then.
void set_database_version(std::string version);
const std::string* database_version() noexcept;

}  // namespace quern_core
