// The access-path family of the metamorphic query fuzzer (query_fuzz.hpp
// says what it checks): joins whose inner table is read through an index,
// a rowid range or a WITHOUT ROWID primary key, bounded by subqueries,
// outer columns, expressions and literals, and subqueries in conditional
// positions.
//
// What keeps the three databases bound to agree: a scalar subquery gives
// one value whatever the scan order (aggregates, or an ORDER BY over its
// column with LIMIT); no expression tells 2 from 2.0 (no ||, typeof,
// length, CAST to TEXT or integer division), and no typeless column holds
// both, so a subquery's max() or LIMIT 1 that may pick either of two equal
// values compares alike with a TEXT column; a grouped query selects its
// keys and aggregates only; an ORDER BY ends with every result column.

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "query_check.hpp"
#include "query_fuzz.hpp"

namespace quern_core::query_fuzz {

namespace {

enum class Kind { Heap, RowidKey, WithoutRowid };

struct Table {
  std::string name;
  Kind kind = Kind::Heap;
  std::vector<std::string> columns;
  std::vector<std::string> types;  // declared types, "" for none
  // The column lists (in key order) that key an access path of the table
  // in the databases with indexes, and what each is, for the statistics.
  std::vector<std::vector<std::string>> paths;
  std::vector<std::string> path_kinds;
};

struct Item {
  const Table* table = nullptr;
  std::string alias;
};

using Scope = std::vector<const Item*>;

// One query with its clauses kept apart: the core (the join with its
// filter and row-level columns) is what the partitions split.
struct Query {
  bool distinct = false;
  std::vector<std::string> columns;
  std::string from;
  std::vector<std::string> where;  // conjuncts
  std::string group_by;
  std::string having;
  std::string order_by;  // ends with every result column, so decides the order
  std::string limit;
  std::vector<std::string> core_columns;  // row-level expressions of the join
  // The uncorrelated scalar subqueries of no affinity that stand in the
  // query's text.
  std::vector<std::string> hoistable;

  std::string filter() const {
    std::string s;
    for (std::size_t i = 0; i < where.size(); ++i) s += (i ? " AND " : "") + where[i];
    return s;
  }
  std::string text() const {
    std::string s = distinct ? "SELECT DISTINCT " : "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) s += (i ? ", " : "") + columns[i];
    s += " FROM " + from;
    if (!where.empty()) s += " WHERE " + filter();
    if (!group_by.empty()) s += " GROUP BY " + group_by;
    if (!having.empty()) s += " HAVING " + having;
    if (!order_by.empty()) s += " ORDER BY " + order_by;
    if (!limit.empty()) s += " " + limit;
    return s;
  }
  // The core under an extra filter `p` (none when empty).
  std::string core(const std::string& p) const {
    std::string s = "SELECT ";
    for (std::size_t i = 0; i < core_columns.size(); ++i) s += (i ? ", " : "") + core_columns[i];
    s += " FROM " + from;
    std::string f = filter();
    if (!p.empty()) f = f.empty() ? p : "(" + f + ") AND " + p;
    if (!f.empty()) s += " WHERE " + f;
    return s;
  }
};

class Generator : public Dice {
 public:
  explicit Generator(std::uint64_t seed) : Dice(seed) {}

  std::map<std::string, std::uint64_t> shapes;
  void tag(const std::string& name) { ++shapes[name]; }

  // ---- Schema and data

  // The statements that build the database without indexes or keys, and
  // those that build the one with them (ANALYZE is added by the caller).
  std::pair<std::vector<std::string>, std::vector<std::string>> setup() {
    std::vector<std::string> plain;
    std::vector<std::string> keyed;
    const auto both = [&](const std::string& sql) {
      plain.push_back(sql);
      keyed.push_back(sql);
    };
    tables_.clear();
    tables_.reserve(5);
    // Two tables the queries mostly read from the outside and in their
    // subqueries, with secondary indexes sometimes.
    for (const char* name : {"a", "c"}) {
      Table t;
      t.name = name;
      t.columns = name == std::string("a") ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"m", "n"};
      t.types = {chance(50) ? "INTEGER" : type(), type()};
      both(create(t, ""));
      for (int r = 0, rows = pick(13); r < rows; ++r) both(insert(t, {value(t.types[0]), value(t.types[1])}));
      tables_.push_back(std::move(t));
    }
    // t: reached through secondary indexes.
    {
      Table t;
      t.name = "t";
      t.columns = {"k", "w", "v"};
      t.types = {chance(60) ? "INTEGER" : type(), type(), type()};
      both(create(t, ""));
      for (int r = 0, rows = pick(13); r < rows; ++r)
        both(insert(t, {value(t.types[0]), value(t.types[1]), value(t.types[2])}));
      tables_.push_back(std::move(t));
    }
    // r: an INTEGER PRIMARY KEY. Without keys its column k is a plain
    // INTEGER whose rows keep rowids equal to k: rows that fill the gaps
    // are inserted and deleted again.
    {
      Table t;
      t.name = "r";
      t.kind = Kind::RowidKey;
      t.columns = {"k", "w", "v"};
      t.types = {"INTEGER", type(), type()};
      t.paths = {{"k"}, {"rowid"}};
      t.path_kinds = {"rowid (INTEGER PRIMARY KEY)", "rowid"};
      plain.push_back(create(t, ""));
      keyed.push_back(create(t, "pk"));
      std::set<int> keys;
      for (int r = 0, rows = pick(13); r < rows; ++r) keys.insert(1 + pick(20));
      std::vector<std::vector<std::string>> rows;
      for (const int k : keys) rows.push_back({std::to_string(k), value(t.types[1]), value(t.types[2])});
      // The keyed database in any order, the plain one in key order.
      std::vector<std::vector<std::string>> shuffled = rows;
      std::shuffle(shuffled.begin(), shuffled.end(), rng_);
      for (const auto& row : shuffled) keyed.push_back(insert(t, row));
      int next = 1;
      std::string fillers;
      for (const auto& row : rows) {
        const int k = std::stoi(row[0]);
        for (; next < k; ++next) {
          plain.push_back("INSERT INTO r(w) VALUES (NULL)");
          fillers += (fillers.empty() ? "" : ", ") + std::to_string(next);
        }
        plain.push_back(insert(t, row));
        ++next;
      }
      if (!fillers.empty()) plain.push_back("DELETE FROM r WHERE rowid IN (" + fillers + ")");
      tables_.push_back(std::move(t));
    }
    // u: a WITHOUT ROWID table keyed by one or two columns, ASC or DESC.
    // Without keys it is a plain table holding the same rows; the keys of
    // its rows differ as values, whatever the affinity.
    {
      Table t;
      t.name = "u";
      t.kind = Kind::WithoutRowid;
      t.columns = {"k", "w", "v"};
      t.types = {chance(50) ? "INTEGER" : type(), type(), type()};
      const bool two = chance(50);
      std::string pk = "PRIMARY KEY(k" + std::string(chance(35) ? " DESC" : "");
      if (two) pk += std::string(", w") + (chance(35) ? " DESC" : "");
      pk += ")";
      t.paths = {two ? std::vector<std::string>{"k", "w"} : std::vector<std::string>{"k"}};
      t.path_kinds = {two ? "WITHOUT ROWID key of 2 columns" : "WITHOUT ROWID key of 1 column"};
      plain.push_back(create(t, ""));
      keyed.push_back(create(t, pk));
      std::set<std::pair<int, int>> keys;
      for (int r = 0, rows = pick(13); r < rows; ++r) keys.insert({pick(kKeys), two ? pick(kKeys) : -1});
      std::vector<std::pair<int, int>> order(keys.begin(), keys.end());
      std::shuffle(order.begin(), order.end(), rng_);
      for (const auto& [k, w] : order) {
        const std::vector<std::string> row = {key(k, t.types[0]), two ? key(w, t.types[1]) : value(t.types[1]),
                                              value(t.types[2])};
        plain.push_back(insert(t, row));
        keyed.push_back(insert(t, row));
      }
      tables_.push_back(std::move(t));
    }
    // Secondary indexes: one or two on t, and a few on the others.
    Table& t = tables_[2];
    static const std::vector<std::vector<std::string>> t_indexes = {
        {"k"}, {"k DESC"}, {"k", "w"}, {"k DESC", "w"}, {"k", "w DESC"}, {"w", "k"}, {"w DESC", "k DESC"}, {"w"}};
    int counter = 0;
    const auto index = [&](Table& table, std::vector<std::string> cols) {
      std::string sql = "CREATE INDEX i" + std::to_string(counter++) + " ON " + table.name + "(";
      std::vector<std::string> names;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        sql += (i ? ", " : "") + cols[i];
        names.push_back(cols[i].substr(0, cols[i].find(' ')));
      }
      keyed.push_back(sql + ")");
      table.paths.push_back(names);
      table.path_kinds.push_back(names.size() == 1 ? "index of 1 column" : "index of 2 columns");
    };
    for (int i = 0, n = 1 + pick(2); i < n; ++i) index(t, one_of(t_indexes));
    for (int i = 0, n = pick(3); i < n; ++i) {
      Table& other = tables_[static_cast<std::size_t>(one_of(std::vector<int>{0, 1, 3, 4}))];
      std::vector<std::string> cols = {other.columns[static_cast<std::size_t>(pick(2)) + (other.kind == Kind::Heap ? 0 : 1)]};
      if (chance(30)) cols[0] += " DESC";
      if (chance(30)) cols.push_back(one_of(other.columns));
      if (cols.size() == 2 && cols[1] == cols[0].substr(0, cols[0].find(' '))) cols.pop_back();
      index(other, cols);
    }
    return {plain, keyed};
  }

  // ---- Queries

  Query query() {
    Query q;
    hoist_ = &q.hoistable;
    items_.clear();
    items_.reserve(3);
    const int n = chance(20) ? 1 : chance(70) ? 2 : 3;
    tag(n == 1 ? "tables: 1 (a plain scan)" : n == 2 ? "tables: 2" : "tables: 3");
    for (int i = 0; i < n; ++i) {
      const Table* table = nullptr;
      if (i == 0) table = &tables_[static_cast<std::size_t>(one_of(std::vector<int>{0, 0, 0, 1, 2, 3, 4, 4}))];
      else if (i == 1 || chance(75)) table = &tables_[static_cast<std::size_t>(2 + pick(3))];
      else table = &tables_[static_cast<std::size_t>(pick(2))];
      items_.push_back(Item{table, table->name + std::to_string(i)});
    }
    const Scope all = scope(n);
    // The FROM clause, each joined table bounded by the tables before it.
    q.from = items_[0].table->name + " AS " + items_[0].alias;
    if (n == 1 || chance(25)) {
      // A bound on the first table: only from uncorrelated subqueries,
      // expressions and literals.
      if (!items_[0].table->paths.empty() && chance(75)) append(q.where, access(items_[0], {}));
      else q.where.push_back(pred(all, 2));
    }
    for (int i = 1; i < n; ++i) {
      const Item& item = items_[static_cast<std::size_t>(i)];
      const Scope before = scope(i);
      std::vector<std::string> conds;
      if (!item.table->paths.empty() && chance(90)) conds = access(item, before);
      else conds.push_back(pred(scope(i + 1), 1));
      const std::string named = item.table->name + " AS " + item.alias;
      switch (pick(8)) {
        case 0:
        case 1:
          tag("join: comma, bounds in WHERE");
          q.from += ", " + named;
          append(q.where, conds);
          break;
        case 2:
          tag("join: CROSS JOIN, bounds in WHERE");
          q.from += " CROSS JOIN " + named;
          append(q.where, conds);
          break;
        case 3:
        case 4:
          tag("join: JOIN ... ON");
          q.from += " JOIN " + named + " ON " + conjunction(conds);
          break;
        case 5:
          tag("join: JOIN ... ON, bounds in WHERE");
          q.from += " JOIN " + named + " ON " + (chance(50) ? std::string("1") : pred(scope(i + 1), 1));
          append(q.where, conds);
          break;
        default:
          tag("join: LEFT JOIN ... ON");
          q.from += " LEFT JOIN " + named + " ON " + conjunction(conds);
          break;
      }
    }
    if (chance(45)) q.where.push_back(pred(all, 2));

    const int shape = pick(20);
    const auto result_columns = [&] {
      for (int i = 0, k = 1 + pick(3); i < k; ++i) q.columns.push_back(result_column(all));
    };
    if (shape < 7) {
      tag("shape: plain");
      result_columns();
    } else if (shape < 10) {
      tag("shape: ORDER BY");
      result_columns();
      q.order_by = order_by(all, q.columns.size(), true);
    } else if (shape < 13) {
      tag("shape: ORDER BY ... LIMIT");
      result_columns();
      q.order_by = order_by(all, q.columns.size(), true);
      q.limit = limit();
    } else if (shape < 15) {
      tag("shape: DISTINCT");
      q.distinct = true;
      result_columns();
      if (chance(50)) {
        q.order_by = order_by(all, q.columns.size(), false);
        if (chance(50)) q.limit = limit();
      }
    } else if (shape < 19) {
      tag("shape: GROUP BY");
      for (int i = 0, g = 1 + pick(2); i < g; ++i) {
        const std::string key = chance(65) ? column(all) : value(all, 1);
        q.group_by += (i ? ", " : "") + key;
        q.columns.push_back(key);
        q.core_columns.push_back(key);
      }
      for (int i = 0, k = 1 + pick(2); i < k; ++i) q.columns.push_back(aggregate(all, q.core_columns));
      if (chance(25)) q.having = aggregate(all, q.core_columns) + " " + comparison() + " " + literal();
      if (chance(50)) {
        q.order_by = order_by(all, q.columns.size(), false);
        if (chance(50)) q.limit = limit();
      }
    } else {
      tag("shape: aggregate");
      for (int i = 0, k = 1 + pick(3); i < k; ++i) q.columns.push_back(aggregate(all, q.core_columns));
    }
    // The core of a grouped or aggregate query: its keys and the arguments
    // of its aggregates (a column when there are none).
    if (shape < 15) q.core_columns = q.columns;
    if (q.core_columns.empty()) q.core_columns.push_back(column(all));
    hoist_ = nullptr;
    return q;
  }

  // A predicate over every table of the last query, for the partitions;
  // its uncorrelated subqueries are not hoisted.
  std::string partition_predicate() {
    std::vector<std::string> ignored;
    hoist_ = &ignored;
    const std::string p = pred(scope(static_cast<int>(items_.size())), 2);
    hoist_ = nullptr;
    return p;
  }

 private:
  static constexpr int kKeys = 16;

  std::string type() { return one_of({"INTEGER", "INTEGER", "REAL", "NUMERIC", "NUMERIC", "TEXT", "TEXT", "", "", ""}); }

  // Values that collide: NULLs, small integers, reals (equal to integers
  // only where the column's affinity turns them into one kind), and a few
  // texts, some of which look like numbers.
  std::string value(const std::string& type) {
    const int k = pick(20);
    if (k < 4) return "NULL";
    if (k < 12) return std::to_string(pick(8) - 1);
    if (k < 15) {
      if (!type.empty() && chance(50)) return one_of({"2.0", "3.0", "0.0", "1.0"});
      return one_of({"0.5", "2.5", "-1.5"});
    }
    return one_of({"'a'", "'b'", "'B'", "'ab'", "'3'", "'2.0'", "'-1'"});
  }

  // The key of number `n` (of kKeys): keys of different numbers differ as
  // values under every affinity.
  std::string key(int n, const std::string& type) {
    if (n < 10) {
      const std::string i = std::to_string(n - 1);
      return !type.empty() && chance(20) ? i + ".0" : i;
    }
    static const std::vector<std::string> others = {"0.5", "2.5", "'a'", "'b'", "'B'", "'ab'"};
    return others[static_cast<std::size_t>(n - 10)];
  }

  static std::string create(const Table& t, const std::string& key) {
    std::string sql = "CREATE TABLE " + t.name + "(";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      sql += (i ? ", " : "") + t.columns[i];
      if (key == "pk" && i == 0) sql += " INTEGER PRIMARY KEY";
      else if (!t.types[i].empty()) sql += " " + t.types[i];
    }
    if (!key.empty() && key != "pk") sql += ", " + key + ") WITHOUT ROWID";
    else sql += ")";
    return sql;
  }

  static std::string insert(const Table& t, const std::vector<std::string>& values) {
    std::string sql = "INSERT INTO " + t.name + " VALUES (";
    for (std::size_t i = 0; i < values.size(); ++i) sql += (i ? ", " : "") + values[i];
    return sql + ")";
  }

  Scope scope(int n) const {
    Scope s;
    for (int i = 0; i < n; ++i) s.push_back(&items_[static_cast<std::size_t>(i)]);
    return s;
  }

  static void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
  }

  static std::string conjunction(const std::vector<std::string>& conds) {
    std::string s;
    for (std::size_t i = 0; i < conds.size(); ++i) s += (i ? " AND " : "") + conds[i];
    return s;
  }

  std::string literal() {
    switch (pick(6)) {
      case 0:
      case 1:
      case 2: return std::to_string(pick(10) - 1);
      case 3: return one_of({"2.5", "0.5", "2.0", "-1.5"});
      case 4: return one_of({"'a'", "'b'", "'3'"});
      default: return "NULL";
    }
  }

  std::string comparison() { return one_of({"=", "<>", "<", "<=", ">", ">=", "IS", "IS NOT"}); }

  std::string column(const Item& item) {
    const Table& t = *item.table;
    if (t.kind == Kind::RowidKey && chance(15)) return item.alias + ".rowid";
    return item.alias + "." + one_of(t.columns);
  }
  std::string column(const Scope& scope) {
    if (scope.empty()) return literal();
    return column(*scope[static_cast<std::size_t>(pick(static_cast<int>(scope.size())))]);
  }

  // A table's column, unqualified, for subqueries over that table alone.
  std::string plain_column(const Table& t) { return one_of(t.columns); }

  std::string aggregate_name() { return one_of({"max", "min", "sum", "total", "avg", "count"}); }

  // An uncorrelated scalar subquery; recorded for hoisting when it has no
  // affinity (its result is no bare column).
  std::string uncorrelated() {
    const Table& t = one_of(tables_);
    const std::string c = plain_column(t);
    bool hoistable = true;
    std::string s;
    switch (pick(12)) {
      case 0:
      case 1: s = "(SELECT " + literal() + ")"; break;
      case 2: s = "(SELECT " + aggregate_name() + "(" + c + ") FROM " + t.name + ")"; break;
      case 3: s = "(SELECT count(*) FROM " + t.name + (chance(50) ? " WHERE " + c + " " + comparison() + " " + literal() : "") + ")"; break;
      case 4:
        hoistable = false;
        s = chance(50) ? "(SELECT " + c + " FROM " + t.name + " ORDER BY " + c + (chance(50) ? " DESC" : "") + " LIMIT 1)"
                       : "(SELECT " + c + " FROM " + t.name + " WHERE " + c + " IS NOT NULL ORDER BY " + c +
                             " LIMIT 1 OFFSET 1)";
        break;
      case 5: s = "(SELECT " + std::string(chance(50) ? "max(" : "min(") + c + ") " + (chance(50) ? "- 1" : "+ 1") + " FROM " + t.name + ")"; break;
      case 6: s = "(SELECT abs(min(" + c + ")) FROM " + t.name + ")"; break;
      case 7: s = "(SELECT (SELECT " + literal() + ") + 1)"; break;
      case 8: s = "(SELECT max(" + c + ") FROM " + t.name + " WHERE " + c + " < (SELECT " + literal() + "))"; break;
      case 9: s = "(SELECT coalesce(max(" + c + "), " + literal() + ") FROM " + t.name + ")"; break;
      case 10: s = "(SELECT " + literal() + " FROM " + t.name + " LIMIT 1)"; break;
      default: {
        const Table& t2 = one_of(tables_);
        s = "(SELECT count(*) FROM " + t.name + " WHERE " + c + " IN (SELECT " + plain_column(t2) + " FROM " + t2.name + "))";
      }
    }
    if (hoistable && hoist_ != nullptr) hoist_->push_back(s);
    return s;
  }

  // A scalar subquery correlated with a table of `scope` (not empty).
  std::string correlated(const Scope& scope) {
    const std::string outer = column(scope);
    const Table& t = one_of(tables_);
    const std::string s = "s" + std::to_string(sub_counter_++);
    const std::string c = s + "." + plain_column(t);
    const std::string c2 = s + "." + plain_column(t);
    const std::string from = " FROM " + t.name + " AS " + s;
    switch (pick(7)) {
      case 0: return "(SELECT " + aggregate_name() + "(" + c + ")" + from + " WHERE " + c2 + " <= " + outer + ")";
      case 1: return "(SELECT count(*)" + from + " WHERE " + c + " = " + outer + ")";
      case 2: return "(SELECT " + c + from + " WHERE " + c + " >= " + outer + " ORDER BY " + c + " LIMIT 1)";
      case 3: return "(SELECT " + outer + " + " + std::to_string(pick(3)) + ")";
      case 4: return "(SELECT coalesce(" + outer + ", " + uncorrelated() + "))";
      case 5: return "(SELECT max(" + c + ")" + from + " WHERE " + c2 + " = " + outer + " OR " + c2 + " IS NULL)";
      default: return "(SELECT count(*)" + from + " WHERE " + c + " BETWEEN " + outer + " AND " + uncorrelated() + ")";
    }
  }

  std::string exists(const Scope& scope) {
    const Table& t = one_of(tables_);
    const std::string s = "s" + std::to_string(sub_counter_++);
    const std::string c = s + "." + plain_column(t);
    const std::string other = !scope.empty() && chance(70) ? column(scope) : uncorrelated();
    return std::string(chance(25) ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + t.name + " AS " + s + " WHERE " + c +
           " " + comparison() + " " + other + ")";
  }

  // A subquery in a value's place.
  std::string subquery(const Scope& scope) {
    const int k = pick(20);
    if (k < 13 || scope.empty()) return uncorrelated();
    if (k < 18) return correlated(scope);
    return "(" + exists(scope) + ")";
  }

  // A bound for a key column: from the tables of `scope` (outer to it).
  std::string bound(const Scope& scope, int depth = 1) {
    const int k = pick(20);
    if (k < 7) {
      tag("bound: uncorrelated subquery");
      return uncorrelated();
    }
    if (k < 10 && !scope.empty()) {
      tag("bound: correlated subquery");
      return correlated(scope);
    }
    if (k < 13 && !scope.empty()) {
      tag("bound: outer column");
      return column(scope);
    }
    if (k < 17 && depth > 0) {
      tag("bound: expression");
      const std::string x = scope.empty() ? uncorrelated() : column(scope);
      const std::string b = bound(scope, depth - 1);
      switch (pick(9)) {
        case 0: return "(" + x + " + " + std::to_string(pick(3)) + ")";
        case 1: return "(" + x + " - " + b + ")";
        case 2: return "abs(" + x + ")";
        case 3: return "coalesce(" + x + ", " + b + ")";
        case 4: return "ifnull(" + x + ", " + b + ")";
        case 5: return "CASE WHEN " + x + " > " + literal() + " THEN " + b + " ELSE " + x + " END";
        case 6: return "iif(" + x + " IS NULL, " + b + ", " + x + ")";
        case 7: return std::string(chance(50) ? "max(" : "min(") + x + ", " + b + ")";
        default: return "(" + x + " * 2)";
      }
    }
    tag("bound: literal");
    return literal();
  }

  // An equality on a key column.
  std::string equality(const std::string& col, const Scope& scope) {
    switch (pick(9)) {
      case 0:
      case 1:
        tag("op: =");
        return col + " = " + bound(scope);
      case 2:
        tag("op: = (bound on the left)");
        return bound(scope) + " = " + col;
      case 3:
      case 4:
        tag("op: IS");
        return chance(50) ? col + " IS " + bound(scope) : bound(scope) + " IS " + col;
      case 5:
      case 6: {
        tag("op: IN list");
        std::string s = col + " IN (" + bound(scope);
        for (int i = 0, n = pick(3); i < n; ++i) s += ", " + bound(scope);
        return s + ")";
      }
      default: {
        tag("op: IN (SELECT ...)");
        const Table& t = one_of(tables_);
        const std::string s = "s" + std::to_string(sub_counter_++);
        std::string sub = "(SELECT " + s + "." + plain_column(t) + " FROM " + t.name + " AS " + s;
        if (chance(70)) {
          const std::string other = !scope.empty() && chance(50) ? column(scope) : bound({});
          sub += " WHERE " + s + "." + plain_column(t) + " " + comparison() + " " + other;
        }
        return col + " IN " + sub + ")";
      }
    }
  }

  // A range on a key column.
  std::string range(const std::string& col, const Scope& scope) {
    static const std::vector<std::string> ops = {"<", "<=", ">", ">="};
    static const std::vector<std::string> mirrored = {">", ">=", "<", "<="};
    switch (pick(7)) {
      case 0:
      case 1: {
        const std::string op = one_of(ops);
        tag("op: " + op);
        return col + " " + op + " " + bound(scope);
      }
      case 2:
      case 3: {
        const std::size_t i = static_cast<std::size_t>(pick(4));
        tag("op: " + ops[i] + " (bound on the left)");
        return bound(scope) + " " + mirrored[i] + " " + col;
      }
      case 4:
      case 5:
        tag("op: BETWEEN");
        return col + " BETWEEN " + bound(scope) + " AND " + bound(scope);
      default:
        tag("op: two-sided range");
        return col + " " + one_of({">", ">="}) + " " + bound(scope) + " AND " + col + " " + one_of({"<", "<="}) +
               " " + bound(scope);
    }
  }

  // Conditions on one of the key paths of `item`, bounded from `scope`.
  std::vector<std::string> access(const Item& item, const Scope& scope) {
    const Table& t = *item.table;
    const std::size_t p = static_cast<std::size_t>(pick(static_cast<int>(t.paths.size())));
    const std::vector<std::string>& path = t.paths[p];
    tag("path: " + t.path_kinds[p]);
    std::vector<std::string> conds;
    const std::string first = item.alias + "." + path[0];
    if (path.size() >= 2 && chance(65)) {
      conds.push_back(equality(first, scope));
      const std::string second = item.alias + "." + path[1];
      conds.push_back(chance(60) ? range(second, scope) : equality(second, scope));
    } else {
      conds.push_back(chance(35) ? equality(first, scope) : range(first, scope));
    }
    return conds;
  }

  // A value that holds subqueries in conditional positions.
  std::string value(const Scope& scope, int depth) {
    if (depth <= 0 || chance(25)) {
      const int k = pick(10);
      if (k < 5 && !scope.empty()) return column(scope);
      if (k < 8) return subquery(scope);
      return literal();
    }
    const int d = depth - 1;
    const auto v = [&] { return value(scope, d); };
    const auto sub = [&] { return subquery(scope); };
    switch (pick(17)) {
      case 0: return "ifnull(" + v() + ", " + sub() + ")";
      case 1: return "coalesce(" + v() + ", " + sub() + (chance(50) ? ", " + literal() : "") + ")";
      case 2: return "coalesce(NULL, " + sub() + ")";
      case 3: return "CASE WHEN " + pred(scope, d) + " THEN " + sub() + " ELSE " + v() + " END";
      case 4: return "CASE WHEN " + pred(scope, d) + " THEN " + v() + " ELSE " + sub() + " END";
      case 5: return "CASE WHEN " + pred(scope, d) + " THEN " + sub() + " END";
      case 6:
        return "CASE " + v() + " WHEN " + sub() + " THEN " + v() + " WHEN " + literal() + " THEN " + sub() +
               " ELSE " + sub() + " END";
      case 7: return "iif(" + pred(scope, d) + ", " + sub() + ", " + v() + ")";
      case 8: return "iif(" + pred(scope, d) + ", " + v() + ", " + sub() + ")";
      case 9: return "nullif(" + sub() + ", " + v() + ")";
      case 10: return "abs(" + sub() + ")";
      case 11: return std::string(chance(50) ? "max(" : "min(") + v() + ", " + sub() + ")";
      case 12: return "(" + v() + " + " + sub() + ")";
      case 13: return "(" + v() + " IN (" + literal() + ", " + sub() + "))";
      case 14: return "CASE WHEN " + exists(scope) + " THEN " + sub() + " ELSE " + literal() + " END";
      case 15: return "round(" + v() + ")";
      default: return "(- " + v() + ")";
    }
  }

  std::string pred(const Scope& scope, int depth) {
    const int d = std::max(depth - 1, 0);
    switch (depth <= 0 ? pick(3) : pick(12)) {
      case 0:
      case 1: return value(scope, d) + " " + comparison() + " " + value(scope, d);
      case 2: return column(scope) + " " + comparison() + " " + (chance(50) ? literal() : subquery(scope));
      case 3: return value(scope, d) + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 4: {
        std::string s = value(scope, d) + (chance(25) ? " NOT IN (" : " IN (") + literal();
        for (int i = 0, n = 1 + pick(2); i < n; ++i) s += ", " + (chance(50) ? subquery(scope) : value(scope, 0));
        return s + ")";
      }
      case 5: {
        const Table& t = one_of(tables_);
        return value(scope, d) + (chance(25) ? " NOT IN " : " IN ") + "(SELECT " + plain_column(t) + " FROM " +
               t.name + ")";
      }
      case 6: return exists(scope);
      case 7: return value(scope, d) + " BETWEEN " + value(scope, 0) + " AND " + value(scope, 0);
      case 8: return "NOT (" + pred(scope, d) + ")";
      case 9: return "(" + pred(scope, d) + " AND " + pred(scope, d) + ")";
      case 10: return "(" + pred(scope, d) + " OR " + pred(scope, d) + ")";
      default: return "CASE WHEN " + pred(scope, d) + " THEN " + pred(scope, d) + " ELSE " + value(scope, d) + " END";
    }
  }

  std::string result_column(const Scope& scope) {
    const int k = pick(20);
    if (k < 6) return column(*scope.back());  // the innermost table
    if (k < 9) return column(scope);
    if (k < 15) return value(scope, 2);
    if (k < 18) return correlated(scope);
    return bound(scope);
  }

  // An aggregate of the query; its argument joins the core's columns.
  std::string aggregate(const Scope& scope, std::vector<std::string>& core) {
    if (chance(15)) return "count(*)";
    const std::string x = chance(65) ? column(scope) : value(scope, 1);
    core.push_back(x);
    switch (pick(8)) {
      case 0: return "count(" + x + ")";
      case 1: return "count(DISTINCT " + x + ")";
      case 2: return "sum(" + x + ")";
      case 3: return "total(" + x + ")";
      case 4: return "avg(" + x + ")";
      case 5: return "min(" + x + ")";
      default: return "max(" + x + ")";
    }
  }

  // An ORDER BY ending with every result column: with `free_key`, first an
  // expression that is no result column.
  std::string order_by(const Scope& scope, std::size_t n, bool free_key) {
    std::string s;
    if (free_key && chance(40)) s = (chance(50) ? column(scope) : value(scope, 1)) + (chance(40) ? " DESC" : "");
    for (std::size_t i = 1; i <= n; ++i) s += (s.empty() ? "" : ", ") + std::to_string(i) + (chance(30) ? " DESC" : "");
    return s;
  }

  std::string limit() {
    std::string s = "LIMIT " + std::to_string(pick(6));
    if (chance(40)) s += " OFFSET " + std::to_string(pick(4));
    return s;
  }

  std::vector<Table> tables_;
  std::vector<Item> items_;
  std::vector<std::string>* hoist_ = nullptr;
  int sub_counter_ = 0;
};

class Run {
 public:
  Run(std::uint64_t seed, FuzzStats& stats, std::vector<Finding>& findings)
      : gen_(seed), check_(seed, stats, findings), stats_(stats) {}

  ~Run() {
    for (const auto& [name, n] : gen_.shapes) stats_.shapes[name] += n;
  }

  void setup() {
    const auto [plain, keyed] = gen_.setup();
    const std::size_t none = check_.add("without indexes or keys");
    const std::size_t indexed = check_.add("with indexes and keys");
    const std::size_t analyzed = check_.add("with indexes and keys after ANALYZE");
    for (const std::string& sql : plain) check_.exec(none, sql);
    for (const std::string& sql : keyed) {
      check_.exec(indexed, sql);
      check_.exec(analyzed, sql);
    }
    check_.exec(analyzed, "ANALYZE");
  }

  // False once a finding is recorded for this query.
  bool one_query() {
    const Query q = gen_.query();
    const std::string sql = q.text();
    const Order order = q.order_by.empty() ? Order::Any : Order::Kept;
    const std::optional<Outcome> whole = check_.same_in_all(sql, order);
    if (!whole) return false;
    if (whole->ok() && !hoisted(q, sql, *whole, order)) return false;
    return partitioned(q);
  }

 private:
  // Each uncorrelated scalar subquery of no affinity replaced by its value
  // (longest first, so that one inside another goes with it) gives the
  // same rows. False once a finding is recorded.
  bool hoisted(const Query& q, const std::string& sql, const Outcome& whole, Order order) {
    if (q.hoistable.empty()) return true;
    std::vector<std::string> subs = q.hoistable;
    std::sort(subs.begin(), subs.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    subs.erase(std::unique(subs.begin(), subs.end()), subs.end());
    std::string replaced = sql;
    std::string values;
    for (const std::string& sub : subs) {
      if (replaced.find(sub) == std::string::npos) continue;
      const std::string ask = "SELECT " + sub;
      const std::optional<Outcome> agreed = check_.same_in_all(ask, Order::Kept);
      if (!agreed) return false;
      if (!agreed->ok()) return true;
      const std::optional<std::string> lit = check_.session(0).first_literal(ask);
      if (!lit) return true;
      values += "-- " + sub + " is " + *lit + "\n";
      for (std::size_t at = replaced.find(sub); at != std::string::npos; at = replaced.find(sub, at + lit->size() + 2))
        replaced.replace(at, sub.size(), "(" + *lit + ")");
    }
    if (replaced == sql) return true;
    const std::optional<Outcome> got = check_.same_in_all(replaced, order);
    if (!got) return false;
    if (got->error) {
      check_.record("accepted with subqueries only", sql + "\nruns, but with their values\n" + replaced + "\n" +
                                                         render(*got),
                    replaced, true);
      return false;
    }
    ++stats_.checks;
    const bool same = order == Order::Kept ? rows_agree(whole.rows, got->rows)
                                           : rows_agree(sorted(whole.rows), sorted(got->rows));
    if (!same) {
      const auto shown = [&](const Rows& r) { return order == Order::Kept ? r : sorted(r); };
      check_.record("subqueries replaced by their values",
                    sql + "\n-- " + std::to_string(whole.rows.size()) + " rows\n" + show(shown(whole.rows), 12) +
                        values + replaced + "\n-- " + std::to_string(got->rows.size()) + " rows\n" +
                        show(shown(got->rows), 12),
                    sql + ";\n" + replaced, true);
      return false;
    }
    return true;
  }

  // Ternary logic partitioning of the core: its rows are those under p,
  // NOT p and p IS NULL together. False once a finding is recorded.
  bool partitioned(const Query& q) {
    const std::string core = q.core("");
    const std::optional<Outcome> base = check_.same_in_all(core, Order::Any);
    if (!base) return false;
    if (!base->ok()) return true;
    const std::string p = gen_.partition_predicate();
    Rows rows;
    std::string parts;
    for (const std::string& f : {"(" + p + ")", "NOT (" + p + ")", "((" + p + ") IS NULL)"}) {
      const std::string part = q.core(f);
      parts += ";\n" + part;
      const std::optional<Outcome> o = check_.same_in_all(part, Order::Any);
      if (!o) return false;
      if (!o->ok()) return true;
      rows.insert(rows.end(), o->rows.begin(), o->rows.end());
    }
    ++stats_.checks;
    if (!rows_agree(sorted(base->rows), sorted(rows))) {
      check_.record("ternary partitioning", core + "\n-- " + std::to_string(base->rows.size()) + " rows\n" +
                                                show(sorted(base->rows), 12) + "-- the three partitions on " + p +
                                                " give " + std::to_string(rows.size()) + " rows\n" +
                                                show(sorted(rows), 12),
                    core + parts, true);
      return false;
    }
    return true;
  }

  Generator gen_;
  Checker check_;
  FuzzStats& stats_;
};

}  // namespace

void fuzz_access_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings) {
  Run run(seed, stats, findings);
  run.setup();
  for (int i = 0; i < queries; ++i) (void)run.one_query();
}

}  // namespace quern_core::query_fuzz
