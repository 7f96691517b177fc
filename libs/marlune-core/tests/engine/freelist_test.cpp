// Pages that deletes, drops and shrinking rows give up go to the file's
// freelist and come back from it before the file grows. Checked with SQL
// against a model of the rows, with the integrity check, and on the file the
// engine wrote by a reader of the file format apart from the engine.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "file_format_reader.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

class Freelist : public SqlTest {
 protected:
  std::string check() { return q("PRAGMA integrity_check"); }
  std::int64_t page_count() { return std::stoll(q("PRAGMA page_count")); }

  // Reads the file apart from the engine; every page must be accounted for
  // once, and the page count agree with the engine's.
  FileFormatReader read_file() {
    FileFormatReader reader(database_file());
    EXPECT_EQ(reader.problems(), std::vector<std::string>{});
    EXPECT_EQ(reader.page_count(), page_count());
    return reader;
  }
};

// A loop of insert and delete of a row on overflow pages: the pages the
// delete frees are those the next insert takes.
TEST_F(Freelist, InsertAndDeleteOfAnOverflowRowReachAPlateau) {
  exec("CREATE TABLE s(b)");
  std::int64_t plateau = 0;
  for (int i = 1; i <= 5000; ++i) {
    ASSERT_EQ(q("INSERT INTO s VALUES (randomblob(5000))"), "");
    ASSERT_EQ(q("DELETE FROM s"), "");
    if (i == 10) plateau = page_count();
  }
  EXPECT_LE(plateau, 4);
  EXPECT_EQ(page_count(), plateau);
  EXPECT_EQ(check(), "'ok'");
  const FileFormatReader reader = read_file();
  EXPECT_EQ(reader.entries().at("s"), 0u);
  // Page 1 and the table's root are all that is not free.
  EXPECT_EQ(reader.free_pages(), static_cast<std::uint32_t>(plateau) - 2);
}

// Tables and indexes made and dropped again and again, and rows whose
// overflow chains grow and shrink in a table and its index, live on the
// pages their predecessors gave up.
TEST_F(Freelist, DropsAndShrinkingRowsLeaveTheirPagesToTheNextWrites) {
  exec("CREATE TABLE g(a INTEGER PRIMARY KEY, b);"
       "CREATE INDEX gb ON g(b);"
       "INSERT INTO g VALUES (1, 'one'), (2, x'02'), (3, zeroblob(5000))");
  std::int64_t plateau = 0;
  for (int i = 1; i <= 200; ++i) {
    SCOPED_TRACE(i);
    exec("CREATE TABLE d(a INTEGER PRIMARY KEY, b, c);"
         "CREATE INDEX dc ON d(c);"
         "INSERT INTO d VALUES (1, zeroblob(9000), 'c' || hex(zeroblob(700))), (2, 'two', 'b'),"
         " (3, randomblob(2500), 'a' || hex(zeroblob(1500)))");
    exec("UPDATE g SET b = randomblob(30000) WHERE a = 2");
    ASSERT_EQ(q("SELECT count(*) FROM d WHERE c > 'b'"), "1");
    exec(i % 2 ? "DROP INDEX dc; DROP TABLE d" : "DROP TABLE d");
    exec("UPDATE g SET b = randomblob(3) WHERE a = 2");
    if (i == 3) plateau = page_count();
  }
  EXPECT_EQ(page_count(), plateau);
  EXPECT_EQ(check(), "'ok'");
  EXPECT_EQ(q("SELECT a, length(b) FROM g ORDER BY a"), "1|3;2|3;3|5000");
  const FileFormatReader reader = read_file();
  EXPECT_EQ(reader.entries().at("g"), 3u);
  EXPECT_EQ(reader.entries().at("gb"), 3u);
  EXPECT_EQ(reader.entries().count("d"), 0u);
}

// With pointer maps the pages are reused too; the map keeps its root
// entries right: the roots have theirs, and a dropped root's page taken for
// another use loses its entry.
TEST_F(Freelist, AutoVacuumDatabasesReuseTheirPages) {
  exec("PRAGMA auto_vacuum = full");
  ASSERT_EQ(q("PRAGMA auto_vacuum"), "1");
  exec("CREATE TABLE keep(a INTEGER PRIMARY KEY, b)");
  std::int64_t plateau = 0;
  for (int i = 1; i <= 150; ++i) {
    SCOPED_TRACE(i);
    exec("CREATE TABLE d(a, b);"
         "CREATE INDEX db ON d(b);"
         "INSERT INTO d VALUES (1, zeroblob(9000)), (2, 'x')");
    exec("DROP TABLE d");
    // The root of d, freed last, is the first page the freelist gives: an
    // overflow page of keep's new row.
    exec("INSERT INTO keep VALUES (" + std::to_string(i) + ", randomblob(6000));"
         "DELETE FROM keep WHERE a < " + std::to_string(i));
    if (i == 3) plateau = page_count();
  }
  EXPECT_EQ(page_count(), plateau);
  EXPECT_EQ(check(), "'ok'");
  read_file();
}

// A table made on a reused page and undone again: a statement still
// reading it ends, as one whose table lay past the end of the file does,
// though a new table may stand on its page by then; and that table is not
// taken for the one the statement read.
TEST_F(Freelist, AnUndoneTableOnAReusedPageEndsTheStatementsReadingIt) {
  for (const auto& [begin, undo] : {std::pair{"BEGIN", "ROLLBACK"}, std::pair{"SAVEPOINT s", "ROLLBACK TO s"}}) {
    SCOPED_TRACE(begin);
    open(ImageBuilder().bytes());
    exec("CREATE TABLE old(a);"
         "INSERT INTO old VALUES (zeroblob(20000));"
         "DROP TABLE old");
    const std::int64_t pages = page_count();
    exec(begin);
    exec("CREATE TABLE n(id INTEGER PRIMARY KEY);"
         "INSERT INTO n VALUES (1), (2), (3)");
    EXPECT_EQ(page_count(), pages);
    auto reading = conn_->prepare("SELECT id FROM n");
    ASSERT_TRUE(reading);
    ASSERT_EQ(*reading->step(), vdbe::StepResult::Row);
    exec(undo);
    if (!conn_->auto_commit) exec("COMMIT");
    exec("CREATE TABLE m(id INTEGER PRIMARY KEY);"
         "INSERT INTO m VALUES (7), (8), (9);"
         "DROP TABLE m;"
         "CREATE TABLE m(id INTEGER PRIMARY KEY);"
         "INSERT INTO m VALUES (7), (8), (9)");
    const Ran rest = run(*reading);
    ASSERT_TRUE(rest.error);
    EXPECT_EQ(rest.error->message(), "database schema has changed");
    EXPECT_EQ(check(), "'ok'");
  }
}

// ---------------------------------------------------------------------------
// Random writes against a model of the rows.

struct Row {
  std::string k;
  Blob b;
};

struct Model {
  std::map<std::int64_t, Row> t;
  bool index = false;
  // The sizes of u's rows; none while u does not exist.
  std::optional<std::vector<int>> u;
};

class FreelistModel : public Freelist {
 protected:
  // Runs `sql` with `values` bound to ?1, ?2, ...: "" or "error: {message}".
  std::string run_with(const std::string& sql, const std::vector<Value>& values) {
    auto s = conn_->prepare(sql);
    if (!s) return "error: " + s.error().message();
    for (std::size_t i = 0; i < values.size(); ++i) s->bind_at(i + 1, values[i]);
    const Ran r = run(*s);
    return r.error ? "error: " + r.error->message() : "";
  }

  // Rows of a size that mostly spill onto overflow pages, keys of which
  // some spill in the indexes.
  Row row(std::int64_t id) {
    static constexpr int kSizes[][2] = {{0, 300}, {1000, 5000}, {5000, 14000}};
    const auto& range = kSizes[rng_() % 3];
    Row r;
    r.b.resize(range[0] + rng_() % (range[1] - range[0]));
    for (auto& byte : r.b) byte = static_cast<std::uint8_t>(rng_());
    r.k = "k" + std::to_string(id) + "." + std::to_string(rng_() % 1000);
    r.k.resize(rng_() % 4 == 0 ? 1100 + rng_() % 600 : r.k.size() + rng_() % 40, 'a' + id % 26);
    return r;
  }

  void check_rows() {
    ASSERT_EQ(check(), "'ok'");
    const Rows rows = rows_of("SELECT id, k, b FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), model_.t.size());
    auto m = model_.t.begin();
    for (const auto& r : rows) {
      ASSERT_EQ(r[0].as_integer(), m->first);
      ASSERT_EQ(r[1].text_view(), m->second.k) << "row " << m->first;
      ASSERT_TRUE(r[2].value_type() == ValueType::Blob && r[2].as_blob() == m->second.b) << "row " << m->first;
      ++m;
    }
    if (model_.u) {
      std::int64_t total = 0;
      for (int size : *model_.u) total += size;
      ASSERT_EQ(q("SELECT count(*), sum(length(x)) FROM u"),
                std::to_string(model_.u->size()) + "|" + (model_.u->empty() ? "NULL" : std::to_string(total)));
    } else {
      ASSERT_EQ(q("SELECT * FROM u"), "error: Parse error: Table u not found");
    }
  }

  void step() {
    const bool in_tx = !frames_.empty();
    switch (rng_() % 16) {
      case 0:
      case 1:
      case 2: {  // new rows
        std::string sql = "INSERT INTO t VALUES ";
        std::vector<Value> values;
        const int n = 1 + static_cast<int>(rng_() % 3);
        std::vector<std::pair<std::int64_t, Row>> added;
        for (int i = 0; i < n; ++i) {
          const std::int64_t id = next_id_++;
          added.emplace_back(id, row(id));
          sql += std::string(i ? ", " : "") + "(?, ?, ?)";
          values.push_back(Value::from_i64(id));
          values.push_back(Value::build_text(added.back().second.k));
          values.push_back(Value::from_blob(added.back().second.b));
        }
        ASSERT_EQ(run_with(sql, values), "") << sql;
        for (auto& [id, r] : added) model_.t[id] = std::move(r);
        break;
      }
      case 3: {  // new rows, the last of which repeats a key: none stays
        if (model_.t.empty()) break;
        const std::int64_t a = next_id_++;
        const std::int64_t b = next_id_++;
        const Row ra = row(a);
        const Row rb = row(b);
        const std::string taken = std::next(model_.t.begin(), static_cast<long>(rng_() % model_.t.size()))->second.k;
        const std::string r = run_with("INSERT INTO t VALUES (?1, ?2, ?3), (?4, ?5, ?6), (?7, ?8, zeroblob(3000))",
                                       {Value::from_i64(a), Value::build_text(ra.k), Value::from_blob(ra.b),
                                        Value::from_i64(b), Value::build_text(rb.k), Value::from_blob(rb.b),
                                        Value::from_i64(next_id_++), Value::build_text(taken)});
        ASSERT_EQ(r.rfind("error: ", 0), 0u) << r;
        ASSERT_NE(r.find("UNIQUE constraint failed"), std::string::npos) << r;
        break;
      }
      case 4: {  // rows rewritten with new chains, the last one failing on its key
        if (model_.t.size() < 3) break;
        const std::int64_t first = std::next(model_.t.begin())->first;
        const std::int64_t last = model_.t.rbegin()->first;
        const std::string r =
            run_with("UPDATE t SET b = randomblob(7000), k = CASE WHEN id = ?1 THEN ?2 ELSE k END WHERE id >= ?3",
                     {Value::from_i64(last), Value::build_text(model_.t.begin()->second.k), Value::from_i64(first)});
        ASSERT_NE(r.find("UNIQUE constraint failed"), std::string::npos) << r;
        break;
      }
      case 5:
      case 6:
      case 7: {  // a row grows or shrinks
        if (model_.t.empty()) break;
        auto it = std::next(model_.t.begin(), static_cast<long>(rng_() % model_.t.size()));
        Row r = row(it->first);
        if (rng_() % 2) r.k = it->second.k;
        ASSERT_EQ(run_with("UPDATE t SET k = ?1, b = ?2 WHERE id = ?3",
                           {Value::build_text(r.k), Value::from_blob(r.b), Value::from_i64(it->first)}),
                  "");
        it->second = std::move(r);
        break;
      }
      case 8:
      case 9: {  // rows deleted: one, a range, or all
        if (model_.t.empty()) break;
        const std::int64_t from = std::next(model_.t.begin(), static_cast<long>(rng_() % model_.t.size()))->first;
        const std::int64_t to = rng_() % 3 == 0 ? from + static_cast<std::int64_t>(rng_() % 8) : from;
        if (rng_() % 10 == 0) {
          exec("DELETE FROM t");
          model_.t.clear();
        } else {
          exec("DELETE FROM t WHERE id BETWEEN " + std::to_string(from) + " AND " + std::to_string(to));
          model_.t.erase(model_.t.lower_bound(from), model_.t.upper_bound(to));
        }
        break;
      }
      case 10: {  // an index made or dropped
        exec(model_.index ? "DROP INDEX tb" : "CREATE INDEX tb ON t(b)");
        model_.index = !model_.index;
        break;
      }
      case 11: {  // a second table made and filled, or dropped
        if (model_.u) {
          exec("DROP TABLE u");
          model_.u.reset();
        } else {
          exec("CREATE TABLE u(x)");
          model_.u.emplace();
          for (int i = 0; i < 3; ++i) {
            const int size = 2000 + static_cast<int>(rng_() % 9000);
            exec("INSERT INTO u VALUES (zeroblob(" + std::to_string(size) + "))");
            model_.u->push_back(size);
          }
        }
        break;
      }
      case 12:
      case 13: {  // a transaction or savepoint begins
        if (!in_tx && rng_() % 2) {
          exec("BEGIN");
          frames_.emplace_back("", model_);
        } else {
          const std::string name = "s" + std::to_string(next_savepoint_++);
          exec("SAVEPOINT " + name);
          frames_.emplace_back(name, model_);
        }
        break;
      }
      default: {  // the newest transaction or savepoint ends, kept or undone
        if (!in_tx) break;
        const std::size_t i = rng_() % frames_.size();
        const std::string& name = frames_[i].first;
        switch (rng_() % 4) {
          case 0:
            exec("COMMIT");
            frames_.clear();
            break;
          case 1:
            exec("ROLLBACK");
            model_ = frames_.front().second;
            frames_.clear();
            break;
          case 2:
            if (name.empty()) break;
            exec("ROLLBACK TO " + name);
            model_ = frames_[i].second;
            frames_.resize(i + 1);
            break;
          default:
            if (name.empty()) break;
            exec("RELEASE " + name);
            frames_.resize(i);
            break;
        }
        ASSERT_EQ(conn_->auto_commit, frames_.empty());
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  Model model_;
  // The open transaction and savepoints, oldest first: the name ("" for
  // BEGIN) and the model as it was when each began.
  std::vector<std::pair<std::string, Model>> frames_;
  std::int64_t next_id_ = 1;
  int next_savepoint_ = 0;
};

// Seeds 1 to 5 run with the default page cache, 6 to 10 with the smallest,
// so that transactions write pages to the log before they commit (and
// failed statements leave pages past the end there), 11 to 15 with pointer
// maps too.
TEST_F(FreelistModel, RandomWritesKeepEveryPageAccountedFor) {
  for (std::uint64_t seed = 1; seed <= 15; ++seed) {
    SCOPED_TRACE(seed);
    open(ImageBuilder().bytes());
    rng_.seed(seed);
    model_ = Model{};
    frames_.clear();
    if (seed > 5) exec("PRAGMA cache_size = 10");
    if (seed > 10) exec("PRAGMA auto_vacuum = full");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT UNIQUE, b BLOB)");
    for (int n = 0; n < 600; ++n) {
      SCOPED_TRACE(n);
      ASSERT_NO_FATAL_FAILURE(step());
      ASSERT_NO_FATAL_FAILURE(check_rows());
      if (frames_.empty() && n % 20 == 0) {
        const FileFormatReader reader = read_file();
        ASSERT_TRUE(reader.problems().empty());
        EXPECT_EQ(reader.entries().at("t"), model_.t.size());
        if (model_.u) {
          EXPECT_EQ(reader.entries().at("u"), model_.u->size());
        }
      }
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
