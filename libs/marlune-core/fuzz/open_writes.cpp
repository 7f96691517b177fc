// Writes left open side by side on a connection, checked against a model.
//
// A seeded run drives one to three connections of one in-memory database.
// Each connection keeps up to three writes open at once (UPDATE ...
// RETURNING stepped a row at a time, with a statement savepoint of its own
// or, as UPDATE OR REPLACE, without one; some fail at a given row, on a
// NOT NULL column or a malformed JSON text), and between their steps runs
// reads, writes run to their end (some failing), CREATE and DROP of tables
// and indexes, BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE and ROLLBACK TO;
// open writes are also dropped part-way; other connections read and
// checkpoint. Every answer is compared with a model of every table, index,
// savepoint and open write:
//
// - An open write visits, at each step, the first row of its range after
//   the last it visited, as its connection's view then holds it, and
//   returns it changed; it ends when there is none, and keeps its work.
// - The connection commits when it is outside a transaction and its last
//   open write ends (a COMMIT run before then takes effect with it); a
//   SAVEPOINT outside BEGIN holds the transaction open until its RELEASE.
// - RELEASE and ROLLBACK TO of a savepoint that an open write began inside
//   fail until that write ends; savepoints opened after it began are free
//   to use and stay after its end.
// - A write that fails or is dropped takes back its own work alone, and
//   the rest is committed if a COMMIT waits for nothing else; where its
//   work cannot be told apart (another statement changed a row since it
//   began, a savepoint of the user's was opened or rolled back to since,
//   another open write that began since holds its own savepoint, or it
//   began with the transaction to itself) the whole transaction is rolled
//   back, and the other open writes fail at their next step. Statements
//   that change nothing (a write matching no row, an open write's step to
//   its end) and statements that fail of every kind (OR FAIL, ABORT,
//   IGNORE, CHECK, NOT NULL, UNIQUE, INSERT ... SELECT) leave it its own;
//   an OR ROLLBACK failure rolls back the whole transaction, and an OR FAIL
//   UNIQUE failure keeps the rows written before it.
// - DROP TABLE, CREATE INDEX and DROP INDEX over the table of an open write
//   of the connection fail with "database table is locked".
// - The connection's transaction mode is the model's after every step; a
//   rollback of the whole transaction gives back the schema, which the
//   connection reads.
// - Open writes also step one row each between failing statements, round
//   after round, and after every statement and step of those rounds the
//   tables of the open writes hold what the model holds.
// At the end every connection reads every table, the schema and an
// integrity check that agree with the model, and the file written at close
// opens with the same contents. Every other seed runs with the smallest
// page cache (10 pages) and rows of about 3 kB, so that transactions
// outgrow the cache and write pages to the log before their commit, beside
// open writes, their failures and undos, and drop again the frames that
// only a savepoint since released or a write since ended needed; the
// others run with the default cache or one of 25 or 60 pages (rows padded
// to a length of each table's below 2 kB). Pages of 4096, 512, 1024, 8192
// and 65536 bytes take turns between pairs of seeds. After every step the
// database file holds exactly the pages its header counts, and the log
// holds each page the connection's write transaction wrote at most once,
// once more for each savepoint it has open and once for each open write
// with a mark of its own; while frames that nothing needs any more wait
// for the transaction's next write to the log, the most savepoints and
// marks since none waited count, and the statement that ran once more.
// The run fails unless every kind of event above was reached.
//
//   quern_open_writes [--seed FIRST] [--seeds COUNT] [--steps PER_SEED]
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

namespace quern_core::open_writes_check {
namespace {

using connection_model::Answer;
using connection_model::busy;
using connection_model::error;
using connection_model::render;
using connection_model::row_text;

constexpr const char* kLocked = "database table is locked";
constexpr const char* kRolledBack = "the transaction this statement wrote in was rolled back";
constexpr const char* kWaits = ": a statement that writes inside it is still open";

// ---------------------------------------------------------------------------
// The model.

struct State {
  std::map<std::string, std::map<std::int64_t, std::int64_t>> tables;  // id -> v
  std::map<std::string, std::string> indexes;                          // index -> its table
};

// Whether a write's work can no longer be told from the others'.
enum class Level : std::uint8_t { No, Yes };

Level most(Level a, Level b) { return std::max(a, b); }

// A write stepped a row at a time.
struct OpenWrite {
  std::optional<Statement> statement;
  std::size_t id = 0;
  std::string sql;
  std::string table;
  std::int64_t add = 0;
  std::int64_t from = 0;  // its range: ids from here on
  std::optional<std::int64_t> fails_at;
  std::string failure;    // the error it meets there
  bool own_savepoint = true;  // false for UPDATE OR REPLACE
  // It took a mark of its own: the transaction was not its own alone when
  // it began, and its work may be undone by itself.
  bool mark = false;
  std::uint64_t began = 0;    // the model's clock when it began
  State before;               // the connection's state then
  bool dirty_before = false;
  std::optional<std::int64_t> last;
  // The ids of its range when it began.
  std::set<std::int64_t> at_start;
  // Savepoints opened or rolled back to since it began, other statements'
  // writes that changed rows and ended since; the statements still open
  // that wrote since it began; and the open writes begun since that hold
  // a savepoint of their own.
  Level lost = Level::No;
  std::map<std::size_t, Level> others;
  std::set<std::size_t> savepoints_since;

  Level cannot_be_told_apart() const {
    Level l = savepoints_since.empty() ? lost : Level::Yes;
    for (const auto& [id, level] : others) l = most(l, level);
    return l;
  }
};

// A savepoint as the connection's pager stacks it.
struct Frame {
  std::string name;
  std::uint64_t opened = 0;  // the model's clock
  std::size_t write = 0;     // the open write whose own it is; 0 for the user's
  bool starts = false;       // its release ends the transaction
  std::optional<State> state;
  bool dirty = false;
};

struct NoOpen {};

struct Conn : connection_model::Connection<State, NoOpen> {
  std::vector<OpenWrite> open_writes;
  // Writes whose transaction another statement rolled back: their next
  // step fails.
  struct Undone {
    Statement statement;
    std::string sql;
  };
  std::vector<Undone> undone;
  std::vector<Frame> frames;
  // The most savepoints and open writes the write transaction had so far.
  // The most savepoints and open writes with a mark of their own the write
  // transaction had since the log last held no frame that nothing needs.
  std::size_t most_savepoints = 0;
  std::size_t most_marks = 0;
};

struct Totals : connection_model::Counts {
  std::size_t opened = 0;
  std::size_t beside = 0;         // opened while another was open
  std::size_t most_open = 0;
  std::size_t ended = 0;
  std::size_t failed_alone = 0;
  std::size_t failed_whole = 0;
  std::size_t dropped_alone = 0;
  std::size_t dropped_whole = 0;
  std::size_t commit_beside = 0;  // COMMIT run with writes open
  std::size_t committed_by_undo = 0;  // a COMMIT that waited took effect when the last open write was undone
  std::size_t refused = 0;        // RELEASE and ROLLBACK TO that waited for an open write
  std::size_t savepoints_between = 0;  // RELEASE and ROLLBACK TO of savepoints opened while writes were open
  std::size_t frames_kept = 0;    // savepoints still there after a write that began before them ended
  std::size_t ddl_beside = 0;
  std::size_t locked = 0;
  std::size_t schema_undone = 0;  // whole rollbacks that took back schema changes
  std::size_t rolled_back_steps = 0;
  // With the smallest cache: steps after which the connection had written
  // pages to the log to make room, and of those beside open writes.
  std::size_t spilled = 0;
  std::size_t spilled_beside = 0;
  // Steps after which the connection had dropped frames of the log that no
  // savepoint still open and no open write's notes needed any more, and of
  // those beside open writes.
  std::size_t reclaimed = 0;
  std::size_t reclaimed_beside = 0;
  // Statements that failed beside open writes of their connection, and
  // the kinds of failure reached; explicit checkpoints; the most frames of
  // one page the log held for a write transaction.
  std::size_t failed_beside = 0;
  std::set<int> failure_kinds;
  std::size_t checkpoints = 0;
  std::size_t bursts = 0;
  std::size_t most_frames_of_a_page = 0;
  // Runs of open writes stepped between failing statements, and their
  // steps.
  std::size_t stepped_among_failures = 0;
  std::size_t steps_between_failures = 0;

  void add(const Totals& o) {
    Counts::add(o);
    opened += o.opened;
    beside += o.beside;
    most_open = std::max(most_open, o.most_open);
    ended += o.ended;
    failed_alone += o.failed_alone;
    failed_whole += o.failed_whole;
    dropped_alone += o.dropped_alone;
    dropped_whole += o.dropped_whole;
    commit_beside += o.commit_beside;
    committed_by_undo += o.committed_by_undo;
    refused += o.refused;
    savepoints_between += o.savepoints_between;
    spilled += o.spilled;
    spilled_beside += o.spilled_beside;
    reclaimed += o.reclaimed;
    reclaimed_beside += o.reclaimed_beside;
    failed_beside += o.failed_beside;
    failure_kinds.insert(o.failure_kinds.begin(), o.failure_kinds.end());
    checkpoints += o.checkpoints;
    bursts += o.bursts;
    stepped_among_failures += o.stepped_among_failures;
    steps_between_failures += o.steps_between_failures;
    most_frames_of_a_page = std::max(most_frames_of_a_page, o.most_frames_of_a_page);
    frames_kept += o.frames_kept;
    ddl_beside += o.ddl_beside;
    locked += o.locked;
    schema_undone += o.schema_undone;
    rolled_back_steps += o.rolled_back_steps;
  }
};

// One step of a statement.
struct Stepped {
  enum Kind : std::uint8_t { Row, Done, Error, Busy };
  Kind kind = Done;
  std::string text;
};

Stepped step_once(Statement& s) {
  for (;;) {
    auto r = s.step();
    if (!r) return {Stepped::Error, r.error().message()};
    switch (*r) {
      case vdbe::StepResult::IO:
        if (auto io = s.run_once(); !io) return {Stepped::Error, io.error().message()};
        continue;
      case vdbe::StepResult::Row: return {Stepped::Row, row_text(s)};
      case vdbe::StepResult::Done: return {Stepped::Done, ""};
      case vdbe::StepResult::Busy: return {Stepped::Busy, ""};
      case vdbe::StepResult::Interrupt: return {Stepped::Error, "interrupted"};
    }
  }
}

std::string render(const Stepped& s) {
  switch (s.kind) {
    case Stepped::Row: return "row " + s.text;
    case Stepped::Done: return "done";
    case Stepped::Busy: return "BUSY";
    case Stepped::Error: break;
  }
  return "error: " + s.text;
}

class Check : public connection_model::Model<Check, State, Conn, Totals> {
  using Base = connection_model::Model<Check, State, Conn, Totals>;
  friend Base;

 public:
  Check(std::uint64_t seed, std::size_t steps)
      : Base(seed, steps, connections_for(seed)),
        small_cache_(seed % 2 == 0),
        page_size_(kPageSizes[(seed / 2) % std::size(kPageSizes)]),
        cache_pages_(small_cache_ ? 10 : kLargerCaches[(seed / 2) % std::size(kLargerCaches)]) {}

  static std::size_t connections_for(std::uint64_t seed) { return 1 + seed % 3; }

  // The page size and cache size of seed `seed`'s run (0: the default cache).
  static constexpr std::uint32_t kPageSizes[] = {4096, 512, 1024, 8192, 65536};
  static constexpr std::size_t kLargerCaches[] = {0, 25, 60};

 private:
  // ---- hooks of the model

  static std::string log_heading(std::size_t steps) { return "steps (" + std::to_string(steps) + ")"; }
  static Answer no_such_table(const std::string& table) {
    return Answer{Answer::Error, {}, {"Table " + table + " not found", "no such table: " + table}};
  }
  static bool open_reads(const Conn&, const std::string&) { return false; }
  std::vector<std::uint8_t> database_image() const { return fuzz::empty_image(page_size_); }
  void transaction_ended(Conn& c) { c.frames.clear(); }
  void drop_statements(Conn& c) {
    c.open_writes.clear();
    c.undone.clear();
  }

  // ---- model side

  // Whether an open write of the connection holds `table`: DDL that would
  // free or index its trees waits for it.
  static bool writes_table(const Conn& c, const std::string& table) {
    return std::any_of(c.open_writes.begin(), c.open_writes.end(),
                       [&](const OpenWrite& w) { return w.table == table; });
  }

  // Every open write of the connection can no longer be undone alone (up to
  // `level`): a savepoint was opened or rolled back to, or another
  // statement wrote and ended.
  static void lose_undo(Conn& c, Level level) {
    for (OpenWrite& w : c.open_writes) w.lost = most(w.lost, level);
  }

  // Reads `table` on connection `k`, which must hold the rows `s` does.
  void expect_table(std::size_t k, const State& s, const std::string& table) {
    std::vector<std::string> rows;
    for (const auto& [id, v] : s.tables.at(table)) rows.push_back(std::to_string(id) + "|" + std::to_string(v));
    expect(k, "SELECT id, v FROM " + table + " ORDER BY id", Answer{Answer::Rows, std::move(rows), {}});
  }

  static std::set<std::string> schema_names(const State& s) {
    std::set<std::string> names;
    for (const auto& [name, rows] : s.tables) names.insert(name);
    for (const auto& [name, table] : s.indexes) names.insert(name);
    return names;
  }

  // The connection's whole transaction is rolled back: the open writes'
  // work goes with it, and each fails at its next step. Whether that took
  // back schema changes.
  bool rolled_back_whole(Conn& c) {
    const std::set<std::string> before = schema_names(view(c));
    for (OpenWrite& w : c.open_writes) c.undone.push_back(Conn::Undone{std::move(*w.statement), w.sql});
    c.open_writes.clear();
    end_transaction(c, false);
    return before != schema_names(view(c));
  }

  // After the engine rolled back the whole transaction that changed the
  // schema: the connection reads the schema as it was, and every table of
  // it, and the integrity check finds every page in use.
  void check_schema_taken_back(std::size_t k, bool changed) {
    if (!changed || failure_) return;
    ++totals_.schema_undone;
    read_schema(k);
    const State& s = view(conns_[k]);
    for (const auto& [name, rows] : s.tables) expect_table(k, s, name);
    check_integrity(k);
  }

  // A statement failed, leaving nothing: with the transaction to itself
  // (outside one, no write open) it ended it.
  void statement_failed(Conn& c) {
    if (c.autocommit && c.open_writes.empty()) end_transaction(c, false);
  }

  // Outside a transaction, with no write left open, what the connection
  // wrote is committed.
  void commit_if_nothing_waits(Conn& c) {
    if (c.autocommit && c.open_writes.empty() && c.writer) end_transaction(c, true);
  }

  // COMMIT, BEGIN and a SAVEPOINT of the user's take over the transaction
  // an open write's savepoint began.
  static bool take_over(Conn& c) {
    bool began = false;
    for (Frame& f : c.frames) {
      if (f.write == 0) continue;
      began = began || f.starts;
      f.starts = false;
    }
    return began;
  }

  // ---- random choices

  std::optional<std::string> pick_table(const Conn& c) {
    const State& s = view(c);
    if (s.tables.empty()) return std::nullopt;
    auto it = s.tables.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(s.tables.size())));
    return it->first;
  }

  std::int64_t pick_id(const std::map<std::int64_t, std::int64_t>& rows) {
    if (rows.empty() || chance(0.1)) return between(1, next_id_ + 1);
    auto it = rows.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(below(rows.size())));
    return it->first;
  }

  // ---- the run

  void setup() {
    if (small_cache_) {
      use_smallest_cache();
    } else if (cache_pages_ != 0) {
      for (std::size_t k = 0; k < conns_.size() && !failure_; ++k)
        expect(k, "PRAGMA cache_size = " + std::to_string(cache_pages_), Answer{});
    }
    for (int i = 0; i < 2 && !failure_; ++i) create_table(0);
  }

  void step() {
    const std::size_t k = below(conns_.size());
    Conn& c = conns_[k];
    const std::size_t roll = below(100);
    const std::uint64_t spilled = c.engine->pager->pages_spilled();
    const std::uint64_t reclaimed = c.engine->pager->frames_reclaimed();
    if (roll < 16) open_write(k);
    else if (roll < 36) step_open_write(k);
    else if (roll < 40) drop_open_write(k);
    else if (roll < 42) step_undone(k);
    else if (roll < 48) read(k);
    else if (roll < 50) read_schema(k);
    else if (roll < 51) {
      reads(c);
      check_integrity(k);
    }
    else if (roll < 58) plain_write(k);
    else if (roll < 65) failing_write(k);
    else if (roll < 66) failure_burst(k);
    else if (roll < 67) steps_among_failures(k);
    else if (roll < 69) checkpoint(k);
    else if (roll < 75) ddl(k);
    else if (roll < 79) begin(k);
    else if (roll < 83) commit(k);
    else if (roll < 85) rollback(k);
    else if (roll < 90) savepoint(k);
    else if (roll < 94) release(k);
    else rollback_to(k);
    if (!failure_ && c.engine->auto_commit != c.autocommit) {
      fail("c" + std::to_string(k) + ": the connection is " + (c.engine->auto_commit ? "" : "not ") +
           "in autocommit mode, the model says it is " + (c.autocommit ? "" : "not"));
    }
    totals_.most_open = std::max(totals_.most_open, c.open_writes.size());
    if (c.engine->pager->pages_spilled() > spilled) {
      ++totals_.spilled;
      if (!c.open_writes.empty()) ++totals_.spilled_beside;
    }
    if (c.engine->pager->frames_reclaimed() > reclaimed) {
      ++totals_.reclaimed;
      if (!c.open_writes.empty()) ++totals_.reclaimed_beside;
    }
    if (!failure_) check_own_frames(k);
  }

  // The write transaction's frames: each page at most once, once more for
  // each savepoint open (statements' own among them) and once for each open
  // write with a mark of its own, whose notes may keep a frame of it. Frames
  // that only a savepoint since released or a statement since ended needed
  // are given back before the transaction next writes to the log: while
  // some wait for that, the savepoints and marks count as the most there
  // were since none waited, and the statement that ran last (its own
  // savepoint, or its mark) once more.
  void check_own_frames(std::size_t k) {
    Conn& c = conns_[k];
    const Pager& pager = *c.engine->pager;
    const std::vector<std::uint64_t> pages = pager.wal()->own_pages_after(0);
    const auto savepoints = static_cast<std::size_t>(std::count_if(
        pager.savepoints().begin(), pager.savepoints().end(), [](const SavepointFrame& f) { return f.in_write_tx; }));
    const auto marks = static_cast<std::size_t>(
        std::count_if(c.open_writes.begin(), c.open_writes.end(), [](const OpenWrite& w) { return w.mark; }));
    const bool waiting = !pages.empty() && pager.reclaim_pending();
    if (!waiting) {
      c.most_savepoints = savepoints;
      c.most_marks = marks;
    } else {
      c.most_savepoints = std::max(c.most_savepoints, savepoints);
      c.most_marks = std::max(c.most_marks, marks);
    }
    if (pages.empty()) return;
    std::map<std::uint64_t, std::size_t> frames;
    for (const std::uint64_t page : pages) ++frames[page];
    const std::size_t bound = 1 + c.most_savepoints + c.most_marks + (waiting ? 1 : 0);
    for (const auto& [page, count] : frames) {
      totals_.most_frames_of_a_page = std::max(totals_.most_frames_of_a_page, count);
      if (count > bound) {
        fail("c" + std::to_string(k) + ": the log holds page " + std::to_string(page) + " " + std::to_string(count) +
             " times, more than " + std::to_string(bound) + " (" + std::to_string(c.most_savepoints) +
             " savepoints, " + std::to_string(c.most_marks) + " open writes with a mark" +
             (waiting ? ", frames waiting for the next write to the log" : "") + ")");
        return;
      }
    }
  }

  // An explicit checkpoint copies what it may of the log; the committed
  // state and every snapshot stay as they were.
  void checkpoint(std::size_t k) {
    Conn& c = conns_[k];
    reads(c);
    const std::string sql = "PRAGMA wal_checkpoint";
    const Answer got = execute(c, sql);
    note(k, sql, got);
    ++totals_.answers;
    ++totals_.checkpoints;
    if (got.kind != Answer::Rows || got.rows.size() != 1 || got.rows[0].rfind("0|", 0) != 0)
      fail("c" + std::to_string(k) + ": " + sql + "\n  got      " + render(got) + "\n  expected [0|...]");
  }

  void read(std::size_t k) {
    Conn& c = conns_[k];
    const auto table = pick_table(c);
    if (!table) {
      read_schema(k);
      return;
    }
    reads(c);
    expect_table(k, view(c), *table);
  }

  // ---- open writes

  void open_write(std::size_t k) {
    Conn& c = conns_[k];
    if (c.open_writes.size() >= 3) {
      step_open_write(k);
      return;
    }
    const auto table = pick_table(c);
    if (!table) {
      create_table(k);
      return;
    }
    const auto& rows = view(c).tables.at(*table);
    OpenWrite w;
    w.id = ++next_write_;
    w.table = *table;
    w.add = between(1, 99);
    w.own_savepoint = !chance(0.3);
    if (chance(0.5)) w.from = pick_id(rows);
    std::string set = "v + " + std::to_string(w.add);
    if (chance(0.35)) {
      std::int64_t at = pick_id(rows);
      w.fails_at = at;
      if (w.own_savepoint && chance(0.5)) {
        set = "CASE WHEN id = " + std::to_string(at) + " THEN NULL ELSE v + " + std::to_string(w.add) + " END";
        w.failure = "NOT NULL constraint failed: " + *table + ".v";
      } else {
        set = "v + CASE WHEN id = " + std::to_string(at) + " THEN json('x') ELSE " + std::to_string(w.add) + " END";
        w.failure = "malformed JSON";
      }
    }
    w.sql = std::string("UPDATE ") + (w.own_savepoint ? "" : "OR REPLACE ") + *table + " SET v = " + set +
            (w.from != 0 ? " WHERE id >= " + std::to_string(w.from) : "") + " RETURNING id, v";
    auto prepared = c.engine->prepare(w.sql);
    if (!prepared) {
      const Answer got{Answer::Error, {}, {prepared.error().message()}};
      note(k, "prepare " + w.sql, got);
      fail("c" + std::to_string(k) + ": prepare " + w.sql + "\n  got      " + render(got));
      return;
    }
    w.statement.emplace(std::move(*prepared));
    if (!writes(k)) {
      const Stepped got = step_once(*w.statement);
      log_.push_back("c" + std::to_string(k) + ": " + w.sql + " => " + render(got));
      ++totals_.answers;
      if (got.kind != Stepped::Busy) fail("c" + std::to_string(k) + ": " + w.sql + "\n  got      " + render(got) + "\n  expected BUSY");
      return;
    }
    ++totals_.opened;
    if (!c.open_writes.empty()) ++totals_.beside;
    // It takes a mark of its own unless it has the transaction to itself.
    w.mark = !c.autocommit || !c.open_writes.empty();
    w.before = c.working;
    w.dirty_before = c.dirty;
    for (const auto& [id, v] : c.working.tables.at(w.table))
      if (id >= w.from) w.at_start.insert(id);
    w.began = ++clock_;
    if (w.own_savepoint) {
      // Beside another write, or inside a transaction, its savepoint lies
      // inside; otherwise it begins the transaction. While it is open, the
      // other open writes cannot be undone alone: a rollback to it would
      // bring their work back.
      const bool inside = !c.autocommit || !c.open_writes.empty();
      if (!inside) c.autocommit = false;
      c.frames.push_back(Frame{"_stmt", w.began, w.id, !inside, std::nullopt, false});
      for (OpenWrite& other : c.open_writes) other.savepoints_since.insert(w.id);
    }
    log_.push_back("c" + std::to_string(k) + ": open #" + std::to_string(w.id) + " " + w.sql);
    c.open_writes.push_back(std::move(w));
    advance(k, c.open_writes.size() - 1, 1);
  }

  void step_open_write(std::size_t k) {
    Conn& c = conns_[k];
    if (c.open_writes.empty()) {
      if (chance(0.5)) open_write(k);
      else read(k);
      return;
    }
    const std::size_t which = below(c.open_writes.size());
    advance(k, which, chance(0.2) ? SIZE_MAX : 1 + below(2));
  }

  // Steps open write `which` of connection `k` up to `n` rows.
  void advance(std::size_t k, std::size_t which, std::size_t n) {
    Conn& c = conns_[k];
    for (std::size_t i = 0; i < n && !failure_; ++i) {
      OpenWrite& w = c.open_writes[which];
      const auto& rows = view(c).tables.at(w.table);
      // The rows it may reach next: those after the last it reached. It
      // must reach the first that was there when it began; a row written
      // ahead of it since may come first.
      const auto after = rows.lower_bound(w.last ? *w.last + 1 : w.from);
      auto must = after;
      while (must != rows.end() && !w.at_start.contains(must->first)) ++must;
      const auto may_reach = [&](std::int64_t id) {
        if (!rows.contains(id) || after == rows.end() || id < after->first) return false;
        if (must == rows.end()) return !w.at_start.contains(id);
        return id == must->first || (id < must->first && !w.at_start.contains(id));
      };
      const std::uint64_t rollbacks = c.engine->rollbacks;
      const Stepped got = step_once(*w.statement);
      const std::string what = "c" + std::to_string(k) + ": step #" + std::to_string(w.id);
      log_.push_back(what + " => " + render(got));
      ++totals_.answers;
      const std::string expected =
          must == rows.end() ? "done" : "row " + std::to_string(must->first) + "|" + std::to_string(must->second + w.add);
      const auto wrong = [&] {
        fail(what + " " + w.sql + "\n  got      " + render(got) + "\n  expected " + expected +
             (after != must ? " or a row written since it began, before it" : ""));
      };
      if (got.kind == Stepped::Done) {
        if (must != rows.end()) return wrong();
        ended(c, which);
        return;
      }
      if (got.kind == Stepped::Error && w.fails_at && got.text.find(w.failure) != std::string::npos) {
        if (!may_reach(*w.fails_at)) return wrong();
        undo(k, which, false, rollbacks);
        return;
      }
      if (got.kind != Stepped::Row) return wrong();
      const std::int64_t id = std::stoll(got.text.substr(0, got.text.find('|')));
      if (!may_reach(id) || id == w.fails_at) return wrong();
      const std::int64_t v = rows.at(id) + w.add;
      if (got.text != std::to_string(id) + "|" + std::to_string(v)) return wrong();
      ++totals_.rows;
      c.working.tables.at(w.table)[id] = v;
      c.dirty = true;
      w.last = id;
      // Its pages are reached after the others began: those with a mark
      // tell it apart while it is open, those it cannot be told from
      // otherwise.
      for (OpenWrite& other : c.open_writes) {
        if (other.id == w.id) continue;
        if (w.mark) other.others[w.id] = Level::Yes;
        else other.lost = Level::Yes;
      }
    }
  }

  // Open write `which` ran to its end: its work stays.
  void ended(Conn& c, std::size_t which) {
    const std::size_t id = c.open_writes[which].id;
    const bool mark = c.open_writes[which].mark;
    ++totals_.ended;
    // What it wrote since the others began stays among their work; its
    // last step, which returned its end, wrote nothing.
    for (OpenWrite& other : c.open_writes) {
      if (other.id == id) continue;
      other.savepoints_since.erase(id);
      if (const auto it = other.others.find(id); it != other.others.end()) {
        if (mark) other.lost = most(other.lost, it->second);
        other.others.erase(it);
      }
    }
    for (auto it = c.frames.begin(); it != c.frames.end(); ++it) {
      if (it->write != id) continue;
      if (it->starts) c.autocommit = true;
      c.frames.erase(it);
      break;
    }
    const std::uint64_t began = c.open_writes[which].began;
    c.open_writes.erase(c.open_writes.begin() + static_cast<std::ptrdiff_t>(which));
    totals_.frames_kept += static_cast<std::size_t>(std::count_if(
        c.frames.begin(), c.frames.end(), [&](const Frame& f) { return f.write == 0 && f.opened > began; }));
    commit_if_nothing_waits(c);
  }

  void drop_open_write(std::size_t k) {
    Conn& c = conns_[k];
    if (c.open_writes.empty()) {
      step_undone(k);
      return;
    }
    const std::size_t which = below(c.open_writes.size());
    OpenWrite& w = c.open_writes[which];
    log_.push_back("c" + std::to_string(k) + ": drop #" + std::to_string(w.id) + " after " +
                   (w.last ? "row " + std::to_string(*w.last) : "no row"));
    undo(k, which, true, c.engine->rollbacks);
  }

  // Open write `which` failed at its step just now, or is dropped here:
  // its own work goes, and with it the whole transaction where that work
  // cannot be told apart. `rollbacks` is the connection's count before.
  void undo(std::size_t k, std::size_t which, bool drop, std::uint64_t rollbacks) {
    Conn& c = conns_[k];
    OpenWrite& w = c.open_writes[which];
    if (drop) {
      if (auto r = w.statement->reset(); !r) {
        fail("c" + std::to_string(k) + ": dropping #" + std::to_string(w.id) + " failed: " + r.error().message());
        return;
      }
    }
    const Level level = w.mark ? w.cannot_be_told_apart() : Level::Yes;
    const bool whole = c.engine->rollbacks != rollbacks;
    if ((level == Level::Yes) != whole) {
      fail("c" + std::to_string(k) + ": #" + std::to_string(w.id) + (drop ? " dropped" : " failed") + ": the engine " +
           (whole ? "rolled back the whole transaction" : "undid the write alone") + ", the model expects " +
           (whole ? "the write alone" : "the whole transaction"));
      return;
    }
    if (whole) {
      ++(drop ? totals_.dropped_whole : totals_.failed_whole);
      c.open_writes.erase(c.open_writes.begin() + static_cast<std::ptrdiff_t>(which));
      check_schema_taken_back(k, rolled_back_whole(c));
      return;
    }
    ++(drop ? totals_.dropped_alone : totals_.failed_alone);
    const std::size_t id = w.id;
    c.working = std::move(w.before);
    c.dirty = w.dirty_before;
    c.open_writes.erase(c.open_writes.begin() + static_cast<std::ptrdiff_t>(which));
    for (OpenWrite& other : c.open_writes) {
      other.others.erase(id);
      other.savepoints_since.erase(id);
    }
    std::erase_if(c.frames, [&](const Frame& f) { return f.write == id; });
    if (c.autocommit && c.open_writes.empty() && c.writer) ++totals_.committed_by_undo;
    commit_if_nothing_waits(c);
  }

  void step_undone(std::size_t k) {
    Conn& c = conns_[k];
    if (c.undone.empty()) {
      read(k);
      return;
    }
    step_undone(k, below(c.undone.size()));
  }

  // Steps or drops the write `which` whose transaction was rolled back.
  void step_undone(std::size_t k, std::size_t which) {
    Conn& c = conns_[k];
    auto& [statement, sql] = c.undone[which];
    if (chance(0.5)) {
      const Stepped got = step_once(statement);
      log_.push_back("c" + std::to_string(k) + ": step " + sql + " => " + render(got));
      ++totals_.answers;
      ++totals_.rolled_back_steps;
      if (got.kind != Stepped::Error || got.text.find(kRolledBack) == std::string::npos)
        fail("c" + std::to_string(k) + ": " + sql + " after its transaction was rolled back\n  got      " +
             render(got) + "\n  expected error: " + kRolledBack);
    } else {
      log_.push_back("c" + std::to_string(k) + ": drop " + sql + " (rolled back)");
    }
    c.undone.erase(c.undone.begin() + static_cast<std::ptrdiff_t>(which));
  }

  // ---- statements run to their end

  // A write of rows the model applies with `change`, which tells whether
  // it changed any (one that changes none commits nothing); it may be
  // refused BUSY, and beside open writes it joins their transaction.
  template <class F>
  void run_write(std::size_t k, const std::string& sql, const std::string& table, F&& change) {
    Conn& c = conns_[k];
    if (!view(c).tables.contains(table)) {
      expect(k, sql, no_such_table(table));
      return;
    }
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    // One that changed no row leaves the open writes their own.
    if (change(c.working)) {
      c.dirty = true;
      lose_undo(c, Level::Yes);
    }
    commit_if_nothing_waits(c);
    expect(k, sql, Answer{});
  }

  void plain_write(std::size_t k) {
    Conn& c = conns_[k];
    const auto table = pick_table(c);
    if (!table) {
      create_table(k);
      return;
    }
    const auto& rows = view(c).tables.at(*table);
    switch (below(3)) {
      case 0: {
        std::string sql = "INSERT INTO " + *table + "(id, v) VALUES ";
        std::vector<std::pair<std::int64_t, std::int64_t>> added;
        const std::size_t n = 1 + below(3);
        for (std::size_t i = 0; i < n; ++i) {
          added.emplace_back(++next_id_, between(0, 999));
          sql += (i ? ", (" : "(") + std::to_string(added.back().first) + ", " + std::to_string(added.back().second) + ")";
        }
        run_write(k, sql, *table, [&](State& s) {
          for (const auto& [id, v] : added) s.tables.at(*table)[id] = v;
          return true;
        });
        break;
      }
      case 1: {
        const std::int64_t lo = pick_id(rows);
        const std::int64_t hi = lo + between(0, 3);
        run_write(k,
                  "UPDATE " + *table + " SET v = v + 1000 WHERE id BETWEEN " + std::to_string(lo) + " AND " +
                      std::to_string(hi),
                  *table, [&](State& s) {
                    bool changed = false;
                    for (auto& [id, v] : s.tables.at(*table)) {
                      if (id < lo || id > hi) continue;
                      v += 1000;
                      changed = true;
                    }
                    return changed;
                  });
        break;
      }
      default: {
        const std::int64_t id = pick_id(rows);
        run_write(k, "DELETE FROM " + *table + " WHERE id = " + std::to_string(id), *table,
                  [&](State& s) { return s.tables.at(*table).erase(id) > 0; });
        break;
      }
    }
  }

  // Statements failing one after another, with reads between them and
  // other connections checkpointing, in the transaction they find: none
  // may leave the log holding a page more often than one would.
  void failure_burst(std::size_t k) {
    const std::size_t n = 5 + below(30);
    for (std::size_t i = 0; i < n && !failure_; ++i) {
      if (chance(0.7)) failing_write(k, false);
      else if (chance(0.5)) read(k);
      else checkpoint(below(conns_.size()));
      if (!failure_) check_own_frames(k);
    }
    ++totals_.bursts;
  }

  // The open writes of the connection step on between failing statements,
  // round after round: a few statements fail (most on the table of an open
  // write), then each open write steps one row. After every statement and
  // every step the tables of the open writes hold what the model holds, and
  // the log no page more often than check_own_frames allows: the notes a
  // write takes again of the pages it comes back to after each failure
  // keep no frame and no copy of their own.
  void steps_among_failures(std::size_t k) {
    Conn& c = conns_[k];
    if (c.open_writes.empty()) open_write(k);
    const std::size_t rounds = 3 + below(20);
    for (std::size_t r = 0; r < rounds && !failure_ && !c.open_writes.empty(); ++r) {
      for (std::size_t n = 1 + below(3); n > 0 && !failure_ && !c.open_writes.empty(); --n) {
        const std::string table = c.open_writes[below(c.open_writes.size())].table;
        failing_write(k, false, chance(0.8) ? &table : nullptr);
        check_between_steps(k);
      }
      // Each found again by its number: a step may end or undo it, or the
      // whole transaction.
      std::vector<std::size_t> ids;
      for (const OpenWrite& w : c.open_writes) ids.push_back(w.id);
      for (const std::size_t id : ids) {
        const auto it = std::find_if(c.open_writes.begin(), c.open_writes.end(),
                                     [&](const OpenWrite& w) { return w.id == id; });
        if (failure_ || it == c.open_writes.end()) continue;
        advance(k, static_cast<std::size_t>(it - c.open_writes.begin()), 1);
        ++totals_.steps_between_failures;
        check_between_steps(k);
      }
    }
    ++totals_.stepped_among_failures;
  }

  // The tables of the open writes and the log's frames after one statement
  // or step of steps_among_failures.
  void check_between_steps(std::size_t k) {
    if (failure_) return;
    check_own_frames(k);
    Conn& c = conns_[k];
    std::set<std::string> tables;
    for (const OpenWrite& w : c.open_writes) tables.insert(w.table);
    reads(c);
    for (const std::string& t : tables)
      if (!failure_ && view(c).tables.contains(t)) expect_table(k, view(c), t);
  }

  // A statement that fails, of one of the kinds below. It leaves nothing,
  // whatever is open beside it, and the open writes stay their own: it ran
  // alone since it began, and its undo gives back the pages as it found
  // them. Two kinds do otherwise: OR ROLLBACK takes the whole transaction,
  // and an OR FAIL UNIQUE conflict keeps the row written before it.
  void failing_write(std::size_t k, bool may_end_transaction = true, const std::string* on = nullptr) {
    Conn& c = conns_[k];
    const auto table = on && view(c).tables.contains(*on) ? std::optional<std::string>(*on) : pick_table(c);
    if (!table) return;
    const auto& rows = view(c).tables.at(*table);
    if (rows.empty()) {
      plain_write(k);
      return;
    }
    const std::int64_t existing = pick_id(rows);
    if (!rows.contains(existing)) return;
    const std::string t = *table;
    const std::string at = std::to_string(existing);
    // Every row changed, the row at `existing` failing.
    const auto update = [&](const char* how, const std::string& set) {
      return std::string("UPDATE ") + how + t + " SET v = " + set;
    };
    std::string sql;
    std::string text = "UNIQUE constraint failed";
    enum { Nothing, Whole, KeepsFirst } leaves = Nothing;
    std::int64_t kept_id = 0;
    int kind = static_cast<int>(below(9));
    if (kind == 7 && !may_end_transaction) kind = 3;
    switch (kind) {
      case 0:
        sql = "INSERT INTO " + t + "(id, v) VALUES (" + std::to_string(++next_id_) + ", 1), (" + at + ", 2)";
        break;
      case 1:
        sql = "INSERT INTO " + t + "(id, v) VALUES (" + at + ", 2)";
        break;
      case 2:
        sql = update("", "CASE WHEN id = " + at + " THEN NULL ELSE v + 1 END");
        text = "NOT NULL constraint failed";
        break;
      case 3:
        sql = update("OR FAIL ", "CASE WHEN id = " + at + " THEN NULL ELSE v + 1 END");
        text = "NOT NULL constraint failed";
        break;
      case 4:
        sql = update("", "v + CASE WHEN id = " + at + " THEN 1000000000 ELSE 1 END");
        text = "CHECK constraint failed";
        break;
      case 5:
        sql = update("OR IGNORE ", "v + CASE WHEN id = " + at + " THEN json('x') ELSE 1 END");
        text = "malformed JSON";
        break;
      case 6:
        sql = "INSERT OR FAIL INTO " + t + "(id, v) SELECT id + 1000000, CASE WHEN id = " + at +
              " THEN NULL ELSE v END FROM " + t;
        text = "NOT NULL constraint failed";
        break;
      case 7:
        sql = update("OR ROLLBACK ", "CASE WHEN id = " + at + " THEN NULL ELSE v + 1 END");
        text = "NOT NULL constraint failed";
        leaves = Whole;
        break;
      default:
        kept_id = ++next_id_;
        sql = "INSERT OR FAIL INTO " + t + "(id, v) VALUES (" + std::to_string(kept_id) + ", 1), (" + at + ", 2)";
        leaves = KeepsFirst;
        break;
    }
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    totals_.failure_kinds.insert(kind);
    if (!c.open_writes.empty()) ++totals_.failed_beside;
    switch (leaves) {
      case Nothing:
        statement_failed(c);
        expect(k, sql, error(text));
        return;
      case Whole: {
        const bool changed = rolled_back_whole(c);
        expect(k, sql, error(text));
        check_schema_taken_back(k, changed);
        return;
      }
      case KeepsFirst:
        c.working.tables.at(t)[kept_id] = 1;
        c.dirty = true;
        lose_undo(c, Level::Yes);
        commit_if_nothing_waits(c);
        expect(k, sql, error(text));
        return;
    }
  }

  // A new table, and a few rows in it.
  void create_table(std::size_t k) {
    Conn& c = conns_[k];
    if (view(c).tables.size() >= 6) {
      read_schema(k);
      return;
    }
    const std::string name = "t" + std::to_string(next_table_++);
    // A padding column that no statement names, which rows fill to 3 kB
    // with the smallest cache, and to a length of the table's below 2 kB
    // with the caches of some dozen pages.
    std::string pad = "NULL";
    if (small_cache_) pad = "(zeroblob(3000))";
    else if (cache_pages_ != 0) pad = "(zeroblob(" + std::to_string(below(2048)) + "))";
    const std::string sql = "CREATE TABLE " + name +
                            "(id INTEGER PRIMARY KEY, v INT NOT NULL CHECK (v < 1000000000), pad BLOB DEFAULT " + pad +
                            ")";
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    if (!c.open_writes.empty()) ++totals_.ddl_beside;
    c.working.tables[name];
    c.dirty = true;
    lose_undo(c, Level::Yes);
    commit_if_nothing_waits(c);
    expect(k, sql, Answer{});
    std::string insert = "INSERT INTO " + name + "(id, v) VALUES ";
    std::vector<std::pair<std::int64_t, std::int64_t>> added;
    for (int i = 0; i < 5; ++i) {
      added.emplace_back(++next_id_, between(0, 999));
      insert += (i ? ", (" : "(") + std::to_string(added.back().first) + ", " + std::to_string(added.back().second) + ")";
    }
    if (!failure_)
      run_write(k, insert, name, [&](State& s) {
        for (const auto& [id, v] : added) s.tables.at(name)[id] = v;
        return true;
      });
  }

  void ddl(std::size_t k) {
    Conn& c = conns_[k];
    // A write whose transaction was rolled back holds the trees its
    // program names, by their pages, until it is stepped or dropped: after
    // another connection dropped its table, a new table may stand there.
    while (!c.undone.empty() && !failure_) step_undone(k, c.undone.size() - 1);
    const auto table = pick_table(c);
    const std::size_t roll = below(10);
    if (!table || roll < 3) {
      create_table(k);
      return;
    }
    std::string sql;
    std::function<void(State&)> change;
    // The table whose open writes the DDL waits for.
    std::string over = *table;
    if (roll < 5) {
      sql = "DROP TABLE " + *table;
      change = [t = *table](State& s) {
        s.tables.erase(t);
        std::erase_if(s.indexes, [&](const auto& e) { return e.second == t; });
      };
    } else if (roll < 8) {
      const std::string name = "i" + std::to_string(next_index_++);
      sql = "CREATE INDEX " + name + " ON " + *table + "(v)";
      change = [t = *table, name](State& s) { s.indexes[name] = t; };
    } else {
      std::optional<std::string> index;
      for (const auto& [name, of] : view(c).indexes)
        if (!index || chance(0.5)) index = name;
      if (!index) {
        create_table(k);
        return;
      }
      sql = "DROP INDEX " + *index;
      change = [i = *index](State& s) { s.indexes.erase(i); };
      over = view(c).indexes.at(*index);
    }
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    if (!c.open_writes.empty()) ++totals_.ddl_beside;
    if (writes_table(c, over)) {
      ++totals_.locked;
      statement_failed(c);
      expect(k, sql, error(kLocked));
      return;
    }
    change(c.working);
    c.dirty = true;
    lose_undo(c, Level::Yes);
    commit_if_nothing_waits(c);
    expect(k, sql, Answer{});
  }

  // ---- transactions and savepoints

  void begin(std::size_t k) {
    Conn& c = conns_[k];
    if (!c.autocommit) {
      expect(k, "BEGIN", error("cannot start a transaction within a transaction"));
      return;
    }
    take_over(c);
    c.autocommit = false;
    expect(k, "BEGIN", Answer{});
  }

  void commit(std::size_t k) {
    Conn& c = conns_[k];
    if (c.autocommit) {
      expect(k, "COMMIT", error("cannot commit - no transaction is active"));
      return;
    }
    take_over(c);
    c.autocommit = true;
    if (!c.open_writes.empty()) ++totals_.commit_beside;
    else end_transaction(c, true);
    expect(k, "COMMIT", Answer{});
  }

  void rollback(std::size_t k) {
    Conn& c = conns_[k];
    if (c.autocommit) {
      expect(k, "ROLLBACK", error("cannot rollback - no transaction is active"));
      return;
    }
    const bool changed = rolled_back_whole(c);
    expect(k, "ROLLBACK", Answer{});
    check_schema_taken_back(k, changed);
  }

  void savepoint(std::size_t k) {
    Conn& c = conns_[k];
    const std::string name = "s" + std::to_string(below(3));
    const std::string sql = "SAVEPOINT " + name;
    bool starts = false;
    if (c.autocommit) {
      if (!writes(k)) {
        expect(k, sql, busy());
        return;
      }
      starts = true;
      c.autocommit = false;
    } else {
      starts = take_over(c);
    }
    std::optional<State> state;
    if (c.writer) state = c.working;
    c.frames.push_back(Frame{name, ++clock_, 0, starts, std::move(state), c.dirty});
    lose_undo(c, Level::Yes);
    expect(k, sql, Answer{});
  }

  // The user's savepoint RELEASE or ROLLBACK TO `name` takes, if any.
  static std::optional<std::size_t> find_frame(const Conn& c, const std::string& name) {
    for (std::size_t i = c.frames.size(); i-- > 0;)
      if (c.frames[i].write == 0 && c.frames[i].name == name) return i;
    return std::nullopt;
  }

  std::string frame_name(const Conn& c) {
    std::vector<std::string> names;
    for (const Frame& f : c.frames)
      if (f.write == 0) names.push_back(f.name);
    if (!names.empty() && chance(0.9)) return names[below(names.size())];
    return "s" + std::to_string(below(3));
  }

  // Whether an open write began inside the savepoint at `at` (which it may
  // not end or undo), and whether one began before it.
  bool waits_for_open_write(const Conn& c, std::size_t at) const {
    return std::any_of(c.open_writes.begin(), c.open_writes.end(),
                       [&](const OpenWrite& w) { return c.frames[at].opened < w.began; });
  }
  bool opened_beside(const Conn& c, std::size_t at) const {
    return std::any_of(c.open_writes.begin(), c.open_writes.end(),
                       [&](const OpenWrite& w) { return c.frames[at].opened > w.began; });
  }

  // The user's savepoint that RELEASE or ROLLBACK TO (`what`) of `name`
  // takes, or none when it answers with an error: no savepoint of that
  // name, or one an open write began inside.
  std::optional<std::size_t> savepoint_to_end(std::size_t k, const std::string& sql, const std::string& name,
                                              const char* what) {
    Conn& c = conns_[k];
    const auto found = find_frame(c, name);
    if (!found) {
      expect(k, sql, error("no such savepoint: " + name));
      return std::nullopt;
    }
    if (waits_for_open_write(c, *found)) {
      ++totals_.refused;
      expect(k, sql, error(std::string("cannot ") + what + " savepoint " + name + kWaits));
      return std::nullopt;
    }
    if (opened_beside(c, *found)) ++totals_.savepoints_between;
    return found;
  }

  void release(std::size_t k) {
    Conn& c = conns_[k];
    const std::string name = frame_name(c);
    const std::string sql = "RELEASE " + name;
    const auto found = savepoint_to_end(k, sql, name, "release");
    if (!found) return;
    const bool starts = c.frames[*found].starts;
    c.frames.resize(*found);
    if (starts) {
      c.autocommit = true;
      commit_if_nothing_waits(c);
    }
    expect(k, sql, Answer{});
  }

  void rollback_to(std::size_t k) {
    Conn& c = conns_[k];
    const std::string name = frame_name(c);
    const std::string sql = "ROLLBACK TO " + name;
    const auto found = savepoint_to_end(k, sql, name, "roll back to");
    if (!found) return;
    c.frames.resize(*found + 1);
    const Frame& f = c.frames.back();
    if (c.writer) {
      c.working = f.state ? *f.state : base(c);
      c.dirty = f.state ? f.dirty : false;
    }
    lose_undo(c, Level::Yes);
    expect(k, sql, Answer{});
  }

  // Every open write ends, is dropped or fails, every transaction ends, and
  // every connection reads what the model holds; so does the file written
  // at close, opened again.
  void finish() {
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) {
      Conn& c = conns_[k];
      while (!c.open_writes.empty() && !failure_) {
        if (chance(0.2)) drop_open_write(k);
        else advance(k, c.open_writes.size() - 1, SIZE_MAX);
      }
      while (!c.undone.empty() && !failure_) step_undone(k);
      if (!failure_ && !c.autocommit) {
        if (chance(0.5)) commit(k);
        else rollback(k);
      }
    }
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) check_all(k);
    if (failure_) return;
    if (!reopen_closed()) return;
    check_all(0);
  }

  void check_all(std::size_t k) {
    for (const auto& [name, rows] : committed_->tables) expect_table(k, *committed_, name);
    read_schema(k);
    check_integrity(k);
  }

  std::int64_t next_id_ = 0;
  std::size_t next_table_ = 0;
  bool small_cache_ = false;
  std::uint32_t page_size_ = 4096;
  std::size_t cache_pages_ = 0;
  std::size_t next_index_ = 0;
  std::size_t next_write_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace
}  // namespace quern_core::open_writes_check

int main(int argc, char** argv) {
  using quern_core::open_writes_check::Check;
  using quern_core::open_writes_check::Totals;
  const auto each = [](std::uint64_t, const Totals&) {};
  const auto summary = [](std::uint64_t seeds, const Totals& all) {
    std::cout << seeds << " seeds clean: " << all.steps << " steps, " << all.answers << " answers compared ("
              << all.rows << " rows), " << all.busy << " BUSY; " << all.opened << " writes opened (" << all.beside
              << " beside another, up to " << all.most_open << " at once), " << all.ended << " ran to their end, "
              << all.failed_alone << " failed and " << all.dropped_alone << " dropped alone, " << all.failed_whole
              << " failed and " << all.dropped_whole << " dropped with the whole transaction, " << all.rolled_back_steps
              << " stepped after their transaction was rolled back\n"
              << all.commit_beside << " COMMITs beside open writes (" << all.committed_by_undo
              << " transactions committed when the last open write was undone), " << all.refused
              << " RELEASE or ROLLBACK TO refused for an open write, " << all.savepoints_between
              << " of savepoints opened beside one, " << all.frames_kept
              << " savepoints kept past the end of a write that began before them; " << all.ddl_beside
              << " DDL beside open writes (" << all.locked << " refused as locked), " << all.schema_undone
              << " whole rollbacks that took back schema changes; with the smallest cache, " << all.spilled
              << " steps wrote pages to the log to make room (" << all.spilled_beside << " beside open writes), "
              << all.reclaimed << " dropped frames no savepoint or open write needed any more ("
              << all.reclaimed_beside << " beside open writes)\n"
              << all.failed_beside << " statements failed beside open writes (" << all.failure_kinds.size()
              << " kinds of failure, " << all.bursts << " bursts of them), " << all.checkpoints
              << " explicit checkpoints; " << all.stepped_among_failures << " runs of open writes stepped among failing statements ("
              << all.steps_between_failures << " steps); a write transaction held a page"
              << " at most " << all.most_frames_of_a_page << " times in the log\n";
    const std::pair<const char*, std::size_t> reached[] = {
        {"two writes open at once", all.most_open >= 2 ? 1u : 0u},
        {"a write ended", all.ended},
        {"a write failed alone", all.failed_alone},
        {"a write dropped alone", all.dropped_alone},
        {"a write failed with the whole transaction", all.failed_whole},
        {"a write dropped with the whole transaction", all.dropped_whole},
        {"a COMMIT beside open writes", all.commit_beside},
        {"a commit when the last open write was undone", all.committed_by_undo},
        {"a savepoint refused for an open write", all.refused},
        {"a savepoint opened beside an open write used", all.savepoints_between},
        {"a savepoint kept past a write's end", all.frames_kept},
        {"DDL beside open writes", all.ddl_beside},
        {"DDL refused as locked", all.locked},
        {"a whole rollback of schema changes", all.schema_undone},
        {"a step after a rollback", all.rolled_back_steps},
        {"pages written to the log to make room beside open writes", seeds < 2 ? 1u : all.spilled_beside},
        {"frames no longer needed dropped beside open writes", seeds < 2 ? 1u : all.reclaimed_beside},
        {"a statement failed beside open writes", all.failed_beside},
        {"every kind of failing statement", all.failure_kinds.size() == 9 ? 1u : 0u},
        {"an explicit checkpoint", all.checkpoints},
        {"open writes stepped among failing statements", all.steps_between_failures},
    };
    for (const auto& [what, count] : reached) {
      if (count == 0) {
        std::cout << "never reached: " << what << ": run more seeds or steps\n";
        return 1;
      }
    }
    return 0;
  };
  return quern_core::connection_model::run_main<Check, Totals>(argc, argv, 400, each, summary);
}
