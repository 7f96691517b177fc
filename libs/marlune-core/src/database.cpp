#include "quern_core/database.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "quern_core/io/memory.hpp"
#include "quern_core/statement.hpp"
#include "quern_core/storage/buffer_pool.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/storage/pager.hpp"
#include "quern_core/vtab.hpp"

namespace quern_core {
namespace {

constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kPageCacheCapacity = 2000;

// The version text: written once by the first open that gets that far,
// never changed afterwards.
struct VersionCell {
  std::mutex lock;
  std::optional<std::string> text;
};

VersionCell& version_cell() {
  static VersionCell cell;
  return cell;
}

void record_version(const SharedDatabaseHeader& header) {
  set_database_version(std::to_string(header->lock()->version_number));
}

}  // namespace

void set_database_version(std::string version) {
  VersionCell& cell = version_cell();
  std::lock_guard guard(cell.lock);
  if (!cell.text) cell.text = std::move(version);
}

std::optional<std::string_view> database_version() noexcept {
  VersionCell& cell = version_cell();
  std::lock_guard guard(cell.lock);
  if (!cell.text) return std::nullopt;
  return std::string_view(*cell.text);
}

namespace {

// The checks of an image's header made before anything is allocated.
QuernResult<void> check_image_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
    return fail(QuernError(QuernError::NotADB));
  std::uint32_t page_size = (std::uint32_t{bytes[16]} << 8) | bytes[17];
  if (page_size == 1) page_size = kMaxPageSize;
  if (page_size < kMinPageSize || (page_size & (page_size - 1)) != 0)
    return fail(QuernError::corrupt("invalid page size " + std::to_string(page_size) + " in database header"));
  // Fields a reader must not accept: a file format newer than this reader,
  // a text encoding other than UTF-8 (the engine reads and writes every text
  // as UTF-8, so the texts of a UTF-16 file, its schema's included, would be
  // misread), and payload fractions other than the fixed ones.
  if (bytes[19] > 2) {
    return fail(QuernError::corrupt("unsupported file format: read version " + std::to_string(bytes[19]) +
                                    " in database header"));
  }
  const std::uint32_t encoding = (std::uint32_t{bytes[56]} << 24) | (std::uint32_t{bytes[57]} << 16) |
                                 (std::uint32_t{bytes[58]} << 8) | bytes[59];
  if (encoding < 1 || encoding > 3) {
    return fail(QuernError::corrupt("invalid text encoding " + std::to_string(encoding) + " in database header"));
  }
  if (encoding != 1) {
    return fail(QuernError::corrupt(std::string("unsupported text encoding ") +
                                    (encoding == 2 ? "UTF-16le" : "UTF-16be") + " in database header"));
  }
  if (bytes[21] != 64 || bytes[22] != 32 || bytes[23] != 32) {
    return fail(QuernError::corrupt("invalid payload fractions " + std::to_string(bytes[21]) + "/" +
                                    std::to_string(bytes[22]) + "/" + std::to_string(bytes[23]) +
                                    " in database header"));
  }
  return {};
}

}  // namespace

QuernResult<std::shared_ptr<Database>> Database::open_read_only(std::span<const std::uint8_t> bytes) {
  TRY_VOID(check_image_header(bytes));
  auto io = std::make_shared<MemoryIO>();
  auto storage = std::make_shared<ConstImageStorage>(bytes);
  return open_with_flags_inner(std::move(io), ":memory:", std::move(storage), kReadOnly, false, false);
}

QuernResult<std::shared_ptr<Database>> Database::open_from_bytes(std::span<const std::uint8_t> bytes,
                                                                 bool enable_mvcc) {
  TRY_VOID(check_image_header(bytes));

  auto io = std::make_shared<MemoryIO>();
  auto storage = std::make_shared<DatabaseFile>(MemoryFile::from_bytes(bytes));
  return open_with_flags_inner(std::move(io), ":memory:", std::move(storage), 1, enable_mvcc, false);
}

QuernResult<std::shared_ptr<Database>> Database::open_with_flags_inner(IORef io, std::string_view path,
                                                                       DatabaseStorageRef storage,
                                                                       std::uint32_t flags, bool enable_mvcc,
                                                                       bool fresh_file) {
  SharedDatabaseHeader header = TRY(Pager::begin_open(storage));
  TRY_VOID(io->run_once());
  const std::uint32_t page_size = header->lock()->page_size_bytes();

  WalFileSharedRef wal_state =
      TRY(WalFileShared::open_shared_inner(io, std::string(path) + "-wal", page_size, fresh_file));
  record_version(header);

  auto db = std::make_shared<Database>();
  db->schema = std::make_shared<LockedSchema>();
  db->header = std::move(header);
  db->storage = std::move(storage);
  db->io = std::move(io);
  db->page_cache = make_page_cache(kPageCacheCapacity);
  db->wal_state = std::move(wal_state);
  if (enable_mvcc) db->multiversion_store = std::make_shared<mvcc::MvStore>();
  db->page_size = page_size;
  db->flags = flags;

  ConnectionRef conn = TRY(db->connect());
  TRY_VOID(conn->pager->refresh_header_from_wal());
  conn->pager->bound_database_size();
  // Connections start from the database's header and schema; this one
  // loads the schema for the others.
  {
    DatabaseHeader read = *conn->header->lock();
    read.schema_generation = new_schema_generation();
    *conn->header->lock() = read;
    *db->header->lock() = read;
    db->schema->read_under(read);
  }
  conn->schema = db->schema;

  std::optional<Statement> rows = TRY(conn->query("SELECT * FROM sqlite_schema"));
  if (rows) {
    std::unique_lock lock(db->schema->lock, std::try_to_lock);
    if (!lock.owns_lock()) throw InternalFault("lock on schema should succeed first try");
    // Only the modules registered on a new connection are known here; a
    // stored table of any other module is left out with the warning below.
    SymbolTableVirtualTables virtual_tables(conn->registry);
    auto loaded = parse_schema_rows(std::make_unique<StatementRowSource>(std::move(*rows)), db->schema->schema,
                                    *db->io, virtual_tables);
    if (!loaded && loaded.error() == QuernError::ExtensionError) {
      const std::string line = "\tWarning: " + std::string(loaded.error().text()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    // Any other failure leaves the schema with the entries loaded so far.
    mark_damaged_roots(db->schema->schema, db->header->lock()->database_size);
  }

  TRY_VOID(conn->load_persistent_stats());
  conn.reset();
  return db;
}

QuernResult<ConnectionRef> Database::connect() {
  const bool read_only = (flags & kReadOnly) != 0;
  // The connection's own header: its transactions read it from their
  // snapshots and change it, and nobody else sees it until it commits.
  auto own_header = std::make_shared<SpinLock<DatabaseHeader>>(DatabaseHeader(*header->lock()));
  auto pool = std::make_shared<BufferPool>(page_size);
  auto wal = std::make_shared<WalFile>(io, page_size, wal_state, pool);
  PagerRef pager = Pager::finish_open(own_header, storage, std::move(wal), io, make_page_cache(kPageCacheCapacity),
                                      std::move(pool));
  if (!read_only) pager->set_committed_header(header);

  auto conn = std::make_shared<Connection>();
  conn->database = shared_from_this();
  if (read_only) {
    // Nothing changes the schema of a read-only database.
    conn->schema = schema;
  } else {
    // A schema of its own, as of the database's open; the first statement
    // reads it anew when a commit changed it since.
    auto own_schema = std::make_shared<LockedSchema>();
    std::shared_lock lock(schema->lock);
    own_schema->schema = schema->schema;
    own_schema->cookie = schema->cookie;
    own_schema->generation = schema->generation;
    conn->schema = std::move(own_schema);
  }
  conn->header = std::move(own_header);
  conn->pager = std::move(pager);
  conn->io = io;
  conn->read_only = read_only;
  conn->cache_size = static_cast<std::int32_t>(kPageCacheCapacity);
  // ParseSchema reloads the schema through the connection's own statements.
  // The hook holds the connection weakly: the connection owns the hook.
  conn->prepare_rows = [weak = std::weak_ptr<Connection>(conn)](
                           std::string_view sql) -> QuernResult<std::unique_ptr<RowSource>> {
    const ConnectionRef self = weak.lock();
    if (!self) return fail(QuernError::internal("the connection is closed"));
    Statement statement = TRY(self->prepare(sql));
    return std::unique_ptr<RowSource>(std::make_unique<StatementRowSource>(std::move(statement)));
  };
  TRY_VOID(conn->register_builtins());
  return conn;
}

}  // namespace quern_core
