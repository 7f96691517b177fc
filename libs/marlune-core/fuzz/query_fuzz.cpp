#include "query_fuzz.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "fixed_cases.hpp"
#include "query_check.hpp"
#include "query_source.hpp"
#include "query_session.hpp"

namespace quern_core::query_fuzz {

namespace {

struct ColumnDef {
  std::string name;
  std::string type;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  bool rowid = true;  // false for a WITHOUT ROWID table, views included
};

// The columns an expression may name: qualified names of this level's FROM
// items, then those of the levels around it (for correlated subqueries).
struct Scope {
  std::vector<std::string> columns;
  const Scope* outer = nullptr;
};

using Query = ShapedQuery;

class Generator : public Dice {
 public:
  explicit Generator(std::uint64_t seed) : Dice(seed) {}

  // ---- Schema and data

  std::vector<TableDef> tables;

  std::vector<std::string> schema_statements() {
    std::vector<std::string> out;
    const int n = 2 + pick(2);
    static const std::vector<std::string> types = {"INTEGER", "REAL", "TEXT", "", "NUMERIC", "INT", "VARCHAR(3)"};
    for (int t = 0; t < n; ++t) {
      TableDef def;
      def.name = "t" + std::to_string(t);
      const bool ipk = chance(35);
      // A table without rowid, keyed by its first column: there "rowid"
      // names nothing.
      def.rowid = ipk || !chance(15);
      const int ncols = 2 + pick(3);
      std::string sql = "CREATE TABLE " + def.name + "(";
      for (int c = 0; c < ncols; ++c) {
        ColumnDef col{"c" + std::to_string(c), c == 0 && ipk ? "INTEGER PRIMARY KEY" : one_of(types)};
        if (c) sql += ", ";
        sql += col.name;
        if (!col.type.empty()) sql += " " + col.type;
        def.columns.push_back(col);
      }
      out.push_back(sql + (def.rowid ? ")" : ", PRIMARY KEY (c0)) WITHOUT ROWID"));
      const int rows = pick(11);
      for (int r = 0; r < rows; ++r) {
        std::string ins = "INSERT INTO " + def.name + " VALUES (";
        for (int c = 0; c < ncols; ++c) {
          if (c) ins += ", ";
          if (c == 0 && ipk) ins += chance(80) ? std::to_string(r + 1 + pick(3) * 10) : "NULL";
          else if (c == 0 && !def.rowid) ins += chance(80) ? std::to_string(r + 1) : value();
          else ins += value();
        }
        out.push_back(ins + ")");
      }
      tables.push_back(std::move(def));
    }
    // Views over the tables, read like any other FROM item.
    defining_views_ = true;
    const int views = pick(3);
    for (int v = 0; v < views; ++v) {
      const TableDef& t = one_of(tables);
      TableDef view;
      view.name = "v" + std::to_string(v);
      const std::string inner = "w" + std::to_string(v);
      Scope scope;
      for (const ColumnDef& c : t.columns) scope.columns.push_back(inner + "." + c.name);
      std::string sql = "CREATE VIEW " + view.name + " AS SELECT ";
      const int width = 1 + pick(3);
      // A view has no row id, but may have a column called rowid.
      const bool rowid_column = chance(20);
      view.rowid = false;
      for (int k = 0; k < width; ++k) {
        const std::string name = rowid_column && k + 1 == width ? "rowid" : "x" + std::to_string(k);
        sql += (k ? ", " : "") + expr(scope, 1) + " AS " + name;
        view.columns.push_back({name, ""});
      }
      sql += " FROM " + t.name + " AS " + inner;
      if (chance(60)) sql += " WHERE " + pred(scope, 1);
      out.push_back(sql);
      views_.push_back(std::move(view));
    }
    defining_views_ = false;
    return out;
  }

  std::vector<std::string> index_statements() {
    std::vector<std::string> out;
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) {
      const TableDef& t = one_of(tables);
      std::string sql = chance(15) ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
      sql += "i" + std::to_string(i) + " ON " + t.name + "(";
      const int k = 1 + pick(std::min<int>(3, static_cast<int>(t.columns.size())));
      std::vector<std::string> used;
      for (int j = 0; j < k; ++j) {
        const std::string& c = one_of(t.columns).name;
        if (std::find(used.begin(), used.end(), c) != used.end()) continue;
        if (!used.empty()) sql += ", ";
        used.push_back(c);
        sql += c;
        if (chance(15)) sql += " COLLATE NOCASE";
        if (chance(25)) sql += " DESC";
      }
      out.push_back(sql + ")");
    }
    return out;
  }

  std::string value() {
    // No blobs: the JSON aggregates refuse them, and whether a statement
    // meets one in a subquery that AND or CASE may leave unevaluated is no
    // fault.
    switch (pick(11)) {
      case 0:
      case 1: return "NULL";
      case 2:
      case 3:
      case 4: return std::to_string(pick(10) - 3);
      case 5: return one_of(std::vector<std::string>{"-1.5", "0.5", "1.0", "2.25", "3.0", "0.0", "-0.0", "1e3"});
      case 6: return one_of(std::vector<std::string>{"'2.5'", "' 3'", "'1e2'", "1000", "-700"});
      default:
        return one_of(std::vector<std::string>{"'a'", "'A'", "'b'", "'B'", "'ab'", "'Ab'", "'a '", "''", "'1'",
                                               "'2.0'", "'x%'", "'B_'", "' 3'", "'b*'"});
    }
  }

  // ---- Expressions

  std::string literal() {
    switch (pick(4)) {
      case 0: return std::to_string(pick(8) - 2);
      case 1: return one_of(std::vector<std::string>{"0.5", "1.0", "-1.5", "2.25"});
      case 2: return one_of(std::vector<std::string>{"'a'", "'A'", "'b'", "'ab'", "''", "'1'"});
      default: return "NULL";
    }
  }

  std::string column(const Scope& scope) {
    // Mostly this level's columns, sometimes an enclosing level's.
    const Scope* s = &scope;
    while (s->outer != nullptr && (s->columns.empty() || chance(25))) s = s->outer;
    if (s->columns.empty()) return literal();
    return one_of(s->columns);
  }

  std::string expr(const Scope& scope, int depth) {
    if (depth <= 0 || chance(45)) return chance(75) ? column(scope) : literal();
    const int d = depth - 1;
    switch (pick(18)) {
      case 0: return "(" + expr(scope, d) + " + " + expr(scope, d) + ")";
      case 1: return "(" + expr(scope, d) + " - " + expr(scope, d) + ")";
      case 2: return "(" + expr(scope, d) + " * " + expr(scope, d) + ")";
      case 3: return "(" + expr(scope, d) + " / " + expr(scope, d) + ")";
      case 4: return "(" + expr(scope, d) + " % " + expr(scope, d) + ")";
      case 5: return "(" + expr(scope, d) + " || " + expr(scope, d) + ")";
      case 6: return "(- " + expr(scope, d) + ")";  // "--" would begin a comment
      case 7:
        return one_of(std::vector<std::string>{"abs", "lower", "upper", "length", "typeof", "quote", "trim",
                                               "round", "hex"}) +
               "(" + expr(scope, d) + ")";
      case 8:
        return one_of(std::vector<std::string>{"coalesce", "ifnull", "nullif", "min", "max", "instr"}) + "(" +
               expr(scope, d) + ", " + expr(scope, d) + ")";
      case 9: return "substr(" + expr(scope, d) + ", " + std::to_string(pick(4) - 1) + ", " + std::to_string(pick(3)) + ")";
      case 10:
        return "CASE WHEN " + pred(scope, d) + " THEN " + expr(scope, d) + " ELSE " + expr(scope, d) + " END";
      case 11:
        return "CASE " + expr(scope, d) + " WHEN " + literal() + " THEN " + expr(scope, d) + " END";
      case 12:
        return "CAST(" + expr(scope, d) + " AS " +
               one_of(std::vector<std::string>{"INTEGER", "REAL", "TEXT", "NUMERIC"}) + ")";
      case 13: return "iif(" + pred(scope, d) + ", " + expr(scope, d) + ", " + expr(scope, d) + ")";
      case 14:
        if (depth >= 2 && chance(50)) return scalar_subquery(scope, d);
        return column(scope);
      case 15: return "(" + pred(scope, d) + ")";
      case 16:
        return "(" + expr(scope, d) + one_of(std::vector<std::string>{" & ", " | ", " << ", " >> "}) +
               std::to_string(pick(4)) + ")";
      default: return column(scope);
    }
  }

  // Collations stay out of values that a set keeps one of: a COLLATE
  // anywhere in an operand of a CASE, a function or an operator passes to
  // the value, and a DISTINCT or UNION then keeps whichever of the values
  // it makes equal ('a' and 'A' under NOCASE) came first.
  bool set_values_ = false;

  std::string set_value(const Scope& scope, int depth) {
    set_values_ = true;
    std::string e = expr(scope, depth);
    set_values_ = false;
    return e;
  }

  std::string collate() {
    if (set_values_ || !chance(15)) return "";
    return one_of(std::vector<std::string>{" COLLATE NOCASE", " COLLATE RTRIM", " COLLATE BINARY"});
  }

  std::string pred(const Scope& scope, int depth) {
    const int d = std::max(depth - 1, 0);
    if (depth <= 0) return compare(scope, 0);
    switch (pick(14)) {
      case 0:
      case 1:
      case 2: return compare(scope, d);
      case 3: return "(" + pred(scope, d) + " AND " + pred(scope, d) + ")";
      case 4: return "(" + pred(scope, d) + " OR " + pred(scope, d) + ")";
      case 5: return "NOT (" + pred(scope, d) + ")";
      case 6: return expr(scope, d) + (chance(50) ? " IS NULL" : " IS NOT NULL");
      case 7:
        return expr(scope, d) + (chance(25) ? " NOT" : "") + " BETWEEN " + expr(scope, d) + " AND " + expr(scope, d);
      case 8: {
        std::string s = expr(scope, d) + (chance(25) ? " NOT IN (" : " IN (");
        const int n = chance(5) ? 0 : 1 + pick(3);
        for (int i = 0; i < n; ++i) s += (i ? ", " : "") + (chance(70) ? literal() : expr(scope, 0));
        return s + ")";
      }
      case 9:
        if (chance(25))
          return expr(scope, d) + (chance(25) ? " NOT GLOB " : " GLOB ") +
                 one_of(std::vector<std::string>{"'a*'", "'*b'", "'?'", "'[aA]*'", "'*'", "'b\\*'"});
        return expr(scope, d) + (chance(25) ? " NOT LIKE " : " LIKE ") +
               one_of(std::vector<std::string>{"'a%'", "'%b'", "'_'", "'A%'", "'%'", "'_b%'", "'1'", "'x\\%' ESCAPE '\\'"});
      case 10:
        if (depth >= 2) return (chance(25) ? "NOT EXISTS " : "EXISTS ") + subquery(scope, d, false);
        return compare(scope, d);
      case 11:
        if (depth >= 2) return expr(scope, 0) + (chance(25) ? " NOT IN " : " IN ") + subquery(scope, d, true);
        return compare(scope, d);
      case 12:
        if (depth >= 2) return expr(scope, 0) + " " + cmp_op() + " " + scalar_subquery(scope, d);
        return compare(scope, d);
      default: return compare(scope, d);
    }
  }

  std::string cmp_op() {
    return one_of(std::vector<std::string>{"=", "<>", "<", "<=", ">", ">=", "IS", "IS NOT", "==", "!=",
                                           "IS DISTINCT FROM", "IS NOT DISTINCT FROM"});
  }

  std::string compare(const Scope& scope, int depth) {
    std::string lhs = chance(70) ? column(scope) : expr(scope, depth);
    std::string rhs = chance(50) ? literal() : expr(scope, depth);
    if (chance(50)) std::swap(lhs, rhs);
    return lhs + collate() + " " + cmp_op() + " " + rhs;
  }

  // The table a subquery reads: mostly a stored one; now and then the alias
  // of a FROM item of an enclosing query, which names no table there (its
  // columns are in scope, the item is not), refused alike everywhere.
  std::string subquery_table(const Scope& outer, const TableDef& t) {
    if (!defining_views_ && chance(3))
      for (const Scope* s = &outer; s != nullptr; s = s->outer)
        for (const std::string& c : s->columns)
          if (const std::size_t dot = c.find('.'); dot != std::string::npos) {
            named_enclosing_item = true;
            return c.substr(0, dot);
          }
    return t.name;
  }

  // Set once a subquery names an enclosing FROM item. Such a statement is
  // refused, but only where its subquery is compiled: a condition known to
  // be false is dropped unread. Its rewrites are left out.
  bool named_enclosing_item = false;

  // A subquery over one table, seeing `outer` for correlation.
  std::string subquery(const Scope& outer, int depth, bool one_column) {
    const TableDef& t = one_of(tables);
    const std::string alias = "s" + std::to_string(sub_counter_++);
    Scope inner;
    inner.outer = &outer;
    for (const ColumnDef& c : t.columns) inner.columns.push_back(alias + "." + c.name);
    std::string s = "(SELECT " + (one_column ? expr(inner, 1) : std::string("1")) + " FROM " +
                    subquery_table(outer, t) + " AS " + alias;
    if (chance(85)) s += " WHERE " + pred(inner, depth);
    return s + ")";
  }

  std::string scalar_subquery(const Scope& outer, int depth) {
    const TableDef& t = one_of(tables);
    const std::string alias = "s" + std::to_string(sub_counter_++);
    Scope inner;
    inner.outer = &outer;
    for (const ColumnDef& c : t.columns) inner.columns.push_back(alias + "." + c.name);
    // One row: DISTINCT keeps it.
    std::string s = std::string(chance(10) ? "(SELECT DISTINCT " : "(SELECT ") + aggregate(inner) + " FROM " +
                    subquery_table(outer, t) + " AS " + alias;
    if (chance(80)) s += " WHERE " + pred(inner, depth);
    return s + ")";
  }

  std::string aggregate(const Scope& scope) {
    const std::string e = chance(70) ? column(scope) : expr(scope, 1);
    switch (pick(19)) {
      case 15: return "avg(DISTINCT " + e + ")";
      case 16: return "total(DISTINCT " + e + ")";
      case 17: return "min(DISTINCT " + e + ")";
      // Not group_concat(DISTINCT): of equal values (1 and 1.0) the one it
      // keeps depends on the scan, and so does the length of the text.
      case 18: return "count(DISTINCT " + e + ")";
      case 0: return "count(*)";
      case 1: return "count(" + e + ")";
      case 2: return "count(DISTINCT " + e + ")";
      case 3: return "sum(" + e + ")";
      case 4: return "total(" + e + ")";
      case 5: return "avg(" + e + ")";
      case 6: return "min(" + e + ")";
      case 7: return "max(" + e + ")";
      case 8: return "length(group_concat(" + e + "))";
      case 9: return "length(group_concat(" + e + ", ';'))";
      case 10: return "length(string_agg(" + e + ", ','))";
      case 11: return "length(json_group_array(" + e + "))";
      // Not sum(DISTINCT): of 1 and 1.0 the one it keeps depends on the
      // scan, and so does whether the sum is an integer, which a TEXT
      // comparison around it tells apart ('1' against '1.0').
      case 12: return "avg(DISTINCT " + e + ")";
      case 13: return "length(json_group_object(ifnull(" + column(scope) + ", 'n') || '', " + e + "))";
      default: return "max(DISTINCT " + e + ")";
    }
  }

  // ---- Queries

  // The FROM clause: its text and the columns it offers.
  void from_clause(Query& q, Scope& scope, const Scope* outer) {
    scope.outer = outer;
    const int items = 1 + pick(3);
    std::vector<std::string> ctes;
    // Names of the columns of the stored tables joined so far, for USING.
    std::vector<std::string> table_columns;
    for (int i = 0; i < items; ++i) {
      const std::string alias = "a" + std::to_string(alias_counter_++);
      std::string item;
      std::vector<std::string> cols;
      const TableDef* stored = nullptr;
      const int kind = pick(13);
      // Now and then the rowid of an item that has none, which every
      // database must refuse alike.
      const auto hidden_rowid = [&] {
        if (chance(4)) cols.push_back(alias + ".rowid");
      };
      if (kind < 7) {
        stored = &one_of(tables);
        item = stored->name + " AS " + alias;
        for (const ColumnDef& c : stored->columns) cols.push_back(alias + "." + c.name);
        // The rowid, which a seek can serve.
        if (stored->rowid && chance(20)) cols.push_back(alias + ".rowid");
        if (!stored->rowid) hidden_rowid();
      } else if (kind < 8 && !views_.empty()) {
        const TableDef& v = one_of(views_);
        item = v.name + " AS " + alias;
        for (const ColumnDef& c : v.columns) cols.push_back(alias + "." + c.name);
        if (v.columns.back().name != "rowid") hidden_rowid();
      } else if (kind < 9) {
        // A compound FROM-clause subquery.
        const int n = 1 + pick(2);
        item = "(" + compound_body(n, chance(30), false) + ") AS " + alias;
        for (int k = 0; k < n; ++k) cols.push_back(alias + ".x" + std::to_string(k));
        hidden_rowid();
      } else if (kind == 12) {
        // A VALUES list, whose columns have no names to read them by.
        const int n = 1 + pick(2);
        item = "(VALUES ";
        for (int r = 0, rows = 1 + pick(3); r < rows; ++r) {
          item += r ? ", (" : "(";
          for (int k = 0; k < n; ++k) item += (k ? ", " : "") + literal();
          item += ")";
        }
        item += ") AS " + alias;
        hidden_rowid();
      } else {
        // A FROM-clause subquery or a CTE over one table.
        const TableDef& t = one_of(tables);
        const std::string inner_alias = "f" + std::to_string(alias_counter_++);
        Scope inner;
        for (const ColumnDef& c : t.columns) inner.columns.push_back(inner_alias + "." + c.name);
        const int n = 1 + pick(3);
        // No DISTINCT here: of equal rows (1 and 1.0) the one that stays
        // depends on the scan, and expressions of the enclosing query (typeof,
        // ||, length) would tell them apart. An aggregate without GROUP BY
        // gives one row, which DISTINCT keeps.
        const bool one_row = chance(10);
        // The first column named rowid: the name of a column, not a row id.
        const bool rowid_column = chance(15);
        std::string body = one_row ? "SELECT DISTINCT " : "SELECT ";
        for (int k = 0; k < n; ++k) {
          const std::string name = k == 0 && rowid_column ? "rowid" : "x" + std::to_string(k);
          if (k) body += ", ";
          body += (one_row ? aggregate(inner) : expr(inner, 1)) + " AS " + name;
          cols.push_back(alias + "." + name);
        }
        if (!rowid_column) hidden_rowid();
        body += " FROM " + t.name + " AS " + inner_alias;
        if (chance(60)) body += " WHERE " + pred(inner, 1);
        if (kind < 11) {
          item = "(" + body + ") AS " + alias;
        } else {
          const std::string name = "w" + std::to_string(alias_counter_++);
          ctes.push_back(name + " AS " + (chance(20) ? std::string("NOT MATERIALIZED ") : std::string()) + "(" +
                         body + ")");
          item = name + " AS " + alias;
        }
      }
      if (i == 0) {
        q.from = item;
      } else {
        const int j = pick(11);
        Scope on_scope = scope;
        for (const std::string& c : cols) on_scope.columns.push_back(c);
        // USING a column both a stored table here and one before it have.
        std::string common;
        if (stored != nullptr)
          for (const ColumnDef& c : stored->columns)
            if (common.empty() && std::find(table_columns.begin(), table_columns.end(), c.name) != table_columns.end() &&
                chance(50))
              common = c.name;
        if (j < 2) q.from += ", " + item;
        else if (j < 3) q.from += " CROSS JOIN " + item;
        else if (j < 5) q.from += " JOIN " + item + " ON " + pred(on_scope, 1);
        else if (j < 7) q.from += " LEFT JOIN " + item + " ON " + pred(on_scope, 1);
        else if (!common.empty()) q.from += (j < 9 ? " JOIN " : " LEFT JOIN ") + item + " USING (" + common + ")";
        else q.from += " LEFT JOIN " + item + " ON " + pred(on_scope, 1);
      }
      if (stored != nullptr)
        for (const ColumnDef& c : stored->columns) table_columns.push_back(c.name);
      for (std::string& c : cols) scope.columns.push_back(std::move(c));
    }
    // A bare rowid, where it can only name the one item's.
    if (items == 1 && chance(8)) scope.columns.push_back("rowid");
    if (!ctes.empty()) {
      q.with = "WITH ";
      for (std::size_t i = 0; i < ctes.size(); ++i) q.with += (i ? ", " : "") + ctes[i];
      q.with += " ";
    }
  }

  // The arms of a compound of n columns named x0, x1, ...: plain or grouped
  // SELECTs over one table each, and VALUES lists; with `ordered`, an
  // ORDER BY over every column (some under a collation, some with their
  // NULLs placed) and a LIMIT. Without `sets` the arms are joined by UNION
  // ALL only and not grouped: of equal rows (1 and 1.0) the one a set or a
  // group keeps depends on the scan, and an enclosing query's typeof() or
  // || would tell them apart.
  std::string compound_body(int n, bool ordered, bool sets) {
    const int arms = 2 + pick(2);
    std::string s;
    for (int i = 0; i < arms; ++i) {
      if (i)
        s += " " +
             (sets ? one_of(std::vector<std::string>{"UNION", "UNION ALL", "UNION ALL", "INTERSECT", "EXCEPT"})
                   : std::string("UNION ALL")) +
             " ";
      if (i > 0 && chance(10)) {
        // A VALUES arm of one or two rows.
        s += "VALUES ";
        for (int r = 0, rows = 1 + pick(2); r < rows; ++r) {
          s += r ? ", (" : "(";
          for (int k = 0; k < n; ++k) s += (k ? ", " : "") + literal();
          s += ")";
        }
        continue;
      }
      const TableDef& t = one_of(tables);
      const std::string alias = "k" + std::to_string(alias_counter_++);
      Scope scope;
      for (const ColumnDef& c : t.columns) scope.columns.push_back(alias + "." + c.name);
      std::string arm = "SELECT ";
      // Grouped arms only where the rows are not read further: which of the
      // equal rows of a group (0 and -0.0) gives its value depends on the
      // scan, as for a set.
      const bool grouped = sets && chance(25);
      std::string group;
      for (int k = 0; k < n; ++k) {
        std::string e;
        if (grouped && k > 0) {
          e = aggregate(scope);
        } else {
          // Read further too, an arm's value keeps out collations: one
          // passes from any arm to the column ((c COLLATE NOCASE >= 'ab')
          // lends NOCASE to the texts of the other arms), and an enclosing
          // ORDER BY then orders the values it makes equal ('AA' and 'Aa')
          // as the scan met them.
          e = set_value(scope, 1);
          if (grouped) group = e;
        }
        arm += (k ? ", " : "") + e + (i == 0 ? " AS x" + std::to_string(k) : "");
      }
      arm += " FROM " + t.name + " AS " + alias;
      if (chance(60)) arm += " WHERE " + pred(scope, 1);
      if (grouped) arm += " GROUP BY " + group;
      s += arm;
    }
    if (ordered) {
      s += " ORDER BY ";
      for (int k = 1; k <= n; ++k) {
        s += (k > 1 ? ", " : "") + std::to_string(k);
        if (chance(20)) s += " COLLATE NOCASE, " + std::to_string(k);
        if (chance(30)) s += " DESC";
        if (chance(20)) s += chance(50) ? " NULLS FIRST" : " NULLS LAST";
      }
      // A LIMIT only where the rows are not read further: of rows equal
      // under the ORDER BY (2 and 2.0) the one it keeps depends on the scan.
      if (sets && chance(60))
        s += " LIMIT " + std::to_string(pick(5)) + (chance(40) ? " OFFSET " + std::to_string(pick(3)) : "");
    }
    return s;
  }

  // The ORDER BY of a query of n result columns: a few random keys (result
  // columns only when `grouped`), then every column in turn, so that the
  // order of the rows is fixed.
  std::string order_by(const Scope& scope, std::size_t n, bool grouped) {
    std::string s;
    const int keys = pick(3);
    for (int k = 0; k < keys; ++k) {
      if (!s.empty()) s += ", ";
      if (grouped || chance(40)) s += std::to_string(1 + pick(static_cast<int>(n)));
      else s += expr(scope, 1);
      s += collate();
      if (chance(40)) s += chance(50) ? " DESC" : " ASC";
      if (chance(20)) s += chance(50) ? " NULLS FIRST" : " NULLS LAST";
    }
    for (std::size_t i = 1; i <= n; ++i) {
      if (!s.empty()) s += ", ";
      s += std::to_string(i);
      if (chance(20)) s += " DESC";
    }
    return s;
  }

  Query query() {
    Query q;
    Scope scope;
    from_clause(q, scope, nullptr);
    const int shape = pick(10);
    if (shape < 6) {
      q.distinct = chance(20);
      const int n = 1 + pick(3);
      for (int i = 0; i < n; ++i) q.columns.push_back(q.distinct ? set_value(scope, 2) : expr(scope, 2));
      // A result column written twice, as query builders do.
      if (chance(20)) q.columns.push_back(q.columns[static_cast<std::size_t>(pick(n))]);
    } else {
      q.aggregate = true;
      if (shape < 9) {
        const int g = 1 + pick(2);
        for (int i = 0; i < g; ++i) {
          const std::string e = chance(70) ? column(scope) : expr(scope, 1);
          q.group_terms.push_back(e);
          q.columns.push_back(e);
        }
        // A grouping term written twice.
        if (chance(15)) {
          const int k = pick(g);
          q.group_terms.push_back(q.group_terms[static_cast<std::size_t>(k)]);
          q.columns.insert(q.columns.begin() + g, q.group_terms.back());
        }
        for (std::size_t i = 0; i < q.group_terms.size(); ++i) q.group_by += (i ? ", " : "") + q.group_terms[i];
        if (chance(30)) q.having = aggregate(scope) + " " + cmp_op() + " " + literal();
      }
      const int a = 1 + pick(3);
      for (int i = 0; i < a; ++i) q.columns.push_back(aggregate(scope));
      // DISTINCT over aggregates: one row without GROUP BY, and rows of
      // distinct groups with it (their terms are result columns).
      q.distinct = chance(15);
    }
    if (chance(80)) q.where = pred(scope, 3);
    if (chance(40)) {
      // Under DISTINCT a key that is no result column would depend on which
      // of the equal rows stays, which no rule fixes.
      q.order_by = order_by(scope, q.columns.size(), q.aggregate || q.distinct);
      if (chance(50)) {
        q.limit = "LIMIT " + std::to_string(pick(6));
        if (chance(40)) q.limit += " OFFSET " + std::to_string(pick(4));
      }
    }
    last_scope_ = scope;
    return q;
  }

  // A predicate over the last query's FROM columns.
  std::string partition_predicate(const Query&) { return pred(last_scope_, 2); }

  // An expression over them without subqueries that names one of them.
  std::string row_expression() {
    for (int tries = 0; tries < 8 && !last_scope_.columns.empty(); ++tries) {
      std::string e = expr(last_scope_, 1);
      for (const std::string& c : last_scope_.columns)
        if (e.find(c) != std::string::npos) return e;
    }
    return column(last_scope_);
  }

  // A predicate over the groups of the last query: on an aggregate of them.
  std::string having_predicate() {
    if (chance(20)) return "(" + aggregate(last_scope_) + ") IS NULL";
    return aggregate(last_scope_) + " " + cmp_op() + " " + literal();
  }

  // An aggregate over the last query's FROM columns whose value over all
  // rows is that of the combining aggregate over its values on any
  // partition of the rows: (aggregate, combining aggregate).
  std::pair<std::string, std::string> partitionable_aggregate() {
    const std::string e = chance(70) ? column(last_scope_) : expr(last_scope_, 1);
    switch (pick(6)) {
      case 0: return {"count(*)", "sum"};
      case 1: return {"count(" + e + ")", "sum"};
      case 2: return {"min(" + e + ")", "min"};
      case 3: return {"max(" + e + ")", "max"};
      case 4: return {"total(" + e + ")", "total"};
      default: return {"sum(" + e + ")", "sum"};
    }
  }

  // A compound statement of one or two columns.
  std::string compound() { return compound_body(1 + pick(2), chance(50), true); }

 private:
  std::vector<TableDef> views_;
  bool defining_views_ = false;
  int sub_counter_ = 0;
  int alias_counter_ = 0;
  Scope last_scope_;
};

class Run {
 public:
  Run(std::uint64_t seed, FuzzStats& stats, std::vector<Finding>& findings)
      : gen_(seed), check_(seed, stats, findings), stats_(stats) {}

  // The same schema and data in three databases: without indexes, with
  // indexes, and with indexes whose statistics ANALYZE gathered.
  void setup() {
    check_.add("without indexes");
    const std::size_t indexed = check_.add("with indexes");
    const std::size_t analyzed = check_.add("with indexes after ANALYZE");
    for (const std::string& sql : gen_.schema_statements()) check_.exec_all(sql);
    for (const std::string& sql : gen_.index_statements()) {
      check_.exec(indexed, sql);
      check_.exec(analyzed, sql);
    }
    check_.exec(analyzed, "ANALYZE");
  }

  // False once a finding is recorded for this query.
  bool one_query() {
    const int kind = gen_.pick(10);
    if (kind == 0) {
      const std::string sql = gen_.compound();
      return check_.same_in_all(sql, sql.find("ORDER BY") != std::string::npos ? Order::Kept : Order::Any).has_value();
    }
    gen_.named_enclosing_item = false;
    const Query q = gen_.query();
    const std::string base = q.text();
    const Order order = q.order_by.empty() ? Order::Any : Order::Kept;
    const std::optional<Outcome> all = check_.same_in_all(base, order);
    if (!all) return false;
    if (!all->ok() || gen_.named_enclosing_item) return true;
    // Rewrites that keep the rows, LIMIT and order included.
    if (q.distinct && !q.aggregate && !distinct_as_group_by(q, *all, order)) return false;
    if (q.distinct && q.aggregate && !distinct_over_aggregates(q, *all)) return false;
    if (!q.group_terms.empty() && !group_by_reordered(q, *all, order)) return false;
    if (!q.limit.empty() || q.from.empty()) return true;

    const std::string p = gen_.partition_predicate(q);
    if (gen_.named_enclosing_item) return true;
    if (!q.aggregate) {
      // Ternary logic partitioning of the filter. DISTINCT is left out: it
      // keeps one of the values that a result column's collation makes
      // equal ('a' and 'a ' under RTRIM), and the partitions may keep
      // another, or both when they fall apart.
      Query part = q;
      part.order_by.clear();
      part.distinct = false;
      std::optional<Outcome> whole = all;
      if (q.distinct) {
        whole = check_.same_in_all(part.text(), Order::Any);
        if (!whole) return false;
        if (!whole->ok()) return true;
      }
      const std::string w = q.where.empty() ? "" : "(" + q.where + ") AND ";
      Rows rows;
      for (const std::string& f : {w + "(" + p + ")", w + "NOT (" + p + ")", w + "((" + p + ") IS NULL)"}) {
        const std::optional<Outcome> o = check_.same_in_all(part.text(f), Order::Any);
        if (!o) return false;
        if (!o->ok()) return true;
        rows.insert(rows.end(), o->rows.begin(), o->rows.end());
      }
      ++stats_.checks;
      const Rows want = sorted(whole->rows);
      const Rows got = sorted(rows);
      if (want != got) {
        check_.record("ternary partitioning", part.text() + "\n" + show(want) + "-- the three partitions on " + p +
                                                  " give\n" + show(got));
        return false;
      }
    }
    // (DISTINCT over groups is left out: rows that DISTINCT makes one may
    // fall into different partitions.)
    if (q.aggregate && !q.group_by.empty() && !q.distinct) {
      // Ternary logic partitioning of the groups by a HAVING predicate.
      const std::string h = gen_.having_predicate();
      Query part = q;
      part.order_by.clear();
      const std::string kept = q.having.empty() ? "" : "(" + q.having + ") AND ";
      Rows rows;
      for (const std::string& f : {kept + "(" + h + ")", kept + "NOT (" + h + ")", kept + "((" + h + ") IS NULL)"}) {
        part.having = f;
        const std::optional<Outcome> o = check_.same_in_all(part.text(), Order::Any);
        if (!o) return false;
        if (!o->ok()) return true;
        rows.insert(rows.end(), o->rows.begin(), o->rows.end());
      }
      ++stats_.checks;
      if (sorted(all->rows) != sorted(rows)) {
        check_.record("ternary partitioning of groups", base + "\n" + show(sorted(all->rows)) +
                                                     "-- the three partitions on HAVING " + h + " give\n" +
                                                     show(sorted(rows)));
        return false;
      }
    }
    if (q.aggregate && q.group_by.empty() && !partitioned_aggregate(q, p)) return false;
    // The count of a filter, optimisable and not.
    Query count = q;
    count.distinct = false;
    count.group_by.clear();
    count.having.clear();
    count.order_by.clear();
    count.columns = {"count(*)"};
    const std::string filter = q.where.empty() ? p : "(" + q.where + ") AND (" + p + ")";
    const std::optional<Outcome> counted = check_.same_in_all(count.text(filter), Order::Any);
    if (!counted) return false;
    if (!counted->ok()) return true;
    count.columns = {"coalesce(sum(CASE WHEN " + filter + " THEN 1 ELSE 0 END), 0)"};
    const std::optional<Outcome> summed = check_.same_in_all(count.text(""), Order::Any);
    if (!summed) return false;
    if (!summed->ok()) {
      check_.record("accepted in one form only", count.text(filter) + "\nruns, but\n" + count.text("") + "\n" + render(*summed));
      return false;
    }
    ++stats_.checks;
    if (counted->rows != summed->rows) {
      check_.record("filter count", count.text(filter) + "\n" + show(counted->rows) + count.text("") + "\n" +
                                 show(summed->rows));
      return false;
    }
    return true;
  }

 private:
  // The positions 0 to n - 1 in a random order, at times one of them twice.
  std::vector<std::size_t> shuffled(std::size_t n) {
    std::vector<std::size_t> positions(n);
    for (std::size_t j = 0; j < n; ++j) positions[j] = j;
    std::shuffle(positions.begin(), positions.end(), gen_.engine());
    if (gen_.chance(30)) positions.push_back(positions[static_cast<std::size_t>(gen_.pick(static_cast<int>(n)))]);
    return positions;
  }

  // `q` with a GROUP BY over its result columns at `positions` (one may
  // repeat), each term spelled as its expression, its ordinal or the alias
  // the result column is given here.
  Query grouped_on(const Query& q, const std::vector<std::size_t>& positions) {
    Query g = q;
    g.distinct = false;
    g.group_terms.clear();
    g.group_by.clear();
    for (std::size_t j = 0; j < g.columns.size(); ++j) g.columns[j] += " AS o" + std::to_string(j);
    for (std::size_t k = 0; k < positions.size(); ++k) {
      const std::size_t j = positions[k];
      const std::string& e = q.columns[j];
      // An integer literal in GROUP BY is an ordinal: it is spelled as its
      // own ordinal instead.
      const bool integer = e.find_first_not_of("0123456789") == std::string::npos;
      const int how = integer ? 1 + gen_.pick(2) : gen_.pick(3);
      const std::string term = how == 0 ? e : how == 1 ? std::to_string(j + 1) : "o" + std::to_string(j);
      g.group_terms.push_back(term);
      g.group_by += (k ? ", " : "") + term;
    }
    return g;
  }

  // The rows of the rewritten query `r` are those of `q`, in order when
  // `order` keeps it. False once a finding is recorded.
  bool same_rows(const std::string& rule, const Query& q, const Outcome& want, const Query& r, Order order) {
    const std::optional<Outcome> got = check_.same_in_all(r.text(), order);
    if (!got) return false;
    if (!got->ok()) {
      check_.record("accepted in one form only", q.text() + "\nruns, but\n" + r.text() + "\n" + render(*got));
      return false;
    }
    ++stats_.checks;
    const bool same = order == Order::Kept ? rows_agree(want.rows, got->rows) : rows_agree(sorted(want.rows), sorted(got->rows));
    if (!same) {
      const auto shown = [&](const Rows& rows) { return order == Order::Kept ? rows : sorted(rows); };
      check_.record(rule, q.text() + "\n" + show(shown(want.rows), 12) + "-- but\n" + r.text() + "\n" +
                              show(shown(got->rows), 12));
      return false;
    }
    return true;
  }

  // SELECT DISTINCT gives the rows of the same SELECT grouped by every
  // result column (repeated ones too), in any order and spelling of the
  // terms. False once a finding is recorded.
  bool distinct_as_group_by(const Query& q, const Outcome& want, Order order) {
    return same_rows("DISTINCT as GROUP BY every result column", q, want, grouped_on(q, shuffled(q.columns.size())),
                     order);
  }

  // SELECT DISTINCT over aggregates gives the rows of the query without
  // DISTINCT, each once: without GROUP BY its one row (or none under a
  // LIMIT or OFFSET), with it the same set of rows. False once a finding is
  // recorded.
  bool distinct_over_aggregates(const Query& q, const Outcome& want) {
    Query plain = q;
    plain.distinct = false;
    const std::optional<Outcome> got = check_.same_in_all(plain.text(), Order::Any);
    if (!got) return false;
    if (!got->ok()) {
      check_.record("accepted in one form only", q.text() + "\nruns, but\n" + plain.text() + "\n" + render(*got));
      return false;
    }
    ++stats_.checks;
    bool same = false;
    if (q.group_by.empty()) {
      same = rows_agree(want.rows, got->rows);
    } else if (q.limit.empty()) {
      Rows a = sorted(want.rows);
      Rows b = sorted(got->rows);
      b.erase(std::unique(b.begin(), b.end()), b.end());
      a.erase(std::unique(a.begin(), a.end()), a.end());
      same = a == b && want.rows.size() <= got->rows.size();
    } else {
      same = want.rows.size() <= got->rows.size();
    }
    if (!same) {
      check_.record("DISTINCT over aggregates", q.text() + "\n" + show(sorted(want.rows), 12) + "-- but\n" +
                                                    plain.text() + "\n" + show(sorted(got->rows), 12));
      return false;
    }
    return true;
  }

  // A grouped query gives the same rows with its GROUP BY terms in another
  // order, one of them perhaps repeated, spelled otherwise. Terms under a
  // collation are left alone: of the values it makes equal ('a' and 'A')
  // the group shows the one its sort met first. False once a finding is
  // recorded.
  bool group_by_reordered(const Query& q, const Outcome& want, Order order) {
    if (q.group_by.find("COLLATE") != std::string::npos) return true;
    return same_rows("GROUP BY terms in another order", q, want, grouped_on(q, shuffled(q.group_terms.size())), order);
  }

  // An aggregate over the rows of `q` equals the combining aggregate over
  // its values on the three partitions of the rows by `p`, computed in one
  // statement. False once a finding is recorded.
  bool partitioned_aggregate(const Query& q, const std::string& p) {
    const auto [aggregate, combine] = gen_.partitionable_aggregate();
    Query whole = q;
    whole.distinct = false;
    whole.order_by.clear();
    whole.columns = {aggregate};
    Query arm = whole;
    arm.with.clear();
    arm.columns = {aggregate + " AS v"};
    const std::string w = q.where.empty() ? "" : "(" + q.where + ") AND ";
    const std::string combined = q.with + "SELECT " + combine + "(v) FROM (" + arm.text(w + "(" + p + ")") +
                                 " UNION ALL " + arm.text(w + "NOT (" + p + ")") + " UNION ALL " +
                                 arm.text(w + "((" + p + ") IS NULL)") + ")";
    const std::optional<Outcome> direct = check_.same_in_all(whole.text(), Order::Any);
    if (!direct) return false;
    if (!direct->ok()) return true;
    const std::optional<Outcome> parts = check_.same_in_all(combined, Order::Any);
    if (!parts) return false;
    if (!parts->ok()) return true;
    ++stats_.checks;
    if (!rows_agree(direct->rows, parts->rows)) {
      check_.record("partitioned aggregate", whole.text() + "\n" + show(direct->rows) + combined + "\n" + show(parts->rows));
      return false;
    }
    return true;
  }

 private:

  Generator gen_;
  Checker check_;
  FuzzStats& stats_;
};

}  // namespace

void fuzz_fixed_cases(FuzzStats& stats, std::vector<Finding>& findings) {
  for (const FixedCase& fixed : fixed_cases()) {
    Checker check(0, stats, findings);
    check.add("without indexes");
    const std::size_t indexed = check.add("with indexes");
    const std::size_t analyzed = check.add("with indexes after ANALYZE");
    for (const std::string& sql : split_statements(fixed.schema)) check.exec_all(sql);
    for (const std::string& sql : split_statements(fixed.indexes)) {
      check.exec(indexed, sql);
      check.exec(analyzed, sql);
    }
    check.exec(analyzed, "ANALYZE");
    for (const FixedQuery& q : fixed.queries) {
      const std::string sql = q.sql;
      const std::optional<Outcome> o =
          check.same_in_all(sql, sql.find("ORDER BY") != std::string::npos ? Order::Kept : Order::Any);
      if (!o) continue;
      std::string got = o->error ? "error: " + *o->error : "";
      for (std::size_t r = 0; r < o->rows.size(); ++r) {
        if (r) got += ';';
        for (std::size_t c = 0; c < o->rows[r].size(); ++c) got += (c ? "|" : "") + o->rows[r][c];
      }
      if (got != q.rows)
        check.record("the fixed case's answer", std::string(fixed.name) + ", " + q.what + ":\n" + sql + "\n-- gave " +
                                                    got + "\n-- instead of " + q.rows,
                     sql, true);
    }
  }
}

void fuzz_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings) {
  Run run(seed, stats, findings);
  run.setup();
  for (int i = 0; i < queries; ++i) (void)run.one_query();
}

}  // namespace quern_core::query_fuzz

namespace quern_core::query_fuzz {

struct QuerySource::Impl {
  explicit Impl(std::uint64_t seed) : gen(seed) {}
  Generator gen;
};

QuerySource::QuerySource(std::uint64_t seed) : impl_(std::make_unique<Impl>(seed)) {}
QuerySource::~QuerySource() = default;

std::vector<std::string> QuerySource::schema_statements() { return impl_->gen.schema_statements(); }
std::vector<std::string> QuerySource::index_statements() { return impl_->gen.index_statements(); }

std::vector<std::string> QuerySource::table_names() const {
  std::vector<std::string> names;
  for (const TableDef& t : impl_->gen.tables) names.push_back(t.name);
  return names;
}

ShapedQuery QuerySource::query() { return impl_->gen.query(); }
std::string QuerySource::compound() { return impl_->gen.compound(); }
std::string QuerySource::row_expression() { return impl_->gen.row_expression(); }
std::string QuerySource::literal() { return impl_->gen.literal(); }
std::string QuerySource::comparison() { return impl_->gen.cmp_op(); }
Dice& QuerySource::dice() { return impl_->gen; }

}  // namespace quern_core::query_fuzz
