#include "tervane_db/database.hpp"

#include "calvet_sqlite_compat/sqlite_connection.hpp"
#include "quern/quern.hpp"
#include "tervane_db/registry_image.hpp"

namespace tervane_db {

ProjResult<Database> Database::open_bundled() {
  // The engine copies the image into its own pages; the connection keeps
  // the engine database alive once the database handle is released.
  auto db = quern::Database::open_from_bytes(registry_image());
  if (!db) return tervane_core::fail(ProjError::Other);
  auto connection = db->connect();
  if (!connection) return tervane_core::fail(ProjError::Other);
  return Database(calvet_sqlite_compat::SqliteConnection(std::move(connection).value()));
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
