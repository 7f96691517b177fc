#pragma once
// Database images made with the engine's own B-tree code: a schema table
// with CREATE TABLE texts and the tables' rows, written into a fresh pager
// and copied out page by page; a test fixture holding a connection over one.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../storage/btree_fixture.hpp"
#include "../storage/storage_fixture.hpp"
#include "quern_core/database.hpp"
#include "quern_core/statement.hpp"

namespace quern_core::engine_test {

using quern_core::testing::Bytes;
using quern_core::testing::drive_cursor;

class ImageBuilder {
 public:
  ImageBuilder() {
    auto r = quern_core::testing::open_image(quern_core::testing::simple_image(1));
    if (!r) throw std::runtime_error(r.error().message());
    db_ = std::move(*r);
  }

  // A table with its schema row and rows (rowid -> values).
  void table(const std::string& name, const std::string& sql,
             const std::vector<std::pair<std::int64_t, std::vector<Value>>>& rows) {
    auto created = db_.pager->btree_create(CreateBTreeFlags{CreateBTreeFlags::kTable});
    if (!created || !created->is_done()) throw std::runtime_error("btree_create");
    const auto root = static_cast<std::int64_t>(created->value());
    insert(root, rows);
    schema_row({Value::build_text("table"), Value::build_text(name), Value::build_text(name), Value::from_i64(root),
                Value::build_text(sql)});
  }
  // A B-tree of whole records in key order (a WITHOUT ROWID table's rows or
  // an index's entries) with its schema row of the given type; an automatic
  // index's row has no SQL text.
  void keyed(const std::string& type, const std::string& name, const std::string& table_name,
             const std::optional<std::string>& sql, const std::vector<std::vector<Value>>& records) {
    auto created = db_.pager->btree_create(CreateBTreeFlags{CreateBTreeFlags::kIndex});
    if (!created || !created->is_done()) throw std::runtime_error("btree_create");
    const auto root = static_cast<std::int64_t>(created->value());
    const std::size_t n = records.empty() ? 0 : records.front().size();
    BTreeCursor c = BTreeCursor::new_index(db_.pager, static_cast<std::size_t>(root), IndexKeyLayout{0, false, n},
                                           std::vector<CollationSeq>(n));
    for (const std::vector<Value>& values : records) {
      const ImmutableRecord rec = ImmutableRecord::from_values(values);
      auto r = drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); });
      if (!r) throw std::runtime_error(r.error().message());
    }
    schema_row({Value::build_text(type), Value::build_text(name), Value::build_text(table_name),
                Value::from_i64(root), sql ? Value::build_text(*sql) : Value::null()});
  }
  // A row of the schema table as it stands.
  void schema_row(std::vector<Value> values) { insert(1, {{++schema_rows_, std::move(values)}}); }

  Bytes bytes() {
    {
      auto header = db_.header->lock();
      if (auto r = db_.pager->write_database_header(*header); !r) throw std::runtime_error(r.error().message());
    }
    const std::uint32_t pages = db_.header->lock()->database_size;
    Bytes out;
    for (std::uint32_t i = 1; i <= pages; ++i) {
      auto page = db_.pager->read_page(i);
      if (!page) throw std::runtime_error(page.error().message());
      (void)db_.io->run_once();
      const auto slice = (*page)->contents->as_slice();
      out.insert(out.end(), slice.begin(), slice.end());
    }
    return out;
  }

 private:
  void insert(std::int64_t root, const std::vector<std::pair<std::int64_t, std::vector<Value>>>& rows) {
    BTreeCursor c(db_.pager, static_cast<std::size_t>(root));
    for (const auto& [rowid, values] : rows) {
      const ImmutableRecord rec = ImmutableRecord::from_values(values);
      auto r = drive_cursor([&] { return c.insert(BTreeKey::table(rowid, &rec), false); });
      if (!r) throw std::runtime_error(r.error().message());
    }
  }

  quern_core::testing::OpenDb db_;
  std::int64_t schema_rows_ = 0;
};

// What running a statement to its end gave.
struct Ran {
  std::vector<std::vector<Value>> rows;
  std::optional<QuernError> error;
};

inline Ran run(Statement& stmt) {
  Ran out;
  for (int n = 0; n < 100000; ++n) {
    auto r = stmt.step();
    if (!r) {
      out.error = r.error();
      return out;
    }
    switch (*r) {
      case vdbe::StepResult::Row: {
        std::vector<Value> row;
        for (std::size_t k = 0; k < stmt.row_len(); ++k) row.push_back(stmt.row_value(k));
        out.rows.push_back(std::move(row));
        break;
      }
      case vdbe::StepResult::IO:
        if (auto io = stmt.run_once(); !io) throw std::runtime_error(io.error().message());
        break;
      default: return out;
    }
  }
  throw std::runtime_error("statement did not finish");
}

inline std::string error_of(const auto& result) { return result ? "no error" : result.error().message(); }

using Rows = std::vector<std::vector<Value>>;

// A connection over an image, and the ways the engine tests run statements
// on it.
class ConnectionTest : public ::testing::Test {
 protected:
  // Opens the image and connects to it, in place of any earlier database.
  void open(const Bytes& image) {
    auto db = Database::open_from_bytes(image, false);
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    auto conn = db_->connect();
    ASSERT_TRUE(conn) << conn.error().message();
    conn_ = *conn;
  }

  // The rows of a statement; failing to prepare or to run fails the test.
  Rows rows_of(std::string_view sql) {
    auto s = conn_->prepare(sql);
    if (!s) {
      ADD_FAILURE() << sql << ": " << s.error().message();
      return {};
    }
    Ran r = run(*s);
    if (r.error) ADD_FAILURE() << sql << ": " << r.error->message();
    return r.rows;
  }
  // The column names and rows of a statement.
  std::pair<std::vector<std::string>, Rows> result(std::string_view sql) {
    auto s = conn_->prepare(sql);
    if (!s) {
      ADD_FAILURE() << sql << ": " << s.error().message();
      return {};
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < s->num_columns(); ++i) names.push_back(s->get_column_name(i));
    Ran r = run(*s);
    if (r.error) ADD_FAILURE() << sql << ": " << r.error->message();
    return {names, r.rows};
  }
  // The message of a statement that fails to prepare or to run, or
  // "no error".
  std::string failure(std::string_view sql) {
    auto s = conn_->prepare(sql);
    if (!s) return s.error().message();
    Ran r = run(*s);
    return r.error ? r.error->message() : "no error";
  }
  // The program a statement compiles to.
  vdbe::Program compiled(std::string_view sql) {
    auto s = conn_->prepare(sql);
    if (!s) throw std::runtime_error(std::string(sql) + ": " + s.error().message());
    return s->program();
  }

  // The database file once a checkpoint has copied every commit into it.
  Bytes database_file() {
    const Rows cp = rows_of("PRAGMA wal_checkpoint");
    EXPECT_EQ(cp.size(), 1u);
    if (cp.size() == 1) {
      EXPECT_EQ(cp[0][1].as_integer(), cp[0][2].as_integer()) << "frames left in the log";
    }
    auto* storage = dynamic_cast<DatabaseFile*>(db_->storage.get());
    if (storage == nullptr) throw std::runtime_error("no database file");
    const std::uint64_t size = *storage->file()->size();
    BufferRef buf = Buffer::allocate(static_cast<std::size_t>(size), nullptr);
    CompletionRef c = Completion::read(buf, nullptr);
    if (!storage->file()->pread(0, c)) throw std::runtime_error("pread");
    while (!c->is_completed()) (void)db_->io->run_once();
    return Bytes(buf->as_slice().begin(), buf->as_slice().end());
  }

  std::shared_ptr<Database> db_;
  ConnectionRef conn_;
};

}  // namespace quern_core::engine_test
