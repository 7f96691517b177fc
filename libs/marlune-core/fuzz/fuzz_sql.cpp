// libFuzzer harness for SQL text through the whole engine.
//
// Every input is run statement by statement against a copy of a small
// database (two tables with indexes, a view, a few rows),
// each statement with an instruction budget. Crashes, sanitizer reports,
// exceptions escaping the engine, statements that fail with "Internal
// error" and hangs are findings, and so is a database that SQL alone leaves
// in a state that fails the integrity check, or whose image, written out
// and opened again, does not, or whose file after a checkpoint holds other
// than the pages its header counts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine_fuzz.hpp"

using namespace quern_core;
using quern_core::fuzz::check;
using quern_core::fuzz::Outcome;
using quern_core::fuzz::Runner;

namespace {

constexpr const char* kSetup[] = {
    "CREATE TABLE t1(a INTEGER PRIMARY KEY, b TEXT, c REAL, d BLOB, e)",
    "CREATE TABLE t2(x INT, y TEXT COLLATE NOCASE, z, UNIQUE(x, y))",
    "CREATE INDEX t1_bc ON t1(b, c)",
    "CREATE INDEX t2_z ON t2(z DESC)",
    "CREATE VIEW v1 AS SELECT a, b, e FROM t1 WHERE a > 2",
    ("INSERT INTO t1 VALUES (1, 'one', 1.5, x'01', NULL), (2, 'two', 2.5, x'0203', 'e'), (3, 'three', -3.0, NULL, 3),"
     " (4, NULL, NULL, x'', 4.5), (5, 'f\xC3\xBCnf', 5e300, x'ff', -9223372036854775808)"),
    "INSERT INTO t2 VALUES (1, 'A', 1), (2, 'b', 'x'), (NULL, NULL, NULL), (3, 'C', x'00')",
};

const std::vector<std::uint8_t>& template_image() {
  static const std::vector<std::uint8_t> image = [] {
    auto db = Database::open_from_bytes(fuzz::empty_image(), false);
    check(db.has_value());
    auto conn = (*db)->connect();
    check(conn.has_value());
    Runner setup(*conn);
    for (const char* sql : kSetup) setup.must_run(sql);
    setup.must_run("PRAGMA wal_checkpoint");
    (*conn)->close();
    return fuzz::image_of(**db);
  }();
  return image;
}

// Whether the integrity check passes; when it does not, what it reported
// goes to standard error first.
bool integrity_ok(Runner& r, const char* when) {
  std::vector<std::vector<Value>> rows;
  const Outcome o = r.run("PRAGMA integrity_check", &rows);
  if (o == Outcome::Done && rows.size() == 1 && rows[0].size() == 1 && rows[0][0].value_type() == ValueType::Text &&
      rows[0][0].text_view() == "ok")
    return true;
  std::fprintf(stderr, "integrity check %s:", when);
  if (const QuernError* e = r.last_error()) std::fprintf(stderr, " error %s", e->message().c_str());
  for (const auto& row : rows)
    for (const Value& v : row)
      if (v.value_type() == ValueType::Text)
        std::fprintf(stderr, "\n  %.*s", static_cast<int>(v.text_view().size()), v.text_view().data());
  std::fprintf(stderr, "\n");
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto db = Database::open_from_bytes(template_image(), false);
  check(db.has_value());
  std::vector<std::uint8_t> image;
  {
    auto conn = (*db)->connect();
    check(conn.has_value());
    fuzz::RunLimits limits;
    limits.internal_error_is_fault = true;
    Runner runner(*conn, limits);
    runner.run_all(sql);
    // A transaction the input left open is given up.
    if (!(*conn)->auto_commit) runner.run("ROLLBACK");
    check(integrity_ok(runner, "after the input"));
    if (runner.run("PRAGMA wal_checkpoint") == Outcome::Done) {
      // The file holds exactly the pages its header counts.
      check(fuzz::image_size_mismatch(**db).empty());
      image = fuzz::image_of(**db);
    }
    (*conn)->close();
  }
  if (!image.empty()) {
    auto again = Database::open_from_bytes(image, false);
    check(again.has_value());
    auto conn = (*again)->connect();
    check(conn.has_value());
    Runner runner(*conn);
    check(integrity_ok(runner, "of the image written out"));
    (*conn)->close();
  }
  return 0;
}
