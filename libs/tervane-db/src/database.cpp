#include "tervane_db/database.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include "calvet_sqlite_compat/sqlite_connection.hpp"
#include "quern/quern.hpp"
#include "tervane_db/registry_image.hpp"
#include "registry_memo.hpp"

namespace tervane_db {

namespace {

using calvet_sqlite_compat::SqliteConnection;

// The registry image opened once, read-only and in place, and the idle
// connections to it. Made on first use and never destroyed, so that a
// handle ending late in the life of the process still finds it.
class SharedRegistry {
 public:
  // Idle connections kept at most; more handles at once make connections
  // that end with their handle.
  static constexpr std::size_t kMaxIdle = 16;

  static SharedRegistry& get() {
    static SharedRegistry* const registry = new SharedRegistry();
    return *registry;
  }

  // An idle connection, or a new one; none when the image cannot be opened.
  std::optional<SqliteConnection> take() {
    {
      std::lock_guard guard(lock_);
      if (!idle_.empty()) {
        SqliteConnection c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    if (!db_) return std::nullopt;
    auto connection = db_->connect();
    if (!connection) return std::nullopt;
    return SqliteConnection(std::move(*connection));
  }

  // Takes a connection back, unless it is inside a transaction (which the
  // next handle must not inherit) or enough are idle.
  void give(SqliteConnection c) {
    if (!c.connection().is_autocommit()) return;
    std::lock_guard guard(lock_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
  }

 private:
  SharedRegistry() {
    auto db = quern::Database::open_read_only(registry_image());
    if (db) db_.emplace(std::move(*db));
  }

  std::optional<quern::Database> db_;
  std::mutex lock_;
  std::vector<SqliteConnection> idle_;
};

}  // namespace

class Database::PooledConnection final : public AnyConnection {
 public:
  explicit PooledConnection(SqliteConnection c) : connection_(std::move(c)) {}
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection() override {
    try {
      SharedRegistry::get().give(std::move(connection_));
    } catch (...) {
      // Not kept: the connection ends here.
    }
  }

  calvet_core::Deferred<calvet_core::traits::QueryOutcome> query(
      std::string_view sql, std::span<const calvet_core::traits::SqlParam* const> params) override {
    return connection_.query(sql, params);
  }

 private:
  SqliteConnection connection_;
};

ProjResult<Database> Database::open_bundled() {
  std::optional<SqliteConnection> connection = SharedRegistry::get().take();
  if (!connection) return tervane_core::fail(ProjError::Other);
  return Database(std::unique_ptr<AnyConnection>(std::make_unique<PooledConnection>(std::move(*connection))),
                  &RegistryMemos::bundled());
}

namespace {

// A parameter that lends a value held by the caller.
class ValueRef final : public calvet_core::traits::SqlParam {
 public:
  explicit ValueRef(const calvet_core::Value& v) : value_(&v) {}
  calvet_core::Value to_value() const override { return *value_; }

 private:
  const calvet_core::Value* value_;
};

}  // namespace

ProjResult<std::vector<calvet_core::Row>> Database::query(std::string_view sql,
                                                          std::span<const calvet_core::Value> params) const {
  if (!connection_) return tervane_core::fail(ProjError::Other);  // a moved-from handle
  std::vector<ValueRef> refs;
  std::vector<const calvet_core::traits::SqlParam*> pointers;
  refs.reserve(params.size());
  pointers.reserve(params.size());
  for (const calvet_core::Value& v : params) pointers.push_back(&refs.emplace_back(v));
  // The access layer's queries never wait, so driving one to its end on the
  // calling thread is all a runtime would do.
  calvet_core::traits::QueryOutcome outcome = connection_->query(sql, pointers).run();
  if (!outcome) return tervane_core::fail(ProjError::Other);
  return std::move(outcome).value();
}

ProjResult<std::vector<calvet_core::Row>> Database::query_raw(std::string_view sql,
                                                              std::span<const calvet_core::Value> params) const {
  return query(sql, params);
}

}  // namespace tervane_db
