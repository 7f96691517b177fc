// The SQL examples of docs/sql.md, run through the engine: each ```sql block
// is a new empty database with three connections on it, and what the page
// says a statement gives is what it gives.
//
// The page's conventions, line by line:
// - A statement ends with a line that ends in ';'.
// - `--> a | b` after a statement is one row it returns, its columns joined
//   by " | " (NULL, integers, reals in their shortest form with ".0" where
//   they have no point or exponent, texts as they are, blobs as x'..').
//   Every row must be there, in order, and no other. A statement without
//   such lines succeeds and returns no rows.
// - `--> error: TEXT`: the statement fails, with TEXT in its message.
// - `-- connection N` (1, 2 or 3): the statements after it run there.
// - `-- open NAME`: the next statement is started and left open, having
//   returned the rows its `-->` lines give (and no end); `-- continue NAME`:
//   the `-->` lines that follow are its next rows, `--> (end)` its end.
// - Any other `--` line is a comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../marlune-core/tests/engine/engine_fixture.hpp"
#include "quern/quern.hpp"

#ifndef TERVANE_SOURCE_DIR
#error "TERVANE_SOURCE_DIR names the checkout"
#endif

namespace quern {
namespace {

std::string render(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Value::Null>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          char buf[64];
          const auto r = std::to_chars(buf, buf + sizeof buf, x);
          std::string s(buf, r.ptr);
          if (s.find_first_of(".eni") == std::string::npos) s += ".0";
          return s;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else {
          std::string s = "x'";
          for (unsigned char c : x) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", c);
            s += h;
          }
          return s + "'";
        }
      },
      v.repr);
}

std::string render(const Row& row) {
  std::string out;
  for (std::size_t c = 0; c < row.size(); ++c) out += (c ? " | " : "") + render(row.get_value(c));
  return out;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

struct Block {
  int first_line;  // of the page, 1-based
  std::vector<std::string> lines;
};

std::vector<Block> sql_blocks(const std::string& path) {
  std::ifstream in(path);
  std::vector<Block> blocks;
  std::string line;
  int n = 0;
  std::optional<Block> open;
  while (std::getline(in, line)) {
    ++n;
    if (!open && trim(line) == "```sql") {
      open = Block{n + 1, {}};
    } else if (open && trim(line).starts_with("```")) {
      blocks.push_back(std::move(*open));
      open.reset();
    } else if (open) {
      open->lines.push_back(line);
    }
  }
  return blocks;
}

// Runs one block; the differences from the page, one a line.
class BlockRun {
 public:
  explicit BlockRun(const Block& b) : block_(b) {
    quern_core::engine_test::ImageBuilder image;
    auto db = Database::open_from_bytes(image.bytes());
    if (!db) throw std::runtime_error(db.error().message());
    for (int i = 0; i < 3; ++i) {
      auto c = db->connect();
      if (!c) throw std::runtime_error(c.error().message());
      conns_.push_back(std::move(*c));
    }
    db_.emplace(std::move(*db));
  }

  std::string run() {
    std::size_t i = 0;
    const auto& lines = block_.lines;
    while (i < lines.size()) {
      const std::string t = trim(lines[i]);
      const int at = block_.first_line + static_cast<int>(i);
      if (t.empty()) {
        ++i;
      } else if (t.starts_with("-->")) {
        fail(at, "a `-->` line that follows no statement");
        ++i;
      } else if (t.starts_with("--")) {
        directive(at, trim(t.substr(2)), i);
      } else {
        std::string sql;
        while (i < lines.size()) {
          sql += lines[i] + "\n";
          if (trim(lines[i]).ends_with(";")) break;
          ++i;
        }
        ++i;
        statement(at, sql, expected_lines(i));
      }
    }
    return failures_;
  }

 private:
  std::vector<std::string> expected_lines(std::size_t& i) {
    std::vector<std::string> out;
    while (i < block_.lines.size() && trim(block_.lines[i]).starts_with("-->")) {
      out.push_back(trim(trim(block_.lines[i]).substr(3)));
      ++i;
    }
    return out;
  }

  void directive(int at, const std::string& d, std::size_t& i) {
    ++i;
    if (d.starts_with("connection ")) {
      const int k = std::atoi(d.c_str() + 11);
      if (k < 1 || k > 3) fail(at, "no connection " + d.substr(11));
      else conn_ = k - 1;
    } else if (d.starts_with("open ")) {
      pending_open_ = trim(d.substr(5));
    } else if (d.starts_with("continue ")) {
      const std::string name = trim(d.substr(9));
      auto it = open_.find(name);
      if (it == open_.end()) return fail(at, "no open statement " + name);
      for (const std::string& want : expected_lines(i)) {
        auto row = it->second.rows.next();
        const std::string got = !row ? "error: " + row.error().message() : !*row ? "(end)" : render(**row);
        if (want.starts_with("error: ") ? got.find(want.substr(7)) == std::string::npos : got != want)
          fail(at, name + " gives `" + got + "` where the page says `" + want + "`");
      }
    }
  }

  void statement(int at, const std::string& sql, const std::vector<std::string>& expected) {
    const bool expect_error = !expected.empty() && expected.back().starts_with("error: ");
    std::vector<std::string> got;
    std::optional<std::string> error;
    auto stmt = conns_[static_cast<std::size_t>(conn_)].prepare(sql);
    if (!stmt) {
      error = stmt.error().message();
    } else if (auto rows = stmt->query(Params{}); !rows) {
      error = rows.error().message();
    } else if (pending_open_) {
      // Left open after the rows the page shows.
      for (std::size_t k = 0; k < expected.size() && !error; ++k) {
        auto row = rows->next();
        if (!row) error = row.error().message();
        else if (!*row) got.push_back("(end)");
        else got.push_back(render(**row));
      }
      open_.insert_or_assign(*pending_open_, Open{std::move(*stmt), std::move(*rows)});
      pending_open_.reset();
    } else {
      for (;;) {
        auto row = rows->next();
        if (!row) {
          error = row.error().message();
          break;
        }
        if (!*row) break;
        got.push_back(render(**row));
      }
    }
    const std::string first_line = trim(sql.substr(0, sql.find('\n')));
    if (expect_error) {
      const std::string want = expected.back().substr(7);
      if (!error) fail(at, "`" + first_line + "` succeeds where the page says it fails with " + want);
      else if (error->find(want) == std::string::npos)
        fail(at, "`" + first_line + "` fails with `" + *error + "` where the page says " + want);
      return;
    }
    if (error) return fail(at, "`" + first_line + "` fails: " + *error);
    if (got != expected) {
      std::string g, w;
      for (const auto& r : got) g += "\n      " + r;
      for (const auto& r : expected) w += "\n      " + r;
      fail(at, "`" + first_line + "` gives:" + g + "\n    where the page says:" + w);
    }
  }

  void fail(int at, const std::string& what) { failures_ += "docs/sql.md:" + std::to_string(at) + ": " + what + "\n"; }

  struct Open {
    Statement stmt;
    Rows rows;
  };
  const Block& block_;
  std::optional<Database> db_;
  std::vector<Connection> conns_;
  int conn_ = 0;
  std::optional<std::string> pending_open_;
  std::map<std::string, Open> open_;
  std::string failures_;
};

TEST(SqlDocs, EveryExampleGivesWhatThePageSays) {
  const auto blocks = sql_blocks(std::string(TERVANE_SOURCE_DIR) + "/docs/sql.md");
  ASSERT_GE(blocks.size(), 5u) << "docs/sql.md has lost its examples";
  for (const Block& b : blocks) {
    SCOPED_TRACE("block at docs/sql.md:" + std::to_string(b.first_line));
    EXPECT_EQ(BlockRun(b).run(), "");
  }
}

// The runner itself: a page that is wrong is caught.
TEST(SqlDocs, AWrongPageFails) {
  const Block b{1,
                {"CREATE TABLE t(a);", "INSERT INTO t VALUES (1), (2.5), ('x'), (NULL);", "SELECT a FROM t;", "--> 1",
                 "--> 2.5", "--> x", "--> NULL", "SELECT 1;", "--> 2", "SELECT nosuch FROM t;", "--> error: nosuch",
                 "SELECT 1;", "--> error: anything", "SELECT 3.0, x'0aff';", "--> 3.0 | x'0aff'", "-- open s",
                 "SELECT a FROM t;", "--> 1", "-- connection 2", "DELETE FROM t;", "-- continue s", "--> 2.5",
                 "-- connection 1", "SELECT count(*) FROM t;", "--> 4"}};
  const std::string failures = BlockRun(b).run();
  EXPECT_NE(failures.find(":8: `SELECT 1;` gives:\n      1\n    where the page says:\n      2"), std::string::npos)
      << failures;
  EXPECT_NE(failures.find(":12: `SELECT 1;` succeeds where the page says it fails with anything"), std::string::npos)
      << failures;
  // Nothing else: the error, the renderings and the open statement hold.
  EXPECT_EQ(std::count(failures.begin(), failures.end(), '\n'), 5) << failures;
}

}  // namespace
}  // namespace quern
