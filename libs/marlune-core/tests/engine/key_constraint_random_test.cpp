// Tables with random PRIMARY KEY and UNIQUE constraints, stated by a column
// or by the table, in any order and direction, some of them stating one key
// twice, with and without rowid, take random rows by INSERT and INSERT OR
// REPLACE. A model of the keys written here says which rows are refused and
// which replace others; every table must be made, hold the model's rows,
// check sound, and read back the same when the schema is loaded anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "random_sql_check.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

// A column's values, as the table stores them: an INTEGER or untyped column
// keeps 1, 2 and 'a' as they are, a TEXT column holds 1 as '1'.
struct ModelColumn {
  std::string type;  // declared type, or empty
  bool text() const { return type == "TEXT"; }
  bool integer() const { return type == "INTEGER" || type == "integer"; }
};

struct Definition {
  std::vector<ModelColumn> columns;
  std::vector<std::vector<std::size_t>> keys;  // the primary key (if any) first
  bool has_primary_key = false;
  bool without_rowid = false;
  std::optional<std::size_t> rowid_alias;  // the INTEGER column of a one-column key
  std::string sql;
};

std::string column_name(std::size_t i) { return "c" + std::to_string(i); }

// A random subset of 1..2 columns, in random order.
std::vector<std::size_t> some_columns(std::mt19937& rng, std::size_t n) {
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(1 + rng() % std::min<std::size_t>(2, n));
  return all;
}

std::string term_list(std::mt19937& rng, const std::vector<std::size_t>& cols) {
  std::string out;
  for (std::size_t c : cols) {
    if (!out.empty()) out += ", ";
    out += column_name(c);
    const unsigned dir = rng() % 3;
    if (dir == 1) out += " DESC";
    if (dir == 2) out += " ASC";
  }
  return out;
}

Definition random_definition(std::mt19937& rng) {
  static const char* const kTypes[] = {"INTEGER", "integer", "TEXT", "INT", ""};
  Definition d;
  const std::size_t n = 2 + rng() % 3;
  d.without_rowid = rng() % 4 == 0;
  for (std::size_t i = 0; i < n; ++i) d.columns.push_back({kTypes[rng() % 5]});

  std::vector<std::string> column_constraints(n);
  std::vector<std::string> table_constraints;
  // The key: none, by a column, or by the table. A table without rowid has
  // one over its first columns, in order.
  const unsigned key_kind = d.without_rowid ? 1 + rng() % 2 : rng() % 3;
  if (key_kind == 1) {
    const std::size_t c = d.without_rowid ? 0 : rng() % n;
    column_constraints[c] += rng() % 2 ? " PRIMARY KEY DESC" : " PRIMARY KEY";
    d.keys.push_back({c});
  } else if (key_kind == 2) {
    std::vector<std::size_t> cols;
    if (d.without_rowid) {
      for (std::size_t i = 0, k = 1 + rng() % 2; i < k; ++i) cols.push_back(i);
    } else {
      cols = some_columns(rng, n);
    }
    table_constraints.push_back("PRIMARY KEY(" + term_list(rng, cols) + ")");
    d.keys.push_back(cols);
  }
  d.has_primary_key = !d.keys.empty();
  if (!d.without_rowid && d.keys.size() == 1 && d.keys[0].size() == 1 && d.columns[d.keys[0][0]].integer())
    d.rowid_alias = d.keys[0][0];

  // UNIQUE constraints, some of them over the key's columns or another
  // UNIQUE's again.
  for (unsigned u = 0, count = rng() % 4; u < count; ++u) {
    std::vector<std::size_t> cols;
    const unsigned how = rng() % 4;
    if (how == 0 && !d.keys.empty()) {
      cols = d.keys[rng() % d.keys.size()];
      std::shuffle(cols.begin(), cols.end(), rng);
    } else {
      cols = some_columns(rng, n);
    }
    if (cols.size() == 1 && rng() % 2) {
      column_constraints[cols[0]] += " UNIQUE";
    } else {
      table_constraints.push_back("UNIQUE(" + term_list(rng, cols) + ")");
    }
    d.keys.push_back(cols);
  }
  // Constraints in a random order among themselves.
  std::shuffle(table_constraints.begin(), table_constraints.end(), rng);

  d.sql = "CREATE TABLE t(";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) d.sql += ", ";
    d.sql += column_name(i);
    if (!d.columns[i].type.empty()) d.sql += " " + d.columns[i].type;
    d.sql += column_constraints[i];
  }
  for (const std::string& c : table_constraints) d.sql += ", " + c;
  d.sql += ")";
  if (d.without_rowid) d.sql += " WITHOUT ROWID";
  return d;
}

using ModelRow = std::vector<std::string>;  // rendered as the engine's values render

std::string stored(const ModelColumn& c, const std::string& literal) {
  if (c.text() && literal != "NULL" && literal.front() != '\'') return "'" + literal + "'";
  return literal;
}

bool clashes(const ModelRow& a, const ModelRow& b, const std::vector<std::size_t>& key) {
  return std::all_of(key.begin(), key.end(), [&](std::size_t c) { return a[c] != "NULL" && a[c] == b[c]; });
}

class KeyConstraintsRandom : public SqlTest {};

TEST_F(KeyConstraintsRandom, RefusedAndReplacedRowsFollowTheKeys) {
  Tally tally("random key constraints");
  std::mt19937 rng(52061);
  static const char* const kValues[] = {"NULL", "1", "2", "'a'"};
  static const char* const kKeyValues[] = {"1", "2", "3"};
  for (int table = 0; table < 400; ++table) {
    const Definition d = random_definition(rng);
    const std::string made = q(d.sql);
    tally.check(made.empty(), d.sql, made, "the table made");
    if (!made.empty()) continue;
    // Half the tables are read back from their rows before they are written.
    if (table % 2) exec("PRAGMA schema_version = " + std::to_string(std::stoll(q("PRAGMA schema_version")) + 1));

    std::vector<ModelRow> rows;
    for (int step = 0; step < 30; ++step) {
      ModelRow row;
      std::string values;
      for (std::size_t c = 0; c < d.columns.size(); ++c) {
        const bool in_key = d.without_rowid && c < d.keys[0].size();
        // A rowid alias holds integers only, and a key without rowid
        // refuses NULL (left to the NOT NULL checks elsewhere).
        const std::string literal = d.rowid_alias == c || in_key ? kKeyValues[rng() % 3] : kValues[rng() % 4];
        values += (c ? ", " : "") + literal;
        row.push_back(stored(d.columns[c], literal));
      }
      const bool replace = rng() % 3 == 0;
      const std::string sql = std::string(replace ? "INSERT OR REPLACE" : "INSERT") + " INTO t VALUES (" + values + ")";
      std::vector<std::size_t> clashing;
      for (std::size_t r = 0; r < rows.size(); ++r)
        if (std::any_of(d.keys.begin(), d.keys.end(), [&](const auto& key) { return clashes(row, rows[r], key); }))
          clashing.push_back(r);
      const bool refused = !replace && !clashing.empty();
      const std::string got = q(sql);
      const bool failed = got.rfind("error: ", 0) == 0 || got.rfind("fault: ", 0) == 0;
      tally.check(failed == refused && (!failed || got.find("UNIQUE constraint failed") != std::string::npos),
                  d.sql + "; " + sql, got, refused ? "a UNIQUE constraint error" : "the row written");
      if (refused || failed) continue;
      for (std::size_t k = clashing.size(); k-- > 0;) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(clashing[k]));
      rows.push_back(row);
    }

    std::string columns;
    for (std::size_t c = 0; c < d.columns.size(); ++c) columns += (c ? ", " : "") + column_name(c);
    std::vector<std::string> want;
    for (const ModelRow& r : rows) {
      std::string line;
      for (std::size_t c = 0; c < r.size(); ++c) line += (c ? "|" : "") + r[c];
      want.push_back(line);
    }
    std::sort(want.begin(), want.end());
    std::string want_text;
    for (const std::string& line : want) want_text += (want_text.empty() ? "" : ";") + line;
    // Rows in the order of their rendered text, as the model sorts them.
    std::vector<std::string> got_lines;
    {
      const std::string all = q("SELECT " + columns + " FROM t");
      std::size_t start = 0;
      while (!all.empty() && start <= all.size()) {
        const std::size_t end = std::min(all.find(';', start), all.size());
        got_lines.push_back(all.substr(start, end - start));
        start = end + 1;
      }
    }
    std::sort(got_lines.begin(), got_lines.end());
    std::string got_text;
    for (const std::string& line : got_lines) got_text += (got_text.empty() ? "" : ";") + line;
    tally.check(got_text == want_text, d.sql + "; SELECT " + columns + " FROM t", got_text, want_text);
    const std::string check = q("PRAGMA integrity_check");
    tally.check(check == "'ok'", d.sql + "; PRAGMA integrity_check", check, "'ok'");
    exec("DROP TABLE t");
  }
}

}  // namespace
}  // namespace quern_core::engine_test
