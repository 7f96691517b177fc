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

ProjResult<std::vector<calvet_core::Row>> Database::query(std::string_view sql) const {
  if (!connection_) return tervane_core::fail(ProjError::Other);  // a moved-from handle
  // The access layer's queries never wait, so driving one to its end on the
  // calling thread is all a runtime would do.
  calvet_core::traits::QueryOutcome outcome = connection_->query(sql).run();
  if (!outcome) return tervane_core::fail(ProjError::Other);
  return std::move(outcome).value();
}

ProjResult<std::vector<calvet_core::Row>> Database::query_raw(std::string_view sql) const { return query(sql); }

}  // namespace tervane_db
