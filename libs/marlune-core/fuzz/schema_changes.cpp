// Schema changes under statements prepared earlier, checked against a model.
//
// A seeded run drives one to three connections of one in-memory database
// through random CREATE and DROP of tables and indexes, ALTER TABLE (a
// column added, a table renamed), PRAGMA schema_version written back,
// DDL that fails (a table that exists, a UNIQUE index over equal values),
// small writes, and transactions and savepoints that end in COMMIT,
// ROLLBACK, RELEASE or ROLLBACK TO. Statements are prepared at random
// points and stepped later: their first step comes after whatever the
// connections did meanwhile, and some are read a few rows at a time, the
// rest of their rows read later still.
//
// Every answer is compared with the model's. A statement prepared under one
// schema and first stepped under another (the model numbers every schema
// its connections make; an undo takes the number back with the schema)
// fails with "database schema has changed", whatever the schema cookie then
// says, and prepared again reads the table as it now is; under the same
// schema it returns the rows of the table it names in its snapshot. A
// statement read in parts returns rows of its own table only, in order,
// each as its snapshot or its connection's later writes hold it. Rows carry
// their table's number, in their text and in their values, so rows of any
// other tree never pass.
//
// Now and then a statement is left part-way (a read by id or by v, an
// UPDATE returning its rows as it goes, a read whose later rows read
// another table through a subquery not yet opened) while its own
// connection runs DDL on a table it names: DROP COLUMN (tables have a
// column ahead of v and tag to drop), RENAME TO, RENAME COLUMN, ADD COLUMN,
// CREATE and DROP INDEX, ANALYZE, PRAGMA schema_version. The DDL is refused
// with "database table is locked", changing nothing, where it would
// rewrite, free or index a tree under the statement; read on, the
// statement returns what its snapshot held (an UPDATE each row once, as it
// changes it); then the tables, every column, and the integrity check
// agree with the model. Now and then a statement of the connection also
// fails part-way beside it (an INSERT of several rows, an UPDATE or a
// DELETE that fails at a later row, CREATE TABLE ... AS SELECT, CREATE
// UNIQUE INDEX): it leaves nothing of what it did. The run fails unless
// each DDL met an open statement.
//
// The forms in which the cookie alone cannot tell the schemas apart are
// counted: a statement reached under the cookie it was prepared with after
// the schema it was prepared under was undone, over a table or an index
// the undone transaction made, undone by ROLLBACK TO, and with the cookie
// brought back by another connection. The run fails when a form was never
// reached.
//
//   quern_schema_changes [--seed FIRST] [--seeds COUNT] [--steps PER_SEED]
//       runs seeds FIRST .. FIRST+COUNT-1, with 1 + seed % 3 connections;
//       the first seed that fails is reported with the steps that led to
//       it, one "c<connection>: <statement> => <answer>" line each.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connection_model.hpp"

namespace quern_core::schema_changes_check {
namespace {

using connection_model::agrees;
using connection_model::Answer;
using connection_model::busy;
using connection_model::error;
using connection_model::render;
using connection_model::step_rows;

constexpr const char* kSchemaChanged = "database schema has changed";
constexpr const char* kTableLocked = "database table is locked";

// The DDL statements run under a statement left part-way, by kind.
constexpr const char* kDdlNames[] = {"DROP COLUMN",  "RENAME TO",  "RENAME COLUMN", "ADD COLUMN",
                                     "CREATE INDEX", "DROP INDEX", "ANALYZE",       "schema_version"};

// ---------------------------------------------------------------------------
// The model.

struct Table {
  std::uint64_t serial = 0;                 // the table's number, kept by a rename
  std::map<std::int64_t, std::int64_t> rows;  // id -> v
  // The columns besides id, v and tag, in order, with the value each row
  // holds in them: its default, since no statement writes them.
  std::vector<std::pair<std::string, std::string>> extra;
};

struct State {
  std::map<std::string, Table> tables;
  std::map<std::string, std::string> indexes;  // index -> its table
  // The schema's number: a new one for every schema change, taken back with
  // the state by an undo.
  std::uint64_t schema = 0;
  // The connection whose change made the schema.
  std::size_t schema_by = 0;
};

std::string tag_of(std::uint64_t serial) { return "T" + std::to_string(serial); }

// The shapes of query a statement takes: by id with the row's tag; by v
// (which an index on v may serve) from the table's own range; a count.
enum class Query : std::uint8_t { ById, ByV, Count };

std::string query_sql(Query q, const std::string& table, std::uint64_t serial) {
  switch (q) {
    case Query::ById: return "SELECT id, v, tag FROM " + table + " ORDER BY id";
    case Query::ByV:
      return "SELECT v, id FROM " + table + " WHERE v >= " + std::to_string(serial * 1000) + " ORDER BY v, id";
    case Query::Count: break;
  }
  return "SELECT count(*), coalesce(sum(v), 0) FROM " + table;
}

// A row as the query returns it, with its ordering key.
using Keyed = std::pair<std::pair<std::int64_t, std::int64_t>, std::string>;

std::vector<Keyed> keyed_rows(Query q, const Table& t) {
  std::vector<Keyed> out;
  if (q == Query::Count) {
    std::int64_t sum = 0;
    for (const auto& [id, v] : t.rows) sum += v;
    out.push_back({{0, 0}, std::to_string(t.rows.size()) + "|" + std::to_string(sum)});
    return out;
  }
  for (const auto& [id, v] : t.rows) {
    if (q == Query::ById) out.push_back({{id, 0}, std::to_string(id) + "|" + std::to_string(v) + "|'" + tag_of(t.serial) + "'"});
    else out.push_back({{v, id}, std::to_string(v) + "|" + std::to_string(id)});
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> texts_of(const std::vector<Keyed>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.second);
  return out;
}

// Every column of a table, by name: a row stored in another shape than its
// table's shows here.
std::string whole_sql(const std::string& table, const Table& t) {
  std::string sql = "SELECT id, v, tag";
  for (const auto& [column, value] : t.extra) sql += ", " + column;
  return sql + " FROM " + table + " ORDER BY id";
}

std::vector<std::string> whole_rows(const Table& t) {
  std::vector<std::string> out;
  for (const auto& [id, v] : t.rows) {
    std::string row = std::to_string(id) + "|" + std::to_string(v) + "|'" + tag_of(t.serial) + "'";
    for (const auto& [column, value] : t.extra) row += "|" + value;
    out.push_back(std::move(row));
  }
  return out;
}

// A statement prepared and not yet stepped.
struct Pending {
  Statement statement;
  std::string sql;
  Query query = Query::ById;
  std::string table;
  std::uint64_t serial = 0;
  std::uint64_t schema = 0;   // the model's schema it was prepared under
  std::uint32_t cookie = 0;   // the engine's cookie it was prepared under
  bool table_made = false;    // its table was made by the open transaction
  bool index_made = false;    // an index of its table was
  enum Undo : std::uint8_t { NotUndone, ByRollback, ByRollbackTo } undone = NotUndone;
};

// A statement read in parts: its first rows came, the rest wait.
struct Open {
  Statement statement;
  std::string sql;
  Query query = Query::ById;
  std::uint64_t serial = 0;
  std::vector<Keyed> at_start;  // its rows as its first step saw them
  std::size_t read = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> last;
  // Its connection wrote its table, or undid something, since: the rows
  // ahead may be those of either view.
  bool written_under = false;
  // An undo removed its table or one of the table's indexes.
  bool undone = false;
};

struct Conn : connection_model::Connection<State, Open> {
  std::vector<std::uint64_t> made;  // schemas made by the open transaction
  std::vector<Pending> pending;
};

struct Totals : connection_model::Counts {
  std::size_t schema_changes = 0;
  std::size_t failed_ddl = 0;
  std::size_t undos = 0;
  std::size_t prepared = 0;
  std::size_t first_steps = 0;
  std::size_t refused = 0;      // first steps answered "database schema has changed"
  std::size_t resumed = 0;      // statements read on after some rows
  std::size_t cookie_back = 0;  // refused under the cookie they were prepared with
  // The forms among those refused under their own cookie after an undo.
  std::size_t form_index = 0;
  std::size_t form_table = 0;
  std::size_t form_savepoint = 0;
  std::size_t form_other_connection = 0;
  // Statements left part-way across DDL of their connection.
  std::size_t episodes = 0;
  std::size_t crossed[8] = {};  // by DDL kind, while the statement was open
  std::size_t locked = 0;       // DDL refused as "database table is locked"
  std::size_t failed_beside = 0;  // statements that failed part-way while one was open

  void add(const Totals& o) {
    Counts::add(o);
    schema_changes += o.schema_changes;
    failed_ddl += o.failed_ddl;
    undos += o.undos;
    prepared += o.prepared;
    first_steps += o.first_steps;
    refused += o.refused;
    resumed += o.resumed;
    cookie_back += o.cookie_back;
    form_index += o.form_index;
    form_table += o.form_table;
    form_savepoint += o.form_savepoint;
    form_other_connection += o.form_other_connection;
    episodes += o.episodes;
    for (std::size_t i = 0; i < std::size(crossed); ++i) crossed[i] += o.crossed[i];
    locked += o.locked;
    failed_beside += o.failed_beside;
  }
};

class Check : public connection_model::Model<Check, State, Conn, Totals> {
  using Base = connection_model::Model<Check, State, Conn, Totals>;
  friend Base;

 public:
  Check(std::uint64_t seed, std::size_t steps) : Base(seed, steps, connections_for(seed)) {}

  static std::size_t connections_for(std::uint64_t seed) { return 1 + seed % 3; }

 private:
  // ---- hooks of the model

  static std::string log_heading(std::size_t steps) { return "steps (" + std::to_string(steps) + ")"; }

  static Answer no_such_table(const std::string& table) {
    return Answer{Answer::Error, {}, {"Table " + table + " not found", "o such table: " + table}};
  }

  void rolled_back(Conn& c) { undone(c, 0, Pending::ByRollback); }
  void rolled_back_to(Conn& c, std::size_t made) { undone(c, made, Pending::ByRollbackTo); }
  static constexpr bool kWatchesUndo = true;
  void undid(Conn& c, const State& before) { check_open_after_undo(c, before); }
  void transaction_ended(Conn& c) { c.made.clear(); }
  std::size_t savepoint_mark(const Conn& c) const { return c.made.size(); }
  void drop_statements(Conn& c) { c.pending.clear(); }

  // ---- engine side

  std::uint32_t engine_cookie(const Conn& c) const { return c.engine->header->lock()->schema_cookie; }

  // ---- model side

  // The schemas the transaction made past the first `kept` are undone: the
  // statements prepared under them are noted, and an open statement whose
  // table or index goes with them.
  void undone(Conn& c, std::size_t kept, Pending::Undo how) {
    if (c.open) c.open->written_under = true;
    if (c.made.size() <= kept) return;
    ++totals_.undos;
    const std::set<std::uint64_t> gone(c.made.begin() + static_cast<std::ptrdiff_t>(kept), c.made.end());
    c.made.resize(kept);
    // The next few steps mostly change the schema again and step what the
    // connection prepared: the cookie comes back to the numbers it had.
    redo_steps_ = 4;
    undoer_ = static_cast<std::size_t>(&c - conns_.data());
    for (Conn& other : conns_)
      for (Pending& p : other.pending)
        if (gone.contains(p.schema)) p.undone = how;
  }

  // After an undo of the connection's working state: an open statement
  // whose table, or an index of it, is no longer there.
  // The schema's rows, less the statistics table that ANALYZE makes.
  void read_schema(std::size_t k) {
    Conn& c = conns_[k];
    reads(c);
    expect(k, "SELECT type, name, tbl_name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_stat%' ORDER BY name",
           Answer{Answer::Rows, connection_model::schema_rows(view(c)), {}});
  }

  void check_open_after_undo(Conn& c, const State& before) {
    if (!c.open) return;
    const State& now = view(c);
    const std::string* was = name_of(before, c.open->serial);
    const std::string* is = name_of(now, c.open->serial);
    if (!is) {
      c.open->undone = true;
      return;
    }
    if (!was) return;
    for (const auto& [index, table] : before.indexes)
      if (table == *was && !now.indexes.contains(index)) c.open->undone = true;
  }

  static const std::string* name_of(const State& s, std::uint64_t serial) {
    for (const auto& [name, t] : s.tables)
      if (t.serial == serial) return &name;
    return nullptr;
  }

  // A schema change made on the connection's working state.
  void changed_schema(std::size_t k) {
    Conn& c = conns_[k];
    c.working.schema = ++next_schema_;
    c.working.schema_by = k;
    c.dirty = true;
    if (!c.autocommit) c.made.push_back(c.working.schema);
    ++totals_.schema_changes;
  }

  // ---- random choices

  // A table name: mostly one of the connection's view (one its transaction
  // made, more often than the rest), now and then a name used before that
  // the view does not hold.
  std::string pick_table(const Conn& c) {
    const State& s = view(c);
    if (c.writer && chance(0.4)) {
      std::vector<std::string> made;
      for (const auto& [name, t] : s.tables)
        if (!base(c).tables.contains(name)) made.push_back(name);
      if (!made.empty()) return made[below(made.size())];
    }
    if (s.tables.empty() || chance(0.08)) {
      if (used_names_.empty()) return "t0";
      auto it = used_names_.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(below(used_names_.size())));
      return *it;
    }
    auto it = s.tables.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(s.tables.size())));
    return it->first;
  }

  std::optional<std::string> pick_index(const Conn& c) {
    const State& s = view(c);
    if (s.indexes.empty()) return std::nullopt;
    auto it = s.indexes.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(s.indexes.size())));
    return it->first;
  }

  // A new table name, or now and then one used before (a table of the same
  // name may stand where another did).
  std::string new_table_name(const Conn& c) {
    if (chance(0.3)) {
      for (const std::string& name : used_names_)
        if (!view(c).tables.contains(name) && !base(c).tables.contains(name) && chance(0.5)) return name;
    }
    std::string name = "t" + std::to_string(next_table_++);
    used_names_.insert(name);
    return name;
  }

  // The connection's open statement reads `table` (which its own DDL then
  // leaves alone).
  bool open_reads(const Conn& c, const std::string& table) const {
    if (!c.open) return false;
    const std::string* name = name_of(view(c), c.open->serial);
    return name && *name == table;
  }

  // ---- the run

  // The first tables and their rows.
  void setup() {
    for (int i = 0; i < 2 && !failure_; ++i) create_table(0);
    for (int i = 0; i < 4 && !failure_; ++i) insert(0);
  }

  void step() {
    if (redo_steps_ > 0) {
      --redo_steps_;
      const std::size_t roll = below(10);
      if (roll < 4) {
        const std::size_t k = below(conns_.size());
        if (chance(0.5)) create_table(k);
        else create_index(k);
        return;
      }
      if (roll < 8) {
        first_step(undoer_);
        return;
      }
    }
    const std::size_t k = below(conns_.size());
    Conn& c = conns_[k];
    if (c.open && chance(0.3)) {
      resume(k, chance(0.2) ? SIZE_MAX : 1 + below(3));
      return;
    }
    const std::size_t roll = below(106);
    if (roll < 12) prepare(k);
    else if (roll < 26) first_step(k);
    else if (roll < 32) read(k);
    else if (roll < 40) insert(k);
    else if (roll < 44) remove_rows(k);
    else if (roll < 51) create_table(k);
    else if (roll < 58) create_index(k);
    else if (roll < 61) drop_table(k);
    else if (roll < 64) drop_index(k);
    else if (roll < 68) alter_table(k);
    else if (roll < 71) failing_ddl(k);
    else if (roll < 72) write_schema_version(k);
    else if (roll < 78) begin(k);
    else if (roll < 82) finish_transaction(k, true);
    else if (roll < 88) finish_transaction(k, false);
    else if (roll < 92) savepoint(k);
    else if (roll < 94) release(k);
    else if (roll < 98) rollback_to(k);
    else if (roll < 100) read_schema(k);
    else half_read_ddl(k);
  }

  // A fresh statement over a table: the rows of the connection's view.
  void read(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const Query q = static_cast<Query>(below(3));
    const auto found = view(c).tables.find(table);
    if (found == view(c).tables.end()) {
      expect(k, query_sql(q, table, 0), no_such_table(table));
      return;
    }
    reads(c);
    const Table& t = view(c).tables.at(table);
    expect(k, query_sql(q, table, t.serial), Answer{Answer::Rows, texts_of(keyed_rows(q, t)), {}});
  }

  void prepare(std::size_t k) {
    Conn& c = conns_[k];
    if (c.pending.size() >= 4) {
      first_step(k);
      return;
    }
    std::string table = pick_table(c);
    // Often a table the transaction made an index of.
    if (c.writer && chance(0.5)) {
      for (const auto& [index, of] : c.working.indexes)
        if (!base(c).indexes.contains(index)) table = of;
    }
    const Query q = static_cast<Query>(below(3));
    const State& s = view(c);
    const auto found = s.tables.find(table);
    const std::string sql = query_sql(q, table, found == s.tables.end() ? 0 : found->second.serial);
    auto prepared = c.engine->prepare(sql);
    ++totals_.answers;
    if (found == s.tables.end()) {
      const Answer got = prepared ? Answer{} : Answer{Answer::Error, {}, {prepared.error().message()}};
      note(k, "prepare " + sql, got);
      if (!agrees(got, no_such_table(table)))
        fail("c" + std::to_string(k) + ": prepare " + sql + "\n  got      " + render(got) + "\n  expected " +
             render(no_such_table(table)));
      return;
    }
    if (!prepared) {
      const Answer got{Answer::Error, {}, {prepared.error().message()}};
      note(k, "prepare " + sql, got);
      fail("c" + std::to_string(k) + ": prepare " + sql + "\n  got      " + render(got));
      return;
    }
    Pending p{std::move(*prepared), sql, q, table, found->second.serial, s.schema, engine_cookie(c)};
    if (c.writer) {
      p.table_made = !name_of(base(c), p.serial);
      for (const auto& [index, of] : s.indexes)
        if (of == table && !base(c).indexes.contains(index)) p.index_made = true;
    }
    ++totals_.prepared;
    log_.push_back("c" + std::to_string(k) + ": prepare " + sql + " (schema " + std::to_string(p.schema) +
                   ", cookie " + std::to_string(p.cookie) + ")");
    c.pending.push_back(std::move(p));
  }

  // The first step of a statement prepared earlier: all its rows, or the
  // first few with the rest left for later.
  void first_step(std::size_t k) {
    Conn& c = conns_[k];
    if (c.pending.empty()) {
      prepare(k);
      return;
    }
    const std::size_t which = below(c.pending.size());
    Pending p = std::move(c.pending[which]);
    c.pending.erase(c.pending.begin() + static_cast<std::ptrdiff_t>(which));
    reads(c);
    const State& s = view(c);
    const bool same = s.schema == p.schema;
    const bool keep_open = !c.open && p.query != Query::Count && chance(0.4);
    const std::size_t n = keep_open ? 1 + below(3) : SIZE_MAX;
    bool done = false;
    const Answer got = step_rows(p.statement, n, done);
    const std::uint32_t cookie = engine_cookie(c);
    ++totals_.answers;
    ++totals_.first_steps;
    totals_.rows += got.rows.size();
    note(k, "step " + p.sql + " (prepared under schema " + std::to_string(p.schema) + ", cookie " +
                std::to_string(p.cookie) + "; now " + std::to_string(s.schema) + ", cookie " + std::to_string(cookie) +
                ")",
         got);
    if (!same) {
      if (!agrees(got, error(kSchemaChanged))) {
        fail("c" + std::to_string(k) + ": " + p.sql + " prepared under another schema\n  got      " + render(got) +
             "\n  expected " + render(error(kSchemaChanged)));
        return;
      }
      ++totals_.refused;
      if (cookie == p.cookie) {
        ++totals_.cookie_back;
        if (p.undone != Pending::NotUndone) {
          if (p.index_made) ++totals_.form_index;
          if (p.table_made) ++totals_.form_table;
          if (p.undone == Pending::ByRollbackTo) ++totals_.form_savepoint;
          if (s.schema_by != k) ++totals_.form_other_connection;
        }
      }
      // Prepared again, it reads the table as it now is.
      const auto found = s.tables.find(p.table);
      if (found == s.tables.end()) expect(k, query_sql(p.query, p.table, 0), no_such_table(p.table));
      else expect(k, query_sql(p.query, p.table, found->second.serial),
                  Answer{Answer::Rows, texts_of(keyed_rows(p.query, found->second)), {}});
      return;
    }
    const auto found = s.tables.find(p.table);
    if (found == s.tables.end() || found->second.serial != p.serial) {
      fail("model: the schema of a statement is unchanged but its table is not there: " + p.sql);
      return;
    }
    const std::vector<Keyed> rows = keyed_rows(p.query, found->second);
    Answer expected{Answer::Rows, {}, {}};
    for (std::size_t i = 0; i < std::min(n, rows.size()); ++i) expected.rows.push_back(rows[i].second);
    if (!agrees(got, expected)) {
      fail("c" + std::to_string(k) + ": " + p.sql + " under the schema it was prepared under\n  got      " +
           render(got) + "\n  expected " + render(expected));
      return;
    }
    if (done || got.rows.size() >= rows.size()) {
      // Asked for just the rows there are, it has yet to see its end.
      if (!done) {
        bool ended = false;
        const Answer rest = step_rows(p.statement, SIZE_MAX, ended);
        if (!rest.rows.empty() || rest.kind != Answer::Rows)
          fail("c" + std::to_string(k) + ": " + p.sql + " past its last row\n  got      " + render(rest));
      }
      return;
    }
    Open o{std::move(p.statement), p.sql, p.query, p.serial, rows, got.rows.size(), rows[got.rows.size() - 1].first};
    c.open.emplace(std::move(o));
    opened(c);
  }

  // Reads on a statement read in parts: up to `n` more rows.
  void resume(std::size_t k, std::size_t n) {
    Conn& c = conns_[k];
    Open& o = *c.open;
    bool done = false;
    const Answer got = step_rows(o.statement, n, done);
    ++totals_.answers;
    ++totals_.resumed;
    totals_.rows += got.rows.size();
    note(k, "read on " + o.sql + " after " + std::to_string(o.read) + " rows" + (done ? " (done)" : ""), got);
    const std::string where = "c" + std::to_string(k) + ": " + o.sql + " read on after " + std::to_string(o.read) +
                              " rows\n  got      " + render(got);
    if (got.kind == Answer::Error) {
      if (!o.undone || !agrees(got, error(kSchemaChanged))) fail(where);
      close_open(c);
      return;
    }
    if (got.kind != Answer::Rows) {
      fail(where);
      return;
    }
    if (!o.written_under) {
      // Its rows are those its snapshot held.
      std::vector<std::string> expected;
      const std::size_t left = o.at_start.size() - o.read;
      for (std::size_t i = o.read; i < o.read + std::min(n, left); ++i)
        expected.push_back(o.at_start[i].second);
      if (got.rows != expected || done != (n > left)) {
        fail(where + (done ? " (done)" : "") + "\n  expected " + render(Answer{Answer::Rows, expected, {}}));
        return;
      }
    } else {
      // Rows of its own table, in order, each as its snapshot or its
      // connection's view holds it.
      std::vector<Keyed> known = o.at_start;
      if (const std::string* name = name_of(view(c), o.serial)) {
        const std::vector<Keyed> now = keyed_rows(o.query, view(c).tables.at(*name));
        known.insert(known.end(), now.begin(), now.end());
      }
      for (const std::string& row : got.rows) {
        const auto it = std::find_if(known.begin(), known.end(), [&](const Keyed& e) { return e.second == row; });
        if (it == known.end() || (o.last && it->first <= *o.last)) {
          fail(where + "\n  row " + row + " is no row of its table after the last one read");
          return;
        }
        o.last = it->first;
      }
    }
    o.read += got.rows.size();
    if (!got.rows.empty() && !o.written_under) o.last = o.at_start[o.read - 1].first;
    if (done) close_open(c);
  }

  void insert(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const auto found = view(c).tables.find(table);
    const std::uint64_t serial = found == view(c).tables.end() ? 0 : found->second.serial;
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    std::string sql = "INSERT INTO " + table + "(id, v, tag) VALUES ";
    const std::size_t n = 1 + below(4);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t id = ++next_id_;
      const std::int64_t v = static_cast<std::int64_t>(serial) * 1000 + between(0, 9);
      rows.emplace_back(id, v);
      sql += (i ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(v) + ", '" + tag_of(serial) + "')";
    }
    write(k, sql, table, [&](State& s) {
      for (const auto& [id, v] : rows) s.tables.at(table).rows[id] = v;
      return true;
    });
  }

  void remove_rows(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const std::int64_t lo = between(0, next_id_);
    const std::int64_t hi = lo + between(0, 6);
    write(k, "DELETE FROM " + table + " WHERE id BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi), table,
          [&](State& s) {
            return std::erase_if(s.tables.at(table).rows,
                                 [&](const auto& e) { return e.first >= lo && e.first <= hi; }) > 0;
          });
  }

  // A DDL statement that succeeds unless another connection writes: `change`
  // applies it.
  template <class F>
  void ddl(std::size_t k, const std::string& sql, F&& change) {
    Conn& c = conns_[k];
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    change(c.working);
    changed_schema(k);
    if (c.autocommit) end_transaction(c, true);
    expect(k, sql, Answer{});
  }

  void create_table(std::size_t k) {
    Conn& c = conns_[k];
    if (view(c).tables.size() >= 7) {
      drop_table(k);
      return;
    }
    const std::string name = new_table_name(c);
    const std::uint64_t serial = ++next_serial_;
    // A column ahead of v and tag, which DROP COLUMN can take away.
    ddl(k, "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, p INT DEFAULT 0, v INTEGER, tag TEXT)",
        [&](State& s) { s.tables[name] = Table{serial, {}, {{"p", "0"}}}; });
    // Rows for its statements to read before the transaction may take the
    // table back.
    if (!failure_ && !c.autocommit && c.writer && chance(0.7)) {
      std::string sql = "INSERT INTO " + name + "(id, v, tag) VALUES ";
      std::vector<std::pair<std::int64_t, std::int64_t>> rows;
      for (int i = 0; i < 3; ++i) {
        const std::int64_t id = ++next_id_;
        const std::int64_t v = static_cast<std::int64_t>(serial) * 1000 + between(0, 9);
        rows.emplace_back(id, v);
        sql += (i ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(v) + ", '" + tag_of(serial) + "')";
      }
      write(k, sql, name, [&](State& s) {
        for (const auto& [id, v] : rows) s.tables.at(name).rows[id] = v;
        return true;
      });
    }
  }

  void create_index(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const std::string name = "i" + std::to_string(next_index_++);
    const bool covering = chance(0.5);
    const std::string sql = "CREATE INDEX " + name + " ON " + table + (covering ? "(v, tag)" : "(v)");
    if (!view(c).tables.contains(table)) {
      expect(k, sql, Answer{Answer::Error, {}, {"no such table: " + table}});
      return;
    }
    ddl(k, sql, [&](State& s) { s.indexes[name] = table; });
  }

  void drop_table(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const std::string sql = "DROP TABLE " + table;
    // The connection's own open statement keeps its table.
    if (open_reads(c, table)) return;
    if (!view(c).tables.contains(table)) {
      expect(k, sql, no_such_table(table));
      return;
    }
    ddl(k, sql, [&](State& s) {
      s.tables.erase(table);
      std::erase_if(s.indexes, [&](const auto& e) { return e.second == table; });
    });
  }

  void drop_index(std::size_t k) {
    Conn& c = conns_[k];
    const auto index = pick_index(c);
    if (!index || open_reads(c, view(c).indexes.at(*index))) return;
    ddl(k, "DROP INDEX " + *index, [&](State& s) { s.indexes.erase(*index); });
  }

  void alter_table(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    if (!view(c).tables.contains(table) || open_reads(c, table)) return;
    if (chance(0.5)) {
      const std::string column = "c" + std::to_string(next_column_++);
      ddl(k, "ALTER TABLE " + table + " ADD COLUMN " + column + " DEFAULT 7",
          [&](State& s) { s.tables.at(table).extra.emplace_back(column, "7"); });
      return;
    }
    const std::string name = new_table_name(c);
    if (view(c).tables.contains(name)) return;
    ddl(k, "ALTER TABLE " + table + " RENAME TO " + name, [&](State& s) {
      auto node = s.tables.extract(table);
      node.key() = name;
      s.tables.insert(std::move(node));
      for (auto& [index, of] : s.indexes)
        if (of == table) of = name;
    });
  }

  // DDL that fails: a table that exists, which the compiler refuses; a
  // UNIQUE index over equal values, which fails once it has begun to fill
  // the index (and has taken the write lock). Either leaves the schema as
  // it was, and the transaction's earlier work with it.
  void failing_ddl(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const auto found = view(c).tables.find(table);
    if (found == view(c).tables.end()) return;
    if (chance(0.3)) {
      expect(k, "CREATE TABLE " + table + "(id INTEGER PRIMARY KEY)", error("already exists"));
      ++totals_.failed_ddl;
      return;
    }
    std::set<std::int64_t> values;
    bool equal = false;
    for (const auto& [id, v] : found->second.rows) equal = !values.insert(v).second || equal;
    // (Without equal values the index would be made, and the model keeps
    // no UNIQUE constraints.)
    if (!equal) return;
    const std::string sql = "CREATE UNIQUE INDEX i" + std::to_string(next_index_++) + " ON " + table + "(v)";
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    if (c.autocommit) end_transaction(c, false);
    expect(k, sql, error("UNIQUE constraint failed"));
    ++totals_.failed_ddl;
  }

  // PRAGMA schema_version written with a number the cookie has had: the
  // schema is a new one all the same.
  void write_schema_version(std::size_t k) {
    Conn& c = conns_[k];
    const std::uint32_t cookie = engine_cookie(c);
    const std::uint32_t value = cookie > 3 ? cookie - static_cast<std::uint32_t>(1 + below(3)) : cookie;
    ddl(k, "PRAGMA schema_version = " + std::to_string(value), [](State&) {});
  }

  // ---- statements part-way through a table, crossed with DDL

  // The statement left part-way: a read by id (a table cursor); a read by v
  // (which an index may serve alone); an UPDATE returning its rows as it
  // goes; a read by id whose later rows read another table in a subquery,
  // which opens that table only when it first gets there. (A DELETE or an
  // INSERT returns no rows, so it never stays part-way.)
  enum class Half : std::uint8_t { ById, ByV, Update, Lazy, kCount };
  // The DDL run while it is open.
  enum class Ddl : std::uint8_t {
    DropColumn, RenameTo, RenameColumn, AddColumn, CreateIndex, DropIndex, Analyze, SchemaVersion, kCount
  };
  // Whether the connection's statements hold a tree: surely, perhaps (a
  // plan may read it or an index instead), or not.
  enum class Holds : std::uint8_t { No, Maybe, Yes };

  // How the connection's statements hold table `table`'s own tree (`index`
  // false) or its indexes' (`index` true): the episode's statement `half`
  // over `read` (and `other`), while it is open, and the statement the
  // connection keeps read in parts.
  Holds holds(const Conn& c, const std::string& table, bool index, std::optional<Half> half, const std::string& read,
              const std::string& other) const {
    Holds h = Holds::No;
    const auto at_least = [&](Holds x) { h = std::max(h, x); };
    // A read by id (the subquery's too) may scan an index on (v, tag) in
    // the table's place, and sort.
    const bool indexed = std::any_of(view(c).indexes.begin(), view(c).indexes.end(),
                                     [&](const auto& e) { return e.second == table; });
    if (index && !indexed) return Holds::No;
    const Holds by_id = index || indexed ? Holds::Maybe : Holds::Yes;
    if (half && table == read) {
      switch (*half) {
        case Half::ById:
        case Half::Lazy: at_least(by_id); break;
        case Half::ByV: at_least(Holds::Maybe); break;
        case Half::Update: at_least(Holds::Yes); break;  // its indexes too: it writes them
        case Half::kCount: break;
      }
    }
    if (half == Half::Lazy && table == other) at_least(by_id);
    if (open_reads(c, table)) at_least(c.open->query == Query::ByV ? Holds::Maybe : by_id);
    return h;
  }

  // A statement over a table is stepped for a row or two; then the same
  // connection runs a DDL statement on that table (or on another), and the
  // statement is read to its end. Its rows are those its snapshot held
  // when it began, or, for an UPDATE, each row once as it changes it; the
  // DDL is refused with "database table is locked" where it would rewrite
  // or index a tree the statement is still in, and then leaves nothing.
  // The tables are then read whole, every column, against the model, and
  // the database is checked.
  void half_read_ddl(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    if (!view(c).tables.contains(table) || !writes(k)) return;
    ++totals_.episodes;
    crossed(k, table);
    if (c.autocommit && !failure_) end_transaction(c, true);
  }

  void crossed(std::size_t k, const std::string& read) {
    Conn& c = conns_[k];
    Half half = static_cast<Half>(below(static_cast<std::size_t>(Half::kCount)));
    std::string other;
    if (half == Half::Lazy) {
      for (const auto& [name, t] : view(c).tables)
        if (name != read && (other.empty() || chance(0.5))) other = name;
      if (other.empty()) half = Half::ById;
    }
    const Table& source = view(c).tables.at(read);
    const std::uint64_t serial = source.serial;
    const std::uint64_t other_serial = other.empty() ? 0 : view(c).tables.at(other).serial;

    // The statement and the rows it returns, in order.
    std::string sql;
    std::vector<std::string> expected;
    std::vector<std::int64_t> ids;
    for (const auto& [id, v] : source.rows) ids.push_back(id);
    switch (half) {
      case Half::ById:
      case Half::ByV: {
        const Query q = half == Half::ById ? Query::ById : Query::ByV;
        sql = query_sql(q, read, serial);
        expected = texts_of(keyed_rows(q, source));
        break;
      }
      case Half::Update:
        sql = "UPDATE " + read + " SET v = v + 1 RETURNING id, v, tag";
        for (const auto& [id, v] : source.rows)
          expected.push_back(std::to_string(id) + "|" + std::to_string(v + 1) + "|'" + tag_of(serial) + "'");
        break;
      case Half::Lazy: {
        const bool other_rows = !view(c).tables.at(other).rows.empty();
        const std::int64_t first = ids.empty() ? 0 : ids.front();
        sql = "SELECT id, v, tag, CASE WHEN id > " + std::to_string(first) + " THEN (SELECT tag FROM " + other +
              " ORDER BY id DESC LIMIT 1) END FROM " + read + " ORDER BY id";
        for (const auto& [id, v] : source.rows)
          expected.push_back(std::to_string(id) + "|" + std::to_string(v) + "|'" + tag_of(serial) + "'|" +
                             (id > first && other_rows ? "'" + tag_of(other_serial) + "'" : "NULL"));
        break;
      }
      case Half::kCount: break;
    }

    auto prepared = c.engine->prepare(sql);
    ++totals_.answers;
    if (!prepared) {
      fail("c" + std::to_string(k) + ": prepare " + sql + "\n  got      error: " + prepared.error().message());
      return;
    }
    Statement statement = std::move(*prepared);
    const std::size_t n = 1 + below(2);
    bool done = false;
    const Answer first = step_rows(statement, n, done);
    ++totals_.answers;
    totals_.rows += first.rows.size();
    note(k, "step " + sql + " for " + std::to_string(n) + " rows" + (done ? " (done)" : ""), first);
    {
      Answer want{Answer::Rows, {}, {}};
      for (std::size_t i = 0; i < std::min(n, expected.size()); ++i) want.rows.push_back(expected[i]);
      if (!agrees(first, want) || done != (n > expected.size())) {
        fail("c" + std::to_string(k) + ": " + sql + " stepped for " + std::to_string(n) + " rows\n  got      " +
             render(first) + (done ? " (done)" : "") + "\n  expected " + render(want));
        return;
      }
    }

    run_crossing_ddl(k, done ? std::nullopt : std::optional<Half>(half), read, other);
    if (failure_) return;
    if (!done && chance(0.5)) fail_beside(k, serial, half);
    if (failure_) return;

    bool ended = done;
    const Answer rest = done ? Answer{} : step_rows(statement, SIZE_MAX, ended);
    ++totals_.answers;
    totals_.rows += rest.rows.size();
    note(k, "read on " + sql + " after " + std::to_string(first.rows.size()) + " rows", rest);
    {
      Answer want{Answer::Rows, {}, {}};
      for (std::size_t i = first.rows.size(); i < expected.size(); ++i) want.rows.push_back(expected[i]);
      if (!agrees(rest, want) || !ended) {
        fail("c" + std::to_string(k) + ": " + sql + " read on after " + std::to_string(first.rows.size()) +
             " rows, across the DDL\n  got      " + render(rest) + "\n  expected " + render(want));
        return;
      }
    }

    // What the UPDATE did, on the table as the DDL left it.
    State& s = c.working;
    const std::string* read_now = name_of(s, serial);
    if (!read_now) {
      fail("model: the table of " + sql + " is gone");
      return;
    }
    if (half == Half::Update && !ids.empty()) {
      for (const std::int64_t id : ids) s.tables.at(*read_now).rows.at(id) += 1;
      c.dirty = true;
      if (open_reads(c, *read_now)) c.open->written_under = true;
    }

    // Prepared anew, the tables read as the model holds them, every column.
    const Table& t = s.tables.at(*read_now);
    expect(k, whole_sql(*read_now, t), Answer{Answer::Rows, whole_rows(t), {}});
    if (const std::string* name = other.empty() ? nullptr : name_of(s, other_serial)) {
      const Table& o = s.tables.at(*name);
      expect(k, whole_sql(*name, o), Answer{Answer::Rows, whole_rows(o), {}});
    }
    check_integrity(k);
  }

  // A statement that fails part-way while the episode's statement is open:
  // an INSERT of three rows whose last one repeats the first's id, an
  // UPDATE or a DELETE that meets a malformed JSON text at the table's last
  // row, CREATE TABLE ... AS SELECT that meets one there, CREATE UNIQUE
  // INDEX over the tag all rows of a table share. Each fails with its own
  // error and leaves nothing of what it did: the model is unchanged. (Over
  // the table an UPDATE is part-way through, CREATE INDEX is refused as
  // locked, which changes nothing either.)
  void fail_beside(std::size_t k, std::uint64_t serial, Half half) {
    Conn& c = conns_[k];
    const State& s = view(c);
    const std::string* read = name_of(s, serial);
    if (!read) return;
    std::string target = *read;
    if (chance(0.3)) target = pick_table(c);
    const auto found = s.tables.find(target);
    if (found == s.tables.end()) return;
    const Table& t = found->second;
    const std::string last = t.rows.empty() ? "" : std::to_string(t.rows.rbegin()->first);
    const std::string tag = "'" + tag_of(t.serial) + "'";
    std::string sql;
    Answer expected = error("malformed JSON");
    switch (below(5)) {
      case 0: {
        const std::int64_t first = ++next_id_;
        const std::int64_t second = ++next_id_;
        const std::string v = std::to_string(t.serial * 1000);
        sql = "INSERT INTO " + target + "(id, v, tag) VALUES (" + std::to_string(first) + ", " + v + ", " + tag +
              "), (" + std::to_string(second) + ", " + v + ", " + tag + "), (" + std::to_string(first) + ", " + v +
              ", " + tag + ")";
        expected = error("UNIQUE constraint failed");
        break;
      }
      case 1:
        if (last.empty()) return;
        sql = "UPDATE " + target + " SET v = v + CASE WHEN id = " + last + " THEN json('x') ELSE 100 END";
        break;
      case 2:
        if (last.empty()) return;
        sql = "DELETE FROM " + target + " WHERE CASE WHEN id = " + last + " THEN json('x') ELSE 1 END";
        break;
      case 3: {
        if (last.empty()) return;
        const std::string name = new_table_name(c);
        if (s.tables.contains(name)) return;
        sql = "CREATE TABLE " + name + " AS SELECT id, CASE WHEN id = " + last + " THEN json('x') END FROM " + target;
        break;
      }
      default:
        if (t.rows.size() < 2) return;
        sql = "CREATE UNIQUE INDEX i" + std::to_string(next_index_++) + " ON " + target + "(tag)";
        expected = error(half == Half::Update && target == *read ? kTableLocked : "UNIQUE constraint failed");
        break;
    }
    ++totals_.failed_beside;
    expect(k, sql, expected);
  }

  // The DDL of an episode: on the table the statement reads, the one its
  // subquery reads, or now and then another.
  void run_crossing_ddl(std::size_t k, std::optional<Half> half, const std::string& read,
                        const std::string& other) {
    Conn& c = conns_[k];
    std::string target = !other.empty() && chance(0.5) ? other : read;
    if (chance(0.15)) target = pick_table(c);
    if (!view(c).tables.contains(target)) target = read;
    const Table& t = view(c).tables.at(target);
    Ddl kind = static_cast<Ddl>(below(static_cast<std::size_t>(Ddl::kCount)));
    if ((kind == Ddl::DropColumn || kind == Ddl::RenameColumn) && t.extra.empty()) kind = Ddl::AddColumn;
    std::optional<std::string> index;
    for (const auto& [name, of] : view(c).indexes)
      if (of == target && (!index || chance(0.5))) index = name;
    if (kind == Ddl::DropIndex && !index) kind = Ddl::CreateIndex;

    std::string sql;
    Holds refused = Holds::No;  // whether the DDL may or must be refused
    std::function<void(State&)> change = [](State&) {};
    switch (kind) {
      case Ddl::DropColumn: {
        const std::size_t at = below(t.extra.size());
        const std::string column = t.extra[at].first;
        sql = "ALTER TABLE " + target + " DROP COLUMN " + column;
        // The table's indexes with it: their columns move.
        refused = std::max(holds(c, target, false, half, read, other), holds(c, target, true, half, read, other));
        change = [=](State& s) {
          auto& extra = s.tables.at(target).extra;
          extra.erase(extra.begin() + static_cast<std::ptrdiff_t>(at));
        };
        break;
      }
      case Ddl::RenameTo: {
        const std::string name = new_table_name(c);
        if (view(c).tables.contains(name)) return;
        sql = "ALTER TABLE " + target + " RENAME TO " + name;
        // An index of the table opened later would look for it by name.
        refused = holds(c, target, true, half, read, other);
        change = [=](State& s) {
          auto node = s.tables.extract(target);
          node.key() = name;
          s.tables.insert(std::move(node));
          for (auto& [ix, of] : s.indexes)
            if (of == target) of = name;
        };
        break;
      }
      case Ddl::RenameColumn: {
        const std::size_t at = below(t.extra.size());
        const std::string to = "c" + std::to_string(next_column_++);
        sql = "ALTER TABLE " + target + " RENAME COLUMN " + t.extra[at].first + " TO " + to;
        change = [=](State& s) { s.tables.at(target).extra[at].first = to; };
        break;
      }
      case Ddl::AddColumn: {
        const std::string column = "c" + std::to_string(next_column_++);
        sql = "ALTER TABLE " + target + " ADD COLUMN " + column + " DEFAULT 7";
        change = [=](State& s) { s.tables.at(target).extra.emplace_back(column, "7"); };
        break;
      }
      case Ddl::CreateIndex: {
        const std::string name = "i" + std::to_string(next_index_++);
        sql = "CREATE INDEX " + name + " ON " + target + (chance(0.5) ? "(v, tag)" : "(v)");
        refused = half == Half::Update && target == read ? Holds::Yes : Holds::No;
        change = [=](State& s) { s.indexes[name] = target; };
        break;
      }
      case Ddl::DropIndex:
        sql = "DROP INDEX " + *index;
        refused = holds(c, target, true, half, read, other);
        change = [=](State& s) { s.indexes.erase(*index); };
        break;
      case Ddl::Analyze:
        sql = chance(0.5) ? "ANALYZE" : "ANALYZE " + target;
        break;
      case Ddl::SchemaVersion: {
        const std::uint32_t cookie = engine_cookie(c);
        sql = "PRAGMA schema_version = " + std::to_string(cookie > 3 ? cookie - 2 : cookie);
        break;
      }
      case Ddl::kCount: break;
    }

    const Answer got = execute(c, sql);
    note(k, sql, got);
    ++totals_.answers;
    if (half) ++totals_.crossed[static_cast<std::size_t>(kind)];
    const bool locked = agrees(got, error(kTableLocked));
    const bool ran = agrees(got, Answer{});
    if ((refused == Holds::Yes && !locked) || (refused == Holds::No && !ran) ||
        (refused == Holds::Maybe && !locked && !ran)) {
      fail("c" + std::to_string(k) + ": " + sql + " with a statement part-way\n  got      " + render(got) +
           "\n  expected " + (refused == Holds::No ? render(Answer{}) : render(error(kTableLocked))));
      return;
    }
    if (locked) {
      ++totals_.locked;
      return;
    }
    change(c.working);
    changed_schema(k);
  }

  // Every statement still waiting is stepped, every transaction ends, and
  // every connection reads what the model holds and passes the integrity
  // check.
  void finish() {
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) {
      Conn& c = conns_[k];
      if (c.open) resume(k, SIZE_MAX);
      while (!c.pending.empty() && !failure_) first_step(k);
      if (c.open && !failure_) resume(k, SIZE_MAX);
      if (!failure_ && !c.autocommit) finish_transaction(k, chance(0.5));
    }
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) {
      for (const auto& [name, t] : committed_->tables)
        expect(k, query_sql(Query::ById, name, t.serial),
               Answer{Answer::Rows, texts_of(keyed_rows(Query::ById, t)), {}});
      read_schema(k);
      check_integrity(k);
    }
  }

  std::int64_t next_id_ = 0;
  std::size_t next_table_ = 0;
  std::size_t next_index_ = 0;
  std::size_t next_column_ = 0;
  std::uint64_t next_serial_ = 0;
  std::uint64_t next_schema_ = 0;
  std::set<std::string> used_names_;
  std::size_t redo_steps_ = 0;
  std::size_t undoer_ = 0;
};

}  // namespace
}  // namespace quern_core::schema_changes_check

int main(int argc, char** argv) {
  using quern_core::schema_changes_check::Check;
  using quern_core::schema_changes_check::Totals;
  const auto each = [](std::uint64_t, const Totals&) {};
  const auto summary = [](std::uint64_t seeds, const Totals& all) {
    std::cout << seeds << " seeds clean: " << all.steps << " steps, " << all.answers << " answers compared ("
              << all.rows << " rows), " << all.busy << " BUSY, " << all.schema_changes << " schema changes, "
              << all.failed_ddl << " failed DDL, " << all.undos << " undos of schema changes; " << all.prepared
              << " statements prepared, " << all.first_steps << " stepped later (" << all.refused
              << " refused as prepared under another schema, " << all.cookie_back
              << " of them under the cookie they were prepared with), " << all.resumed
              << " read on after some rows\n"
              << "refused under their own cookie after an undo: " << all.form_index << " over an index, "
              << all.form_table << " over a table the undone transaction made, " << all.form_savepoint
              << " undone by ROLLBACK TO, " << all.form_other_connection << " with the cookie brought back by another "
              << "connection\n"
              << all.episodes << " statements left part-way across DDL of their connection (" << all.locked
              << " DDL refused as locked, " << all.failed_beside
              << " statements failing part-way beside them); DDL met by an open statement:";
    for (std::size_t i = 0; i < std::size(all.crossed); ++i)
      std::cout << (i ? ", " : " ") << all.crossed[i] << " " << quern_core::schema_changes_check::kDdlNames[i];
    std::cout << "\n";
    for (std::size_t i = 0; i < std::size(all.crossed); ++i) {
      if (all.crossed[i] == 0) {
        std::cout << quern_core::schema_changes_check::kDdlNames[i] << " never met an open statement: run more seeds or steps\n";
        return 1;
      }
    }
    const std::pair<const char*, std::size_t> forms[] = {{"an index", all.form_index},
                                                         {"a table", all.form_table},
                                                         {"a savepoint", all.form_savepoint},
                                                         {"another connection", all.form_other_connection}};
    for (const auto& [name, count] : forms) {
      if (count == 0) {
        std::cout << "the form over " << name << " was never reached: run more seeds or steps\n";
        return 1;
      }
    }
    return 0;
  };
  return quern_core::connection_model::run_main<Check, Totals>(argc, argv, 1000, each, summary);
}
