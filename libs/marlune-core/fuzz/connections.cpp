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
// closed, opens again with the same contents. After every step the
// database file holds exactly the pages its header counts.
//
// Every other seed runs with the smallest page cache (10 pages) on every
// connection and with transactions left open longer, so that a
// transaction's pages outgrow the cache and go to the log before its
// commit, which no other connection may see. Writes that fail at their last
// row (UPDATE with a savepoint of its own, and UPDATE OR IGNORE, which has
// none) must leave nothing, inside a transaction that keeps its earlier
// work, as must ROLLBACK TO and ROLLBACK; such a run fails unless a failing
// write, a ROLLBACK TO or ROLLBACK and a commit each met a transaction that
// had outgrown the cache, and unless a transaction dropped frames of the
// log that a released savepoint or a finished statement alone needed.
//
//   quern_connections [--seed FIRST] [--seeds COUNT] [--steps PER_SEED]
//       runs seeds FIRST .. FIRST+COUNT-1, with 2 + seed % 3 connections;
//       the first seed that fails is reported with the interleaving that
//       led to it, one "c<connection>: <statement> => <answer>" line per
//       step.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection_model.hpp"

namespace quern_core::connections_check {
namespace {

using connection_model::agrees;
using connection_model::Answer;
using connection_model::busy;
using connection_model::error;
using connection_model::render;
using connection_model::row_text;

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

using Conn = connection_model::Connection<State, Cursor>;

struct Totals : connection_model::Counts {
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
  std::size_t failed_writes = 0;
  // With the smallest cache: seeds, statements that wrote pages to the log
  // to make room, and failing writes, undos and commits of transactions
  // that did.
  std::size_t small_cache_seeds = 0;
  std::size_t spilling_statements = 0;
  std::size_t failed_after_spill = 0;
  std::size_t undone_after_spill = 0;
  std::size_t committed_after_spill = 0;
  // Steps after which a write transaction had dropped frames of the log that
  // a released savepoint or a finished statement alone needed.
  std::size_t reclaiming_steps = 0;

  void add(const Totals& o) {
    Counts::add(o);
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
    failed_writes += o.failed_writes;
    small_cache_seeds += o.small_cache_seeds;
    spilling_statements += o.spilling_statements;
    failed_after_spill += o.failed_after_spill;
    undone_after_spill += o.undone_after_spill;
    committed_after_spill += o.committed_after_spill;
    reclaiming_steps += o.reclaiming_steps;
  }
};

class Check : public connection_model::Model<Check, State, Conn, Totals> {
  using Base = connection_model::Model<Check, State, Conn, Totals>;
  friend Base;

 public:
  Check(std::uint64_t seed, std::size_t steps)
      : Base(seed, steps, connections_for(seed)), small_cache_(seed % 2 == 0) {}

  static std::size_t connections_for(std::uint64_t seed) { return 2 + seed % 3; }

 private:
  // ---- hooks of the model

  static std::string log_heading(std::size_t steps) { return "interleaving (" + std::to_string(steps) + " steps)"; }

  void committed(Conn& c) {
    ++totals_.commits;
    if (spilled_[index_of(c)]) ++totals_.committed_after_spill;
  }

  void transaction_ended(Conn& c) { spilled_[index_of(c)] = false; }

  std::size_t index_of(const Conn& c) const { return static_cast<std::size_t>(&c - conns_.data()); }

  void answered(std::size_t k, const Answer& got) {
    if (got.kind == Answer::Busy && conns_[k].open && conns_[k].autocommit) ++totals_.busy_beside_cursor;
  }

  // The connection's cursor reads `table`.
  static bool open_reads(const Conn& c, const std::string& table) { return c.open && c.open->table == table; }

  static Answer no_such_table(const std::string& table) {
    return Answer{Answer::Error, {}, {"Table " + table + " not found", "no such table: " + table}};
  }

  // ---- model side

  static std::vector<std::string> scan(const State& s, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& [id, r] : s.tables.at(table))
      out.push_back(std::to_string(id) + "|" + std::to_string(r.v) + "|" + std::to_string(r.pad));
    return out;
  }

  // ---- random choices

  // A table of the connection's view, or now and then one only the newest
  // commit has.
  std::string pick_table(const Conn& c) {
    // Mostly the table the connection's cursor is reading.
    if (c.open && view(c).tables.contains(c.open->table) && chance(0.6)) return c.open->table;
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

  // The first table and its rows.
  void setup() {
    spilled_.assign(conns_.size(), false);
    if (small_cache_) {
      ++totals_.small_cache_seeds;
      use_smallest_cache();
    }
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
    const std::uint64_t spilled = c.engine->pager->pages_spilled();
    const std::uint64_t reclaimed = c.engine->pager->frames_reclaimed();
    bool checkpointed = false;

    if (c.open && chance(0.45)) {
      const std::size_t roll = below(20);
      read_cursor(k, roll < 14 ? 1 + below(3) : roll < 17 ? SIZE_MAX : 0);
    } else {
      const std::size_t roll = below(100);
      if (roll < 20) read(k);
      else if (roll < 26) {
        if (c.open) read_cursor(k, 1);
        else open_cursor(k);
      }
      else if (roll < 41) small_write(k);
      else if (roll < 44) failing_write(k);
      else if (roll < 50) insert(k, true);
      else if (roll < 57) begin(k, false);
      else if (roll < 61) begin(k, true);
      // With the smallest cache, transactions stay open longer.
      else if (roll < 73 && small_cache_ && chance(0.6)) small_write(k);
      else if (roll < 68) finish_transaction(k, true);
      else if (roll < 73) {
        if (spilled_[k]) ++totals_.undone_after_spill;
        finish_transaction(k, false);
      }
      else if (roll < 78) savepoint(k);
      else if (roll < 81) release(k);
      else if (roll < 84) {
        if (spilled_[k]) ++totals_.undone_after_spill;
        rollback_to(k);
      } else if (roll < 86) {
        checkpoint(k);
        checkpointed = true;
      } else if (roll < 91) create_table(k);
      else if (roll < 95) create_index(k);
      else read_schema(k);
    }

    // Pages written to the log to make room are the writer's own until it
    // commits.
    if (c.engine->pager->pages_spilled() > spilled) {
      ++totals_.spilling_statements;
      if (c.writer) spilled_[k] = true;
    }
    if (c.engine->pager->frames_reclaimed() > reclaimed) ++totals_.reclaiming_steps;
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
      bool any = false;
      by_index = true;
      for (const auto& [name, of] : view(c).indexes) {
        if (of != table) continue;
        any = true;
        if (!base(c).indexes.contains(name)) by_index = false;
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
    c.open.emplace(Cursor{std::move(*prepared), sql, table, by_index, descending, std::nullopt, 0, false});
    opened(c);
    log_.push_back("c" + std::to_string(k) + ": " + sql + " (cursor opened)");
    read_cursor(k, 1);
  }

  // The rows a cursor has still to return, as its connection sees the table
  // now, with their keys.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> cursor_rest(const Conn& c) const {
    const Cursor& cur = *c.open;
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
    Cursor& cur = *c.open;
    if (n == 0) {
      log_.push_back("c" + std::to_string(k) + ": cursor given up after " + std::to_string(cur.rows) + " rows");
      close_open(c);
      return;
    }
    // Stepped here rather than by step_rows: the rows read before an error
    // stay counted, and BUSY is an error of the cursor.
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
    if (done) close_open(c);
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

  // An UPDATE that gives the rows of a range a new pad and fails at the last
  // of them on a malformed JSON text: it leaves nothing of its work, and a
  // transaction keeps its earlier work (outside one it rolls back its own).
  // Plain, it has a savepoint of its own; OR IGNORE, none.
  void failing_write(std::size_t k) {
    Conn& c = conns_[k];
    const std::string table = pick_table(c);
    const auto found = view(c).tables.find(table);
    if (found == view(c).tables.end() || found->second.empty()) {
      small_write(k);
      return;
    }
    const std::int64_t last = found->second.rbegin()->first;
    const std::int64_t from = std::min(pick_id(c, table), last);
    const std::string sql = std::string("UPDATE ") + (chance(0.5) ? "OR IGNORE " : "") + table +
                            " SET pad = zeroblob(" + std::to_string(pad_length(true)) +
                            "), v = v + CASE WHEN id = " + std::to_string(last) + " THEN json('x') ELSE 0 END" +
                            " WHERE id >= " + std::to_string(from);
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    ++totals_.failed_writes;
    if (c.autocommit) end_transaction(c, false);
    const std::uint64_t spilled = c.engine->pager->pages_spilled();
    expect(k, sql, error("malformed JSON"));
    if (!c.autocommit && c.engine->pager->pages_spilled() > spilled) ++totals_.failed_after_spill;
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
      expect(k, sql, busy());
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
      if (c.open) read_cursor(k, SIZE_MAX);
      if (!failure_ && !c.autocommit) finish_transaction(k, chance(0.5));
    }
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) {
      for (const auto& [table, rows] : committed_->tables)
        expect(k, "SELECT id, v, length(pad) FROM " + table + " ORDER BY id",
               Answer{Answer::Rows, scan(*committed_, table), {}});
      read_schema(k);
      check_integrity(k);
    }
    if (failure_) return;
    totals_.pages = conns_[0].engine->header->lock()->database_size;
    if (!reopen_closed()) return;
    for (const auto& [table, rows] : committed_->tables)
      expect(0, "SELECT id, v, length(pad) FROM " + table + " ORDER BY id",
             Answer{Answer::Rows, scan(*committed_, table), {}});
    read_schema(0);
    check_integrity(0);
  }

  std::int64_t next_id_ = 0;
  std::size_t next_table_ = 0;
  std::size_t next_index_ = 0;
  bool small_cache_ = false;
  // Each connection's write transaction wrote pages to the log to make room.
  std::vector<bool> spilled_;
};

}  // namespace
}  // namespace quern_core::connections_check

int main(int argc, char** argv) {
  using quern_core::connections_check::Check;
  using quern_core::connections_check::Totals;
  const auto each = [](std::uint64_t s, const Totals& t) {
    std::cout << "seed " << s << " (" << Check::connections_for(s) << " connections): " << t.steps << " steps, "
              << t.answers << " answers, " << t.busy << " BUSY, " << t.commits << " commits, "
              << t.automatic_checkpoints << " automatic checkpoints, largest log " << t.largest_log << " frames\n"
              << std::flush;
  };
  const auto summary = [](std::uint64_t seeds, const Totals& all) {
    std::cout << seeds << " seeds clean: " << all.steps << " steps, " << all.answers << " answers compared ("
              << all.rows << " rows), " << all.busy << " BUSY, " << all.commits << " commits, " << all.cursors
              << " cursors (" << all.rows_after_own_writes << " rows read after their connection wrote the table, "
              << all.busy_beside_cursor << " BUSY beside an open cursor, " << all.cursors_undone
              << " ended by a rollback of their table), " << all.explicit_checkpoints
              << " explicit and " << all.automatic_checkpoints
              << " automatic checkpoints, " << all.log_resets << " log resets, largest log " << all.largest_log
              << " frames, largest database " << all.pages << " pages\n"
              << all.failed_writes << " writes failed at their last row; with the smallest cache ("
              << all.small_cache_seeds << " seeds) " << all.spilling_statements
              << " statements wrote pages to the log to make room, and in transactions that had, "
              << all.failed_after_spill << " writes failed, " << all.undone_after_spill
              << " ROLLBACK TO or ROLLBACK ran and " << all.committed_after_spill << " commits took effect; "
              << all.reclaiming_steps << " steps dropped frames no savepoint or statement needed any more\n";
    if (all.small_cache_seeds == 0) return 0;
    const std::pair<const char*, std::size_t> reached[] = {
        {"a failing write in a transaction that outgrew the cache", all.failed_after_spill},
        {"an undo of a transaction that outgrew the cache", all.undone_after_spill},
        {"a commit of a transaction that outgrew the cache", all.committed_after_spill},
        {"frames of a transaction dropped once no savepoint or statement needed them", all.reclaiming_steps},
    };
    for (const auto& [what, count] : reached) {
      if (count == 0) {
        std::cout << "never reached: " << what << ": run more seeds or steps\n";
        return 1;
      }
    }
    return 0;
  };
  return quern_core::connection_model::run_main<Check, Totals>(argc, argv, 3000, each, summary);
}
