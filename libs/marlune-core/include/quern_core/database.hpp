#pragma once
// The engine's database object: one SQLite-format database together with
// everything its connections share (header, write-ahead-log state, schema,
// I/O back-end and storage). It holds no connection itself; connections are
// made with connect and keep the database alive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "quern_core/connection.hpp"
#include "quern_core/error.hpp"
#include "quern_core/io.hpp"
#include "quern_core/mvcc/database.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/page_cache.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/storage/wal.hpp"

namespace quern_core {

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Open flag: the database refuses write transactions.
  static constexpr std::uint32_t kReadOnly = 2;

  // The schema as loaded at open; every connection starts from a copy (the
  // connections of a read-only database share it).
  std::shared_ptr<LockedSchema> schema;
  // The header of the newest commit; every connection starts from a copy.
  SharedDatabaseHeader header;
  DatabaseStorageRef storage;
  IORef io;
  // Made at open and kept; connections build their own caches.
  SharedPageCache page_cache;
  WalFileSharedRef wal_state;
  // Absent unless the open asked for a multi-version store.
  std::shared_ptr<mvcc::MvStore> multiversion_store;
  std::uint32_t page_size = 0;
  std::uint32_t flags = 0;

  // Opens a copy of `bytes` as an in-memory database (writable). NotADB
  // ("File is not a database") for an image shorter than 100 bytes or with
  // the wrong magic text; Corrupt ("invalid page size {} in database
  // header") for a page size below 512 or not a power of two.
  static QuernResult<std::shared_ptr<Database>> open_from_bytes(std::span<const std::uint8_t> bytes,
                                                                bool enable_mvcc);
  // Opens an image in constant memory, without copying it, as a read-only
  // database: its pages are read where they lie, and its connections refuse
  // every write transaction with ReadOnly ("Database Connection is
  // read-only"). The bytes must stay unchanged for as long as the database
  // or any of its connections lives. Any number of connections, each used
  // by one thread at a time, may read it at once. The header checks and
  // errors are open_from_bytes's.
  static QuernResult<std::shared_ptr<Database>> open_read_only(std::span<const std::uint8_t> bytes);

  // The general open over a storage object: reads the header, opens the
  // shared log at "{path}-wal" (a log found beside a `fresh_file` is
  // discarded), records the process-wide version text, and loads the schema
  // and the planner statistics through a temporary connection. Schema rows
  // that do not load are skipped; a virtual table whose module is not
  // registered writes one warning line to standard error.
  static QuernResult<std::shared_ptr<Database>> open_with_flags_inner(IORef io, std::string_view path,
                                                                      DatabaseStorageRef storage,
                                                                      std::uint32_t flags, bool enable_mvcc,
                                                                      bool fresh_file);

  // A new connection with its own pager, page cache and log handle over
  // this database, with the built-in extensions registered.
  QuernResult<ConnectionRef> connect();
};

// The version number of the first database image opened in this process,
// as decimal text; none before the first open. It never changes afterwards.
std::optional<std::string_view> database_version() noexcept;
// Records the version text when none is recorded yet (opening does this).
void set_database_version(std::string version);

}  // namespace quern_core
