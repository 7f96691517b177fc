#pragma once
// What the model-based harnesses of several connections on one database
// share: answers as the engine gives them and as the model expects them,
// the model of connections, transactions, savepoints, snapshot reads and one
// writer, and the seeded run with its command line.
//
// A harness derives its check from Model, with its own committed state (a
// State has `tables` keyed by name and `indexes`, index -> its table), its
// own connection (a Connection with the harness's statement read in parts,
// which has a `written_under` flag) and its own totals (derived from
// Counts). The model calls back into the check for what only the harness
// knows: see "hooks" below.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine_fuzz.hpp"

namespace quern_core::connection_model {

// What the engine answered, or what the model expects.
struct Answer {
  enum Kind : std::uint8_t { Rows, Busy, Error };
  Kind kind = Rows;
  std::vector<std::string> rows;
  // Error: the engine's message; expected: texts one of which it holds.
  std::vector<std::string> texts;
};

inline Answer error(std::string text) { return Answer{Answer::Error, {}, {std::move(text)}}; }
inline Answer busy() { return Answer{Answer::Busy, {}, {}}; }

inline std::string render(const Answer& a) {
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

inline bool agrees(const Answer& got, const Answer& expected) {
  if (got.kind != expected.kind) return false;
  if (got.kind == Answer::Rows) return got.rows == expected.rows;
  if (got.kind == Answer::Busy) return true;
  const std::string& message = got.texts.empty() ? std::string() : got.texts.front();
  return std::any_of(expected.texts.begin(), expected.texts.end(),
                     [&](const std::string& t) { return message.find(t) != std::string::npos; });
}

inline std::string text_of(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer: return std::to_string(v.as_integer());
    case ValueType::Float: return std::to_string(v.as_float());
    case ValueType::Text: return "'" + std::string(v.text_view()) + "'";
    default: return "blob(" + std::to_string(v.as_blob().size()) + ")";
  }
}

// The statement's current row, its values joined by "|".
inline std::string row_text(Statement& s) {
  std::string out;
  for (std::size_t k = 0; k < s.row_len(); ++k) out += (k ? "|" : "") + text_of(s.row_value(k));
  return out;
}

// Steps a statement for up to `n` rows; `done` tells whether it ended. An
// error ends it with the engine's message and no rows; BUSY ends it, reset.
inline Answer step_rows(Statement& s, std::size_t n, bool& done) {
  Answer a;
  done = false;
  while (a.rows.size() < n) {
    auto r = s.step();
    if (!r) {
      a.kind = Answer::Error;
      a.rows.clear();
      a.texts.push_back(r.error().message());
      done = true;
      return a;
    }
    switch (*r) {
      case vdbe::StepResult::IO:
        if (auto io = s.run_once(); !io) {
          a.kind = Answer::Error;
          a.rows.clear();
          a.texts.push_back(io.error().message());
          done = true;
          return a;
        }
        continue;
      case vdbe::StepResult::Row:
        a.rows.push_back(row_text(s));
        continue;
      case vdbe::StepResult::Done:
        done = true;
        return a;
      case vdbe::StepResult::Busy:
        a.kind = Answer::Busy;
        a.rows.clear();
        (void)s.reset();
        done = true;
        return a;
      case vdbe::StepResult::Interrupt:
        a.kind = Answer::Error;
        a.rows.clear();
        a.texts.push_back("interrupted");
        done = true;
        return a;
    }
  }
  return a;
}

// The rows of "SELECT type, name, tbl_name FROM sqlite_schema ORDER BY name".
template <class State>
std::vector<std::string> schema_rows(const State& s) {
  std::map<std::string, std::string> rows;
  for (const auto& [name, t] : s.tables) rows[name] = "'table'|'" + name + "'|'" + name + "'";
  for (const auto& [name, table] : s.indexes) rows[name] = "'index'|'" + name + "'|'" + table + "'";
  std::vector<std::string> out;
  for (auto& [name, row] : rows) out.push_back(std::move(row));
  return out;
}

template <class State>
struct Savepoint {
  std::string name;
  // The writer's state when the savepoint was opened; none when it was
  // opened before the connection began writing.
  std::optional<State> state;
  bool dirty = false;
  bool starts_transaction = false;
  // The harness's own count of what its transaction did by then (see
  // savepoint_mark), handed back to it by ROLLBACK TO.
  std::size_t mark = 0;
};

// A connection of the model. `Open` is the harness's statement read in
// parts, which keeps the connection reading its snapshot.
template <class State, class Open>
struct Connection {
  ConnectionRef engine;
  bool autocommit = true;
  // The transaction's snapshot, once its first statement ran.
  std::optional<std::shared_ptr<const State>> snapshot;
  bool writer = false;
  // The writer's state and whether it differs from its snapshot's (a
  // commit then makes a new version).
  State working;
  bool dirty = false;
  std::vector<Savepoint<State>> savepoints;
  std::optional<Open> open;
};

// What every harness counts; a harness's totals add their own.
struct Counts {
  std::size_t steps = 0;
  std::size_t answers = 0;
  std::size_t rows = 0;
  std::size_t busy = 0;

  void add(const Counts& o) {
    steps += o.steps;
    answers += o.answers;
    rows += o.rows;
    busy += o.busy;
  }
};

template <class Totals>
struct Outcome {
  Totals totals;
  std::optional<std::string> failure;
};

// One seeded run. `Derived` (the harness's check) supplies:
//   Derived(seed, steps), static connections_for(seed)
//                                      a run and the connections it opens
//   setup(), step(), finish()          the first tables, one random step,
//                                      the checks at the end
//   static no_such_table(table)        the answer to a statement over a
//                                      table the view does not hold
//   static log_heading(n)              the line before the n steps of a
//                                      failure
//   open_reads(c, table)               the connection's open statement
//                                      reads `table`
// and may replace the hooks below, which do nothing here.
template <class Derived, class State, class Conn, class Totals>
class Model {
 public:
  // A committed state; a new one for every commit that wrote something.
  using Version = std::shared_ptr<const State>;

  Model(std::uint64_t seed, std::size_t steps, std::size_t connections)
      : rng_(seed), steps_(steps), connections_(connections) {}

  Outcome<Totals> run() {
    Outcome<Totals> out;
    try {
      open_database();
      self().setup();
      for (std::size_t i = 0; i < steps_ && !failure_; ++i) {
        self().step();
        ++totals_.steps;
        check_image();
      }
      if (!failure_) self().finish();
    } catch (const std::exception& e) {
      fail("exception: " + std::string(e.what()));
    }
    for (Conn& c : conns_) {
      c.open.reset();
      self().drop_statements(c);
    }
    out.totals = totals_;
    if (failure_) {
      std::string text = *failure_ + "\n" + Derived::log_heading(log_.size()) + ":\n";
      for (const std::string& line : log_) text += "  " + line + "\n";
      out.failure = std::move(text);
    }
    return out;
  }

 protected:
  // ---- hooks

  // A commit made a new version.
  void committed(Conn&) {}
  // The writer's transaction was rolled back (by ROLLBACK, or by a failed
  // statement outside a transaction).
  void rolled_back(Conn&) {}
  // ROLLBACK TO took the writer back to a savepoint opened with `mark`.
  void rolled_back_to(Conn&, std::size_t /*mark*/) {}
  // After ROLLBACK TO (of a writer), and after ROLLBACK when the harness
  // sets kWatchesUndo: the connection's view before it.
  static constexpr bool kWatchesUndo = false;
  void undid(Conn&, const State& /*before*/) {}
  // The transaction ended, either way.
  void transaction_ended(Conn&) {}
  // What a savepoint opened inside a transaction keeps for rolled_back_to.
  std::size_t savepoint_mark(const Conn&) const { return 0; }
  // Every answer compared, after it was counted.
  void answered(std::size_t /*k*/, const Answer& /*got*/) {}
  // The run is over: the statements the connection still holds go.
  void drop_statements(Conn&) {}

  // ---- engine side

  // The image the run opens: empty, of 4096-byte pages.
  std::vector<std::uint8_t> database_image() const { return fuzz::empty_image(); }

  void open_database() {
    auto db = Database::open_from_bytes(self().database_image(), false);
    if (!db) throw std::runtime_error("open: " + db.error().message());
    db_ = *db;
    conns_.resize(connections_);
    for (Conn& c : conns_) {
      auto conn = db_->connect();
      if (!conn) throw std::runtime_error("connect: " + conn.error().message());
      c.engine = *conn;
    }
    committed_ = std::make_shared<const State>();
  }

  static Answer execute(Conn& c, const std::string& sql) {
    auto prepared = c.engine->prepare(sql);
    if (!prepared) return error(prepared.error().message());
    bool done = false;
    return step_rows(*prepared, SIZE_MAX, done);
  }

  // Runs `sql` on connection `k` and compares the answer with `expected`.
  void expect(std::size_t k, const std::string& sql, const Answer& expected) {
    const Answer got = execute(conns_[k], sql);
    note(k, sql, got);
    ++totals_.answers;
    if (got.kind == Answer::Rows) totals_.rows += got.rows.size();
    if (got.kind == Answer::Busy) ++totals_.busy;
    self().answered(k, got);
    if (!agrees(got, expected))
      fail("c" + std::to_string(k) + ": " + sql + "\n  got      " + render(got) + "\n  expected " + render(expected));
  }

  // Every connection with the smallest page cache (10 pages), so that a
  // transaction outgrows it and writes pages to the log before its commit.
  void use_smallest_cache() {
    for (std::size_t k = 0; k < conns_.size() && !failure_; ++k) expect(k, "PRAGMA cache_size = 10", Answer{});
  }

  // Only checkpoints write the database file, and each leaves it holding
  // exactly the pages its header counts.
  void check_image() {
    if (const std::string mismatch = fuzz::image_size_mismatch(*db_); !mismatch.empty())
      fail("after the last step " + mismatch);
  }

  // Closes every connection and opens the file they wrote again, with one
  // connection on it; false, the run failed, when it does not open.
  bool reopen_closed() {
    for (Conn& c : conns_) c.engine->close();
    conns_.clear();
    const std::vector<std::uint8_t> image = fuzz::image_of(*db_);
    db_.reset();
    auto reopened = Database::open_from_bytes(image, false);
    if (!reopened) {
      fail("the file written at close does not open: " + reopened.error().message());
      return false;
    }
    db_ = *reopened;
    conns_.resize(1);
    auto conn = db_->connect();
    if (!conn) throw std::runtime_error("connect: " + conn.error().message());
    conns_[0].engine = *conn;
    log_.push_back("(every connection closed; the file opened again)");
    return true;
  }

  void note(std::size_t k, const std::string& what, const Answer& got) {
    log_.push_back("c" + std::to_string(k) + ": " + what + " => " + render(got));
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

  // The state a transaction began from (the newest commit before it read).
  const State& base(const Conn& c) const { return c.snapshot ? **c.snapshot : *committed_; }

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
    // An open statement keeps the connection reading: the transaction's own
    // commit, or else the snapshot it read.
    const bool own_commit = c.writer && commit;
    if (c.writer) {
      if (commit && c.dirty) {
        committed_ = std::make_shared<const State>(c.working);
        self().committed(c);
      } else if (!commit) {
        self().rolled_back(c);
      }
      writer_.reset();
    }
    c.writer = false;
    c.dirty = false;
    c.working = State{};
    self().transaction_ended(c);
    if (!c.open) c.snapshot.reset();
    else if (own_commit) c.snapshot = committed_;
    c.savepoints.clear();
    c.autocommit = true;
  }

  // The first row of a statement read in parts takes the snapshot it reads
  // to its end.
  void opened(Conn& c) {
    if (!c.snapshot && !c.writer) c.snapshot = committed_;
  }

  // A statement read in parts that ends lets its connection read the
  // newest commit again.
  void close_open(Conn& c) {
    c.open.reset();
    if (c.autocommit && !c.writer) c.snapshot.reset();
  }

  // A write of rows: `change` applies it to a state and tells whether it
  // changed anything. Outside a transaction it commits at once.
  template <class F>
  void write(std::size_t k, const std::string& sql, const std::string& table, F&& change) {
    Conn& c = conns_[k];
    if (!view(c).tables.contains(table)) {
      expect(k, sql, Derived::no_such_table(table));
      return;
    }
    if (!writes(k)) {
      expect(k, sql, busy());
      return;
    }
    // A write that changes no row commits nothing.
    if (change(c.working)) {
      c.dirty = true;
      if (self().open_reads(c, table)) c.open->written_under = true;
    }
    if (c.autocommit) end_transaction(c, true);
    expect(k, sql, Answer{});
  }

  void read_schema(std::size_t k) {
    Conn& c = conns_[k];
    reads(c);
    expect(k, "SELECT type, name, tbl_name FROM sqlite_schema ORDER BY name",
           Answer{Answer::Rows, schema_rows(view(c)), {}});
  }

  void check_integrity(std::size_t k) { expect(k, "PRAGMA integrity_check", Answer{Answer::Rows, {"'ok'"}, {}}); }

  // ---- transactions and savepoints

  void begin(std::size_t k, bool immediate = false) {
    Conn& c = conns_[k];
    const std::string sql = immediate ? "BEGIN IMMEDIATE" : "BEGIN";
    if (!c.autocommit) {
      // BEGIN IMMEDIATE asks for the write lock before it finds the
      // transaction open.
      if (immediate && !writes(k)) expect(k, sql, busy());
      else expect(k, sql, error("cannot start a transaction within a transaction"));
      return;
    }
    if (immediate && !writes(k)) {
      expect(k, sql, busy());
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
    if constexpr (Derived::kWatchesUndo) {
      if (!commit) {
        const State before = view(c);
        end_transaction(c, false);
        self().undid(c, before);
        expect(k, sql, Answer{});
        return;
      }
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
        expect(k, sql, busy());
        return;
      }
      c.autocommit = false;
      c.savepoints.push_back(Savepoint<State>{name, c.working, false, true, 0});
    } else {
      std::optional<State> state;
      if (c.writer) state = c.working;
      c.savepoints.push_back(Savepoint<State>{name, std::move(state), c.dirty, false, self().savepoint_mark(c)});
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
    const Savepoint<State>& sp = c.savepoints.back();
    if (c.writer) {
      const State before = std::exchange(c.working, sp.state ? *sp.state : **c.snapshot);
      c.dirty = sp.state ? sp.dirty : false;
      self().rolled_back_to(c, sp.mark);
      self().undid(c, before);
    }
    expect(k, sql, Answer{});
  }

  // ---- random choices

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  std::mt19937_64 rng_;
  std::size_t steps_;
  std::size_t connections_;
  std::shared_ptr<Database> db_;
  std::vector<Conn> conns_;
  Version committed_;
  std::optional<std::size_t> writer_;
  Totals totals_;
  std::vector<std::string> log_;
  std::optional<std::string> failure_;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// ---------------------------------------------------------------------------
// The command line: [--seed FIRST] [--seeds COUNT] [--steps PER_SEED].

struct Args {
  std::uint64_t first = 1;
  std::uint64_t seeds = 10;
  std::size_t steps = 0;
};

// The arguments, or none (with the reason on standard error) when one is
// not understood.
inline std::optional<Args> parse_args(int argc, char** argv, std::size_t default_steps) {
  Args args;
  args.steps = default_steps;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--seed" && has_value) args.first = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seeds" && has_value) args.seeds = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--steps" && has_value) args.steps = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::cerr << "unknown argument " << a << "\n";
      return std::nullopt;
    }
  }
  return args;
}

// A harness's main: runs seeds FIRST .. FIRST+COUNT-1 of the command line,
// handing each clean one to `each(seed, totals)`, and ends with
// `summary(COUNT, totals of all)`, which gives the exit code. The first seed
// that fails is printed with the steps that led to it, and the exit code is
// then 1; 2 for a command line not understood.
template <class Check, class Totals, class Each, class Summary>
int run_main(int argc, char** argv, std::size_t default_steps, Each&& each, Summary&& summary) {
  const auto args = parse_args(argc, argv, default_steps);
  if (!args) return 2;
  Totals all;
  for (std::uint64_t s = args->first; s < args->first + args->seeds; ++s) {
    const auto out = Check(s, args->steps).run();
    all.add(out.totals);
    if (out.failure) {
      std::cout << "seed " << s << " (" << Check::connections_for(s) << " connections) failed at step "
                << out.totals.steps << ": " << *out.failure << std::flush;
      return 1;
    }
    each(s, out.totals);
  }
  return summary(args->seeds, all);
}

}  // namespace quern_core::connection_model
