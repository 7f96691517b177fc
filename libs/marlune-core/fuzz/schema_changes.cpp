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

// ---------------------------------------------------------------------------
// The model.

struct Table {
  std::uint64_t serial = 0;                 // the table's number, kept by a rename
  std::map<std::int64_t, std::int64_t> rows;  // id -> v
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
    const std::size_t roll = below(100);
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
    else read_schema(k);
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
    ddl(k, "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, v INTEGER, tag TEXT)",
        [&](State& s) { s.tables[name] = Table{serial, {}}; });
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
      ddl(k, "ALTER TABLE " + table + " ADD COLUMN c" + std::to_string(next_column_++) + " DEFAULT 7",
          [](State&) {});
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
              << "connection\n";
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
