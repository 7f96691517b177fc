#include "tervane_db/database.hpp"

namespace tervane_db {

ProjResult<Database> Database::open_bundled() {
  // No registry image and no engine adapter are built into the module yet.
  return tervane_core::fail(ProjError::Other);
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

ProjResult<std::unique_ptr<AuthorityFactory>> AuthorityFactory::open() {
  return tervane_core::fail(ProjError::Other);
}

ProjResult<tervane_crs::Crs> from_epsg(std::uint32_t) { return tervane_core::fail(ProjError::Other); }

}  // namespace tervane_db
