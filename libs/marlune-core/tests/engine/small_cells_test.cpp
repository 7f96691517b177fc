// Index b-trees whose keys have records of no body at all (0, 1, NULL, ''
// and X''): their leaf cells are three bytes before the padding that makes
// every cell at least four. Balancing moves such cells up into interior
// pages and back down; neither move may lose the padding or keep it where
// it does not belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <random>

#include "file_format_reader.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

// A database of the given page size and reserved bytes: page 1 with an
// empty schema table, written from the file format.
Bytes empty_image(std::uint32_t page_size, std::uint8_t reserved) {
  Bytes page = quern_core::testing::btree_page(page_size - reserved, 100, 13, {});
  page.resize(page_size, 0);
  DatabaseHeader header;
  header.page_size = static_cast<std::uint16_t>(page_size == 65536 ? 1 : page_size);
  header.reserved_space = reserved;
  return quern_core::testing::image({std::move(page)}, header);
}

class SmallCells : public SqlTest {};

std::string values_list(const std::vector<int>& keys, std::size_t from, std::size_t to) {
  std::string sql;
  for (std::size_t i = from; i < to; ++i) sql += (i == from ? "(" : ",(") + std::to_string(keys[i]) + ")";
  return sql;
}

TEST_F(SmallCells, WithoutRowidFillInRandomOrdersKeepsEveryPageSound) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    open(ImageBuilder().bytes());
    std::vector<int> keys(1200);
    std::iota(keys.begin(), keys.end(), -600);
    std::mt19937 rng(seed);
    std::shuffle(keys.begin(), keys.end(), rng);
    exec("CREATE TABLE w(v INTEGER PRIMARY KEY) WITHOUT ROWID;BEGIN");
    for (std::size_t i = 0; i < keys.size(); i += 100)
      ASSERT_EQ(q("INSERT INTO w VALUES " + values_list(keys, i, i + 100)), "");
    exec("COMMIT");
    ASSERT_EQ(q("PRAGMA integrity_check"), "'ok'");
    ASSERT_EQ(q("SELECT count(*), min(v), max(v) FROM w"), "1200|-600|599");
  }
}

// Ascending keys ending in 0 and 1 fill the right-most leaf, which splits by
// moving its last entry up: runs of every length from 60 to 260 put that
// split on 0 for some of them, at each page size.
TEST_F(SmallCells, AscendingRunsEndingInBodilessKeys) {
  for (const std::uint32_t page_size : {512u, 1024u, 4096u}) {
    SCOPED_TRACE(page_size);
    open(empty_image(page_size, 0));
    exec("BEGIN");
    for (int n = 60; n <= 260; ++n) {
      const std::string name = "w" + std::to_string(n);
      exec("CREATE TABLE " + name + "(v INTEGER PRIMARY KEY) WITHOUT ROWID");
      std::string rows;
      for (int v = 2 - n; v <= 1; ++v) rows += (rows.empty() ? "(" : ",(") + std::to_string(v) + ")";
      exec("INSERT INTO " + name + " VALUES " + rows);
    }
    exec("COMMIT");
    ASSERT_EQ(q("PRAGMA integrity_check"), "'ok'");
  }
}

TEST_F(SmallCells, DistinctOverSmallIntegers) {
  exec("CREATE TABLE t(v INTEGER);BEGIN");
  for (int x = 0; x < 1500; ++x) exec("INSERT INTO t VALUES (" + std::to_string((x * 7919) % 1500 - 750) + ")");
  exec("COMMIT");
  EXPECT_EQ(q("SELECT count(*) FROM (SELECT v FROM t GROUP BY v)"), "1500");
  EXPECT_EQ(q("SELECT count(*) FROM (SELECT DISTINCT v FROM t)"), "1500");
  EXPECT_EQ(q("SELECT count(DISTINCT v) FROM t"), "1500");
  EXPECT_EQ(q("SELECT count(*) FROM (SELECT v FROM t UNION SELECT v FROM t)"), "1500");
  EXPECT_EQ(q("SELECT count(*) FROM (SELECT v FROM t EXCEPT SELECT v FROM t WHERE v > 0)"), "751");
  EXPECT_EQ(q("SELECT count(*) FROM t WHERE v + 5 IN (SELECT v FROM t) AND v BETWEEN -5 AND 4"), "10");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

// Random writes to index b-trees of every page size, with and without
// reserved bytes, their keys heavy in values without body: WITHOUT ROWID
// tables keyed by one value (ascending and descending) and by two, and an
// index on a column with many equal values. After every step the rows equal a model's, the
// integrity check passes, DISTINCT, UNION and IN (whose temporary indexes
// hold the same small cells) count right, and every few steps the file is
// read apart from the engine.
class SmallCellsGenerated : public SmallCells {
 protected:
  // The quoted values of a query, sorted as texts.
  std::vector<std::string> values(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : rows_of(sql)) {
      // quote() gives an integer back as it is.
      const Value& v = row[0];
      out.push_back(v.value_type() == ValueType::Text ? std::string(v.text_view())
                    : v.value_type() == ValueType::Integer ? std::to_string(v.as_integer())
                                                           : "?");
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A key literal, as quote() writes it back: a third of them values without
// body, then small integers, short texts and blobs, and long texts and
// blobs, a handful of which fill a page (some spilling to overflow pages).
// The long ones sort right after '' and X'', so leaves around those hold
// few cells and balancing often picks them as dividers.
std::string random_key(std::mt19937& rng, std::size_t usable) {
  static const char* const kBodiless[] = {"0", "1", "''", "X''"};
  const unsigned pick = rng() % 100;
  if (pick < 30) return kBodiless[rng() % 4];
  if (pick < 55) return std::to_string(static_cast<int>(rng() % 81) - 40);
  if (pick < 60) return "'" + std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 4)) + "'";
  if (pick < 65) return "X'0" + std::to_string(rng() % 4) + (rng() % 2 ? "00'" : "'");
  const std::size_t len = usable / 12 + rng() % (usable / 4);
  const std::string tag = std::to_string(1000 + rng() % 9000);
  if (pick < 83) return "'" + std::string(len, static_cast<char>('A' + rng() % 3)) + tag + "'";
  std::string blob = "X'";
  for (std::size_t i = 0; i < len; ++i) blob += "0A";
  return blob + tag + "'";
}

TEST_F(SmallCellsGenerated, IndexTreesOfEveryPageSizeStaySound) {
  int steps_checked = 0;
  for (std::uint32_t page_size = 512; page_size <= 65536; page_size *= 2) {
    for (const std::uint8_t reserved : {std::uint8_t{0}, std::uint8_t{32}}) {
      SCOPED_TRACE("page size " + std::to_string(page_size) + ", reserved " + std::to_string(reserved));
      const std::size_t usable = page_size - reserved;
      open(empty_image(page_size, reserved));
      exec("CREATE TABLE a(k PRIMARY KEY) WITHOUT ROWID;"
           "CREATE TABLE c(k PRIMARY KEY DESC) WITHOUT ROWID;"
           "CREATE TABLE b(k, j, PRIMARY KEY(k, j)) WITHOUT ROWID;"
           "CREATE TABLE t(id INTEGER PRIMARY KEY, v, w);CREATE INDEX tv ON t(v)");
      std::mt19937 rng(page_size + reserved);
      std::set<std::string> a;                  // the keys of a and of c
      std::set<std::pair<std::string, int>> b;  // two-value keys
      std::map<std::int64_t, std::string> t;    // t's rows (v = w), with repeats and NULLs
      std::int64_t next_rowid = 1;
      for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const unsigned kind = rng() % 10;
        if (kind < 5) {
          // A batch of keys in random order, one statement per tree.
          std::string va, vb, vt;
          for (unsigned i = 0, n = 3 + rng() % 25; i < n; ++i) {
            const std::string k = random_key(rng, usable);
            if (a.insert(k).second) va += (va.empty() ? "(" : ",(") + k + ")";
            const int j = static_cast<int>(rng() % 3);
            if (b.insert({k, j}).second) vb += (vb.empty() ? "(" : ",(") + k + "," + std::to_string(j) + ")";
            const std::string v = rng() % 8 == 0 ? "NULL" : k;
            t[next_rowid] = v;
            vt += (vt.empty() ? "(" : ",(") + std::to_string(next_rowid++) + "," + v + "," + v + ")";
          }
          exec("BEGIN");
          if (!va.empty()) exec("INSERT INTO a VALUES " + va + ";INSERT INTO c VALUES " + va);
          if (!vb.empty()) exec("INSERT INTO b VALUES " + vb);
          exec("INSERT INTO t(id, v, w) VALUES " + vt);
          exec("COMMIT");
        } else if (kind < 7) {
          // Keys deleted, the bodiless ones often among them.
          std::vector<std::string> gone;
          for (const std::string& k : a)
            if (rng() % 4 == 0 || (k.size() <= 3 && rng() % 2 == 0)) gone.push_back(k);
          for (const std::string& k : gone) {
            a.erase(k);
            exec("DELETE FROM a WHERE k = " + k + ";DELETE FROM c WHERE k = " + k);
            for (int j = 0; j < 3; ++j)
              if (b.erase({k, j})) exec("DELETE FROM b WHERE k = " + k + " AND j = " + std::to_string(j));
          }
          for (auto it = t.begin(); it != t.end();) {
            if (rng() % 3 == 0) {
              exec("DELETE FROM t WHERE id = " + std::to_string(it->first));
              it = t.erase(it);
            } else {
              ++it;
            }
          }
        } else {
          // The bodiless keys taken out and put back, which moves them
          // between leaves and interior pages, or written over where they
          // stand.
          const bool replace = rng() % 2 == 0;
          for (const char* k : {"0", "1", "''", "X''"}) {
            if (!replace && a.erase(k)) exec(std::string("DELETE FROM a WHERE k = ") + k + ";DELETE FROM c WHERE k = " + k);
            a.insert(k);
            const std::string verb = replace ? "INSERT OR REPLACE INTO " : "INSERT INTO ";
            exec(verb + "a VALUES (" + k + ");" + verb + "c VALUES (" + k + ")");
          }
        }
        ASSERT_EQ(q("PRAGMA integrity_check"), "'ok'");
        const std::vector<std::string> keys(a.begin(), a.end());
        ASSERT_EQ(values("SELECT quote(k) FROM a"), keys);
        ASSERT_EQ(values("SELECT quote(k) FROM c"), keys);
        std::vector<std::string> pairs;
        for (const auto& [k, j] : b) pairs.push_back(k + "," + std::to_string(j));
        std::sort(pairs.begin(), pairs.end());
        ASSERT_EQ(values("SELECT quote(k) || ',' || j FROM b"), pairs);
        std::vector<std::string> vs;
        for (const auto& [id, v] : t) vs.push_back(v);
        std::sort(vs.begin(), vs.end());
        ASSERT_EQ(values("SELECT quote(v) FROM t"), vs);
        // w has no index: these build temporary ones.
        const std::set<std::string> distinct(vs.begin(), vs.end());
        ASSERT_EQ(q("SELECT count(DISTINCT w) FROM t"), std::to_string(distinct.size() - distinct.count("NULL")));
        ASSERT_EQ(q("SELECT count(*) FROM (SELECT DISTINCT w FROM t)"), std::to_string(distinct.size()));
        std::set<std::string> both = distinct;
        both.insert(a.begin(), a.end());
        ASSERT_EQ(q("SELECT count(*) FROM (SELECT w FROM t UNION SELECT k FROM a)"), std::to_string(both.size()));
        std::size_t in_t = 0;
        for (const std::string& k : a) in_t += distinct.count(k);
        ASSERT_EQ(q("SELECT count(*) FROM a WHERE k IN (SELECT w FROM t)"), std::to_string(in_t));
        if (step % 3 == 2) {
          FileFormatReader reader(database_file());
          ASSERT_EQ(reader.problems(), std::vector<std::string>{});
          EXPECT_EQ(reader.entries().at("a"), a.size());
        }
        ++steps_checked;
      }
    }
  }
  EXPECT_EQ(steps_checked, 16 * 60);
}

}  // namespace
}  // namespace quern_core::engine_test
