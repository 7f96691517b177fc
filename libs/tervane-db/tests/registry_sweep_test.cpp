// Every current EPSG CRS of the bundled registry, built as a caller builds
// it (AuthorityFactory::create_crs), by kind. A CRS either builds, with the
// registry's name and identifier, or its conversion method has no
// projection mapping and it fails with ProjError::Other; nothing else fails.
// Projected CRSs must also compile as operations.
//
// Under the sanitizers the sweep takes every fifth code of each kind, which
// keeps the run short and still covers every table and path.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "registry_fixture.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/parammappings.hpp"
#include "tervane_db/sql_helpers.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_db {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 5;
#else
constexpr std::size_t kStride = 1;
#endif

struct Sweep {
  std::size_t total = 0, built = 0, unmapped = 0;
  std::vector<std::string> failures;  // code: reason
  std::map<std::string, std::size_t> unmapped_methods;
};

// The method name of a projected CRS's conversion, when the registry rows
// can be read.
std::optional<std::string> method_of(const Database& db, const std::string& code) {
  const auto row = db.get_projected_crs_row("EPSG", code);
  if (!row) return std::nullopt;
  const auto conversion = db.get_conversion("EPSG", row->conversion_code);
  if (!conversion) return std::nullopt;
  return conversion->method_name;
}

// Whether the code is a CRS of one of the registry's CRS tables.
bool held(const Database& db, const std::string& code) {
  return db.get_geodetic_crs_row("EPSG", code) || db.get_projected_crs_row("EPSG", code) ||
         db.vertical_crs_row("EPSG", code) || db.compound_crs_components("EPSG", code);
}

Sweep sweep(const AuthorityFactory& factory, const std::vector<std::string>& codes, tervane_crs::CrsKind kind) {
  Sweep s;
  for (const std::string& code : codes) {
    ++s.total;
    const auto crs = factory.create_crs("EPSG", code);
    if (!crs) {
      if (kind == tervane_crs::CrsKind::Projected && crs.error() == ProjError::Other) {
        if (const auto method = method_of(factory.database(), code);
            method && !parammappings::epsg_method_to_proj(*method)) {
          ++s.unmapped;
          ++s.unmapped_methods[*method];
          continue;
        }
      }
      if (kind == tervane_crs::CrsKind::Compound) {
        // A component of a kind the registry holds no table for (the
        // engineering CRSs of wellbore examples) cannot be built.
        if (const auto parts = factory.database().compound_crs_components("EPSG", code)) {
          if (!held(factory.database(), parts->horiz_crs_code) || !held(factory.database(), parts->vertical_crs_code)) {
            ++s.unmapped;
            ++s.unmapped_methods["component of another kind"];
            continue;
          }
          // Or the horizontal component's projection has no mapping.
          const auto method = method_of(factory.database(), parts->horiz_crs_code);
          if (crs.error() == ProjError::Other && method && !parammappings::epsg_method_to_proj(*method)) {
            ++s.unmapped;
            ++s.unmapped_methods[*method];
            continue;
          }
        }
      }
      s.failures.push_back(code + ": " + crs.error().message());
      continue;
    }
    if (crs->kind() != kind) {
      s.failures.push_back(code + ": built as another kind");
      continue;
    }
    if (crs->identifier() != tervane_crs::Identifier{"EPSG", code} || crs->name().empty()) {
      s.failures.push_back(code + ": without its name or identifier");
      continue;
    }
    if (kind == tervane_crs::CrsKind::Projected) {
      const auto text = crs->to_proj_string();
      if (!text || !tervane_engine::create::create(*text)) {
        s.failures.push_back(code + ": does not compile: " + text.value_or("(no PROJ string)"));
        continue;
      }
    }
    ++s.built;
  }
  return s;
}

std::string listing(const Sweep& s) {
  std::string out;
  for (const std::string& f : s.failures) out += "\n  " + f;
  for (const auto& [method, n] : s.unmapped_methods) out += "\n  unmapped: " + method + " (" + std::to_string(n) + ")";
  return out;
}

class RegistrySweep : public RegistryFixture {
 protected:
  // Expected counts of the full sweep; a sampled sweep only checks that
  // nothing fails.
  static void expect_counts(const Sweep& s, std::size_t total, std::size_t unmapped) {
    if (kStride != 1) return;
    EXPECT_EQ(s.total, total);
    EXPECT_EQ(s.unmapped, unmapped);
  }
};

TEST_F(RegistrySweep, GeographicAndGeocentricCrss) {
  for (const auto& [type, total] : std::vector<std::pair<std::string, std::size_t>>{
           {"geographic 2D", 636}, {"geographic 3D", 264}, {"geocentric", 251}}) {
    SCOPED_TRACE(type);
    const tervane_crs::CrsKind kind =
        type == "geocentric" ? tervane_crs::CrsKind::Geocentric : tervane_crs::CrsKind::Geographic;
    const Sweep s = sweep(factory(), codes("geodetic_crs", " AND type='" + type + "'", kStride),
                          kind);
    EXPECT_TRUE(s.failures.empty()) << listing(s);
    EXPECT_EQ(s.built + s.unmapped + s.failures.size(), s.total);
    expect_counts(s, total, 0);
  }
}

TEST_F(RegistrySweep, ProjectedCrss) {
  const Sweep s = sweep(factory(), codes("projected_crs", "", kStride), tervane_crs::CrsKind::Projected);
  EXPECT_TRUE(s.failures.empty()) << listing(s);
  // Methods without a projection: Transverse Mercator Zoned Grid System
  // (EPSG:32600 and 32700) and Tunisia Mining Grid (EPSG:22300).
  expect_counts(s, 5403, 3);
}

TEST_F(RegistrySweep, VerticalAndCompoundCrss) {
  const Sweep v = sweep(factory(), codes("vertical_crs", "", kStride), tervane_crs::CrsKind::Vertical);
  EXPECT_TRUE(v.failures.empty()) << listing(v);
  expect_counts(v, 307, 0);
  const Sweep c = sweep(factory(), codes("compound_crs", "", kStride), tervane_crs::CrsKind::Compound);
  // A compound CRS fails only when its horizontal component's method has no
  // mapping or a component is of another kind (two wellbore examples with
  // engineering components).
  EXPECT_TRUE(c.failures.empty()) << listing(c);
  expect_counts(c, 543, 2);
}

}  // namespace
}  // namespace tervane_db
