// libFuzzer harness for database images.
//
// The input is a list of patches to one of a few small, valid images that
// the engine builds at start-up (one table, trees of several levels with
// indexes, overflow chains, free pages): its first byte picks the image,
// then every four bytes write one byte. A patch byte `where` with its high
// bit set names a page and writes near the start of that page's header
// (header fields and cell pointers); otherwise it names a page and the two
// next bytes an offset anywhere in it.
//
// The patched image is opened twice, as a writable copy and read-only in
// place; both run the integrity check and the same queries, which must give
// the same answers. The copy then takes a few writes and a second check.
// Crashes, sanitizer reports, exceptions escaping the engine, hangs and
// differences between the two opens are findings.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine_fuzz.hpp"

using namespace quern_core;
using quern_core::fuzz::check;
using quern_core::fuzz::Outcome;
using quern_core::fuzz::Runner;

namespace {

constexpr std::size_t kPageSize = 4096;

// An image made by the statements of `script`; a statement holding "{i}"
// runs once for every i from 1 to `rows`, with i in each of its places.
std::vector<std::uint8_t> build(std::initializer_list<const char*> script, int rows = 0) {
  auto db = Database::open_from_bytes(fuzz::empty_image(), false);
  check(db.has_value());
  auto conn = (*db)->connect();
  check(conn.has_value());
  Runner r(*conn, {.statements = 1, .instructions = UINT64_MAX, .rows = SIZE_MAX});
  for (const std::string_view sql : script) {
    if (sql.find("{i}") == std::string_view::npos) {
      r.must_run(sql);
      continue;
    }
    for (int i = 1; i <= rows; ++i) {
      std::string one(sql);
      for (std::size_t at; (at = one.find("{i}")) != std::string::npos;) one.replace(at, 3, std::to_string(i));
      r.must_run(one);
    }
  }
  r.must_run("PRAGMA wal_checkpoint");
  (*conn)->close();
  auto image = fuzz::image_of(**db);
  check(image.size() % kPageSize == 0 && !image.empty() && fuzz::image_size_mismatch(**db).empty());
  return image;
}

const std::vector<std::vector<std::uint8_t>>& images() {
  static const std::vector<std::vector<std::uint8_t>> all = {
      build({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c)", "CREATE INDEX t_b ON t(b)",
             "INSERT INTO t VALUES (1, 'one', 1.5), (2, 'two', x'0102'), (3, NULL, -7)"}),
      // Interior pages in the table and in the index.
      build({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c)", "CREATE INDEX t_b ON t(b, c)",
             "INSERT INTO t VALUES ({i}, substr(hex(zeroblob(40)), 1, 20 + {i} % 60) || {i}, {i} * 0.5)"},
            400),
      // Overflow chains.
      build({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c)", "CREATE INDEX t_b ON t(b)",
             "INSERT INTO t VALUES (1, 'big', zeroblob(9000)), (2, hex(zeroblob(2500)), 2), (3, 'small', 3)"}),
      // Free pages and freeblocks left by deletes.
      build({"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c)", "CREATE TABLE u(x, y)", "CREATE INDEX t_b ON t(b)",
             "INSERT INTO t VALUES ({i}, substr(hex(zeroblob(40)), 1, 30 + {i} % 50), {i})", "INSERT INTO u SELECT a, b FROM t",
             "DELETE FROM t WHERE a % 3 <> 0", "DROP TABLE u"},
            300),
  };
  return all;
}

std::vector<std::uint8_t> patched(const std::uint8_t* data, std::size_t size) {
  const auto& all = images();
  std::vector<std::uint8_t> image = all[data[0] % all.size()];
  const std::size_t pages = image.size() / kPageSize;
  for (std::size_t i = 1; i + 4 <= size; i += 4) {
    const std::uint8_t where = data[i];
    const std::size_t page = (where & 0x7F) % pages;
    const std::size_t offset = (std::size_t{data[i + 1]} << 8 | data[i + 2]) % kPageSize;
    const std::size_t header = page == 0 ? 100 : 0;
    const std::size_t at = page * kPageSize + ((where & 0x80) ? header + offset % 48 : offset);
    image[at] = data[i + 3];
  }
  return image;
}

// A value as bytes that compare equal exactly when the values do (floats
// by their bits, so that NaN compares equal to itself).
void append(std::string& out, const Value& v) {
  out += static_cast<char>(v.value_type());
  switch (v.value_type()) {
    case ValueType::Integer: {
      const std::int64_t i = v.as_integer();
      out.append(reinterpret_cast<const char*>(&i), sizeof i);
      break;
    }
    case ValueType::Float: {
      const double d = v.as_float();
      out.append(reinterpret_cast<const char*>(&d), sizeof d);
      break;
    }
    case ValueType::Text: out += v.text_view(); break;
    case ValueType::Blob: out.append(reinterpret_cast<const char*>(v.as_blob().data()), v.as_blob().size()); break;
    default: break;
  }
  out += '\x1f';
}

constexpr const char* kReads[] = {
    "PRAGMA integrity_check",
    "SELECT name, type, rootpage, sql FROM sqlite_schema",
    "SELECT * FROM t",
    "SELECT count(*), sum(length(b)), max(a) FROM t",
    "SELECT a, b FROM t WHERE b >= 'k' ORDER BY b",
    "SELECT * FROM t WHERE a = 7",
    "SELECT a FROM t ORDER BY a DESC LIMIT 5",
};

constexpr const char* kWrites[] = {
    "INSERT INTO t(b, c) VALUES ('new', zeroblob(700)), ('newer', 1)",
    "DELETE FROM t WHERE a % 4 = 1",
    "UPDATE t SET b = b || 'xyz' WHERE a < 40",
    "PRAGMA integrity_check",
};

// The outcome of every read as one text.
std::string reads(Runner& r) {
  std::string out;
  for (const char* sql : kReads) {
    std::vector<std::vector<Value>> rows;
    const Outcome o = r.run(sql, &rows);
    out += static_cast<char>('0' + static_cast<int>(o));
    if (o == Outcome::Error) out += r.last_error()->message();
    for (const auto& row : rows)
      for (const Value& v : row) append(out, v);
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::uint8_t> image = patched(data, size);
  const fuzz::RunLimits limits{.statements = 1, .instructions = 200000, .rows = 1000};

  std::string copy_reads;
  bool copy_opened = false;
  if (auto db = Database::open_from_bytes(image, false)) {
    if (auto conn = (*db)->connect()) {
      copy_opened = true;
      Runner r(*conn, limits);
      copy_reads = reads(r);
      for (const char* sql : kWrites) r.run(sql);
      (*conn)->close();
    }
  }
  if (auto db = Database::open_read_only(image)) {
    if (auto conn = (*db)->connect()) {
      Runner r(*conn, limits);
      const std::string in_place = reads(r);
      // The writable copy must have opened too, and read alike.
      check(copy_opened && in_place == copy_reads);
      (*conn)->close();
    }
  }
  return 0;
}
