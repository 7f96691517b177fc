#include "workload.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>

#include "engine_fuzz.hpp"
#include "query_session.hpp"

namespace quern_core::workload {

namespace {

std::string blob_literal(std::string_view bytes) {
  return fuzz::blob_literal({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A stored value, with the SQL text that produces it.
struct Val {
  enum Kind : std::uint8_t { Null, Int, Text, Blob };
  Kind kind = Null;
  std::int64_t i = 0;
  std::string s;  // text or blob bytes

  std::string sql;  // an expression the engine evaluates to this value

  static Val null() { return Val{Null, 0, {}, "NULL"}; }
  static Val integer(std::int64_t v) { return Val{Int, v, {}, std::to_string(v)}; }
  // `head`, then 2 * zeros '0' characters, then `tail`.
  static Val text(const std::string& head, std::size_t zeros, const std::string& tail) {
    Val v{Text, 0, head + std::string(2 * zeros, '0') + tail, {}};
    v.sql = "'" + head + "'";
    if (zeros > 0) v.sql = "(" + v.sql + " || hex(zeroblob(" + std::to_string(zeros) + ")) || '" + tail + "')";
    else if (!tail.empty()) v.sql = "'" + head + tail + "'";
    return v;
  }
  static Val zeros(std::size_t n) { return Val{Blob, 0, std::string(n, '\0'), "zeroblob(" + std::to_string(n) + ")"}; }
  static Val bytes(const std::string& b) { return Val{Blob, 0, b, blob_literal(b)}; }

  std::string canonical() const {
    switch (kind) {
      case Null: return "NULL";
      case Int: return std::to_string(i);
      case Text: return "'" + s + "'";
      case Blob: return blob_literal(s);
    }
    return "?";
  }
};

// The order of an index or a key: NULL first, then integers, then texts by
// their bytes, then blobs.
int compare(const Val& a, const Val& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  switch (a.kind) {
    case Val::Null: return 0;
    case Val::Int: return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    default: {
      const int c = a.s.compare(b.s);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

bool same(const Val& a, const Val& b) { return compare(a, b) == 0; }

struct Row {
  std::int64_t rowid = 0;  // rowid tables only
  std::vector<Val> cols;
};

// A table of the workload and its indexes.
struct Table {
  std::string name;
  std::vector<std::string> columns;
  enum Keying : std::uint8_t { IntegerKey, ImplicitRowid, TextKey } keying;
  // Column sets whose non-NULL values are unique (the text primary key of a
  // WITHOUT ROWID table among them).
  std::vector<std::vector<std::size_t>> unique;
  // Indexes by name with their columns.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> indexes;
  std::vector<Row> rows;
  // The primary-key columns of a WITHOUT ROWID table, in key order.
  std::vector<std::size_t> key = {};

  bool has_rowid() const { return keying != TextKey; }
  // The key's columns as an ORDER BY lists them.
  std::string key_order() const {
    if (has_rowid()) return "rowid";
    std::string s;
    for (std::size_t c : key) s += (s.empty() ? "" : ", ") + columns[c];
    return s;
  }
  std::int64_t key_rowid(const Row& r) const { return keying == IntegerKey ? r.cols[0].i : r.rowid; }
};

using State = std::vector<Table>;

struct Frame {
  std::string name;  // empty for BEGIN
  State before;
};

class Workload {
 public:
  explicit Workload(const Options& o) : opt_(o), rng_(o.seed) {}

  Result run() {
    setup();
    while (result_.statements_run < opt_.statements && !result_.failure) {
      for (std::size_t k = 0; k < opt_.batch && result_.statements_run < opt_.statements && !result_.failure; ++k) {
        step();
      }
      if (!result_.failure) verify();
    }
    return std::move(result_);
  }

 private:
  // ---- running statements -------------------------------------------------

  query_fuzz::Outcome exec(const std::string& sql) {
    result_.script.push_back(sql);
    return session_.run(sql);
  }

  void fail(const std::string& what, const std::string& sql, const query_fuzz::Outcome& o) {
    std::ostringstream out;
    out << what << " after " << result_.statements_run << " statements\n  statement: " << sql
        << "\n  engine: " << query_fuzz::describe(o);
    result_.failure = out.str();
  }

  // Runs a write; `expect_error` says whether the model refuses it. True
  // when the statement succeeded, so that the model takes its effect.
  bool write(const std::string& sql, bool expect_error) {
    const query_fuzz::Outcome o = exec(sql);
    ++result_.statements_run;
    if (o.fault || o.too_long) {
      fail("internal fault", sql, o);
    } else if (o.error && !expect_error) {
      fail("unexpected error", sql, o);
    } else if (!o.error && expect_error) {
      fail("statement succeeded where the model refuses it", sql, o);
    }
    return !o.error && !result_.failure;
  }

  using Rendered = std::vector<std::vector<std::string>>;

  void expect_rows(const std::string& sql, const Rendered& want, query_fuzz::Session* on = nullptr) {
    // The reads of the other connection go into the script as comments.
    if (on != nullptr) result_.script.push_back("-- other connection: " + sql);
    const query_fuzz::Outcome o = on != nullptr ? on->run(sql) : exec(sql);
    if (!o.ok()) return fail("read failed", sql, o);
    if (o.rows == want) return;
    std::ostringstream out;
    out << "rows differ from the model (" << o.rows.size() << " read, " << want.size() << " expected)";
    for (std::size_t k = 0; k < std::max(o.rows.size(), want.size()); ++k) {
      // Long values show their start and their length.
      const auto line = [](const Rendered& r, std::size_t at) {
        if (at >= r.size()) return std::string("(none)");
        std::string s;
        for (const std::string& v : r[at]) {
          s += s.empty() ? "" : "|";
          s += v.size() > 40 ? v.substr(0, 40) + "...(" + std::to_string(v.size()) + " chars)" : v;
        }
        return s;
      };
      if (k < o.rows.size() && k < want.size() && o.rows[k] == want[k]) continue;
      out << "\n  first difference at row " << k << ": engine " << line(o.rows, k) << ", model " << line(want, k);
      break;
    }
    fail(out.str(), sql, o);
  }

  // ---- the schema ---------------------------------------------------------

  // Outside what r1's CHECK and w1's NOT NULL allow for n, and w2's CHECK
  // for j.
  static bool refused(const Table& t, const Row& row) {
    if (t.name == "r1") {
      const Val& n = row.cols[2];
      return row.cols[0].kind != Val::Int || (n.kind == Val::Int && (n.i < -kNLimit || n.i > kNLimit));
    }
    if (t.name == "w2") return row.cols[1].kind != Val::Int || row.cols[1].i < 0 || row.cols[1].i > 3;
    return t.name == "w1" && row.cols[1].kind == Val::Null;
  }
  static constexpr std::int64_t kNLimit = 30;

  void setup() {
    Table r1{"r1", {"id", "k", "n", "v"}, Table::IntegerKey, {{0}, {1}}, {{"r1k", {1}}, {"r1n", {2}}}, {}};
    Table r2{"r2", {"a", "b", "c"}, Table::ImplicitRowid, {{0}}, {{"r2a", {0}}, {"r2b", {1, 0}}}, {}};
    Table w1{"w1", {"k", "n", "v"}, Table::TextKey, {{0}}, {}, {}, {0}};
    // A two-column key, a UNIQUE column and an index that holds one key
    // column: its entries end with the other.
    Table w2{"w2", {"k", "j", "u", "n", "v"}, Table::TextKey, {{0, 1}, {2}},
             {{"sqlite_autoindex_w2_2", {2}}, {"w2n", {3, 1}}}, {}, {0, 1}};
    state_ = {r1, r2, w1, w2};
    const char* ddl[] = {
        "CREATE TABLE r1(id INTEGER PRIMARY KEY, k TEXT, n INTEGER CHECK (n BETWEEN -30 AND 30), v)",
        "CREATE UNIQUE INDEX r1k ON r1(k)",
        "CREATE INDEX r1n ON r1(n)",
        "CREATE TABLE r2(a INTEGER, b TEXT, c)",
        "CREATE UNIQUE INDEX r2a ON r2(a)",
        "CREATE INDEX r2b ON r2(b, a)",
        "CREATE TABLE w1(k TEXT PRIMARY KEY, n INTEGER NOT NULL, v) WITHOUT ROWID",
        ("CREATE TABLE w2(k TEXT, j INTEGER CHECK (j BETWEEN 0 AND 3), u INTEGER UNIQUE, n INTEGER, v,"
         " PRIMARY KEY(k, j)) WITHOUT ROWID"),
        "CREATE INDEX w2n ON w2(n, j)",
    };
    for (const char* sql : ddl) write(sql, false);
  }

  // ---- random values ------------------------------------------------------

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }

  // Key texts come from a small pool, so that keys collide; some of them are
  // long enough to put index entries on overflow pages.
  Val key_text() {
    const std::size_t i = pick(200);
    const std::size_t zeros = i % 9 == 0 ? 300 + (i * 37) % 1700 : (i % 5 == 0 ? 20 + i : 0);
    return Val::text("k" + std::to_string(i), zeros, zeros ? "z" + std::to_string(i) : "");
  }
  // Any value, from empty to several pages.
  Val any_value() {
    switch (pick(10)) {
      case 0: return Val::null();
      case 1:
      case 2: return Val::integer(between(-1000, 1000) * (chance(10) ? 1000000007LL : 1));
      case 3: return Val::text("", 0, "");
      case 4: return Val::bytes(std::string(pick(6), static_cast<char>(pick(256))));
      case 5: return Val::zeros(chance(60) ? pick(300) : 1000 + pick(12000));
      default: {
        const std::size_t roll = pick(100);
        const std::size_t zeros = roll < 50 ? pick(20) : (roll < 85 ? 50 + pick(800) : 1500 + pick(9000));
        return Val::text("t" + std::to_string(pick(1000)), zeros, "e" + std::to_string(pick(10)));
      }
    }
  }
  Val small_int() { return Val::integer(between(-20, 20)); }

  // ---- the model's writes -------------------------------------------------

  Table& table(std::size_t t) { return state_[t]; }

  // The rows other than `skip` that collide with `row` on a unique column set.
  std::vector<std::size_t> conflicts(const Table& t, const Row& row, std::size_t skip) const {
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      if (r == skip) continue;
      const Row& other = t.rows[r];
      bool hit = t.keying == Table::IntegerKey && t.key_rowid(other) == t.key_rowid(row);
      for (const auto& set : t.unique) {
        if (hit) break;
        if (t.keying == Table::IntegerKey && set == std::vector<std::size_t>{0}) continue;
        bool all = true;
        for (std::size_t c : set) {
          if (row.cols[c].kind == Val::Null || !same(row.cols[c], other.cols[c])) all = false;
        }
        hit = all;
      }
      if (hit) out.push_back(r);
    }
    return out;
  }

  void remove_rows(Table& t, std::vector<std::size_t> at) {
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (std::size_t k = at.size(); k-- > 0;) t.rows.erase(t.rows.begin() + static_cast<std::ptrdiff_t>(at[k]));
  }

  std::int64_t next_rowid(const Table& t) const {
    std::int64_t top = 0;
    for (const Row& r : t.rows) top = std::max(top, r.rowid);
    return top + 1;
  }

  Row new_row(std::size_t t) {
    Row row;
    switch (t) {
      case 0: row.cols = {Val::integer(between(1, 400)), chance(5) ? Val::null() : key_text(), small_int(), any_value()}; break;
      case 1: row.cols = {chance(10) ? Val::null() : Val::integer(between(0, 300)), key_text(), any_value()}; break;
      case 2: row.cols = {key_text(), small_int(), any_value()}; break;
      default:
        row.cols = {key_text(), Val::integer(between(0, 3)), chance(15) ? Val::null() : Val::integer(between(0, 300)),
                    small_int(), any_value()};
        break;
    }
    return row;
  }

  static std::string values_sql(const Row& row) {
    std::string s = "(";
    for (std::size_t c = 0; c < row.cols.size(); ++c) s += (c ? ", " : "") + row.cols[c].sql;
    return s + ")";
  }

  void insert() {
    const std::size_t ti = pick(state_.size());
    if (ti == 3 && chance(25)) return upsert();
    Table& t = table(ti);
    const int mode = static_cast<int>(pick(3));  // plain, OR REPLACE, OR IGNORE
    const std::size_t n = 1 + (chance(30) ? pick(4) : 0);
    Table after = t;
    bool error = false;
    std::string sql = std::string(mode == 1 ? "INSERT OR REPLACE" : (mode == 2 ? "INSERT OR IGNORE" : "INSERT")) +
                      " INTO " + t.name + " VALUES ";
    for (std::size_t k = 0; k < n; ++k) {
      Row row = new_row(ti);
      // A row its table refuses (a text rowid, an n outside the CHECK, a NULL
      // n), on purpose; OR IGNORE and OR REPLACE are not given one.
      if (mode == 0 && chance(3)) {
        if (ti == 0 && chance(30)) row.cols[0] = Val::text("id", 0, std::to_string(pick(10)));
        else if (ti == 0) row.cols[2] = Val::integer((chance(50) ? 1 : -1) * (kNLimit + 1 + between(0, 4)));
        else if (ti == 2) row.cols[1] = Val::null();
        else if (ti == 3) row.cols[1] = Val::integer(chance(50) ? -1 - between(0, 3) : 4 + between(0, 3));
      }
      sql += (k ? ", " : "") + values_sql(row);
      if (refused(t, row)) error = true;
      if (t.keying == Table::ImplicitRowid) row.rowid = next_rowid(after);
      const std::vector<std::size_t> hit = conflicts(after, row, SIZE_MAX);
      if (!hit.empty()) {
        if (mode == 0) error = true;
        if (mode != 1) continue;
        remove_rows(after, hit);
      }
      after.rows.push_back(std::move(row));
    }
    if (error && !can_fail()) return;
    if (write(sql, error)) t = std::move(after);
  }

  // One row into w2 with an ON CONFLICT clause: DO NOTHING; DO UPDATE on its
  // key, which rewrites n and v of the row holding it; or DO UPDATE on u,
  // which moves the row holding it to the new k. A conflict on another
  // constraint than the target fails the statement.
  void upsert() {
    Table& t = table(3);
    Row row = new_row(3);
    const std::size_t kind = pick(3);
    std::optional<std::size_t> key_hit;
    std::optional<std::size_t> u_hit;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const Row& other = t.rows[r];
      if (same(other.cols[0], row.cols[0]) && same(other.cols[1], row.cols[1])) key_hit = r;
      if (row.cols[2].kind != Val::Null && same(other.cols[2], row.cols[2])) u_hit = r;
    }
    Table after = t;
    bool error = false;
    std::string sql = "INSERT INTO w2 VALUES " + values_sql(row) + " ON CONFLICT";
    if (kind == 0) {
      sql += " DO NOTHING";
      if (!key_hit && !u_hit) after.rows.push_back(row);
    } else if (kind == 1) {
      sql += "(k, j) DO UPDATE SET n = excluded.n, v = excluded.v";
      if (key_hit) {
        after.rows[*key_hit].cols[3] = row.cols[3];
        after.rows[*key_hit].cols[4] = row.cols[4];
      } else if (u_hit) {
        error = true;
      } else {
        after.rows.push_back(row);
      }
    } else {
      // Which of the two constraints is met first is not the model's to say.
      if (key_hit && u_hit) return;
      sql += "(u) DO UPDATE SET k = excluded.k, n = n + 1";
      if (u_hit) {
        Row& held = after.rows[*u_hit];
        held.cols[0] = row.cols[0];
        if (held.cols[3].kind == Val::Int) held.cols[3] = Val::integer(held.cols[3].i + 1);
        error = !conflicts(after, held, *u_hit).empty();
      } else if (key_hit) {
        error = true;
      } else {
        after.rows.push_back(row);
      }
    }
    if (error && !can_fail()) return;
    if (write(sql, error)) t = std::move(after);
  }

  // The rows of `t` a generated WHERE clause selects, with its text.
  std::pair<std::string, std::vector<std::size_t>> where(const Table& t) {
    std::vector<std::size_t> sel;
    std::string clause;
    const std::size_t kind = pick(4);
    if (kind == 0 && t.has_rowid()) {
      const std::int64_t lo = between(0, t.keying == Table::IntegerKey ? 400 : next_rowid(t));
      const std::int64_t hi = lo + between(0, 40);
      clause = "rowid BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const std::int64_t id = t.key_rowid(t.rows[r]);
        if (id >= lo && id <= hi) sel.push_back(r);
      }
    } else if (kind == 1 && t.keying != Table::ImplicitRowid) {
      const std::size_t col = t.keying == Table::TextKey ? 0 : 1;
      const Val lo = key_text();
      const Val hi = key_text();
      const bool swap = compare(lo, hi) > 0;
      const Val& a = swap ? hi : lo;
      const Val& b = swap ? lo : hi;
      clause = t.columns[col] + " >= " + a.sql + " AND " + t.columns[col] + " <= " + b.sql;
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const Val& v = t.rows[r].cols[col];
        if (v.kind != Val::Null && compare(v, a) >= 0 && compare(v, b) <= 0) sel.push_back(r);
      }
    } else if (t.name == "w2") {
      // Through the index on n, or the UNIQUE index on u.
      const bool by_u = chance(50);
      const std::size_t col = by_u ? 2 : 3;
      const std::int64_t lo = by_u ? between(0, 300) : between(-25, 25);
      const std::int64_t hi = lo + between(0, by_u ? 30 : 3);
      clause = t.columns[col] + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const Val& v = t.rows[r].cols[col];
        if (v.kind == Val::Int && v.i >= lo && v.i <= hi) sel.push_back(r);
      }
    } else {
      // The integer column with a secondary index: n, or r2's a.
      const std::size_t col = t.name == "r2" ? 0 : (t.name == "r1" ? 2 : 1);
      const std::int64_t lo = t.name == "r2" ? between(0, 300) : between(-25, 25);
      const std::int64_t hi = lo + between(0, t.name == "r2" ? 30 : 3);
      clause = t.columns[col] + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const Val& v = t.rows[r].cols[col];
        if (v.kind == Val::Int && v.i >= lo && v.i <= hi) sel.push_back(r);
      }
    }
    return {clause, sel};
  }

  void remove() {
    const std::size_t ti = pick(state_.size());
    Table& t = table(ti);
    auto [clause, sel] = where(t);
    if (chance(3)) {
      clause.clear();
      sel.clear();
      for (std::size_t r = 0; r < t.rows.size(); ++r) sel.push_back(r);
    }
    if (write("DELETE FROM " + t.name + (clause.empty() ? "" : " WHERE " + clause), false)) remove_rows(t, sel);
  }

  void update() {
    if (chance(25)) return update_resolving();
    const std::size_t ti = pick(state_.size());
    if (ti == 3) return update_w2();
    Table& t = table(ti);
    if (ti == 2 && !opt_.key_updates) return;
    auto [clause, sel] = where(t);
    Table after = t;
    std::string set;
    bool error = false;
    const std::size_t shape = pick(3);
    if (shape == 0 || (shape == 2 && ti == 0 && !opt_.key_updates)) {
      // Non-unique columns: n (or c for r2) and the value column.
      const Val v = any_value();
      const std::int64_t d = between(-3, 3);
      // Now and then the new value is a function call that fails for the
      // rows whose integer column (a, or n) holds a chosen number: the
      // statement fails part-way when it reaches one of them.
      std::string value = v.sql;
      const std::size_t int_col = ti == 1 ? 0 : (ti == 0 ? 2 : 1);
      if (chance(10)) {
        const std::int64_t trap = ti == 1 ? between(0, 300) : between(-20, 20);
        value = "CASE WHEN " + t.columns[int_col] + " = " + std::to_string(trap) + " THEN json('x') ELSE " + v.sql +
                " END";
        for (std::size_t r : sel) {
          const Val& c = t.rows[r].cols[int_col];
          error = error || (c.kind == Val::Int && c.i == trap);
        }
      }
      if (ti == 1) {
        set = "c = " + value;
        for (std::size_t r : sel) after.rows[r].cols[2] = v;
      } else {
        const std::size_t n_col = ti == 0 ? 2 : 1;
        set = "n = n + " + std::to_string(d) + ", v = " + value;
        for (std::size_t r : sel) {
          Val& n = after.rows[r].cols[n_col];
          if (n.kind == Val::Int) n = Val::integer(n.i + d);
          after.rows[r].cols[n_col + 1] = v;
          error = error || refused(t, after.rows[r]);
        }
      }
    } else {
      // A unique column (the key of a WITHOUT ROWID table, the integer
      // primary key with key updates): collisions are errors.
      std::size_t col = ti == 1 ? 0 : 1;
      if (ti == 2) col = 0;
      if (shape == 2 && ti == 0) col = 0;
      Val v = col == 0 && ti != 2 ? Val::integer(between(ti == 0 ? 1 : 0, ti == 0 ? 400 : 300))
                                  : key_text();
      if (ti == 1 && chance(10)) v = Val::null();
      set = t.columns[col] + " = " + v.sql;
      for (std::size_t r : sel) after.rows[r].cols[col] = v;
      // Every row of the result must be unique, checked against the rows
      // as they stand once the statement has run.
      for (std::size_t r = 0; r < after.rows.size() && !error; ++r) {
        if (!conflicts(after, after.rows[r], r).empty()) error = true;
      }
    }
    if (error && !can_fail()) return;
    if (write("UPDATE " + t.name + " SET " + set + " WHERE " + clause, error)) t = std::move(after);
  }

  // w2: n and v; u, a unique column; or k, part of the key. The new values
  // are the same for every row, so a collision is one whatever the order
  // the rows are visited in.
  void update_w2() {
    Table& t = table(3);
    auto [clause, sel] = where(t);
    Table after = t;
    std::string set;
    bool error = false;
    const std::size_t shape = pick(3);
    if (shape == 0) {
      const Val v = any_value();
      const std::int64_t d = between(-3, 3);
      std::string value = v.sql;
      if (chance(10)) {
        const std::int64_t trap = between(-20, 20);
        value = "CASE WHEN n = " + std::to_string(trap) + " THEN json('x') ELSE " + v.sql + " END";
        for (std::size_t r : sel) {
          const Val& c = t.rows[r].cols[3];
          error = error || (c.kind == Val::Int && c.i == trap);
        }
      }
      set = "n = n + " + std::to_string(d) + ", v = " + value;
      for (std::size_t r : sel) {
        Val& n = after.rows[r].cols[3];
        if (n.kind == Val::Int) n = Val::integer(n.i + d);
        after.rows[r].cols[4] = v;
      }
    } else {
      const std::size_t col = shape == 1 || !opt_.key_updates ? 2 : 0;
      const Val v = col == 0 ? key_text() : (chance(10) ? Val::null() : Val::integer(between(0, 300)));
      set = t.columns[col] + " = " + v.sql;
      for (std::size_t r : sel) after.rows[r].cols[col] = v;
      for (std::size_t r = 0; r < after.rows.size() && !error; ++r) {
        if (!conflicts(after, after.rows[r], r).empty()) error = true;
      }
    }
    if (error && !can_fail()) return;
    if (write("UPDATE w2 SET " + set + " WHERE " + clause, error)) t = std::move(after);
  }

  // UPDATE OR IGNORE / OR REPLACE of a unique column of one row, found by
  // its key: the row keeps its values when another row holds the new one
  // (IGNORE), or that other row goes (REPLACE). One row at a time, so that
  // the outcome does not depend on the order the rows are visited in.
  void update_resolving() {
    const std::size_t ti = pick(state_.size());
    Table& t = table(ti);
    if (t.rows.empty()) return;
    const bool replace = chance(50);
    const std::size_t r = pick(t.rows.size());
    const Row& row = t.rows[r];
    std::string clause;
    if (ti == 0) clause = "id = " + row.cols[0].sql;
    else if (ti == 1) clause = "rowid = " + std::to_string(row.rowid);
    else if (ti == 2) clause = "k = " + row.cols[0].sql;
    else clause = "k = " + row.cols[0].sql + " AND j = " + row.cols[1].sql;
    // r1: its INTEGER PRIMARY KEY or its unique k; r2: its unique a; w1:
    // its text key.
    std::size_t col = 0;
    Val v;
    if (ti == 0) {
      col = opt_.key_updates && chance(50) ? 0 : 1;
      v = col == 0 ? Val::integer(between(1, 400)) : (chance(5) ? Val::null() : key_text());
    } else if (ti == 1) {
      v = chance(10) ? Val::null() : Val::integer(between(0, 300));
    } else if (ti == 3) {
      // w2: its unique u, or its key column k.
      col = opt_.key_updates && chance(50) ? 0 : 2;
      v = col == 0 ? key_text() : (chance(10) ? Val::null() : Val::integer(between(0, 300)));
    } else {
      if (!opt_.key_updates) return;
      v = key_text();
    }
    Table after = t;
    after.rows[r].cols[col] = v;
    const std::vector<std::size_t> hit = conflicts(after, after.rows[r], r);
    if (!hit.empty()) {
      if (replace) remove_rows(after, hit);
      else after = t;
    }
    const std::string sql = std::string(replace ? "UPDATE OR REPLACE " : "UPDATE OR IGNORE ") + t.name + " SET " +
                            t.columns[col] + " = " + v.sql + " WHERE " + clause;
    if (write(sql, false)) t = std::move(after);
  }

  bool can_fail() const { return frames_.empty() || opt_.errors_in_transactions; }

  // A statement every database must refuse, changing nothing: a write to the
  // schema table under any of its names, the rowid of a table or subquery
  // that has none, a value past the longest a statement makes. The model
  // stays as it is; the reads that follow show that nothing changed and
  // that the schema still loads.
  void hostile() {
    if (!can_fail()) return;
    static const std::vector<std::string> schema_writes = {
        "INSERT INTO sqlite_schema VALUES ('table', 'zz', 'zz', 2, 'CREATE TABLE zz(a)')",
        "INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) "
        "SELECT type, name || 'x', tbl_name, rootpage, sql FROM sqlite_schema",
        "REPLACE INTO main.sqlite_master(rowid, name) VALUES (1, 'x')",
        "INSERT INTO sqlite_schema VALUES ('index', 'zi', 'r1', 3, NULL) ON CONFLICT DO NOTHING",
        "INSERT OR IGNORE INTO \"SQLITE_SCHEMA\" VALUES ('table', 'r1', 'r1', 'x', NULL)",
        "UPDATE sqlite_schema SET rootpage = rootpage + 1",
        "UPDATE \"SQLITE_MASTER\" SET sql = NULL WHERE name = 'r1'",
        "DELETE FROM sqlite_schema WHERE type = 'index'",
        "DELETE FROM main.sqlite_master",
        "ALTER TABLE sqlite_schema RENAME TO s2",
        "ALTER TABLE sqlite_master ADD COLUMN extra",
    };
    static const std::vector<std::string> hidden_rowids = {
        "DELETE FROM w1 WHERE rowid IS NULL",
        "UPDATE w2 SET n = n WHERE rowid = 1",
        "DELETE FROM w2 WHERE w2.rowid > 0",
        "DELETE FROM r2 WHERE rowid IN (SELECT x.rowid FROM r1, (SELECT a FROM r2) AS x)",
        "DELETE FROM r2 WHERE rowid IN (SELECT x.rowid FROM (SELECT a FROM r2) AS x, r1)",
        "UPDATE r1 SET v = NULL WHERE id IN (SELECT rowid FROM (SELECT k FROM r1))",
        "DELETE FROM r1 WHERE id IN (WITH c AS (SELECT id FROM r1) SELECT rowid FROM c)",
        "DELETE FROM r2 WHERE a IN (SELECT rowid FROM (VALUES (1), (2)))",
    };
    switch (pick(4)) {
      case 0: write(schema_writes[pick(schema_writes.size())], true); return;
      case 1: write(hidden_rowids[pick(hidden_rowids.size())], true); return;
      case 2: {
        // Too long only where a row takes it: the sizes read the row, so
        // that they are not computed once for the statement.
        const std::size_t ti = pick(state_.size());
        const auto [clause, sel] = where(table(ti));
        const std::string row = " + 0 * ifnull(length(" + table(ti).columns.front() + "), 0)";
        const std::string values[] = {
            "zeroblob(1000000001" + row + ")",
            "randomblob(2e9" + row + ")",
            "zeroblob('2000000000'" + row + ")",
            "replace(zeroblob(100000" + row + "), x'00', zeroblob(100000))",
            "json_pretty('[' || replace(hex(zeroblob(50000" + row + ")), '00', '1,') || '1]', hex(zeroblob(10000)))",
        };
        const std::string& col = table(ti).columns.back();
        write("UPDATE " + table(ti).name + " SET " + col + " = " + values[pick(std::size(values))] + " WHERE " + clause,
              !sel.empty());
        return;
      }
      default:
        write("INSERT INTO r2 VALUES (NULL, 'big', " +
                  std::string(chance(50) ? "zeroblob(1000000001))" : "replace(zeroblob(100000), x'00', zeroblob(100000)))"),
              true);
        return;
    }
  }

  void transaction() {
    if (frames_.empty()) {
      if (chance(50)) {
        write("BEGIN", false);
        frames_.push_back({"", state_});
      } else {
        const std::string name = "s" + std::to_string(pick(3));
        write("SAVEPOINT " + name, false);
        frames_.push_back({name, state_});
      }
      return;
    }
    switch (pick(6)) {
      case 0:
        write("COMMIT", false);
        frames_.clear();
        return;
      case 1:
        write("ROLLBACK", false);
        state_ = std::move(frames_.front().before);
        frames_.clear();
        return;
      case 2: {
        const std::string name = "s" + std::to_string(pick(3));
        write("SAVEPOINT " + name, false);
        frames_.push_back({name, state_});
        return;
      }
      default: {
        // RELEASE or ROLLBACK TO a savepoint that is open.
        std::vector<std::size_t> named;
        for (std::size_t f = 0; f < frames_.size(); ++f)
          if (!frames_[f].name.empty()) named.push_back(f);
        if (named.empty()) return;
        const std::string name = frames_[named[pick(named.size())]].name;
        std::size_t at = frames_.size();
        while (frames_[--at].name != name) {
        }
        if (chance(50)) {
          write("RELEASE " + name, false);
          frames_.resize(at);
        } else {
          write("ROLLBACK TO " + name, false);
          state_ = frames_[at].before;
          frames_.resize(at + 1);
        }
        return;
      }
    }
  }

  void step() {
    std::size_t total = 0;
    for (const Table& t : state_) total += t.rows.size();
    const std::size_t roll = pick(100);
    // With the smallest page cache a write that needs more pages than that
    // (counting those its transaction changed before it) writes some of
    // them to the log, and goes on as with any other cache.
    const bool pressed = roll >= 8 && opt_.cache_pressure && chance(3);
    if (pressed) set_cache_size(10);
    if (roll < 8) {
      if (opt_.transactions) transaction();
    }
    else if (roll < 10) hostile();
    else if (roll < (total > 250 ? 30 : 18)) remove();
    else if (roll < (total > 250 ? 45 : 38)) update();
    else insert();
    if (pressed) set_cache_size(2000);
  }

  void set_cache_size(int pages) {
    const std::string sql = "PRAGMA cache_size = " + std::to_string(pages);
    const query_fuzz::Outcome o = exec(sql);
    if (!o.ok() && !result_.failure) fail("cache size not set", sql, o);
  }

  // ---- comparing ----------------------------------------------------------

  Rendered render(const Table& t, std::vector<const Row*> rows, const std::vector<std::size_t>& cols,
                  bool with_rowid) const {
    Rendered out;
    out.reserve(rows.size());
    for (const Row* r : rows) {
      std::vector<std::string> line;
      if (with_rowid) line.push_back(std::to_string(t.key_rowid(*r)));
      for (std::size_t c : cols) line.push_back(r->cols[c].canonical());
      out.push_back(std::move(line));
    }
    return out;
  }

  // The rows ordered by the given columns, then by the table's key.
  std::vector<const Row*> ordered(const Table& t, const std::vector<std::size_t>& by) const {
    std::vector<const Row*> rows;
    for (const Row& r : t.rows) rows.push_back(&r);
    std::sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) {
      for (std::size_t c : by) {
        const int d = compare(a->cols[c], b->cols[c]);
        if (d != 0) return d < 0;
      }
      if (t.has_rowid()) return t.key_rowid(*a) < t.key_rowid(*b);
      for (std::size_t c : t.key) {
        const int d = compare(a->cols[c], b->cols[c]);
        if (d != 0) return d < 0;
      }
      return false;
    });
    return rows;
  }

  void verify() {
    for (const Table& t : state_) {
      if (result_.failure) return;
      std::vector<std::size_t> all(t.columns.size());
      for (std::size_t c = 0; c < all.size(); ++c) all[c] = c;
      const std::string cols = [&] {
        std::string s;
        for (const std::string& c : t.columns) s += (s.empty() ? "" : ", ") + c;
        return s;
      }();
      // The whole table in key order.
      const std::string key_order = t.key_order();
      expect_rows("SELECT " + std::string(t.has_rowid() ? "rowid, " : "") + cols + " FROM " + t.name,
                  render(t, ordered(t, {}), all, t.has_rowid()));
      expect_rows("SELECT count(*) FROM " + t.name, {{std::to_string(t.rows.size())}});
      // What is committed is what every connection reads.
      if (frames_.empty()) {
        expect_rows("SELECT " + std::string(t.has_rowid() ? "rowid, " : "") + cols + " FROM " + t.name,
                    render(t, ordered(t, {}), all, t.has_rowid()), &other_);
      }
      // Through each index: the indexed columns and the key of each entry.
      for (const auto& [index, icols] : t.indexes) {
        if (result_.failure) return;
        std::string select;
        std::string order;
        for (std::size_t c : icols) {
          select += (select.empty() ? "" : ", ") + t.columns[c];
          order += (order.empty() ? "" : ", ") + t.columns[c];
        }
        order += ", " + key_order;
        std::vector<std::size_t> shown = icols;
        if (!t.has_rowid()) shown.insert(shown.end(), t.key.begin(), t.key.end());
        expect_rows("SELECT " + std::string(t.has_rowid() ? "rowid, " : "") + select +
                        (t.has_rowid() ? "" : ", " + key_order) + " FROM " + t.name + " INDEXED BY " + index +
                        " ORDER BY " + order,
                    render(t, ordered(t, icols), shown, t.has_rowid()));
      }
      // Point lookups by key and by a unique column, of present and absent
      // rows.
      for (int probe = 0; probe < 3 && !result_.failure; ++probe) {
        if (!t.rows.empty() && chance(70)) {
          const Row& r = t.rows[pick(t.rows.size())];
          if (t.has_rowid()) {
            expect_rows("SELECT " + cols + " FROM " + t.name + " WHERE rowid = " + std::to_string(t.key_rowid(r)),
                        render(t, {&r}, all, false));
          }
          const std::size_t col = t.name == "r1" ? 1 : (t.name == "w2" ? 2 : 0);
          if (r.cols[col].kind != Val::Null) {
            expect_rows("SELECT " + cols + " FROM " + t.name + " WHERE " + t.columns[col] + " = " + r.cols[col].sql,
                        render(t, {&r}, all, false));
          }
        } else {
          const Val k = key_text();
          const std::size_t col = t.name == "r2" ? 1 : (t.name == "r1" ? 1 : 0);
          std::vector<const Row*> hits;
          for (const Row* r : ordered(t, {}))
            if (same(r->cols[col], k)) hits.push_back(r);
          expect_rows("SELECT " + cols + " FROM " + t.name + " WHERE " + t.columns[col] + " = " + k.sql +
                          " ORDER BY " + key_order,
                      render(t, hits, all, false));
        }
      }
    }
    if (!result_.failure) expect_rows("PRAGMA integrity_check", {{"'ok'"}});
  }

  Options opt_;
  std::mt19937_64 rng_;
  query_fuzz::Session session_;
  query_fuzz::Session other_ = session_.another_connection();
  State state_;
  std::vector<Frame> frames_;
  Result result_;
};

}  // namespace

Result run(const Options& options) { return Workload(options).run(); }

}  // namespace quern_core::workload
