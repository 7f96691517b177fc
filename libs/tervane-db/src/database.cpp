#include "tervane_db/database.hpp"

namespace tervane_db {

ProjResult<std::unique_ptr<AuthorityFactory>> AuthorityFactory::open() {
  return tervane_core::fail(ProjError::Other);
}

ProjResult<std::unique_ptr<EpsgRegistry>> EpsgRegistry::open() { return tervane_core::fail(ProjError::Other); }

ProjResult<tervane_crs::Crs> from_epsg(std::uint32_t) { return tervane_core::fail(ProjError::Other); }

}  // namespace tervane_db
