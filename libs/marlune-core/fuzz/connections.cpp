// Several connections on one database, checked against a model of snapshot
// reads and one writer.
//
// A seeded run drives two to four connections of one in-memory database
// through random interleavings of BEGIN, BEGIN IMMEDIATE, COMMIT, ROLLBACK,
// savepoints, reads, half-read cursors, writes (some big enough to split
// pages and to fill the log past its automatic checkpoint), explicit
// checkpoints, CREATE TABLE and CREATE INDEX. A half-read cursor (a scan of
// a table, or of an index, forwards or backwards) stays open while its
// connection goes on with any of these, often writing the table it scans.
// Every answer is compared with the model's: a transaction reads the
// committed state as of its first statement; outside a transaction, while
// a cursor of the connection is open, its statements read the cursor's
// snapshot (or the connection's own commit made since), and otherwise the
// newest commit; one connection writes at a time. A second writer, and a
// writer whose snapshot is older than the newest commit, is answered BUSY
// and changes nothing. A cursor returns, at each step, the first row after
// the last it returned in its connection's view as it is then: rows of its
// snapshot, with its own connection's changes to rows not yet reached; it
// fails with "database schema has changed" once a rollback removed its
// table. At the end every connection reads the final contents and passes
// the integrity check, and the database file, once the connections are
// closed, opens again with the same contents.
//
//   quern_connections [--seed FIRST] [--seeds COUNT] [--steps PER_SEED]
//       runs seeds FIRST .. FIRST+COUNT-1, with 2 + seed % 3 connections;
//       the first seed that fails is reported with the interleaving that
//       led to it, one "c<connection>: <statement> => <answer>" line per
//       step.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine_fuzz.hpp"

namespace quern_core::connections_check {
namespace {

// ---------------------------------------------------------------------------
// The model.

struct Row {
  std::int64_t v = 0;
  std::int64_t pad = 0;  // length of the row's blob
};

struct State {
  std::map<std::string, std::map<std::int64_t, Row>> tables;
  std::map<std::string, std::string> indexes;  // index -> its table
};

// A committed state; a new one for every commit that wrote something.
using Version = std::shared_ptr<const State>;

struct Savepoint {
  std::string name;
  // The writer's state when the savepoint was opened; none when it was
  // opened before the connection began writing.
  std::optional<State> state;
  bool dirty = false;
  bool starts_transaction = false;
};

// What the engine answered, or what the model expects.
struct Answer {
  enum Kind : std::uint8_t { Rows, Busy, Error };
  Kind kind = Rows;
  std::vector<std::string> rows;
  // Error: the engine's message; expected: texts one of which it holds.
  std::vector<std::string> texts;
};

std::string render(const Answer& a) {
  switch (a.kind) {
    case Answer::Busy: return "BUSY";
    case Answer::Error: {
      std::string out = "error";
      for (std::size_t i = 0; i < a.texts.size(); ++i) out += (i ? " | " : ": ") + a.texts[i];
      return out;
    }
    case Answer::Rows: break;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < a.rows.size(); ++i) out += (i ? "; " : "") + a.rows[i];
  return out + "]";
}

bool agrees(const Answer& got, const Answer& expected) {
  if (got.kind != expected.kind) return false;
  if (got.kind == Answer::Rows) return got.rows == expected.rows;
  if (got.kind == Answer::Busy) return true;
  const std::string& message = got.texts.empty() ? std::string() : got.texts.front();
  return std::any_of(expected.texts.begin(), expected.texts.end(),
                     [&](const std::string& t) { return message.find(t) != std::string::npos; });
}

std::string text_of(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer: return std::to_string(v.as_integer());
    case ValueType::Float: return std::to_string(v.as_float());
    case ValueType::Text: return "'" + std::string(v.text_view()) + "'";
    default: return "blob(" + std::to_string(v.as_blob().size()) + ")";
  }
}

// A half-read cursor: a full scan read a few rows at a time, over a table
// (rows "id|v|length(pad)" by id) or over an index of its column v (rows
// "v|id" by v, then id).
struct Cursor {
  Statement statement;
  std::string sql;
  std::string table;
  bool by_index = false;
  bool descending = false;
  // The key of the last row returned: (id, 0), or (v, id) by the index.
  std::optional<std::pair<std::int64_t, std::int64_t>> last;
  std::size_t rows = 0;
  // Its connection wrote the table since the cursor opened.
  bool written_under = false;
};

struct Conn {
  ConnectionRef engine;
  bool autocommit = true;
  // The transaction's snapshot, once its first statement ran.
  std::optional<Version> snapshot;
  bool writer = false;
  // The writer's state and whether it differs from its snapshot's (a
  // commit then makes a new version).
  State working;
  bool dirty = false;
  std::vector<Savepoint> savepoints;
  std::optional<Cursor> cursor;
};

struct Totals {
  std::size_t steps = 0;
  std::size_t answers = 0;
  std::size_t rows = 0;
  std::size_t busy = 0;
  std::size_t commits = 0;
  std::size_t cursors = 0;
  // Cursor rows read after their own connection wrote the table under
  // them, and statements answered BUSY beside an open cursor of their
  // connection outside a transaction.
  std::size_t rows_after_own_writes = 0;
  std::size_t busy_beside_cursor = 0;
  // Cursors whose table a rollback removed.
  std::size_t cursors_undone = 0;
  std::size_t explicit_checkpoints = 0;
  std::size_t automatic_checkpoints = 0;
  std::size_t log_resets = 0;
  std::uint64_t largest_log = 0;
  std::uint64_t pages = 0;

  void add(const Totals& o) {
    steps += o.steps;
    answers += o.answers;
    rows += o.rows;
    busy += o.busy;
    commits += o.commits;
    cursors += o.cursors;
    rows_after_own_writes += o.rows_after_own_writes;
    busy_beside_cursor += o.busy_beside_cursor;
    cursors_undone += o.cursors_undone;
    explicit_checkpoints += o.explicit_checkpoints;
    automatic_checkpoints += o.automatic_checkpoints;
    log_resets += o.log_resets;
    largest_log = std::max(largest_log, o.largest_log);
    pages = std::max(pages, o.pages);
  }
};

struct Outcome {
  Totals totals;
  std::optional<std::string> failure;
};

class Check {
 public:
  Check(std::uint64_t seed, std::size_t steps) : rng_(seed), steps_(steps), connections_(2 + seed % 3) {}

  Outcome run() {
    Outcome out;
    try {
      setup();
      for (std::size_t i = 0; i < steps_ && !failure_; ++i) {
        step();
        ++totals_.steps;
      }
      if (!failure_) finish();
    } catch (const std::exception& e) {
      fail("exception: " + std::string(e.what()));
    }
    for (Conn& c : conns_) c.cursor.reset();
    out.totals = totals_;
    if (failure_) {
      std::string text = *failure_ + "\ninterleaving (" + std::to_string(log_.size()) + " steps):\n";
      for (const std::string& line : log_) text += "  " + line + "\n";
      out.failure = std::move(text);
    }
    return out;
  }

 private:
  // ---- engine side

  Answer execute(Conn& c, const std::string& sql) {
    Answer a;
    auto prepared = c.engine->prepare(sql);
    if (!prepared) {
      a.kind = Answer::Error;
      a.texts.push_back(prepared.error().message());
      return a;
    }
    for (;;) {
      auto r = prepared->step();
      if (!r) {
        a.kind = Answer::Error;
        a.texts.push_back(r.error().message());
        return a;
      }
      switch (*r) {
        case vdbe::StepResult::IO:
          if (auto io = prepared->run_once(); !io) {
            a.kind = Answer::Error;
            a.texts.push_back(io.error().message());
            return a;
          }
          continue;
        case vdbe::StepResult::Row:
          a.rows.push_back(row_text(*prepared));
          continue;
        case vdbe::StepResult::Done:
          return a;
        case vdbe::StepResult::Busy:
          a.kind = Answer::Busy;
          a.rows.clear();
          (void)prepared->reset();
          return a;
        case vdbe::StepResult::Interrupt:
          a.kind = Answer::Error;
          a.texts.push_back("interrupted");
          return a;
      }
    }
  }

  static std::string row_text(Statement& s) {
    std::string out;
    for (std::size_t k = 0; k < s.row_len(); ++k) out += (k ? "|" : "") + text_of(s.row_value(k));
    return out;
  }

  // Runs `sql` on connection `k` and compares the answer with `expected`.
  void expect(std::size_t k, const std::string& sql, const Answer& expected) {
    const Answer got = execute(conns_[k], sql);
    note(k, sql, got);
    ++totals_.answers;
    if (got.kind == Answer::Rows) totals_.rows += got.rows.size();
    if (got.kind == Answer::Busy) ++totals_.busy;
    if (got.kind == Answer::Busy && conns_[k].cursor && conns_[k].autocommit) ++totals_.busy_beside_cursor;
    if (!agrees(got, expected)) fail("c" + std::to_string(k) + ": " + sql + "\n  got      " + render(got) +
                                     "\n  expected " + render(expected));
  }

  void note(std::size_t k, const std::string& sql, const Answer& got) {
    log_.push_back("c" + std::to_string(k) + ": " + sql + " => " + render(got));
  }

  void fail(std::string what) {
    if (!failure_) failure_ = std::move(what);
  }

  // ---- model side

  const State& view(const Conn& c) const {
    if (c.writer) return c.working;
    if (c.snapshot) return **c.snapshot;
    return *committed_;
  }

  // A statement that reads: inside a transaction its first statement fixes
  // the snapshot.
  void reads(Conn& c) {
    if (!c.autocommit && !c.snapshot) c.snapshot = committed_;
  }

  // A statement that writes: false when it is answered BUSY.
  bool writes(std::size_t k) {
    Conn& c = conns_[k];
    if (c.writer) return true;
    if (writer_ && *writer_ != k) return false;
    if (c.snapshot && *c.snapshot != committed_) return false;
    c.snapshot = committed_;
    c.working = *committed_;
    c.dirty = false;
    c.writer = true;
    writer_ = k;
    return true;
  }

  void end_transaction(Conn& c, bool commit) {
    // An open cursor keeps the connection reading: the transaction's own
    // commit, or else the snapshot it read.
    const bool own_commit = c.writer && commit;
    if (c.writer) {
      if (commit && c.dirty) {
        committed_ = std::make_shared<const State>(c.working);
        ++totals_.commits;
      }
      writer_.reset();
    }
    c.writer = false;
    c.dirty = false;
    c.working = State{};
    if (!c.cursor) c.snapshot.reset();
    else if (own_commit) c.snapshot = committed_;
    c.savepoints.clear();
    c.autocommit = true;
  }

  // A cursor that ends lets its connection read the newest commit again.
  void close_cursor(Conn& c) {
    c.cursor.reset();
    if (c.autocommit && !c.writer) c.snapshot.reset();
  }

  // A write statement: `change` applies it to a state and tells whether it
  // changed anything. Outside a transaction it commits at once.
  template <class F>
  void write(std::size_t k, const std::string& sql, const std::string& table, F&& change) {
    Conn& c = conns_[k];
    if (!view(c).tables.contains(table)) {
      expect(k, sql, no_such_table(table));
      return;
    }
    if (!writes(k)) {
      expect(k, sql, Answer{Answer::Busy, {}, {}});
      return;
    }
    if (change(c.working)) {
      c.dirty = true;
      if (c.cursor && c.cursor->table == table) c.cursor->written_under = true;
    }
    if (c.autocommit) end_transaction(c, true);
    expect(k, sql, Answer{});
  }

  static Answer no_such_table(const std::string& table) {
    return Answer{Answer::Error, {}, {"Table " + table + " not found", "no such table: " + table}};
  }

  static Answer error(std::string text) { return Answer{Answer::Error, {}, {std::move(text)}}; }

  static std::vector<std::string> scan(const State& s, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& [id, r] : s.tables.at(table))
      out.push_back(std::to_string(id) + "|" + std::to_string(r.v) + "|" + std::to_string(r.pad));
    return out;
  }

  static std::vector<std::string> schema_rows(const State& s) {
    std::map<std::string, std::string> rows;
    for (const auto& [name, t] : s.tables) rows[name] = "'table'|'" + name + "'|'" + name + "'";
    for (const auto& [name, table] : s.indexes) rows[name] = "'index'|'" + name + "'|'" + table + "'";
    std::vector<std::string> out;
    for (auto& [name, row] : rows) out.push_back(std::move(row));
    return out;
  }

  // ---- random choices

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // A table of the connection's view, or now and then one only the newest
  // commit has.
  std::string pick_table(const Conn& c) {
    // Mostly the table the connection's cursor is reading.
    if (c.cursor && view(c).tables.contains(c.cursor->table) && chance(0.6)) return c.cursor->table;
    if (const auto made = made_by_transaction(c); made && chance(0.3)) return *made;
    const State& s = chance(0.85) ? view(c) : *committed_;
    auto it = s.tables.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(s.tables.size())));
    return it->first;
  }

  // A table the connection's own transaction made, which a rollback takes
  // away again.
  std::optional<std::string> made_by_transaction(const Conn& c) const {
    if (!c.writer) return std::nullopt;
    for (const auto& [name, rows] : c.working.tables)
      if (!(*c.snapshot)->tables.contains(name)) return name;
    return std::nullopt;
  }

  // An id near those of the table's rows in the connection's view.
  std::int64_t pick_id(const Conn& c, const std::string& table) {
    const auto found = view(c).tables.find(table);
    if (found == view(c).tables.end() || found->second.empty() || chance(0.1)) return between(1, next_id_);
    auto it = found->second.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(found->second.size())));
    return it->first;
  }

  std::int64_t pad_length(bool big) {
    if (!big) return between(0, 300);
    return chance(0.15) ? between(4000, 9000) : between(500, 3000);
  }

  // ---- the run

  void setup() {
    auto db = Database::open_from_bytes(fuzz::empty_image(), false);
    if (!db) throw std::runtime_error("open: " + db.error().message());
    db_ = *db;
    conns_.resize(connections_);
    for (Conn& c : conns_) {
      auto conn = db_->connect();
      if (!conn) throw std::runtime_error("connect: " + conn.error().message());
      c.engine = *conn;
    }
    committed_ = std::make_shared<const State>();
    create_table(0);
    for (int i = 0; i < 3 && !failure_; ++i) insert(0, false);
  }

  void step() {
    const std::size_t k = below(conns_.size());
    Conn& c = conns_[k];
    const auto& wal = *db_->wal_state;
    const std::uint64_t frames = wal.max_frame.load();
    const std::uint64_t backfilled = wal.nbackfills.load();
    const std::uint32_t resets = wal.wal_header->lock()->checkpoint_seq;
    bool checkpointed = false;

    if (c.cursor && chance(0.45)) {
      const std::size_t roll = below(20);
      read_cursor(k, roll < 14 ? 1 + below(3) : roll < 17 ? SIZE_MAX : 0);
    } else {
      const std::size_t roll = below(100);
      if (roll < 20) read(k);
      else if (roll < 26) {
        if (c.cursor) read_cursor(k, 1);
        else open_cursor(k);
      }
      else if (roll < 44) small_write(k);
      else if (roll < 50) insert(k, true);
      else if (roll < 57) begin(k, false);
      else if (roll < 61) begin(k, true);
      else if (roll < 68) finish_transaction(k, true);
      else if (roll < 73) finish_transaction(k, false);
      else if (roll < 78) savepoint(k);
      else if (roll < 81) release(k);
      else if (roll < 84) rollback_to(k);
      else if (roll < 86) {
        checkpoint(k);
        checkpointed = true;
      } else if (roll < 91) create_table(k);
      else if (roll < 95) create_index(k);
      else read_schema(k);
    }

    totals_.largest_log = std::max(totals_.largest_log, wal.max_frame.load());
    if (wal.wal_header->lock()->checkpoint_seq != resets) ++totals_.log_resets;
    if (checkpointed) ++totals_.explicit_checkpoints;
    else if (wal.nbackfills.load() > backfilled || wal.max_frame.load() < frames) ++totals_.automatic_checkpoints;
  }

  void read(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    std::string sql;
    std::vector<std::string> rows;
    const bool known = view(c).tables.contains(table);
    if (known) reads(c);
    const State& s = view(c);
    const auto* t = known ? &s.tables.at(table) : nullptr;
    switch (below(5)) {
      case 0:
        sql = "SELECT id, v, length(pad) FROM " + table + " ORDER BY id";
        if (t) rows = scan(s, table);
        break;
      case 1: {
        sql = "SELECT count(*), coalesce(sum(v), 0), coalesce(sum(length(pad)), 0) FROM " + table;
        if (t) {
          std::int64_t v = 0;
          std::int64_t pad = 0;
          for (const auto& [id, r] : *t) {
            v += r.v;
            pad += r.pad;
          }
          rows.push_back(std::to_string(t->size()) + "|" + std::to_string(v) + "|" + std::to_string(pad));
        }
        break;
      }
      case 2: {
        const std::int64_t v = between(0, 9);
        sql = "SELECT id FROM " + table + " WHERE v = " + std::to_string(v) + " ORDER BY id";
        if (t)
          for (const auto& [id, r] : *t)
            if (r.v == v) rows.push_back(std::to_string(id));
        break;
      }
      case 3: {
        const std::int64_t lo = pick_id(c, table);
        const std::int64_t hi = lo + between(0, 12);
        sql = "SELECT id, v FROM " + table + " WHERE id BETWEEN " + std::to_string(lo) + " AND " +
              std::to_string(hi) + " ORDER BY id DESC";
        if (t)
          for (auto it = t->rbegin(); it != t->rend(); ++it)
            if (it->first >= lo && it->first <= hi)
              rows.push_back(std::to_string(it->first) + "|" + std::to_string(it->second.v));
        break;
      }
      default:
        sql = "SELECT v, count(*) FROM " + table + " GROUP BY v ORDER BY v";
        if (t) {
          std::map<std::int64_t, std::int64_t> groups;
          for (const auto& [id, r] : *t) ++groups[r.v];
          for (const auto& [v, n] : groups) rows.push_back(std::to_string(v) + "|" + std::to_string(n));
        }
        break;
    }
    expect(k, sql, known ? Answer{Answer::Rows, std::move(rows), {}} : no_such_table(table));
  }

  void read_schema(std::size_t k) {
    Conn& c = conns_[k];
    reads(c);
    expect(k, "SELECT type, name, tbl_name FROM sqlite_schema ORDER BY name",
           Answer{Answer::Rows, schema_rows(view(c)), {}});
  }

  void open_cursor(std::size_t k) {
    Conn& c = conns_[k];
    const auto made = made_by_transaction(c);
    const std::string table = made && !view(c).tables.at(*made).empty() && chance(0.5) ? *made : pick_table(c);
    const bool descending = chance(0.3);
    // An index made by the connection's own transaction may be undone under
    // the cursor, and which index the scan takes is not known: index scans
    // run only over indexes every view of the connection holds.
    bool by_index = false;
    if (view(c).tables.contains(table) && chance(0.4)) {
      const State& base = c.snapshot ? **c.snapshot : *committed_;
      bool any = false;
      by_index = true;
      for (const auto& [name, of] : view(c).indexes) {
        if (of != table) continue;
        any = true;
        if (!base.indexes.contains(name)) by_index = false;
      }
      by_index = by_index && any;
    }
    std::string sql;
    if (by_index) sql = "SELECT v, id FROM " + table + " WHERE v >= 0" + (descending ? " ORDER BY v DESC" : "");
    else sql = "SELECT id, v, length(pad) FROM " + table + (descending ? " ORDER BY id DESC" : "");
    if (!view(c).tables.contains(table)) {
      expect(k, sql, no_such_table(table));
      return;
    }
    reads(c);
    auto prepared = c.engine->prepare(sql);
    if (!prepared) {
      Answer got{Answer::Error, {}, {prepared.error().message()}};
      note(k, sql + " (cursor)", got);
      fail("c" + std::to_string(k) + ": cursor " + sql + "\n  got      " + render(got));
      return;
    }
    ++totals_.cursors;
    c.cursor.emplace(Cursor{std::move(*prepared), sql, table, by_index, descending, std::nullopt, 0, false});
    // Its first row takes the snapshot it reads to its end.
    if (!c.snapshot && !c.writer) c.snapshot = committed_;
    log_.push_back("c" + std::to_string(k) + ": " + sql + " (cursor opened)");
    read_cursor(k, 1);
  }

  // The rows a cursor has still to return, as its connection sees the table
  // now, with their keys.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> cursor_rest(const Conn& c) const {
    const Cursor& cur = *c.cursor;
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> out;
    for (const auto& [id, r] : view(c).tables.at(cur.table)) {
      if (cur.by_index) out.push_back({{r.v, id}, std::to_string(r.v) + "|" + std::to_string(id)});
      else out.push_back({{id, 0}, std::to_string(id) + "|" + std::to_string(r.v) + "|" + std::to_string(r.pad)});
    }
    std::sort(out.begin(), out.end());
    if (cur.descending) std::reverse(out.begin(), out.end());
    if (cur.last) {
      std::erase_if(out, [&](const auto& e) { return cur.descending ? e.first >= *cur.last : e.first <= *cur.last; });
    }
    return out;
  }

  // Reads up to `n` rows of the connection's cursor (all of them for
  // SIZE_MAX); 0 gives it up half-read.
  void read_cursor(std::size_t k, std::size_t n) {
    Conn& c = conns_[k];
    Cursor& cur = *c.cursor;
    if (n == 0) {
      log_.push_back("c" + std::to_string(k) + ": cursor given up after " + std::to_string(cur.rows) + " rows");
      close_cursor(c);
      return;
    }
    Answer got;
    bool done = false;
    while (got.rows.size() < n) {
      auto r = cur.statement.step();
      if (!r) {
        got.kind = Answer::Error;
        got.texts.push_back(r.error().message());
        done = true;
        break;
      }
      if (*r == vdbe::StepResult::IO) {
        (void)cur.statement.run_once();
        continue;
      }
      if (*r == vdbe::StepResult::Row) {
        got.rows.push_back(row_text(cur.statement));
        continue;
      }
      done = true;
      if (*r != vdbe::StepResult::Done) {
        got.kind = Answer::Error;
        got.texts.push_back(*r == vdbe::StepResult::Busy ? "BUSY" : "interrupted");
      }
      break;
    }
    Answer expected;
    bool ends = true;
    if (!view(c).tables.contains(cur.table)) {
      // A rollback removed the table.
      expected = error("database schema has changed");
      ++totals_.cursors_undone;
    } else {
      const auto rest = cursor_rest(c);
      const std::size_t take = std::min(n, rest.size());
      for (std::size_t i = 0; i < take; ++i) expected.rows.push_back(rest[i].second);
      // A reader that asks for more rows than are left reaches the end.
      ends = n > rest.size();
      if (take > 0) cur.last = rest[take - 1].first;
    }
    log_.push_back("c" + std::to_string(k) + ": cursor reads " + (n == SIZE_MAX ? "to the end" : std::to_string(n)) +
                   " => " + render(got) + (done ? " (done)" : ""));
    ++totals_.answers;
    totals_.rows += got.rows.size();
    if (cur.written_under) totals_.rows_after_own_writes += got.rows.size();
    if (!agrees(got, expected) || done != ends)
      fail("c" + std::to_string(k) + ": cursor over " + cur.sql + " after row " + std::to_string(cur.rows) +
           "\n  got      " + render(got) + (done ? " (done)" : "") + "\n  expected " + render(expected));
    cur.rows += got.rows.size();
    if (done) close_cursor(c);
  }

  void insert(std::size_t k, bool big, std::optional<std::string> into = std::nullopt) {
    Conn& c = conns_[k];
    const std::string table = into ? *into : pick_table(c);
    const std::size_t n = big ? 5 + below(36) : 1 + below(3);
    std::string sql = "INSERT INTO " + table + "(id, v, pad) VALUES ";
    std::vector<std::pair<std::int64_t, Row>> rows;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t id = ++next_id_;
      const Row r{between(0, 9), pad_length(big)};
      rows.emplace_back(id, r);
      sql += (i ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(r.v) + ", zeroblob(" +
             std::to_string(r.pad) + "))";
    }
    write(k, sql, table, [&](State& s) {
      auto& t = s.tables.at(table);
      for (const auto& [id, r] : rows) t[id] = r;
      return true;
    });
  }

  void small_write(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const std::size_t rows = view(c).tables.contains(table) ? view(c).tables.at(table).size() : 0;
    std::size_t roll = below(6);
    // Tables that grew large mostly shrink.
    if (rows > 120 && roll < 2) roll = 4;
    if (roll < 2) {
      insert(k, false);
      return;
    }
    const std::int64_t pad = pad_length(chance(0.3));
    if (roll == 2) {
      const std::int64_t lo = pick_id(c, table);
      const std::int64_t hi = lo + between(0, 4);
      write(k,
            "UPDATE " + table + " SET v = (v + 1) % 10, pad = zeroblob(" + std::to_string(pad) +
                ") WHERE id BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi),
            table, [&](State& s) {
              bool changed = false;
              for (auto& [id, r] : s.tables.at(table)) {
                if (id < lo || id > hi) continue;
                r.v = (r.v + 1) % 10;
                r.pad = pad;
                changed = true;
              }
              return changed;
            });
    } else if (roll == 3) {
      const std::int64_t v = between(0, 9);
      write(k,
            "UPDATE " + table + " SET pad = zeroblob(" + std::to_string(pad) + ") WHERE v = " + std::to_string(v),
            table, [&](State& s) {
              bool changed = false;
              for (auto& [id, r] : s.tables.at(table)) {
                if (r.v != v) continue;
                r.pad = pad;
                changed = true;
              }
              return changed;
            });
    } else if (roll == 4) {
      const std::int64_t lo = pick_id(c, table);
      const std::int64_t hi = lo + between(0, 15);
      write(k, "DELETE FROM " + table + " WHERE id BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi),
            table, [&](State& s) {
              auto& t = s.tables.at(table);
              return std::erase_if(t, [&](const auto& e) { return e.first >= lo && e.first <= hi; }) > 0;
            });
    } else {
      const std::int64_t v = between(0, 9);
      write(k, "DELETE FROM " + table + " WHERE v = " + std::to_string(v), table, [&](State& s) {
        auto& t = s.tables.at(table);
        return std::erase_if(t, [&](const auto& e) { return e.second.v == v; }) > 0;
      });
    }
  }

  void create_table(std::size_t k) {
    Conn& c = conns_[k];
    // A transaction may make a few more, which it may take back.
    if (view(c).tables.size() >= (c.autocommit ? 6u : 8u)) {
      read_schema(k);
      return;
    }
    const std::string name = "t" + std::to_string(next_table_++);
    const std::string sql = "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, v, pad)";
    if (!writes(k)) {
      expect(k, sql, Answer{Answer::Busy, {}, {}});
      return;
    }
    c.working.tables[name];
    c.dirty = true;
    if (c.autocommit) end_transaction(c, true);
    expect(k, sql, Answer{});
    // Rows for a cursor to read before the transaction may take the table
    // back.
    if (!c.autocommit && !failure_ && chance(0.5)) insert(k, chance(0.3), name);
  }

  void create_index(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const std::string name = "i" + std::to_string(next_index_++);
    const std::string sql = "CREATE INDEX " + name + " ON " + table + "(v)";
    write(k, sql, table, [&](State& s) {
      s.indexes[name] = table;
      return true;
    });
  }

  void begin(std::size_t k, bool immediate) {
    Conn& c = conns_[k];
    const std::string sql = immediate ? "BEGIN IMMEDIATE" : "BEGIN";
    if (!c.autocommit) {
      // BEGIN IMMEDIATE asks for the write lock before it finds the
      // transaction open.
      if (immediate && !writes(k)) expect(k, sql, Answer{Answer::Busy, {}, {}});
      else expect(k, sql, error("cannot start a transaction within a transaction"));
      return;
    }
    if (immediate && !writes(k)) {
      expect(k, sql, Answer{Answer::Busy, {}, {}});
      return;
    }
    c.autocommit = false;
    expect(k, sql, Answer{});
  }

  void finish_transaction(std::size_t k, bool commit) {
    Conn& c = conns_[k];
    const std::string sql = commit ? "COMMIT" : "ROLLBACK";
    if (c.autocommit) {
      expect(k, sql, error(commit ? "cannot commit - no transaction is active"
                                  : "cannot rollback - no transaction is active"));
      return;
    }
    end_transaction(c, commit);
    expect(k, sql, Answer{});
  }

  void savepoint(std::size_t k) {
    Conn& c = conns_[k];
    const std::string name = "s" + std::to_string(below(3));
    const std::string sql = "SAVEPOINT " + name;
    if (c.autocommit) {
      // It begins a write transaction.
      if (!writes(k)) {
        expect(k, sql, Answer{Answer::Busy, {}, {}});
        return;
      }
      c.autocommit = false;
      c.savepoints.push_back(Savepoint{name, c.working, false, true});
    } else {
      std::optional<State> state;
      if (c.writer) state = c.working;
      c.savepoints.push_back(Savepoint{name, std::move(state), c.dirty, false});
    }
    expect(k, sql, Answer{});
  }

  // The newest savepoint of the connection named `name`.
  std::optional<std::size_t> find_savepoint(const Conn& c, const std::string& name) {
    for (std::size_t i = c.savepoints.size(); i-- > 0;)
      if (c.savepoints[i].name == name) return i;
    return std::nullopt;
  }

  std::string savepoint_name(const Conn& c) {
    if (!c.savepoints.empty() && chance(0.9)) return c.savepoints[below(c.savepoints.size())].name;
    return "s" + std::to_string(below(3));
  }

  void release(std::size_t k) {
    Conn& c = conns_[k];
    const std::string name = savepoint_name(c);
    const std::string sql = "RELEASE " + name;
    const auto found = find_savepoint(c, name);
    if (!found) {
      expect(k, sql, error("no such savepoint: " + name));
      return;
    }
    const bool commits = c.savepoints[*found].starts_transaction;
    c.savepoints.resize(*found);
    if (commits) end_transaction(c, true);
    expect(k, sql, Answer{});
  }

  void rollback_to(std::size_t k) {
    Conn& c = conns_[k];
    const std::string name = savepoint_name(c);
    const std::string sql = "ROLLBACK TO " + name;
    const auto found = find_savepoint(c, name);
    if (!found) {
      expect(k, sql, error("no such savepoint: " + name));
      return;
    }
    c.savepoints.resize(*found + 1);
    const Savepoint& sp = c.savepoints.back();
    if (c.writer) {
      c.working = sp.state ? *sp.state : **c.snapshot;
      c.dirty = sp.state ? sp.dirty : false;
    }
    expect(k, sql, Answer{});
  }

  void checkpoint(std::size_t k) {
    Conn& c = conns_[k];
    reads(c);
    const std::string sql = "PRAGMA wal_checkpoint";
    const Answer got = execute(c, sql);
    note(k, sql, got);
    ++totals_.answers;
    if (got.kind != Answer::Rows || got.rows.size() != 1 || got.rows[0].rfind("0|", 0) != 0)
      fail("c" + std::to_string(k) + ": " + sql + "\n  got      " + render(got) + "\n  expected [0|...]");
  }

  // Every transaction ends, every connection reads what the model holds and
  // passes the integrity check, and the file written at the connections'
  // close opens with the same contents.
  void finish() {
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) {
      Conn& c = conns_[k];
      if (c.cursor) read_cursor(k, SIZE_MAX);
      if (!failure_ && !c.autocommit) finish_transaction(k, chance(0.5));
    }
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) {
      for (const auto& [table, rows] : committed_->tables)
        expect(k, "SELECT id, v, length(pad) FROM " + table + " ORDER BY id",
               Answer{Answer::Rows, scan(*committed_, table), {}});
      read_schema(k);
      expect(k, "PRAGMA integrity_check", Answer{Answer::Rows, {"'ok'"}, {}});
    }
    if (failure_) return;
    totals_.pages = conns_[0].engine->header->lock()->database_size;
    for (Conn& c : conns_) c.engine->close();
    conns_.clear();
    const std::vector<std::uint8_t> image = fuzz::image_of(*db_);
    db_.reset();
    auto reopened = Database::open_from_bytes(image, false);
    if (!reopened) {
      fail("the file written at close does not open: " + reopened.error().message());
      return;
    }
    db_ = *reopened;
    conns_.resize(1);
    auto conn = db_->connect();
    if (!conn) throw std::runtime_error("connect: " + conn.error().message());
    conns_[0].engine = *conn;
    log_.push_back("(every connection closed; the file opened again)");
    for (const auto& [table, rows] : committed_->tables)
      expect(0, "SELECT id, v, length(pad) FROM " + table + " ORDER BY id",
             Answer{Answer::Rows, scan(*committed_, table), {}});
    read_schema(0);
    expect(0, "PRAGMA integrity_check", Answer{Answer::Rows, {"'ok'"}, {}});
  }

  std::mt19937_64 rng_;
  std::size_t steps_;
  std::size_t connections_;
  std::shared_ptr<Database> db_;
  std::vector<Conn> conns_;
  Version committed_;
  std::optional<std::size_t> writer_;
  std::int64_t next_id_ = 0;
  std::size_t next_table_ = 0;
  std::size_t next_index_ = 0;
  Totals totals_;
  std::vector<std::string> log_;
  std::optional<std::string> failure_;
};

}  // namespace
}  // namespace quern_core::connections_check

int main(int argc, char** argv) {
  using quern_core::connections_check::Check;
  using quern_core::connections_check::Totals;
  std::uint64_t first = 1;
  std::uint64_t seeds = 10;
  std::size_t steps = 3000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--seed" && has_value) first = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seeds" && has_value) seeds = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--steps" && has_value) steps = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }
  Totals all;
  for (std::uint64_t s = first; s < first + seeds; ++s) {
    const auto out = Check(s, steps).run();
    all.add(out.totals);
    if (out.failure) {
      std::cout << "seed " << s << " (" << 2 + s % 3 << " connections) failed at step " << out.totals.steps
                << ": " << *out.failure << std::flush;
      return 1;
    }
    std::cout << "seed " << s << " (" << 2 + s % 3 << " connections): " << out.totals.steps << " steps, "
              << out.totals.answers << " answers, " << out.totals.busy << " BUSY, " << out.totals.commits
              << " commits, " << out.totals.automatic_checkpoints << " automatic checkpoints, largest log "
              << out.totals.largest_log << " frames\n"
              << std::flush;
  }
  std::cout << seeds << " seeds clean: " << all.steps << " steps, " << all.answers << " answers compared ("
            << all.rows << " rows), " << all.busy << " BUSY, " << all.commits << " commits, " << all.cursors
            << " cursors (" << all.rows_after_own_writes << " rows read after their connection wrote the table, "
            << all.busy_beside_cursor << " BUSY beside an open cursor, " << all.cursors_undone
            << " ended by a rollback of their table), " << all.explicit_checkpoints
            << " explicit and " << all.automatic_checkpoints
            << " automatic checkpoints, " << all.log_resets << " log resets, largest log " << all.largest_log
            << " frames, largest database " << all.pages << " pages\n";
  return 0;
}
