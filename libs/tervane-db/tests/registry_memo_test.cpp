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
#include "tervane_db/sql_helpers.hpp"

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

// Reading ahead keeps as empty only what the lookups find empty. The codes
// are the two ends of records of every table (so that many of their pairs
// hold records, some both ways), picked by a fixed seed, plus codes with
// many records of their own.
TEST(RegistryMemo, ReadAheadKeepsWhatTheLookupsFind) {
  const auto plain = plain_factory();
  const auto ends = plain->database().query(
      "SELECT source_crs_code, target_crs_code FROM helmert_transformation_table UNION ALL "
      "SELECT source_crs_code, target_crs_code FROM grid_transformation UNION ALL "
      "SELECT source_crs_code, target_crs_code FROM other_transformation UNION ALL "
      "SELECT source_crs_code, target_crs_code FROM concatenated_operation");
  ASSERT_TRUE(ends);
  ASSERT_GT(ends->size(), 1000u);
  std::vector<std::string> a = {"4267", "4230", "4326"}, b = {"4269", "4258", "4979", "4230"};
  std::uint64_t state = 20261213;
  for (int i = 0; i < 24; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const calvet_core::Row& row = (*ends)[(state >> 33) % ends->size()];
    a.push_back(sql_helpers::row_code(row, 0).value());
    b.push_back(sql_helpers::row_code(row, 1).value());
  }
  auto factory = AuthorityFactory::open();
  ASSERT_TRUE(factory);
  (*factory)->read_ahead_between(a, b);
  const auto codes = [](const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.code);
    return out;
  };
  std::size_t held = 0;
  for (const std::string& x : a)
    for (const std::string& y : b)
      for (const auto& [from, to] : {std::pair(x, y), std::pair(y, x)}) {
        SCOPED_TRACE(from + " to " + to);
        const auto helmert = codes(plain->helmert_operations(from, to));
        const auto grid = codes(plain->grid_operations(from, to));
        const auto other = codes(plain->other_operations(from, to));
        const auto concat = codes(plain->concat_operations(from, to));
        EXPECT_EQ(codes((*factory)->helmert_operations(from, to)), helmert);
        EXPECT_EQ(codes((*factory)->grid_operations(from, to)), grid);
        EXPECT_EQ(codes((*factory)->other_operations(from, to)), other);
        EXPECT_EQ(codes((*factory)->concat_operations(from, to)), concat);
        held += !helmert.empty() + !grid.empty() + !other.empty() + !concat.empty();
      }
  EXPECT_GE(held, 24u);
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
