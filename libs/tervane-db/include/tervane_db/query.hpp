#pragma once
// The area of use of a registry CRS, for bounding the points a transformer
// accepts: the extent of the first usage found, searching the geodetic,
// projected, vertical and compound CRS tables in that order.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tervane_db/database.hpp"

namespace tervane_db {

// An extent of the registry, in degrees.
struct ExtentRecord {
  std::string code;
  std::string name;  // empty when the registry has none
  double south = 0.0;
  double north = 0.0;
  double west = 0.0;
  double east = 0.0;

  friend bool operator==(const ExtentRecord&, const ExtentRecord&) = default;
};

// Area-of-use lookups over their own copy of the registry.
class EpsgRegistry {
 public:
  explicit EpsgRegistry(Database db) : db_(std::move(db)) {}

  // A registry over a fresh copy of the bundled registry image.
  static ProjResult<std::unique_ptr<EpsgRegistry>> open();

  // The extent of the first usage of the CRS with this authority and code;
  // nothing when there is none or it cannot be read.
  // ProjError::IllegalParameterValue for an authority or code that is empty
  // or holds anything but ASCII letters, digits and '_'; the extent
  // statement's failure is returned.
  ProjResult<std::optional<ExtentRecord>> area_of_use(std::string_view authority, std::string_view code) const;

 private:
  Database db_;
};

namespace query {

// The WHERE comparison of a code column with a non-empty safe code, as
// sql_helpers::sql_code_cmp writes it.
std::string code_cmp(std::string_view column, std::string_view code);

}  // namespace query

}  // namespace tervane_db
