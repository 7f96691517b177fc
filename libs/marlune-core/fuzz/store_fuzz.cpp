// The store family and the correlation family of the metamorphic query
// fuzzer (query_fuzz.hpp says what each checks), over the schemas and
// queries of the general family.

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "query_check.hpp"
#include "query_fuzz.hpp"
#include "query_source.hpp"

namespace quern_core::query_fuzz {

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "x0, x1, ..." in the order of `order`.
std::string column_list(const std::vector<std::size_t>& order) {
  std::string s;
  for (std::size_t i = 0; i < order.size(); ++i) s += (i ? ", x" : "x") + std::to_string(order[i]);
  return s;
}

std::vector<std::size_t> in_order(std::size_t n) {
  std::vector<std::size_t> v(n);
  std::iota(v.begin(), v.end(), std::size_t{0});
  return v;
}

// One way of storing a SELECT's rows. `create` makes the table, `fill`
// fills it from the SELECT and `read` reads it back in an order the
// statement decides; in each, @T stands for the table's name and @S for
// the SELECT.
struct Target {
  std::string kind;
  std::vector<std::string> create;  // none for CREATE TABLE ... AS
  std::string fill;
  std::string read;
  // When set, the stored rows are the SELECT's, each followed by these
  // values (the columns the statement fills with their defaults).
  bool direct = false;
  std::vector<std::string> extra;
  std::size_t copies = 1;  // the SELECT's rows stored this many times
  // Whether the statement may fail at all: one that no constraint can
  // refuse stores every row.
  bool constrained = false;
  // The statement that fills the twin, when it is not `fill`.
  std::string twin_fill;
};

class StoreRun {
 public:
  StoreRun(std::uint64_t seed, FuzzStats& stats, std::vector<Finding>& findings)
      : source_(seed), dice_(source_.dice()), check_(seed, stats, findings), stats_(stats) {}

  void setup() {
    check_.add("store");
    for (const std::string& sql : source_.schema_statements()) check_.exec_all(sql);
    // Indexes change the plans of the SELECTs, not what they return.
    const std::vector<std::string> indexes = source_.index_statements();
    if (dice_.chance(50))
      for (const std::string& sql : indexes) check_.exec_all(sql);
  }

  void one_query() {
    failed_ = false;
    std::string select;
    Order order = Order::Any;
    if (dice_.chance(20)) {
      select = source_.compound();
      if (select.find("ORDER BY") != std::string::npos) order = Order::Kept;
    } else {
      const ShapedQuery q = source_.query();
      select = q.text();
      if (!q.order_by.empty()) order = Order::Kept;
    }
    const Outcome want = run(select);
    if (want.fault) {
      check_.record("internal fault", select + "\n" + render(want), select);
      return;
    }
    if (want.too_long) return;
    // The rows kept exactly as returned, in the order returned.
    run("DROP TABLE IF EXISTS p");
    const std::size_t n = want.columns;
    const std::string xs = column_list(in_order(n));
    const std::string made = "CREATE TABLE p(" + xs + ")";
    run(made);
    const std::string fill = "INSERT INTO p " + select;
    const Outcome filled = run(fill);
    if (!want.ok() || !filled.ok()) {
      if (want.ok() != filled.ok() || filled.fault)
        fail("INSERT ... SELECT", select, "the SELECT gives " + describe(want) + ", but\n" + fill + "\n" + render(filled));
      return;
    }
    ++stats_.shapes["store: queries"];
    if (!same_rows("plain table", select, "SELECT " + xs + " FROM p ORDER BY rowid", want, {}, order)) return;
    for (const Target& t : targets(n)) store(t, select, want, order);
  }

 private:
  Outcome run(const std::string& sql) {
    ++stats_.queries;
    return check_.session(0).run_literals(sql);
  }

  std::string conflict() {
    return dice_.one_of({"", " OR ABORT", " OR FAIL", " OR IGNORE", " OR REPLACE", " OR ROLLBACK"});
  }

  std::vector<std::size_t> shuffled(std::size_t n) {
    std::vector<std::size_t> v = in_order(n);
    std::shuffle(v.begin(), v.end(), dice_.engine());
    return v;
  }

  // The tables a SELECT of n columns is stored into.
  std::vector<Target> targets(std::size_t n) {
    const std::string xs = column_list(in_order(n));
    const std::string by_rowid = "SELECT " + xs + " FROM @T ORDER BY rowid";
    std::vector<Target> out;
    {
      Target t;
      t.kind = "declared types";
      std::string cols;
      for (std::size_t i = 0; i < n; ++i)
        cols += (i ? ", x" : "x") + std::to_string(i) + " " +
                dice_.one_of({"INTEGER", "REAL", "TEXT", "NUMERIC", "BLOB", "INT", "VARCHAR(3)", "FLOAT", ""});
      t.create = {"CREATE TABLE @T(" + cols + ")"};
      t.fill = "INSERT INTO @T @S";
      t.read = by_rowid;
      out.push_back(t);
    }
    {
      // A column list in another order, and columns left to their DEFAULTs.
      Target t;
      t.kind = "column list and defaults";
      std::vector<std::string> cols;
      for (std::size_t i = 0; i < n; ++i) cols.push_back("x" + std::to_string(i));
      cols.insert(cols.begin() + dice_.pick(static_cast<int>(cols.size()) + 1), "d0 DEFAULT 7");
      cols.insert(cols.begin() + dice_.pick(static_cast<int>(cols.size()) + 1), "d1 TEXT DEFAULT 'z'");
      std::string def;
      for (std::size_t i = 0; i < cols.size(); ++i) def += (i ? ", " : "") + cols[i];
      const std::vector<std::size_t> to = shuffled(n);
      t.create = {"CREATE TABLE @T(" + def + ")"};
      t.fill = "INSERT" + conflict() + " INTO @T(" + column_list(to) + ") @S";
      t.read = "SELECT " + column_list(to) + ", d0, d1 FROM @T ORDER BY rowid";
      t.direct = true;
      t.extra = {"7", "'z'"};
      out.push_back(t);
    }
    {
      Target t;
      t.kind = "INTEGER PRIMARY KEY given no value";
      t.create = {"CREATE TABLE @T(k INTEGER PRIMARY KEY, " + xs + ")"};
      t.fill = "INSERT" + conflict() + " INTO @T(" + column_list(shuffled(n)) + ") @S";
      t.read = "SELECT k, " + xs + " FROM @T ORDER BY k";
      out.push_back(t);
    }
    {
      Target t;
      t.kind = "INTEGER PRIMARY KEY given a value";
      t.constrained = true;
      const std::size_t key = static_cast<std::size_t>(dice_.pick(static_cast<int>(n)));
      std::string def;
      for (std::size_t i = 0; i < n; ++i)
        def += (i ? ", x" : "x") + std::to_string(i) + (i == key ? " INTEGER PRIMARY KEY" : "");
      t.create = {"CREATE TABLE @T(" + def + ")"};
      t.fill = (dice_.chance(15) ? std::string("REPLACE") : "INSERT" + conflict()) + " INTO @T @S";
      t.read = by_rowid;
      out.push_back(t);
    }
    {
      Target t;
      t.kind = "WITHOUT ROWID";
      t.constrained = true;
      const std::string key = n >= 2 && dice_.chance(40) ? "x0, x1" : "x0";
      t.create = {"CREATE TABLE @T(" + xs + ", PRIMARY KEY(" + key + ")) WITHOUT ROWID"};
      t.fill = "INSERT" + conflict() + " INTO @T" + (dice_.chance(50) ? "(" + column_list(shuffled(n)) + ")" : "") +
               " @S";
      t.read = "SELECT " + xs + " FROM @T";
      out.push_back(t);
    }
    {
      Target t;
      t.kind = "UNIQUE and a conflict clause";
      t.constrained = true;
      const std::string u = "x" + std::to_string(dice_.pick(static_cast<int>(n)));
      if (dice_.chance(50)) t.create = {"CREATE TABLE @T(" + xs + ", UNIQUE(" + u + "))"};
      else t.create = {"CREATE TABLE @T(" + xs + ")", "CREATE UNIQUE INDEX @T_u ON @T(" + u + ")"};
      if (n >= 2 && dice_.chance(50)) t.create.push_back("CREATE INDEX @T_i ON @T(x" + std::to_string(n - 1) + ", x0)");
      t.fill = "INSERT" + conflict() + " INTO @T @S";
      t.read = by_rowid;
      out.push_back(t);
    }
    {
      Target t;
      t.kind = "ON CONFLICT";
      t.constrained = true;
      const std::size_t u = static_cast<std::size_t>(dice_.pick(static_cast<int>(n)));
      const std::size_t v = static_cast<std::size_t>(dice_.pick(static_cast<int>(n)));
      const std::string ux = "x" + std::to_string(u);
      const std::string vx = "x" + std::to_string(v);
      std::string def;
      const bool key = dice_.chance(30);
      for (std::size_t i = 0; i < n; ++i)
        def += (i ? ", x" : "x") + std::to_string(i) + (key && i == u ? " INTEGER PRIMARY KEY" : "");
      t.create = {"CREATE TABLE @T(" + def + (key ? ")" : ", UNIQUE(" + ux + "))")};
      std::string action;
      switch (dice_.pick(4)) {
        case 0: action = " ON CONFLICT DO NOTHING"; break;
        case 1: action = " ON CONFLICT(" + ux + ") DO NOTHING"; break;
        case 2: action = " ON CONFLICT(" + ux + ") DO UPDATE SET " + vx + " = excluded." + vx; break;
        default:
          action = " ON CONFLICT(" + ux + ") DO UPDATE SET " + vx + " = coalesce(" + vx + ", excluded." + vx +
                   ") WHERE excluded." + vx + " IS NOT NULL";
      }
      // A SELECT ends before ON CONFLICT only where no join constraint can
      // take it for its own.
      t.fill = "INSERT INTO @T SELECT * FROM (@S) WHERE true" + action;
      t.read = by_rowid;
      out.push_back(t);
    }
    {
      // The SELECT reads the table it fills: it runs to its end first.
      Target t;
      t.kind = "the table it reads";
      t.create = {"CREATE TABLE @T(" + xs + ")", "INSERT INTO @T SELECT * FROM p ORDER BY rowid"};
      t.fill = "INSERT INTO @T SELECT * FROM @T UNION ALL SELECT * FROM (@S)";
      t.read = by_rowid;
      t.direct = true;
      t.copies = 3;
      out.push_back(t);
    }
    {
      Target t;
      t.kind = "CREATE TABLE AS";
      t.fill = "CREATE TABLE @T AS @S";
      t.twin_fill = "INSERT INTO @T @S";
      t.read = "SELECT * FROM @T ORDER BY rowid";
      out.push_back(t);
    }
    return out;
  }

  void fail(const std::string& what, const std::string& select, const std::string& detail) {
    if (!failed_) ++stats_.shapes["store: queries with findings"];
    failed_ = true;
    ++stats_.shapes["store: findings into " + what];
    check_.record("stored rows: " + what, detail, select, true);
  }

  // The rows `read` gives are `want`'s (`copies` times over), each
  // followed by `extra`.
  bool same_rows(const std::string& what, const std::string& select, const std::string& read, const Outcome& want,
                 const std::vector<std::string>& extra, Order order, std::size_t copies = 1) {
    const Outcome got = run(read);
    Rows expected;
    for (std::size_t k = 0; k < copies; ++k) expected.insert(expected.end(), want.rows.begin(), want.rows.end());
    for (auto& row : expected) row.insert(row.end(), extra.begin(), extra.end());
    ++stats_.checks;
    const bool same = got.ok() && (order == Order::Kept ? got.rows == expected : sorted(got.rows) == sorted(expected));
    if (!same) {
      const auto shown = [&](const Rows& r) { return order == Order::Kept ? r : sorted(r); };
      fail(what, select,
           select + "\n-- returns\n" + show(shown(want.rows), 12) + read + "\n-- gives\n" +
               (got.ok() ? show(shown(got.rows), 12) : render(got)));
    }
    return same;
  }

  // Stores the SELECT's rows into `t` and the rows kept in p into a twin
  // made alike: both must end alike, the same error included.
  void store(const Target& t, const std::string& select, const Outcome& want, Order order) {
    // A SELECT that the statement reads as a FROM-clause subquery must be
    // one that can be read so.
    if (t.fill.find("(@S)") != std::string::npos && !run("SELECT * FROM (" + select + ")").ok()) return;
    ++stats_.shapes["store: into " + t.kind];
    const auto at = [](const std::string& sql, const std::string& table, const std::string& rows) {
      return replaced(replaced(sql, "@T", table), "@S", rows);
    };
    run("DROP TABLE IF EXISTS g");
    run("DROP TABLE IF EXISTS h");
    std::string script;
    for (const std::string& c : t.create) {
      // A table the engine cannot make is no store of rows to check.
      if (!run(at(c, "g", "")).ok() || !run(at(c, "h", "")).ok()) return;
      script += at(c, "g", "") + ";\n";
    }
    const std::string fill = at(t.fill, "g", select);
    script += fill + ";\n";
    const Outcome stored = run(fill);
    if (stored.fault || stored.too_long || (!stored.ok() && !t.constrained && !t.create.empty())) {
      fail(t.kind, select, "the SELECT returns " + describe(want) + ", but\n" + script + render(stored));
      return;
    }
    if (t.create.empty()) {
      // The twin is declared as the statement declared its table.
      if (!stored.ok()) {
        // Result columns of one name, or one named rowid, make no table.
        if (stored.error->find("duplicate column name") == std::string::npos &&
            stored.error->find("reserved word: ROWID") == std::string::npos)
          fail(t.kind, select, "the SELECT returns " + describe(want) + ", but\n" + script + render(stored));
        return;
      }
      const Outcome sql = check_.session(0).run("SELECT sql FROM sqlite_schema WHERE name = 'g'");
      if (sql.rows.size() != 1 || sql.rows[0][0].size() < 2) {
        fail(t.kind, select, script + "-- left no schema row");
        return;
      }
      const std::string text = sql.rows[0][0].substr(1, sql.rows[0][0].size() - 2);
      run(replaced(text, "CREATE TABLE g ", "CREATE TABLE h "));
    }
    const std::string twin = at(t.twin_fill.empty() ? t.fill : t.twin_fill, "h", "SELECT * FROM p ORDER BY rowid");
    const Outcome copied = run(twin);
    const std::string read_g = at(t.read, "g", "");
    const Outcome got = run(read_g);
    const Outcome expected = run(at(t.read, "h", ""));
    ++stats_.checks;
    // The twin's errors name it where the table's name theirs.
    const auto as_g = [](const std::optional<std::string>& error) {
      return error ? std::optional(replaced(replaced(*error, ": h.", ": g."), ", h.", ", g.")) : error;
    };
    const bool same_outcome = stored.error == as_g(copied.error) && !copied.fault;
    if (!same_outcome || !got.ok() || !expected.ok() || got.rows != expected.rows) {
      fail(t.kind, select,
           script + "-- ends with\n" + (stored.ok() ? "" : render(stored)) + read_g + "\n" +
               (got.ok() ? show(got.rows, 12) : render(got)) + "-- while from the rows the SELECT returns\n" + twin +
               "\n-- ends with\n" + (copied.ok() ? "" : render(copied)) + show(expected.rows, 12));
      return;
    }
    if (t.direct && stored.ok()) same_rows(t.kind, select, read_g, want, t.extra, order, t.copies);
  }

  QuerySource source_;
  Dice& dice_;
  Checker check_;
  FuzzStats& stats_;
  bool failed_ = false;  // a finding was recorded for this query
};

// A value read of the row it belongs to, written plainly and through a
// subquery: the two must agree wherever they stand.
struct Pair {
  std::string plain;
  std::string sub;
};

class CorrelationRun {
 public:
  CorrelationRun(std::uint64_t seed, FuzzStats& stats, std::vector<Finding>& findings)
      : source_(seed), dice_(source_.dice()), check_(seed, stats, findings), stats_(stats), findings_(findings) {}

  void setup() {
    check_.add("without indexes");
    const std::size_t indexed = check_.add("with indexes");
    for (const std::string& sql : source_.schema_statements()) check_.exec_all(sql);
    for (const std::string& sql : source_.index_statements()) check_.exec(indexed, sql);
    // Names for the arguments of pragma_table_info: the tables, one in
    // other case, none, and NULL.
    check_.exec_all("CREATE TABLE nm(n TEXT, k INTEGER)");
    int k = 0;
    for (const std::string& name : source_.table_names())
      check_.exec_all("INSERT INTO nm VALUES ('" + name + "', " + std::to_string(k++) + ")");
    check_.exec_all("INSERT INTO nm VALUES ('T0', 7), ('nope', 8), (NULL, 9)");
  }

  void one_query() {
    const std::size_t before = finding_count();
    if (dice_.chance(25)) table_function();
    else placed();
    if (finding_count() != before) ++stats_.shapes["correlation: queries with findings"];
  }

 private:
  Pair pair(const std::string& e) {
    switch (dice_.pick(5)) {
      case 0: return {e, "(SELECT " + e + ")"};
      case 1: return {e, "(SELECT " + e + " WHERE (" + e + ") IS NOT NULL)"};
      case 2: return {"((" + e + ") IS NULL)", "EXISTS (SELECT 1 WHERE (" + e + ") IS NULL)"};
      case 3: return {"CASE WHEN (" + e + ") IS NULL THEN NULL ELSE 1 END", "(" + e + ") IN (SELECT " + e + ")"};
      default: return {e, "(SELECT v FROM (SELECT " + e + " AS v))"};
    }
  }

  std::size_t finding_count() const { return findings_.size(); }

  // A term of an ORDER BY that sorts by the value of `e`: ORDER BY reads
  // a bare integer (3, or 3 COLLATE NOCASE) as the position of a result
  // column, where (SELECT 3) is a value; in parentheses it is a value too.
  static std::string sort_value(const std::string& e) { return "(" + e + ")"; }

  // Runs `sql` in every database, or records a fault or a statement
  // without end: which row of a group or beside an aggregate lends its
  // values depends on the plan, so each database is checked on its own.
  std::optional<std::vector<Outcome>> each(const std::string& sql) {
    std::vector<Outcome> out;
    for (std::size_t d = 0; d < check_.size(); ++d) {
      Outcome o = check_.session(d).run(sql);
      ++stats_.queries;
      if (o.fault || o.too_long) {
        check_.record(o.fault ? "internal fault" : "no end", sql + "\n" + render(o), sql);
        return std::nullopt;
      }
      out.push_back(std::move(o));
    }
    return out;
  }

  // The two forms give the same rows (in order when `order` keeps it) in
  // each database.
  void compare(const std::string& rule, const std::string& plain, const std::string& sub, Order order) {
    const std::optional<std::vector<Outcome>> as = each(plain);
    if (!as) return;
    const std::optional<std::vector<Outcome>> bs = each(sub);
    if (!bs) return;
    for (std::size_t d = 0; d < as->size(); ++d) {
      const Outcome& a = (*as)[d];
      const Outcome& b = (*bs)[d];
      if (a.ok() != b.ok()) {
        // A subquery the engine refuses here is no wrong answer.
        if (!b.ok() && b.error && b.error->find("Internal") == std::string::npos) return;
        check_.record("accepted in one form only", plain + "\n" + render(a) + sub + "\n" + render(b));
        return;
      }
      if (!a.ok()) return;
      ++stats_.checks;
      const bool same = order == Order::Kept ? rows_agree(a.rows, b.rows) : rows_agree(sorted(a.rows), sorted(b.rows));
      if (!same) {
        ++stats_.shapes["correlation: findings, " + rule];
        const auto shown = [&](const Rows& r) { return order == Order::Kept ? r : sorted(r); };
        check_.record(rule, plain + "\n" + show(shown(a.rows), 12) + "-- but\n" + sub + "\n" + show(shown(b.rows), 12));
        return;
      }
    }
  }

  // Whether the text names a column of a FROM item (a3.c1), not just a
  // number (0.5).
  static bool names_column(const std::string& e) {
    for (std::size_t i = e.find('.'); i != std::string::npos; i = e.find('.', i + 1)) {
      std::size_t j = i;
      while (j > 0 && e[j - 1] >= '0' && e[j - 1] <= '9') --j;
      if (j < i && j > 0 && e[j - 1] >= 'a' && e[j - 1] <= 'z' && i + 1 < e.size() && e[i + 1] >= 'a' &&
          e[i + 1] <= 'z')
        return true;
    }
    return false;
  }

  // A generated query with a value of its row beside its aggregates, in
  // its HAVING and in its ORDER BY.
  void placed() {
    const ShapedQuery q = source_.query();
    const Pair p = pair(source_.row_expression());
    const Order order = q.order_by.empty() ? Order::Any : Order::Kept;
    if (q.aggregate) {
      // Both forms in one query: they read one row, so agree in every row.
      ShapedQuery both = q;
      const bool wrapped = dice_.chance(60);
      const auto beside = [&](const std::string& x) {
        return wrapped ? "CASE WHEN count(*) >= 0 THEN " + x + " END" : x;
      };
      both.columns.push_back(beside(p.plain));
      both.columns.push_back(beside(p.sub));
      const std::string sql = both.text();
      const std::optional<std::vector<Outcome>> outs = each(sql);
      if (!outs) return;
      ++stats_.shapes["correlation: beside aggregates"];
      const std::size_t n = both.columns.size();
      for (const Outcome& o : *outs) {
        if (!o.ok()) continue;
        ++stats_.checks;
        for (const auto& row : o.rows) {
          if (row.size() == n && rows_agree({{row[n - 2]}}, {{row[n - 1]}})) continue;
          ++stats_.shapes["correlation: findings, beside aggregates"];
          check_.record("a subquery beside aggregates",
                        sql + "\n" + show(o.rows, 12) + "-- the last two columns differ");
          return;
        }
      }
    }
    if (!q.group_by.empty()) {
      const std::string kept = q.having.empty() ? "" : "(" + q.having + ") AND ";
      // Each term of a HAVING holds an aggregate.
      const auto term = [](const std::string& test) { return "CASE WHEN count(*) >= 0 THEN " + test + " END"; };
      // The group's row in HAVING: both forms read the same one.
      ++stats_.shapes["correlation: HAVING"];
      ShapedQuery b = q;
      b.having = kept + term("((" + p.sub + ") IS (" + p.plain + "))");
      compare("a subquery in HAVING", q.text(), b.text(), order);
      // A value of the group's keys, which any of its rows gives alike.
      std::vector<std::string> keys;
      for (const std::string& t : q.group_terms)
        if (names_column(t)) keys.push_back(t);
      if (keys.empty()) return;
      const std::string key = dice_.one_of(keys);
      const Pair k = pair(dice_.one_of(
          std::vector<std::string>{key, "(" + key + ") || 'k'", "coalesce(" + key + ", 0) + 1", "typeof(" + key + ")"}));
      const std::string test = " " + source_.comparison() + " " + source_.literal();
      ShapedQuery ha = q;
      ShapedQuery hb = q;
      // Under coalesce, which gives no affinity: a scalar subquery takes
      // none from its column in a comparison, where the column does.
      ha.having = kept + term("coalesce(" + k.plain + ", NULL)" + test);
      hb.having = kept + term("coalesce(" + k.sub + ", NULL)" + test);
      compare("a subquery in HAVING", ha.text(), hb.text(), order);
      if (!q.order_by.empty() && !q.distinct) {
        ++stats_.shapes["correlation: grouped ORDER BY"];
        sorted_first_by(q, k);
      }
    } else if (!q.aggregate && !q.order_by.empty() && !q.distinct) {
      ++stats_.shapes["correlation: ORDER BY"];
      sorted_first_by(q, p);
    }
  }

  // `q` sorted first by the value of `by`, written plainly and through a
  // subquery: both sort alike.
  void sorted_first_by(const ShapedQuery& q, const Pair& by) {
    ShapedQuery a = q;
    ShapedQuery b = q;
    const std::string dir = dice_.chance(30) ? " DESC" : "";
    a.order_by = sort_value(by.plain) + dir + ", " + q.order_by;
    b.order_by = by.sub + dir + ", " + q.order_by;
    compare("a subquery in ORDER BY", a.text(), b.text(), Order::Kept);
  }

  // pragma_table_info reading an earlier FROM item, its argument written
  // plainly or through a subquery.
  void table_function() {
    const std::vector<std::string> tables = source_.table_names();
    const std::string other = dice_.one_of(tables);
    Pair arg;
    switch (dice_.pick(3)) {
      case 0: arg = {"nm.n", "(SELECT nm.n)"}; break;
      case 1: arg = {"coalesce(nm.n, 't0')", "coalesce((SELECT nm.n WHERE nm.k < 9), 't0')"}; break;
      default: arg = {"nm.n", "(SELECT m.n FROM nm AS m WHERE m.k = nm.k)"};
    }
    std::string plain;
    std::string sub;
    const auto both = [&](const std::string& sql) {
      plain = replaced(sql, "@A", arg.plain);
      sub = replaced(sql, "@A", arg.sub);
    };
    const std::string join = dice_.one_of({" JOIN ", " LEFT JOIN ", ", "});
    const std::string on = join == ", " ? "" : dice_.one_of({" ON p.cid >= 0", " ON p.cid = 1", " ON p.name > 'c0'"});
    switch (dice_.pick(5)) {
      case 0:
        ++stats_.shapes["correlation: table function joined"];
        both("SELECT nm.n, p.cid, p.name FROM nm" + join + "pragma_table_info(@A) AS p" + on);
        break;
      case 1:
        ++stats_.shapes["correlation: table function after two tables"];
        both("SELECT nm.k, a.rowid, p.name FROM " + other + " AS a, nm" + join + "pragma_table_info(@A) AS p" + on +
             " WHERE a.rowid <= 3");
        break;
      case 2:
        ++stats_.shapes["correlation: table function grouped"];
        both("SELECT nm.n, count(*), max(p.name) FROM nm" + join + "pragma_table_info(@A) AS p" + on +
             " GROUP BY nm.n HAVING count(*) " + source_.comparison() + " 2 ORDER BY nm.n, 2, 3");
        break;
      case 3: {
        // Its columns beside an aggregate: those of the first row.
        ++stats_.shapes["correlation: table function beside aggregates"];
        const std::string t = dice_.one_of(tables);
        plain = "SELECT count(*) + length(p.name), p.cid FROM pragma_table_info('" + t + "') AS p";
        sub = "SELECT count(*) + length((SELECT p.name)), (SELECT p.cid) FROM pragma_table_info('" + t + "') AS p";
        break;
      }
      default:
        ++stats_.shapes["correlation: table function's row in HAVING"];
        both("SELECT nm.n, count(*) FROM nm" + join + "pragma_table_info(@A) AS p" + on +
             " GROUP BY nm.n HAVING CASE WHEN count(*) > 0 THEN (SELECT p.cid) IS p.cid END");
        plain = replaced(plain, "CASE WHEN count(*) > 0 THEN (SELECT p.cid) IS p.cid END", "count(*) > 0");
    }
    compare("a table function's arguments", plain, sub, plain.find("ORDER BY") == std::string::npos ? Order::Any : Order::Kept);
  }

  QuerySource source_;
  Dice& dice_;
  Checker check_;
  FuzzStats& stats_;
  const std::vector<Finding>& findings_;
};

}  // namespace

void fuzz_correlation_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings) {
  CorrelationRun run(seed, stats, findings);
  run.setup();
  for (int i = 0; i < queries; ++i) run.one_query();
}

void fuzz_store_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings) {
  StoreRun run(seed, stats, findings);
  run.setup();
  for (int i = 0; i < queries; ++i) run.one_query();
}

}  // namespace quern_core::query_fuzz
