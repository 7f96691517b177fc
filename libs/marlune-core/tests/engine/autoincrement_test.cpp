// AUTOINCREMENT: a new row's rowid is one above the largest the table has
// ever held, kept in sqlite_sequence across deletes, transactions and
// savepoints; once the largest rowid has been held, a new one is refused.
// A model-based check runs random inserts (new and explicit rowids, the
// largest ones among them, under every conflict resolution), deletes of the
// largest rowids, updates that move rows, DROP and CREATE, and transactions
// with savepoints rolled back, against a model written from the definition.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "random_sql_check.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

class Autoincrement : public SqlTest {};

TEST_F(Autoincrement, RowidsAreNeverGivenTwice) {
  exec("CREATE TABLE u(id INTEGER PRIMARY KEY AUTOINCREMENT, x); INSERT INTO u(x) VALUES (1), (2), (3);"
       "DELETE FROM u WHERE id = 3; INSERT INTO u(x) VALUES (4)");
  EXPECT_EQ(q("SELECT * FROM u"), "1|1;2|2;4|4");
  EXPECT_EQ(q("SELECT last_insert_rowid(), changes()"), "4|1");
  exec("CREATE TABLE w(id INTEGER PRIMARY KEY AUTOINCREMENT, x); INSERT INTO w VALUES (9223372036854775807, 1)");
  EXPECT_EQ(q("INSERT INTO w(x) VALUES (2)"),
            "error: Runtime error: database or disk is full: AUTOINCREMENT table w has used its largest rowid");
  EXPECT_EQ(q("SELECT * FROM w"), "9223372036854775807|1");
  // The table of sequence numbers came with the first such table, and reads
  // back through the schema like any table.
  EXPECT_EQ(q("SELECT name, seq FROM sqlite_sequence"), "'u'|4;'w'|9223372036854775807");
  EXPECT_EQ(q("SELECT sql FROM sqlite_schema WHERE name = 'sqlite_sequence'"),
            "'CREATE TABLE sqlite_sequence(name,seq)'");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");

  // RENAME TO carries the row along; DROP TABLE deletes it, so a table made
  // again under the name starts anew.
  exec("ALTER TABLE u RENAME TO \"V\"; INSERT INTO v(x) VALUES (5)");
  EXPECT_EQ(q("SELECT name, seq FROM sqlite_sequence WHERE name != 'w'"), "'v'|5");
  EXPECT_EQ(q("SELECT count(*) FROM sqlite_schema WHERE name = 'v'"), "1");
  exec("DROP TABLE v; CREATE TABLE v(id INTEGER PRIMARY KEY AUTOINCREMENT, x); INSERT INTO v(x) VALUES (6)");
  EXPECT_EQ(q("SELECT * FROM v"), "1|6");
}

TEST_F(Autoincrement, RefusedWhereItCannotHold) {
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TABLE t(id INT PRIMARY KEY AUTOINCREMENT)", "AUTOINCREMENT is only allowed on an INTEGER PRIMARY KEY"},
      {"CREATE TABLE t(a INTEGER, b, PRIMARY KEY(a, b AUTOINCREMENT))",
       "AUTOINCREMENT is only allowed on an INTEGER PRIMARY KEY"},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, x) WITHOUT ROWID",
       "AUTOINCREMENT not allowed on WITHOUT ROWID tables"},
      {"CREATE TABLE sqlite_sequence(name, seq)", "object name reserved for internal use: sqlite_sequence"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(q(sql), std::string("error: Parse error: ") + message) << sql;
  EXPECT_EQ(q("SELECT count(*) FROM sqlite_schema"), "0");
  exec("CREATE TABLE t(id INTEGER, PRIMARY KEY(id DESC AUTOINCREMENT))");
  EXPECT_EQ(q("DROP TABLE sqlite_sequence"), "error: Parse error: table sqlite_sequence may not be dropped");
  EXPECT_EQ(q("ALTER TABLE sqlite_sequence ADD COLUMN z"),
            "error: Parse error: table sqlite_sequence may not be altered");
  EXPECT_EQ(q("ALTER TABLE t RENAME TO SQLITE_SEQUENCE"),
            "error: Parse error: object name reserved for internal use: sqlite_sequence");
}

// A file made elsewhere: its sqlite_sequence row is honoured, a missing row
// is made, and a sequence below the rows held counts for nothing.
TEST_F(Autoincrement, FilesMadeElsewhereKeepTheirSequence) {
  ImageBuilder b;
  const auto row = [](std::int64_t id) { return std::pair{id, std::vector<Value>{Value(), Value::from_i64(id)}}; };
  b.table("a", "CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, x)", {row(1), row(2)});
  b.table("sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)",
          {{1, {Value::build_text("a"), Value::from_i64(10)}}, {2, {Value::build_text("B"), Value::from_i64(3)}}});
  b.table("B", "CREATE TABLE \"B\"(id INTEGER PRIMARY KEY AUTOINCREMENT, x)", {row(7)});
  b.table("c", "CREATE TABLE c(id INTEGER PRIMARY KEY AUTOINCREMENT, x)", {row(4)});
  open(b.bytes());
  exec("INSERT INTO a(x) VALUES (0); INSERT INTO b(x) VALUES (0); INSERT INTO c(x) VALUES (0)");
  EXPECT_EQ(q("SELECT max(id) FROM a"), "11");
  EXPECT_EQ(q("SELECT max(id) FROM b"), "8");
  EXPECT_EQ(q("SELECT max(id) FROM c"), "5");
  EXPECT_EQ(q("SELECT name, seq FROM sqlite_sequence ORDER BY rowid"), "'a'|11;'B'|8;'c'|5");
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

// ---- the model ---------------------------------------------------------------

struct ModelTable {
  std::string name;
  bool unique_v = false;               // v UNIQUE
  std::map<std::int64_t, std::optional<std::int64_t>> rows;  // rowid -> v
  std::optional<std::int64_t> seq;     // its sqlite_sequence row, when it has one
};

struct ModelState {
  std::vector<ModelTable> tables;
};

enum class Res { Abort, Fail, Ignore, Replace };

const char* res_sql(Res r) {
  switch (r) {
    case Res::Abort: return "";
    case Res::Fail: return " OR FAIL";
    case Res::Ignore: return " OR IGNORE";
    case Res::Replace: return " OR REPLACE";
  }
  return "";
}

std::string value_sql(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "NULL"; }

// How one INSERT statement ends in the model.
struct Outcome {
  bool error = false;
  std::optional<std::int64_t> last_rowid;  // of its last row written
};

class AutoincrementModel {
 public:
  explicit AutoincrementModel(std::uint64_t seed) : rng_(seed) {
    state_.tables = {ModelTable{"a", false, {}, {}}, ModelTable{"b", true, {}, {}}};
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  static std::string create_sql(const ModelTable& t) {
    return "CREATE TABLE " + t.name + "(id INTEGER PRIMARY KEY AUTOINCREMENT, v" + (t.unique_v ? " UNIQUE" : "") + ")";
  }

  // An explicit rowid: small, next to a held one, or among the largest.
  std::int64_t explicit_rowid(const ModelTable& t) {
    switch (pick(5)) {
      case 0: return kLargest - static_cast<std::int64_t>(pick(3));
      case 1:
        if (!t.rows.empty()) return std::next(t.rows.begin(), static_cast<std::ptrdiff_t>(pick(t.rows.size())))->first;
        return 1;
      case 2: return -static_cast<std::int64_t>(pick(3));
      default: return 1 + static_cast<std::int64_t>(pick(40));
    }
  }

  // The rowid a new row gets: one above the largest ever held, or none
  // once that is the largest possible.
  static std::optional<std::int64_t> next_rowid(const ModelTable& t) {
    std::int64_t top = t.seq.value_or(0);
    if (!t.rows.empty()) top = std::max(top, t.rows.rbegin()->first);
    if (top == kLargest) return std::nullopt;
    return std::max<std::int64_t>(top, 0) + 1;
  }

  // Runs the rows of one INSERT on `t` (a copy: the caller keeps it or
  // not), each an explicit rowid or none, under `r`.
  static Outcome insert(ModelTable& t, const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>& rows,
                        Res r, bool& kept_partial) {
    Outcome out;
    kept_partial = false;
    for (const auto& [given, v] : rows) {
      std::int64_t id = 0;
      if (given) {
        id = *given;
      } else {
        const std::optional<std::int64_t> next = next_rowid(t);
        if (!next) {  // a runtime error: the statement is undone whatever its resolution
          out.error = true;
          return out;
        }
        id = *next;
      }
      std::vector<std::int64_t> clashing;
      if (t.rows.count(id)) clashing.push_back(id);
      if (t.unique_v && v)
        for (const auto& [other, ov] : t.rows)
          if (other != id && ov == v) clashing.push_back(other);
      if (!clashing.empty()) {
        if (r == Res::Ignore) continue;
        if (r != Res::Replace) {
          out.error = true;
          kept_partial = r == Res::Fail;
          return out;
        }
        for (std::int64_t other : clashing) t.rows.erase(other);
      }
      t.rows[id] = v;
      if (id > t.seq.value_or(0)) t.seq = id;
      out.last_rowid = id;
    }
    return out;
  }

  ModelState state_;
  std::mt19937_64 rng_;
};

std::string rows_text(const ModelTable& t) {
  std::string out;
  for (const auto& [id, v] : t.rows) out += (out.empty() ? "" : ";") + std::to_string(id) + "|" + value_sql(v);
  return out;
}

std::string sequence_text(const ModelState& s) {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  for (const ModelTable& t : s.tables)
    if (t.seq) rows.emplace_back(t.name, *t.seq);
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& [name, seq] : rows) out += (out.empty() ? "" : ";") + ("'" + name + "'|") + std::to_string(seq);
  return out;
}

TEST_F(Autoincrement, RandomStatementsMatchTheModel) {
  Tally tally("autoincrement model");
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    open(ImageBuilder().bytes());
    AutoincrementModel m(seed);
    for (const ModelTable& t : m.state_.tables) exec(AutoincrementModel::create_sql(t));
    std::vector<ModelState> frames;  // [0]: before BEGIN; then one per savepoint
    // The model cannot follow past a difference: a seed stops at its first.
    bool agreed = true;
    const auto check = [&](bool ok, const std::string& what, const std::string& got, const std::string& want) {
      tally.check(ok, "seed " + std::to_string(seed) + ": " + what, got, want);
      agreed = agreed && ok;
    };
    const auto ran = [&](const std::string& sql, bool want_error, const std::string& context) {
      const std::string got = q(sql);
      const bool failed = got.rfind("error: ", 0) == 0 || got.rfind("fault: ", 0) == 0;
      check(failed == want_error, context + sql, got, want_error ? "an error" : "success");
      return got;
    };
    for (int step = 0; step < 1500 && agreed; ++step) {
      const std::string where = "step " + std::to_string(step) + ": ";
      ModelTable& t = m.state_.tables[m.pick(m.state_.tables.size())];
      const std::size_t roll = m.pick(100);
      if (roll < 45) {
        // INSERT of one to three rows.
        const Res r = static_cast<Res>(m.pick(4));
        std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> rows;
        std::string values;
        for (std::size_t k = 0, n = 1 + (m.chance(30) ? m.pick(3) : 0); k < n; ++k) {
          std::optional<std::int64_t> id;
          if (m.chance(35)) id = m.explicit_rowid(t);
          std::optional<std::int64_t> v;
          if (!m.chance(15)) v = static_cast<std::int64_t>(m.pick(12));
          rows.emplace_back(id, v);
          values += (k ? ", (" : "(") + value_sql(id) + ", " + value_sql(v) + ")";
        }
        ModelTable after = t;
        bool kept_partial = false;
        const Outcome o = AutoincrementModel::insert(after, rows, r, kept_partial);
        const std::string sql = std::string("INSERT") + res_sql(r) + " INTO " + t.name + "(id, v) VALUES " + values;
        ran(sql, o.error, where);
        if (o.error && !kept_partial) continue;
        t = std::move(after);
        if (!o.error && rows.size() == 1 && o.last_rowid) {
          const std::string last = q("SELECT last_insert_rowid()");
          check(last == std::to_string(*o.last_rowid), where + sql + "; SELECT last_insert_rowid()", last,
                std::to_string(*o.last_rowid));
        }
      } else if (roll < 63) {
        // DELETE: mostly the largest rowids.
        std::string sql = "DELETE FROM " + t.name;
        if (m.chance(60)) {
          sql += " WHERE id >= (SELECT max(id) FROM " + t.name + ")";
          if (!t.rows.empty()) t.rows.erase(std::prev(t.rows.end()));
        } else if (m.chance(70) && !t.rows.empty()) {
          const std::int64_t id = std::next(t.rows.begin(), static_cast<std::ptrdiff_t>(m.pick(t.rows.size())))->first;
          sql += " WHERE id = " + std::to_string(id);
          t.rows.erase(id);
        } else {
          t.rows.clear();
        }
        ran(sql, false, where);
      } else if (roll < 70 && !t.rows.empty()) {
        // UPDATE moving one row to another rowid: the sequence stays.
        const std::int64_t from = std::next(t.rows.begin(), static_cast<std::ptrdiff_t>(m.pick(t.rows.size())))->first;
        const std::int64_t to = m.explicit_rowid(t);
        const bool clash = to != from && t.rows.count(to) != 0;
        ran("UPDATE " + t.name + " SET id = " + std::to_string(to) + " WHERE id = " + std::to_string(from), clash, where);
        if (!clash) {
          const auto v = t.rows[from];
          t.rows.erase(from);
          t.rows[to] = v;
        }
      } else if (roll < 73 && frames.empty()) {
        // Made again: its sequence starts anew.
        ran("DROP TABLE " + t.name, false, where);
        ran(AutoincrementModel::create_sql(t), false, where);
        t.rows.clear();
        t.seq.reset();
      } else if (roll < 82) {
        if (frames.empty()) {
          ran("BEGIN", false, where);
          frames.push_back(m.state_);
        } else if (frames.size() < 4 && m.chance(60)) {
          ran("SAVEPOINT s" + std::to_string(frames.size()), false, where);
          frames.push_back(m.state_);
        } else if (frames.size() > 1 && m.chance(60)) {
          const std::string name = "s" + std::to_string(frames.size() - 1);
          if (m.chance(60)) {
            ran("ROLLBACK TO " + name, false, where);
            m.state_ = frames.back();
          }
          ran("RELEASE " + name, false, where);
          frames.pop_back();
        } else if (m.chance(50)) {
          ran("COMMIT", false, where);
          frames.clear();
        } else {
          ran("ROLLBACK", false, where);
          m.state_ = frames.front();
          frames.clear();
        }
      }
      for (const ModelTable& each : m.state_.tables) {
        const std::string sql = "SELECT id, v FROM " + each.name + " ORDER BY id";
        const std::string got = q(sql);
        check(got == rows_text(each), where + sql, got, rows_text(each));
      }
      const std::string got = q("SELECT name, seq FROM sqlite_sequence ORDER BY name");
      check(got == sequence_text(m.state_), where + "sqlite_sequence", got, sequence_text(m.state_));
      if (step % 100 == 99) {
        const std::string report = q("PRAGMA integrity_check");
        check(report == "'ok'", where + "PRAGMA integrity_check", report, "'ok'");
      }
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
