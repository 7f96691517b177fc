// What factories on the bundled registry remember: the same answers as a
// factory that reads everything anew, handed out as copies, from any thread.

#include "../src/registry_memo.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "calvet_sqlite_compat/sqlite_connection.hpp"
#include "quern/quern.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/registry_image.hpp"

namespace tervane_db {
namespace {

TEST(RegistryMemo, KeepsOnlyWhatWasReadAndStartsAgainWhenFull) {
  memo::Memo<int> table(2);
  int reads = 0;
  const auto read_ok = [&] { return std::optional<int>(++reads); };
  const auto read_failed = [&]() -> std::optional<int> {
    ++reads;
    return std::nullopt;
  };
  EXPECT_EQ(memo::remembered(&table, {"a", "b"}, read_ok), 1);
  EXPECT_EQ(memo::remembered(&table, {"a", "b"}, read_ok), 1);
  // The key keeps its parts apart: ("ab", "") is another key than ("a", "b").
  EXPECT_EQ(memo::remembered(&table, {"ab", ""}, read_ok), 2);
  // A failure is not kept: the next call reads again.
  EXPECT_EQ(memo::remembered(&table, {"c"}, read_failed), std::nullopt);
  EXPECT_EQ(memo::remembered(&table, {"c"}, read_ok), 4);
  // The table was full: it started again with "c" alone.
  EXPECT_EQ(memo::remembered(&table, {"c"}, read_ok), 4);
  EXPECT_EQ(memo::remembered(&table, {"a", "b"}, read_ok), 5);
  // Without a table every call reads.
  EXPECT_EQ(memo::remembered<int>(nullptr, {"a", "b"}, read_ok), 6);
}

// A handle over a connection of its own to the image remembers nothing: it
// is the reference for what the remembering ones give.
Database plain_database() {
  auto image = quern::Database::open_read_only(registry_image());
  EXPECT_TRUE(image);
  auto connection = image->connect();
  EXPECT_TRUE(connection);
  return Database(calvet_sqlite_compat::SqliteConnection(std::move(*connection)));
}

std::unique_ptr<AuthorityFactory> plain_factory() { return std::make_unique<AuthorityFactory>(plain_database()); }

TEST(RegistryMemo, RememberedRowsEqualFreshOnes) {
  const Database plain = plain_database();
  for (int round = 0; round < 2; ++round) {
    auto db = Database::open_bundled();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->get_unit("EPSG", "9001").value(), plain.get_unit("EPSG", "9001").value());
    EXPECT_EQ(db->get_ellipsoid("EPSG", "7001").value(), plain.get_ellipsoid("EPSG", "7001").value());
    EXPECT_EQ(db->get_datum("EPSG", "6807").value(), plain.get_datum("EPSG", "6807").value());
    EXPECT_EQ(db->get_prime_meridian("EPSG", "8903").value(), plain.get_prime_meridian("EPSG", "8903").value());
    for (const char* datum : {"6326", "6277"})
      EXPECT_EQ(db->get_geodetic_datum_ensemble("EPSG", datum).value(),
                plain.get_geodetic_datum_ensemble("EPSG", datum).value());
    // Conversions with their method and parameter names.
    EXPECT_EQ(db->get_conversion("EPSG", "19916").value(), plain.get_conversion("EPSG", "19916").value());
    EXPECT_EQ(db->get_conversion("EPSG", "19916")->method_name, "Transverse Mercator");
    EXPECT_EQ(db->op_authority_gate(), plain.op_authority_gate());
    EXPECT_EQ(db->get_unit("EPSG", "1").error(), ProjError::FileNotFoundOrInvalid);
    EXPECT_EQ(db->get_unit("EPSG", "90 01").error(), ProjError::IllegalParameterValue);
  }
}

TEST(RegistryMemo, RememberedCrssAndRecordsEqualFreshOnesAndAreCopies) {
  const auto plain = plain_factory();
  for (const char* code : {"27700", "4326", "4978", "5514", "5703", "7405"}) {
    SCOPED_TRACE(code);
    const auto fresh = plain->create_crs("EPSG", code);
    ASSERT_TRUE(fresh);
    for (int round = 0; round < 2; ++round) {
      auto factory = AuthorityFactory::open();
      ASSERT_TRUE(factory);
      auto crs = (*factory)->create_crs("EPSG", code);
      ASSERT_TRUE(crs);
      EXPECT_EQ(*crs, *fresh);
      // Changing what was handed out changes nothing for the next caller.
      crs->set_name("changed");
      auto built = (*factory)->crs_by_code(code);
      ASSERT_TRUE(built);
      EXPECT_EQ(built->name(), fresh->name());
    }
  }

  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  for (int round = 0; round < 2; ++round) {
    const auto helmert = (*factory)->helmert_operations("4230", "4326");
    ASSERT_FALSE(helmert.empty());
    ASSERT_EQ(helmert.size(), plain->helmert_operations("4230", "4326").size());
    for (std::size_t i = 0; i < helmert.size(); ++i) {
      EXPECT_EQ(helmert[i].code, plain->helmert_operations("4230", "4326")[i].code);
      EXPECT_EQ(helmert[i].tx, plain->helmert_operations("4230", "4326")[i].tx);
    }
    EXPECT_EQ((*factory)->crs_datum_code("27700"), plain->crs_datum_code("27700"));
    EXPECT_EQ((*factory)->extent_bbox("1264"), plain->extent_bbox("1264"));
    EXPECT_EQ((*factory)->datum_hub_candidates("6267", "6269").size(),
              plain->datum_hub_candidates("6267", "6269").size());
  }
  // Unknown codes stay unknown, and errors stay errors.
  EXPECT_EQ((*factory)->create_crs("EPSG", "1").error(), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ((*factory)->create_crs("EPSG", "1").error(), ProjError::FileNotFoundOrInvalid);
  EXPECT_EQ((*factory)->create_crs("EPSG", "4326'").error(), plain->create_crs("EPSG", "4326'").error());
}

TEST(RegistryMemo, ThreadsGetWhatOneThreadGets) {
  const std::vector<std::uint32_t> codes = {4326, 27700, 3857, 32632, 2154, 4230, 7405, 5514};
  std::vector<tervane_crs::Crs> expected;
  for (std::uint32_t code : codes) expected.push_back(from_epsg(code).value());
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < codes.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t)) % codes.size();
          auto crs = from_epsg(codes[k]);
          if (!crs || !(*crs == expected[k])) ++mismatches[static_cast<std::size_t>(t)];
        }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tervane_db
