#pragma once
// The embedded CRS registry: authority lookups for the operation factory,
// CRSs by EPSG code and areas of use.
//
// The registry image and the SQL engine that reads it are not part of the
// module yet, so every open fails with ProjError::Other; callers treat that
// as "no registry" (the operation factory then works without one).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/factory.hpp"

namespace tervane_db {

using tervane_core::ProjError;
using tervane_core::ProjResult;

// An authority factory over its own copy of the registry.
class AuthorityFactory : public tervane_crs::AuthorityDatabase {
 public:
  static ProjResult<std::unique_ptr<AuthorityFactory>> open();
};

// An extent of the registry, in degrees.
struct ExtentRecord {
  std::string code;
  std::string name;
  double south = 0.0;
  double north = 0.0;
  double west = 0.0;
  double east = 0.0;
};

// Area-of-use lookups over their own copy of the registry.
class EpsgRegistry {
 public:
  static ProjResult<std::unique_ptr<EpsgRegistry>> open();
  virtual ~EpsgRegistry() = default;
  // The extent of the first usage of the CRS with this authority and code.
  virtual ProjResult<std::optional<ExtentRecord>> area_of_use(std::string_view authority,
                                                              std::string_view code) const = 0;
};

// The CRS with this EPSG code, with its name, identifier and area of use.
ProjResult<tervane_crs::Crs> from_epsg(std::uint32_t code);

}  // namespace tervane_db
