// The differential query oracle's driver. Each seed builds a schema with
// data and views, then runs its queries three times: on the bare tables,
// after random CREATE INDEX, and after ANALYZE; every answer is compared
// with the reference evaluator's. A mismatch is shrunk (rows, indexes,
// views and parts of the query dropped while it still fails) and printed
// as a script that reproduces it.
//
//   quern_query_oracle [--seed FIRST] [--seeds COUNT] [--queries PER_SEED]
//                      [--seconds S] [--no-subquery-collations]
//                      [--skip-known | --skip NAME ...] [--coverage]
//   quern_query_oracle --script FILE     runs a script and prints each answer
//
// The hand-written cases of fixed_cases.cpp run first, in the same three
// phases.
//
// --no-subquery-collations keeps collated columns out of the result columns
// of subqueries, views and CTEs; --skip NAME passes over the queries whose
// answer would show an engine fault already known by that name (every one
// with --skip-known), so that a long run can look past them. --coverage
// counts the queries that hold subqueries of no enclosing query, by where
// they stand, and the bounds such subqueries set on a column, by operator.
//
// The engine is reached only through its public client.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "oracle.hpp"
#include "quern/quern.hpp"

namespace oracle {
// oracle.hpp does not declare this one, so it is declared here, inside the same namespace so that
// it links; display() uses it for integers and reals.
std::string value_text(const Val& v);
}

using namespace oracle;

namespace {

// Filled by main() from the options before a query runs, then read by check() and run_seed(), so
// the shrinker judges its candidates under the same skips as the run that found the fault.
KnownFaults g_known;
// In seconds. The default is too large to be reached, so nothing is reported as slow unless --slow
// lowers it.
double g_slow = 1e30;  // report queries and seeds that take longer

// Seconds elapsed since t, on the steady clock, so a change of the system time cannot produce a
// false slow report.
double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---- The engine

// An empty database image: the 100-byte file header and an empty schema
// table on page 1 (a leaf table page without cells), page size 4096.
std::vector<std::uint8_t> empty_image() {
  // Everything not set below stays zero, and that matters: the cell count in the page header is
  // one of those zeros, which is what makes the schema table empty.
  std::vector<std::uint8_t> b(4096, 0);
  const char magic[] = "SQLite format 3";
  // Sixteen bytes are copied from fifteen visible characters, because the terminating zero is part
  // of the magic string.
  std::copy(magic, magic + 16, b.begin());
  b[16] = 0x10;  // page size 4096, big-endian
  b[17] = 0x00;
  b[18] = 1;  // write and read versions
  b[19] = 1;
  b[21] = 64;  // payload fractions
  b[22] = 32;
  b[23] = 32;
  // The multi-byte fields are big-endian, so a small number goes into the last byte of its field:
  // the four-byte change counter at 24 to 27 gets its 1 at offset 27.
  b[27] = 1;  // change counter
  b[31] = 1;  // pages in the file
  b[47] = 4;  // schema format
  b[59] = 1;  // UTF-8
  b[95] = 1;  // version-valid-for = change counter
  b[100] = 0x0D;  // leaf table page
  b[105] = 0x10;  // cell content starts at 4096
  return b;
}

// When error is set, rows holds only what was read before the failure, so callers look at error
// first.
struct Answer {
  std::optional<std::string> error;
  std::vector<std::vector<Val>> rows;
};

// Converts a client value to the evaluator's type. Val has no blob class, so a blob becomes a
// descriptive text: it can be displayed, and it normally differs from what was expected. A value
// of no listed type ends up as NULL.
Val from_client(const quern::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.repr)) return Val::integer(*i);
  if (const auto* r = std::get_if<double>(&v.repr)) return Val::real(*r);
  if (const auto* s = std::get_if<std::string>(&v.repr)) return Val::text(*s);
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v.repr))
    return Val::text("<blob of " + std::to_string(b->size()) + " bytes>");
  return Val::null();
}

// One in-memory database with one connection. Statements run on the same Engine see each other's
// effects, so a test that needs a clean state makes a new one.
class Engine {
 public:
  // Throws std::runtime_error when the empty image cannot be opened or connected to. No caller
  // here catches it, since without a database there is nothing to test.
  Engine() {
    const auto image = empty_image();
    auto db = quern::Database::open_from_bytes(image);
    if (!db) throw std::runtime_error("cannot open an empty database: " + db.error().message());
    db_.emplace(std::move(*db));
    auto conn = db_->connect();
    if (!conn) throw std::runtime_error("cannot connect: " + conn.error().message());
    conn_.emplace(std::move(*conn));
  }

  // Runs one statement to its end. Preparing, starting and stepping can each fail; the first
  // failure is stored in the answer and ends the run, so an engine error is a result to examine
  // and not an exception.
  Answer run(const std::string& sql) {
    Answer a;
    auto st = conn_->prepare(sql);
    if (!st) {
      a.error = st.error().message();
      return a;
    }
    auto rows = st->query(quern::Params{});
    if (!rows) {
      a.error = rows.error().message();
      return a;
    }
    // Two layers are tested: the outer one is false on an error, the inner one is false once the
    // rows are exhausted.
    for (;;) {
      auto row = rows->next();
      if (!row) {
        a.error = row.error().message();
        return a;
      }
      if (!*row) break;
      std::vector<Val> r;
      for (std::size_t i = 0; i < (*row)->size(); ++i) r.push_back(from_client((*row)->get_value(i)));
      a.rows.push_back(std::move(r));
    }
    return a;
  }

 private:
  // Declared before the connection because members are destroyed in reverse order: the connection
  // goes first, while its database still exists.
  std::optional<quern::Database> db_;
  std::optional<quern::Connection> conn_;
};

// ---- Comparison

std::string fold(std::string s, std::uint8_t mode) {
  if (mode == kNoCase) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  } else if (mode == kRtrim) {
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.pop_back();
  } else if (mode == kList) {
    // The parts of a group_concat are sorted so that their order no longer counts: "b,a" and "a,b"
    // both become "a,b".
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string p;
    while (std::getline(ss, p, ',')) parts.push_back(p);
    // getline gives no empty part after a final comma. Without this line "a," would yield one part
    // and ",a" two, although both hold the same parts; with it both become ",a".
    if (!s.empty() && s.back() == ',') parts.emplace_back();
    std::sort(parts.begin(), parts.end());
    s.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "," : "") + parts[i];
  }
  return s;
}

std::string real_key(double r) {
  char buf[40];
  // Ten significant digits absorb rounding: 0.1 + 0.2 prints as 0.3. Adding 0.0 turns negative
  // zero into zero, which would otherwise print as "-0" and differ.
  std::snprintf(buf, sizeof buf, "%.10g", r + 0.0);
  return buf;
}

// A value as compared: reals within rounding; ambiguous columns under the
// equality the choice left.
std::string key(const Val& v, std::uint8_t mode) {
  // The column cannot be checked, so both sides get the same key, whatever their type or value.
  if (mode == kDerived) return "*";
  switch (v.t) {
    case Val::T::Null: return "N";
    // The letter in front keeps storage classes apart: integer 3 is "I:3", real 3.0 is "R:3" and
    // text '3' is "T:3". Only under kNumeric does the integer take the real's form, so that 3 and
    // 3.0 match.
    case Val::T::Int: return mode == kNumeric ? "R:" + real_key(static_cast<double>(v.i)) : "I:" + std::to_string(v.i);
    case Val::T::Real: return "R:" + real_key(v.r);
    case Val::T::Text: return "T:" + fold(v.s, mode);
  }
  return "?";
}

// For reports only; comparison goes through key(). Text is shown as an SQL literal, so its quotes
// reveal trailing spaces and tell '1' from 1.
std::string display(const Val& v) { return v.t == Val::T::Text ? v.sql() : v.is_null() ? "NULL" : value_text(v); }

std::string display(const std::vector<Val>& row) {
  std::string s;
  for (std::size_t i = 0; i < row.size(); ++i) s += (i ? " | " : "") + display(row[i]);
  return s;
}

// Skipped means that no comparison was made, because the evaluator gave no definite answer. It is
// also the value a Check starts with, so an early return needs to set only the reason.
enum class Verdict { Clean, Mismatch, EngineError, Skipped };

struct Check {
  Verdict verdict = Verdict::Skipped;
  std::string why;  // the engine's error, or why the query was skipped
  Expected expected;
  Answer got;
};

// Decides whether the engine's rows are an acceptable answer. Row count and width are checked
// first, which keeps the later indexing in range. An unordered answer is compared as a whole, so
// the caller must already have refused one that a LIMIT or OFFSET cuts.
bool matches(const Expected& e, const std::vector<std::vector<Val>>& got) {
  if (got.size() != e.count) return false;
  const std::size_t width = e.rows.empty() ? 0 : e.rows[0].size();
  for (const auto& r : got)
    if (r.size() != width) return false;
  // One comparison mode per column, gathered over all expected rows, because it is not yet known
  // which engine row belongs to which expected one. A single NOCASE value makes the whole column
  // fold case; a column mixing kNoCase and kNumeric becomes kDerived and is not compared. kInexact
  // needs no mode, since real_key() rounds every real anyway.
  std::vector<std::uint8_t> mode(width, kExact);
  for (const auto& r : e.rows)
    for (std::size_t c = 0; c < width; ++c)
      if (r[c].amb != kExact && r[c].amb != kInexact) mode[c] = mode[c] == kExact || mode[c] == r[c].amb ? r[c].amb : std::uint8_t{kDerived};
  // Joins the cell keys of a row into one string. The separator marks where a cell ends, so that
  // text moving from one column to the next changes the key.
  auto row_key = [&](const std::vector<Val>& r) {
    std::string k;
    for (std::size_t c = 0; c < width; ++c) k += key(r[c], mode[c]) + '\x1f';
    return k;
  };
  // Sorting both sides compares them as multisets: order is ignored, but a row that occurs twice
  // must come back twice.
  if (!e.ordered) {
    std::vector<std::string> a, b;
    for (const auto& r : e.rows) a.push_back(row_key(r));
    for (const auto& r : got) b.push_back(row_key(r));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  }
  // In order, rows of one tie group in any order; a group the window cuts
  // keeps any of its rows.
  std::map<int, std::vector<std::string>> pool;
  // The pool takes all expected rows, not just those in the window. With ties 0, 1, 1, 2 and a
  // window of the first two rows, the second row returned may be either row of tie 1.
  for (std::size_t i = 0; i < e.rows.size(); ++i) pool[e.tie[i]].push_back(row_key(e.rows[i]));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The tie number comes from the position in the full expected order, hence the offset by
    // first. It stays in range because got holds exactly count rows.
    auto& p = pool[e.tie[e.first + i]];
    auto it = std::find(p.begin(), p.end(), row_key(got[i]));
    if (it == p.end()) return false;
    // An expected row is used up by its match, so an engine that repeats one row and loses another
    // of the same tie group is caught.
    p.erase(it);
  }
  return true;
}

// Judges a case from nothing: the evaluator first, then a fresh engine with the whole setup, then
// the query. A case that is skipped therefore costs no engine work, and no state leaks from one
// shrinking attempt to the next.
Check check(const Case& c) {
  Check out;
  try {
    out.expected = evaluate(c, g_known);
  } catch (const Undetermined& u) {
    out.why = "undetermined: " + u.why;
    return out;
  } catch (const Invalid& i) {
    out.why = "invalid: " + i.why;
    return out;
  }
  const Expected& e = out.expected;
  // Without an order, any rows may fill the window, so there is no single answer to compare with.
  // matches() relies on this test.
  if (!e.ordered && (e.first > 0 || e.count < e.rows.size())) {
    out.why = "undetermined: LIMIT without ORDER BY";
    return out;
  }
  Engine engine;
  for (const std::string& sql : c.setup_sql()) {
    Answer a = engine.run(sql);
    if (a.error) {
      out.verdict = Verdict::EngineError;
      // The failing statement becomes part of the reason. Since the shrinker compares reasons, it
      // does not take the failure of a different setup statement for the same fault.
      out.why = "setup: " + sql + ": " + *a.error;
      return out;
    }
  }
  out.got = engine.run(render(c.query));
  if (out.got.error) {
    out.verdict = Verdict::EngineError;
    out.why = *out.got.error;
    return out;
  }
  out.verdict = matches(e, out.got.rows) ? Verdict::Clean : Verdict::Mismatch;
  return out;
}

// ---- Shrinking

template <class F>
bool each_expr(Expr& e, F& f);

// Calls f on each expression of a SELECT, nested SELECTs included, in a fixed order until f
// returns true. The shrinker addresses a node by its position in this order, so the order must be
// the same from one walk to the next over an unchanged tree.
template <class F>
bool each_expr(Select& s, F& f) {
  for (Cte& w : s.with)
    for (Select& b : w.body)
      if (each_expr(b, f)) return true;
  for (ResultCol& r : s.cols)
    if (each_expr(r.e, f)) return true;
  for (FromItem& i : s.from) {
    for (Select& b : i.sub)
      if (each_expr(b, f)) return true;
    for (Expr& o : i.on)
      if (each_expr(o, f)) return true;
  }
  for (Expr& w : s.where)
    if (each_expr(w, f)) return true;
  for (Expr& g : s.group_by)
    if (each_expr(g, f)) return true;
  for (Expr& h : s.having)
    if (each_expr(h, f)) return true;
  for (auto& m : s.compound)
    if (each_expr(m.select, f)) return true;
  // A numbered term has no expression of its own; its e is just a default literal, and editing
  // that would change nothing.
  for (OrderTerm& o : s.order_by)
    if (o.pos == 0 && each_expr(o.e, f)) return true;
  return false;
}

template <class F>
bool each_expr(Expr& e, F& f) {
  // The node comes before its children, so large subtrees are tried for replacement first. When f
  // returns true it may have overwritten e, so the walk must leave at once and not go on to the
  // children.
  if (f(e)) return true;
  for (Expr& k : e.kids)
    if (each_expr(k, f)) return true;
  for (Select& s : e.sub)
    if (each_expr(s, f)) return true;
  return false;
}

// The same kind of walk for SELECTs. The outermost comes first, so position 0 is the whole query,
// and a true from f ends the walk.
template <class F>
bool each_select(Select& s, F& f) {
  if (f(s)) return true;
  for (Cte& w : s.with)
    for (Select& b : w.body)
      if (each_select(b, f)) return true;
  for (FromItem& i : s.from)
    for (Select& b : i.sub)
      if (each_select(b, f)) return true;
  for (auto& m : s.compound)
    if (each_select(m.select, f)) return true;
  // Descends through the operands of one expression and hands each SELECT found there to
  // each_select(), which takes over everything inside it. That way a nested SELECT is not reached
  // twice.
  std::function<bool(Expr&)> in_expr = [&](Expr& e) {
    for (Select& b : e.sub)
      if (each_select(b, f)) return true;
    for (Expr& k : e.kids)
      if (in_expr(k)) return true;
    return false;
  };
  for (ResultCol& r : s.cols)
    if (in_expr(r.e)) return true;
  for (FromItem& i : s.from)
    for (Expr& o : i.on)
      if (in_expr(o)) return true;
  for (Expr& w : s.where)
    if (in_expr(w)) return true;
  for (Expr& h : s.having)
    if (in_expr(h)) return true;
  return false;
}

// The edits of one expression node, as replacements.
std::vector<Expr> expr_edits(const Expr& e) {
  std::vector<Expr> out;
  if (e.op != Op::Col)
    for (const Expr& k : e.kids) out.push_back(k);
  // kids[0] is the operand and the list starts at 1. The size test leaves at least one list entry:
  // x IN (1, 2) has three kids and may lose one, x IN (1) has two and may not.
  if (e.op == Op::InList && e.kids.size() > 2)
    for (std::size_t i = 1; i < e.kids.size(); ++i) {
      Expr x = e;
      x.kids.erase(x.kids.begin() + static_cast<long>(i));
      out.push_back(std::move(x));
    }
  if (e.op == Op::Case && e.kids.size() % 2 == 1) {
    Expr x = e;
    x.kids.pop_back();
    out.push_back(std::move(x));
  }
  if (e.negated) {
    Expr x = e;
    x.negated = false;
    out.push_back(std::move(x));
  }
  if (e.distinct) {
    Expr x = e;
    x.distinct = false;
    out.push_back(std::move(x));
  }
  // Literals are excluded so that shrinking ends: otherwise NULL could become 1 and 1 become NULL
  // for ever, each counted as progress.
  if (e.op != Op::Lit) {
    out.push_back(Expr::literal(Val::null()));
    out.push_back(Expr::literal(Val::integer(1)));
  }
  return out;
}

// The edits of one SELECT, applied in place by number; false past the last.
bool select_edit(Select& s, int n) {
  // True exactly once, on the n-th applicable edit. It must come last in each condition, because
  // calling it uses up a number.
  auto step = [&n]() { return n-- == 0; };
  if (!s.where.empty() && step()) return s.where.clear(), true;
  if (!s.having.empty() && step()) return s.having.clear(), true;
  for (std::size_t i = 0; i < s.group_by.size(); ++i)
    if (step()) return s.group_by.erase(s.group_by.begin() + static_cast<long>(i)), true;
  if (s.distinct && step()) return s.distinct = false, true;
  if (!s.order_by.empty() && step()) return s.order_by.clear(), true;
  // Needs more than one term, since dropping the only one is what the clear above already does.
  for (std::size_t i = 0; i < s.order_by.size() && s.order_by.size() > 1; ++i)
    if (step()) return s.order_by.erase(s.order_by.begin() + static_cast<long>(i)), true;
  if (s.limit && step()) return s.limit.reset(), true;
  if (s.offset && step()) return s.offset.reset(), true;
  for (std::size_t i = 0; i < s.compound.size(); ++i)
    if (step()) return s.compound.erase(s.compound.begin() + static_cast<long>(i)), true;
  if (s.compound.size() == 1 && s.compound[0].op != Compound::UnionAll && step())
    return s.compound[0].op = Compound::UnionAll, true;
  for (std::size_t i = 0; i < s.with.size(); ++i)
    if (step()) return s.with.erase(s.with.begin() + static_cast<long>(i)), true;
  // Starts at 1 because the join kind of an item says how it is joined to those before it, and the
  // first has none. A join is weakened, but the item itself stays, so columns that refer to it
  // keep their source.
  for (std::size_t i = 1; i < s.from.size(); ++i) {
    if (s.from[i].join != FromItem::Join::Comma && step()) {
      s.from[i].join = FromItem::Join::Comma;
      // A comma join carries no ON condition, so the condition goes together with the join kind.
      s.from[i].on.clear();
      return true;
    }
    if (s.from[i].join == FromItem::Join::Left && step()) return s.from[i].join = FromItem::Join::Inner, true;
  }
  if (s.cols.size() > 1)
    for (std::size_t i = 0; i < s.cols.size(); ++i)
      if (step()) {
        s.cols.erase(s.cols.begin() + static_cast<long>(i));
        // All members of a compound must have the same number of columns, so the column is dropped
        // from each of them at the same position.
        for (auto& m : s.compound)
          if (m.select.cols.size() > i) m.select.cols.erase(m.select.cols.begin() + static_cast<long>(i));
        return true;
      }
  return false;
}

// Greedy reduction of a failing case. best starts as the failing case and is replaced only by a
// candidate that fails in the same way, so it is a usable result whenever run() stops.
struct Shrinker {
  Case best;
  Verdict kind;
  std::string why;
  // The number of candidates that may be checked, each of which costs an evaluation and possibly a
  // new database. Once it is spent still_fails() answers false, so the loops in run() find no more
  // progress and end.
  int budget = 4000;

  // Same failure means the same verdict, and for an engine error also the same message, so that
  // shrinking does not drift to another error. A candidate the evaluator refuses comes back as
  // Skipped and is rejected too.
  bool still_fails(const Case& c) {
    if (--budget < 0) return false;
    Check k = check(c);
    if (k.verdict != kind) return false;
    if (kind == Verdict::EngineError && k.why != why) return false;
    return true;
  }

  bool try_case(Case c) {
    if (!still_fails(c)) return false;
    best = std::move(c);
    return true;
  }

  // Repeats all passes until a full round changes nothing, because one success can open the way
  // for another: an index may be removable only after the condition that used it is gone.
  void run() {
    bool progress = true;
    while (progress && budget > 0) {
      progress = false;
      if (best.analyze && try_case([&] {
            Case c = best;
            c.analyze = false;
            return c;
          }()))
        progress = true;
      // Walks backwards so that erasing an entry does not shift those still to be tried.
      for (std::size_t i = best.indexes.size(); i-- > 0;) {
        Case c = best;
        c.indexes.erase(c.indexes.begin() + static_cast<long>(i));
        if (try_case(std::move(c))) progress = true;
      }
      for (std::size_t i = best.views.size(); i-- > 0;) {
        Case c = best;
        c.views.erase(c.views.begin() + static_cast<long>(i));
        if (try_case(std::move(c))) progress = true;
      }
      for (std::size_t t = 0; t < best.tables.size(); ++t) {
        // Halves first, then single rows.
        for (std::size_t chunk = std::max<std::size_t>(1, best.tables[t].rows.size() / 2); chunk >= 1; chunk /= 2) {
          // at moves on only after a failure; after a success the following rows have slid into
          // its place. With 8 rows the chunks are 4, 2 and 1, and the last chunk of a pass may be
          // shorter, hence the min.
          for (std::size_t at = 0; at < best.tables[t].rows.size();) {
            Case c = best;
            auto& rows = c.tables[t].rows;
            const std::size_t end = std::min(rows.size(), at + chunk);
            rows.erase(rows.begin() + static_cast<long>(at), rows.begin() + static_cast<long>(end));
            if (try_case(std::move(c))) progress = true;
            else at += chunk;
          }
          if (chunk == 1) break;
        }
      }
      // target is a SELECT's position in the walk of each_select(), edit the number of a change to
      // it. The pass ends at the first target that f never reaches, which leaves any false.
      for (int target = 0;; ++target) {
        bool any = false;
        for (int edit = 0;; ++edit) {
          Case c = best;
          int seen = 0;
          bool applied = false;
          auto f = [&](Select& s) {
            if (seen++ != target) return false;
            any = true;
            applied = select_edit(s, edit);
            return true;
          };
          each_select(c.query, f);
          if (!applied) break;
          if (try_case(std::move(c))) {
            progress = true;
            // The edit just made has gone from the numbering, so the same number now names the
            // next one; the loop's increment is cancelled.
            --edit;
          }
        }
        if (!any) break;
      }
      for (int target = 0;; ++target) {
        bool any = false;
        for (std::size_t edit = 0;; ++edit) {
          Case c = best;
          int seen = 0;
          bool applied = false;
          auto f = [&](Expr& e) {
            if (seen++ != target) return false;
            any = true;
            std::vector<Expr> edits = expr_edits(e);
            if (edit < edits.size()) {
              // The candidates are copies, so overwriting e, which destroys its old children,
              // cannot destroy the replacement even when it was one of those children.
              Expr x = std::move(edits[edit]);
              e = std::move(x);
              applied = true;
            }
            return true;
          };
          each_expr(c.query, f);
          if (!applied) break;
          if (try_case(std::move(c))) {
            progress = true;
            // The node is now a different expression with its own list of edits, so numbering
            // starts over: the loop's increment wraps this value round to 0.
            edit = static_cast<std::size_t>(-1);
          }
        }
        if (!any) break;
      }
      // View bodies are not part of c.query, so the passes above do not reach them. Only the
      // outermost SELECT of each body is edited here.
      for (std::size_t v = 0; v < best.views.size(); ++v) {
        for (int edit = 0;; ++edit) {
          Case c = best;
          if (!select_edit(c.views[v].body, edit)) break;
          if (try_case(std::move(c))) {
            progress = true;
            --edit;
          }
        }
      }
    }
  }
};

// The setup and the query as text, each statement ended by a semicolon, which is where
// run_script() splits its input.
std::string script(const Case& c) {
  std::string s;
  for (const std::string& sql : c.setup_sql()) s += sql + ";\n";
  return s + render(c.query) + ";\n";
}

void report(const Case& c, const Check& k, const char* phase, std::uint64_t seed) {
  std::cout << "=== " << (k.verdict == Verdict::Mismatch ? "wrong answer" : "engine error") << " (seed " << seed
            << ", " << phase << ")\n"
            << script(c);
  if (k.verdict == Verdict::EngineError) {
    std::cout << "-- the engine: " << k.why << "\n";
  } else {
    const Expected& e = k.expected;
    std::cout << "-- expected" << (e.ordered ? " (in this order; rows of equal sort keys in any order)" : "")
              << ":\n";
    // Only the window that reaches the caller is printed, although e.rows holds the full ordered
    // result. For a tie group cut by the window, these are one of several acceptable choices.
    for (std::size_t i = e.first; i < e.first + e.count; ++i) std::cout << "--   " << display(e.rows[i]) << "\n";
    std::cout << "-- got:\n";
    for (const auto& r : k.got.rows) std::cout << "--   " << display(r) << "\n";
  }
  std::cout << std::flush;
}

// The counters have different units: one query adds up to three clean runs but at most one clean
// query, and a query that fails in every phase adds three findings.
struct Stats {
  std::uint64_t clean = 0;       // query runs that matched
  std::uint64_t clean_queries = 0;  // queries whose every run (one per database) matched
  std::uint64_t skipped = 0;     // undetermined or invalid
  std::uint64_t findings = 0;
  std::map<std::string, std::uint64_t> skip_reasons;
};

// Reads a whole table back with its columns written out. Each one needs both its name, for
// rendering, and its ordinal, for the evaluator. There is no ORDER BY, so the rows are compared as
// a multiset.
Select select_star(const Table& t) {
  Select s;
  FromItem f;
  f.name = t.name;
  f.alias = "a0";
  s.from.push_back(f);
  for (std::size_t i = 0; i < t.cols.size(); ++i) {
    Expr e;
    e.op = Op::Col;
    e.src = 0;
    e.col = static_cast<int>(i);
    e.qual = "a0";
    e.name = t.cols[i].name;
    s.cols.push_back({e, ""});
  }
  return s;
}

// ---- Coverage (--coverage)

// Where the queries hold subqueries that read no enclosing query, and the
// bounds they set on a column, counted once per query that has them.
class Coverage {
 public:
  // Shapes are collected in a set first and added to the totals afterwards, which is how a shape
  // occurring several times in a query counts once. c is used only during this call, so it need
  // not outlive it.
  void add(const Case& c, const Select& q) {
    case_ = &c;
    keys_.clear();
    select(q, false);
    for (const std::string& k : keys_) ++counts_[k];
    ++queries_;
  }

  void print() const {
    std::cout << "coverage over " << queries_ << " queries (how many hold each shape):\n";
    for (const auto& [k, n] : counts_) std::cout << "  " << n << "  " << k << "\n";
  }

 private:
  const Case* case_ = nullptr;
  std::set<std::string> keys_;
  std::map<std::string, std::uint64_t> counts_;
  std::uint64_t queries_ = 0;

  // Collects over the whole tree of s the aliases its FROM items define and the qualifiers its
  // columns use, both in one flat collection without regard to nesting.
  static void names(const Select& s, std::set<std::string>& defined, std::vector<std::string>& used) {
    std::function<void(const Expr&)> walk = [&](const Expr& e) {
      if (e.op == Op::Col) used.push_back(e.qual);
      for (const Expr& k : e.kids) walk(k);
      for (const Select& b : e.sub) names(b, defined, used);
    };
    for (const Cte& w : s.with)
      for (const Select& b : w.body) names(b, defined, used);
    for (const FromItem& f : s.from) {
      defined.insert(f.alias);
      for (const Select& b : f.sub) names(b, defined, used);
      for (const Expr& o : f.on) walk(o);
    }
    for (const ResultCol& r : s.cols) walk(r.e);
    for (const Expr& x : s.where) walk(x);
    for (const Expr& x : s.group_by) walk(x);
    for (const Expr& x : s.having) walk(x);
    for (const auto& m : s.compound) names(m.select, defined, used);
    for (const OrderTerm& o : s.order_by)
      if (o.pos == 0) walk(o.e);
  }

  // A qualifier that no FROM item inside s defines must come from outside. The test goes by alias
  // alone, so it depends on an inner alias not repeating the outer one that is meant.
  static bool reads_enclosing(const Select& s) {
    std::set<std::string> defined;
    std::vector<std::string> used;
    names(s, defined, used);
    for (const std::string& q : used)
      if (!defined.count(q)) return true;
    return false;
  }

  // Tells whether e is a scalar or EXISTS subquery whose result does not depend on the enclosing
  // row. The operator is tested first, as only then is sub[0] known to exist.
  static bool once(const Expr& e) {
    return (e.op == Op::Scalar || e.op == Op::Exists) && !reads_enclosing(e.sub[0]);
  }

  // A column of a table that is a later FROM item of `s` and leads an index
  // (or is its INTEGER PRIMARY KEY).
  bool indexed_later(const Expr& col, const Select& s) const {
    // Starts at 1, since the first FROM item is not later than any other. Subqueries are passed
    // over because they have no indexes.
    for (std::size_t k = 1; k < s.from.size(); ++k) {
      if (s.from[k].alias != col.qual || !s.from[k].sub.empty()) continue;
      for (const Table& t : case_->tables) {
        if (t.name != s.from[k].name) continue;
        for (const ColumnDef& cd : t.cols)
          if (cd.name == col.name && cd.ipk) return true;
        // Looks for the leading column in the text of CREATE INDEX. The character after the name
        // is part of the pattern so that c1 is not found in "ON t(c10)"; the space form catches a
        // column followed by COLLATE or DESC.
        for (const std::string& i : case_->indexes)
          if (i.find(" ON " + t.name + "(" + col.name + ")") != std::string::npos ||
              i.find(" ON " + t.name + "(" + col.name + " ") != std::string::npos ||
              i.find(" ON " + t.name + "(" + col.name + ",") != std::string::npos)
            return true;
      }
    }
    return false;
  }

  void bound(const std::string& op, const Expr& col, const Select& s) {
    keys_.insert("bound " + op);
    if (indexed_later(col, s)) keys_.insert("bound on an indexed later table " + op);
  }

  // in_correlated says whether some enclosing subquery reads a query outside itself. It is passed
  // down unchanged here and can become true only in expr().
  void select(const Select& s, bool in_correlated) {
    for (const Cte& w : s.with)
      for (const Select& b : w.body) select(b, in_correlated);
    for (const FromItem& f : s.from) {
      for (const Select& b : f.sub) select(b, in_correlated);
      for (const Expr& o : f.on) expr(o, s, "ON", "ON", in_correlated);
    }
    for (const ResultCol& r : s.cols) expr(r.e, s, "result column", "result column", in_correlated);
    for (const Expr& x : s.where) expr(x, s, "WHERE", "WHERE", in_correlated);
    for (const Expr& x : s.having) expr(x, s, "HAVING", "HAVING", in_correlated);
    for (const auto& m : s.compound) select(m.select, in_correlated);
    for (const OrderTerm& o : s.order_by)
      if (o.pos == 0) expr(o.e, s, "ORDER BY", "ORDER BY", in_correlated);
  }

  // clause is the part of the SELECT the expression stands in and stays the same all the way down;
  // slot is its role in the direct parent and changes at each level. For a WHERE the two start out
  // equal.
  void expr(const Expr& e, const Select& s, const std::string& clause, const std::string& slot, bool in_correlated) {
    if (once(e)) {
      keys_.insert(std::string("in ") + clause);
      keys_.insert(std::string("as ") + slot);
      if (in_correlated) keys_.insert("inside a correlated subquery");
    }
    static const std::map<BinOp, std::string> ops = {{BinOp::Eq, "="}, {BinOp::Lt, "<"},  {BinOp::Le, "<="},
                                                     {BinOp::Gt, ">"}, {BinOp::Ge, ">="}, {BinOp::Is, "IS"}};
    if (e.op == Op::Bin && ops.count(e.bop)) {
      const std::string& op = ops.at(e.bop);
      // The bound may stand on either side, and the key records which: col < (SELECT) and (SELECT)
      // < col limit the column from opposite ends.
      if (e.kids[0].op == Op::Col && once(e.kids[1])) bound("col " + op + " (SELECT)", e.kids[0], s);
      if (e.kids[1].op == Op::Col && once(e.kids[0])) bound("(SELECT) " + op + " col", e.kids[1], s);
    }
    if (e.op == Op::Between && e.kids[0].op == Op::Col && (once(e.kids[1]) || once(e.kids[2])))
      bound("col BETWEEN", e.kids[0], s);
    if (e.op == Op::InList && e.kids[0].op == Op::Col &&
        std::any_of(e.kids.begin() + 1, e.kids.end(), [](const Expr& k) { return once(k); }))
      bound("col IN list", e.kids[0], s);
    for (std::size_t i = 0; i < e.kids.size(); ++i) {
      std::string at;
      switch (e.op) {
        case Op::Case: {
          // Position without the base, so WHENs are even and THENs odd. CASE x WHEN a THEN b ELSE
          // c has kids x, a, b, c: a gets 0, b gets 1, and c gets 2, the last of three, which
          // makes it the ELSE. For the base itself j wraps round, but that case is decided before
          // j is read.
          const std::size_t j = i - (e.base ? 1 : 0);
          at = e.base && i == 0              ? "CASE base"
               : j % 2 == 1                  ? "CASE THEN"
               : j + 1 == e.kids.size() - (e.base ? 1 : 0) ? "CASE ELSE"
               : e.base                      ? "CASE WHEN (with a base)"
                                             : "CASE WHEN";
          break;
        }
        case Op::Func:
          at = e.fname == "coalesce" || e.fname == "ifnull" ? e.fname
               : e.fname == "iif"                           ? (i == 0 ? "iif condition" : "iif branch")
                                                            : "function argument";
          break;
        case Op::Agg: at = "aggregate argument"; break;
        case Op::Bin:
          at = e.bop == BinOp::And || e.bop == BinOp::Or ? "AND or OR operand"
               : ops.count(e.bop) || e.bop == BinOp::Ne || e.bop == BinOp::IsNot ? "comparison operand"
                                                                                   : "arithmetic operand";
          break;
        case Op::Between: at = "BETWEEN operand"; break;
        case Op::InList: at = i == 0 ? "IN operand" : "IN list"; break;
        case Op::InSel: at = "IN operand"; break;
        default: at = "unary operand"; break;
      }
      expr(e.kids[i], s, clause, at, in_correlated);
    }
    // The flag stays set for everything nested in a correlated subquery, even where the inner
    // SELECT reads nothing outside itself.
    for (const Select& b : e.sub) select(b, in_correlated || reads_enclosing(b));
  }
};

// Null unless --coverage is given, in which case it points to a static object in main().
Coverage* g_coverage = nullptr;

// All queries are made before any is run, so the three phases see exactly the same ones and their
// results can be counted per query. Unlike check(), the engine is kept for a whole phase.
void run_seed(std::uint64_t seed, int queries, GenOptions opts, Stats& st, bool& failed_setup) {
  Generator gen(seed, opts);
  Case base;
  gen.schema(base);
  std::vector<Select> qs;
  // The stored rows first: affinities as the column types say.
  for (const Table& t : base.tables) qs.push_back(select_star(t));
  for (int q = 0; q < queries; ++q) qs.push_back(gen.query(base));
  const std::vector<std::string> indexes = gen.indexes(base);
  if (g_coverage != nullptr) {
    Case c = base;
    c.indexes = indexes;
    // The leading entries are the plain table reads added above, one per table; they hold no
    // subqueries and would only dilute the counts.
    for (std::size_t q = base.tables.size(); q < qs.size(); ++q) g_coverage->add(c, qs[q]);
  }
  failed_setup = false;
  static const char* phases[] = {"no indexes", "with indexes", "after ANALYZE"};
  std::vector<int> clean_runs(qs.size(), 0);
  // One engine database per phase, built once; the shrinker rebuilds its own.
  for (int phase = 0; phase < 3; ++phase) {
    Case c = base;
    if (phase >= 1) c.indexes = indexes;
    if (phase == 2) c.analyze = true;
    Engine engine;
    bool setup_ok = true;
    for (const std::string& sql : c.setup_sql()) {
      Answer a = engine.run(sql);
      if (a.error) {
        std::cout << "=== engine error (seed " << seed << ", " << phases[phase] << ", setup)\n"
                  << script(c) << "-- the engine refused: " << sql << ": " << *a.error << "\n";
        ++st.findings;
        setup_ok = false;
        failed_setup = true;
        break;
      }
    }
    // A phase whose setup failed is given up, but the later ones still run on databases of their
    // own. Its queries then miss a clean run and cannot count as clean.
    if (!setup_ok) continue;
    for (std::size_t qi = 0; qi < qs.size(); ++qi) {
      const Select& q = qs[qi];
      c.query = q;
      Check k;
      const auto t0 = std::chrono::steady_clock::now();
      try {
        k.expected = evaluate(c, g_known);
        if (since(t0) > g_slow) std::cerr << "evaluator took " << since(t0) << " s: " << render(q) << "\n";
        const Expected& e = k.expected;
        // The same rule as in check(), thrown so that it is counted with the evaluator's own
        // reasons for skipping.
        if (!e.ordered && (e.first > 0 || e.count < e.rows.size())) throw Undetermined{"LIMIT without ORDER BY"};
      } catch (const Undetermined& u) {
        if (since(t0) > g_slow) std::cerr << "evaluator took " << since(t0) << " s to skip (" << u.why << "): " << render(q) << "\n";
        ++st.skipped;
        ++st.skip_reasons[u.why];
        continue;
      } catch (const Invalid& i) {
        std::cout << "=== generator made an invalid query (seed " << seed << "): " << i.why << "\n"
                  << render(q) << "\n";
        ++st.skipped;
        continue;
      }
      const auto t1 = std::chrono::steady_clock::now();
      k.got = engine.run(render(q));
      if (since(t1) > g_slow) std::cerr << "engine took " << since(t1) << " s: " << render(q) << "\n";
      if (k.got.error) {
        k.verdict = Verdict::EngineError;
        k.why = *k.got.error;
      } else {
        k.verdict = matches(k.expected, k.got.rows) ? Verdict::Clean : Verdict::Mismatch;
      }
      if (k.verdict == Verdict::Clean) {
        ++st.clean;
        ++clean_runs[qi];
        continue;
      }
      ++st.findings;
      // c already holds this phase's indexes and ANALYZE flag, so shrinking starts from the
      // database state that showed the fault.
      Shrinker sh{c, k.verdict, k.why};
      sh.run();
      // Checked once more because the shrinker keeps only the reduced case, while the report needs
      // its expected and actual rows too.
      Check again = check(sh.best);
      if (again.verdict != k.verdict) {
        // Only the database the phase built shows it (the shrinker's
        // fresh one does not): report the unshrunk case.
        report(c, k, phases[phase], seed);
      } else {
        report(sh.best, again, phases[phase], seed);
      }
    }
  }
  // Three clean runs mean one in each phase; a query skipped or failing in any phase is left out.
  for (int n : clean_runs)
    if (n == 3) ++st.clean_queries;
}

// The hand-written cases, each query in the three phases. A query the
// evaluator leaves undecided counts as a finding too: a fixed case is there
// to be checked.
void run_fixed_cases(Stats& st) {
  static const char* phases[] = {"no indexes", "with indexes", "after ANALYZE"};
  for (const FixedCase& fixed : fixed_cases()) {
    for (const Select& q : fixed.queries) {
      int clean = 0;
      for (int phase = 0; phase < 3; ++phase) {
        Case c = fixed.base;
        if (phase >= 1) c.indexes = fixed.indexes;
        if (phase == 2) c.analyze = true;
        c.query = q;
        // check() builds a new database for each query and phase, so fixed cases do not influence
        // one another. They are reported as written, without shrinking.
        const Check k = check(c);
        if (k.verdict == Verdict::Clean) {
          ++st.clean;
          ++clean;
          continue;
        }
        ++st.findings;
        std::cout << "=== in the fixed case " << fixed.name << ":\n";
        if (k.verdict == Verdict::Skipped)
          std::cout << "=== not decided (" << phases[phase] << "): " << k.why << "\n" << script(c) << std::flush;
        else
          report(c, k, phases[phase], 0);
      }
      if (clean == 3) ++st.clean_queries;
    }
  }
}

// Splits the file at semicolons outside quotes and runs the pieces on one engine, so later
// statements see the tables made by earlier ones. An engine error is printed and the script goes
// on; only an unreadable file gives a non-zero result.
int run_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  Engine engine;
  std::string stmt;
  bool quoted = false;
  for (char ch : text) {
    // A doubled quote inside a literal flips the state twice, so 'it''s; ok' stays one literal and
    // its semicolon does not split the statement.
    if (ch == '\'') quoted = !quoted;
    if (ch == ';' && !quoted) {
      const auto b = stmt.find_first_not_of(" \t\r\n");
      if (b != std::string::npos && stmt.compare(b, 2, "--") != 0) {
        const std::string sql = stmt.substr(b);
        Answer a = engine.run(sql);
        std::cout << "> " << sql << "\n";
        if (a.error) std::cout << "error: " << *a.error << "\n";
        for (const auto& r : a.rows) std::cout << display(r) << "\n";
      }
      stmt.clear();
      continue;
    }
    if (ch == '\n' && !quoted) {
      // Comment lines between statements are dropped.
      const auto b = stmt.find_first_not_of(" \t\r\n");
      if (b != std::string::npos && stmt.compare(b, 2, "--") == 0) {
        stmt.clear();
        continue;
      }
    }
    stmt += ch;
  }
  return 0;
}

// strtoull gives 0 for text that does not begin with a number; for --seeds, 0 means no limit by
// count.
std::uint64_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t first = 1, seeds = 0;
  int per_seed = 30;
  double seconds = 0;
  GenOptions opts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches none of the branches below and is
    // reported as unknown.
    const bool has_value = i + 1 < argc;
    if (a == "--script" && has_value) return run_script(argv[++i]);
    if (a == "--seed" && has_value) first = number(argv[++i]);
    else if (a == "--seeds" && has_value) seeds = number(argv[++i]);
    else if (a == "--queries" && has_value) per_seed = static_cast<int>(number(argv[++i]));
    else if (a == "--seconds" && has_value) seconds = std::strtod(argv[++i], nullptr);
    else if (a == "--no-subquery-collations") {
      opts.collation_through_subqueries = false;
      g_known.skip.emplace_back("subquery-collation");
    }
    else if (a == "--coverage") {
      static Coverage coverage;
      g_coverage = &coverage;
    }
    else if (a == "--slow" && has_value) g_slow = std::strtod(argv[++i], nullptr);
    else if (a == "--skip-known") g_known.skip = known_fault_names();
    else if (a == "--skip" && has_value) {
      const std::string name = argv[++i];
      const auto& names = known_fault_names();
      // Names are checked so that a misspelt one stops the run instead of silently skipping
      // nothing.
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        std::cerr << "unknown fault name " << name << "\n";
        return 2;
      }
      g_known.skip.push_back(name);
    }
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }
  // With neither a count nor a time limit the loop below would not end, so one seed is run. When
  // both are given, whichever is reached first ends the run.
  if (seeds == 0 && seconds <= 0) seeds = 1;
  const auto start = std::chrono::steady_clock::now();
  Stats st;
  run_fixed_cases(st);
  std::uint64_t ran = 0;
  for (std::uint64_t seed = first;; ++seed) {
    if (seeds != 0 && ran >= seeds) break;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Tested between seeds only: a seed that has begun is finished, so the run can last longer
    // than asked.
    if (seconds > 0 && elapsed >= seconds) break;
    bool failed_setup = false;
    const auto seed_start = std::chrono::steady_clock::now();
    run_seed(seed, per_seed, opts, st, failed_setup);
    ++ran;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    if (took > g_slow) std::cerr << "seed " << seed << " took " << took << " s" << std::endl;
    if (ran % 500 == 0)
      std::cout << "seeds " << ran << ": " << st.clean_queries << " queries clean, " << st.skipped << " runs skipped, " << st.findings
                << " findings" << std::endl;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (g_coverage != nullptr) g_coverage->print();
  std::cout << "skipped as undetermined:\n";
  for (const auto& [why, n] : st.skip_reasons) std::cout << "  " << n << "  " << why << "\n";
  std::cout << "seeds " << first << ".." << first + ran - 1 << ": " << st.clean_queries
            << " queries clean on all three databases (" << st.clean << " runs clean, " << st.skipped << " skipped), "
            << st.findings << " findings in " << static_cast<int>(elapsed) << " s\n";
  // 0 without findings, 1 with any; 2 is kept for bad arguments. Skipped generated queries do not
  // affect the result.
  return st.findings == 0 ? 0 : 1;
}
