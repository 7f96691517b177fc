// The connection handle offered to extension modules: SQL run through its C
// callbacks on the connection that opened it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "quern_core/storage/diagnostics.hpp"
#include "quern_core/vtab_xconnect.hpp"

namespace quern_core::engine_test {
namespace {

using quern_ext::ResultCode;
using quern_ext::vtabs::Stmt;
namespace ext = quern_ext::types;

// The static list is created on first use and outlives each test, so messages stay in it until
// SetUp clears them. It is reached through a function because collect, a plain function, has no
// fixture to write to.
std::vector<std::string>& events() {
  static std::vector<std::string> list;
  return list;
}
// The text arrives as a view, so it is copied into a string the list owns before the call returns.
void collect(diag::Level, std::string_view text) { events().emplace_back(text); }

Bytes image() {
  ImageBuilder b;
  b.table("t", "CREATE TABLE t(a INTEGER, b TEXT)",
          {{1, {Value::from_i64(1), Value::build_text("one")}}, {2, {Value::from_i64(2), Value::build_text("two")}}});
  return b.bytes();
}

// Each test gets a fresh two-row database, one connection and one extension handle opened on it.
// Messages logged during the test are gathered for logged() to search.
class VTabConn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open_from_bytes(image(), false);
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    auto c = db_->connect();
    ASSERT_TRUE(c) << c.error().message();
    connection_ = *c;
    conn_ = make_vtab_conn(connection_);
    // Emptied before the sink is installed, otherwise a message from an earlier test could satisfy
    // logged() here.
    events().clear();
    diag::set_sink(&collect, diag::Level::Error);
  }
  void TearDown() override {
    // The sink is removed first, so nothing logged while the handle closes reaches the list.
    diag::set_sink(nullptr, diag::Level::Off);
    quern_ext::close(conn_);
  }
  // Matches a substring of any message since SetUp, so it shows that a message appeared, not which
  // call caused it or when.
  bool logged(std::string_view text) const {
    for (const std::string& e : events())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  // The callbacks are C function pointers without an implicit object, so the handle is passed to
  // its own callback.
  Stmt* prepare(const char* sql) { return conn_.prepare_stmt(&conn_, sql); }

  std::shared_ptr<Database> db_;
  ConnectionRef connection_;
  quern_ext::Conn conn_{};
};

TEST_F(VTabConn, StepsRowsAndNamesOfAPreparedStatement) {
  Stmt* s = prepare("SELECT a AS x, b FROM t WHERE a >= ?1 ORDER BY a");
  ASSERT_NE(s, nullptr);
  // -1 means no row has been fetched yet; after the end the length is 0 instead.
  EXPECT_EQ(s->current_row_len, -1);
  EXPECT_EQ(s->bind_args_fn(s, 1, ext::Value::from_integer(1)), ResultCode::OK);
  // Index 0 is refused and leaves the earlier binding in place.
  EXPECT_EQ(s->bind_args_fn(s, 0, ext::Value::from_integer(9)), ResultCode::Error);
  EXPECT_TRUE(logged("stmt_bind_args_fn: invalid index"));

  // Starts at a value no column count can have, so the check for 2 proves the callback wrote it.
  std::int32_t count = -1;
  const char** names = s->get_column_names(s, &count);
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "x");
  EXPECT_STREQ(names[1], "b");
  // The caller owns the names and the array holding them: each string is freed first, then the
  // array.
  for (int i = 0; i < count; ++i) std::free(const_cast<char*>(names[i]));
  std::free(names);

  std::vector<std::pair<std::int64_t, std::string>> rows;
  ResultCode rc;
  // step only advances; get_row must follow it to fill current_row. With ?1 still bound to 1 both
  // rows pass a >= ?1, while a binding of 9 would have given none.
  while ((rc = s->step(s)) == ResultCode::Row) {
    s->get_row(s);
    ASSERT_EQ(s->current_row_len, 2);
    rows.emplace_back(*s->current_row[0].to_integer(), std::string(*s->current_row[1].text_view()));
  }
  EXPECT_EQ(rc, ResultCode::Eof);
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::string>>{{1, "one"}, {2, "two"}}));
  // After the end there is no row to read.
  s->get_row(s);
  EXPECT_EQ(s->current_row, nullptr);
  EXPECT_EQ(s->current_row_len, 0);
  s->close(s);
}

TEST_F(VTabConn, CloseReleasesAHeldRowAndNullHandlesAreRefused) {
  Stmt* s = prepare("SELECT 1");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->step(s), ResultCode::Row);
  s->get_row(s);
  ASSERT_EQ(s->current_row_len, 1);
  EXPECT_EQ(s->current_row[0].to_integer(), 1);
  s->close(s);  // the held row goes with the handle

  // Called directly, since a null handle has no callback pointers to go through. The first two
  // need only return without crashing.
  vtab_xconnect::stmt_close(nullptr);
  vtab_xconnect::stmt_free_current_row(nullptr);
  EXPECT_EQ(vtab_xconnect::stmt_step(nullptr), ResultCode::Error);
  EXPECT_EQ(vtab_xconnect::stmt_bind_args_fn(nullptr, 1, ext::Value::from_text("x")), ResultCode::Error);
  vtab_xconnect::stmt_get_row(nullptr);
  EXPECT_EQ(vtab_xconnect::stmt_get_column_names(nullptr, nullptr), nullptr);
  EXPECT_TRUE(logged("stmt_step: failed to convert stmt to Stmt"));
  EXPECT_TRUE(logged("prepare_stmt: null stmt pointer"));
  EXPECT_TRUE(logged("stmt_get_row: failed to convert stmt to Stmt"));
  EXPECT_TRUE(logged("stmt_get_column_names: null Stmt pointer"));

  // A column-name array comes back without a count pointer too.
  Stmt* t = prepare("SELECT 1 AS one");
  ASSERT_NE(t, nullptr);
  const char** names = t->get_column_names(t, nullptr);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "one");
  std::free(const_cast<char*>(names[0]));
  std::free(names);
  t->close(t);
}

TEST_F(VTabConn, PrepareFailuresGiveNull) {
  EXPECT_EQ(prepare("SELECT * FROM missing"), nullptr);
  EXPECT_TRUE(logged("prepare_stmt: failed to prepare statement: "));
  // The byte 0xFF never occurs in valid UTF-8, so this fails on text conversion, with a different
  // message from the missing table above.
  EXPECT_EQ(prepare("SELECT '\xff'"), nullptr);
  EXPECT_TRUE(logged("prepare_stmt: failed to convert sql to string"));
  EXPECT_EQ(vtab_xconnect::prepare_stmt(nullptr, "SELECT 1"), nullptr);
  EXPECT_TRUE(logged("prepare_stmt: null connection"));
}

TEST_F(VTabConn, ExecuteRunsToTheEndAndTakesTheArgumentsOver) {
  std::int64_t rowid = -1;
  // A query without rows runs to its end.
  ext::Value args[2] = {ext::Value::from_text("none"), ext::Value::from_text("either")};
  // Neither argument equals 'one' or 'two', so no row comes back and the result is OK.
  EXPECT_EQ(conn_.execute(&conn_, "SELECT a FROM t WHERE b = ?1 OR b = ?2", args, 2, &rowid), ResultCode::OK);
  // Null shows that execute took the value over, leaving the caller nothing to free.
  EXPECT_EQ(args[0].value_type, ext::ExtValueType::Null);
  EXPECT_EQ(args[1].value_type, ext::ExtValueType::Null);
  EXPECT_EQ(rowid, connection_->last_insert_rowid);

  // A row is a misuse of execute.
  ext::Value one[1] = {ext::Value::from_text("one")};
  EXPECT_EQ(conn_.execute(&conn_, "SELECT a FROM t WHERE b = ?", one, 1, &rowid), ResultCode::Error);
  EXPECT_TRUE(logged("execute used for query returning a row"));
  // The argument is taken over even though the call failed.
  EXPECT_EQ(one[0].value_type, ext::ExtValueType::Null);

  EXPECT_EQ(conn_.execute(&conn_, "SELECT nope FROM t", nullptr, 0, &rowid), ResultCode::Error);
  EXPECT_TRUE(logged("query: failed to execute query: "));
  // Blank text holds no statement, which is an error here rather than an empty success.
  EXPECT_EQ(conn_.execute(&conn_, "   ", nullptr, 0, &rowid), ResultCode::Error);
  EXPECT_TRUE(logged("query: no statement returned"));
  EXPECT_EQ(vtab_xconnect::execute(nullptr, "SELECT 1", nullptr, 0, &rowid), ResultCode::Error);
  EXPECT_TRUE(logged("query: null connection"));
}

TEST_F(VTabConn, AClosedHandleIsRefusedAndTheConnectionLivesOn) {
  quern_ext::Conn other = make_vtab_conn(connection_);
  quern_ext::close(other);
  quern_ext::close(other);  // a second close does nothing
  EXPECT_EQ(other.ctx, nullptr);
  // Closing clears ctx but leaves the callback pointers, so the call still reaches prepare_stmt,
  // which refuses the null context.
  EXPECT_EQ(other.prepare_stmt(&other, "SELECT 1"), nullptr);
  EXPECT_TRUE(logged("prepare_stmt: null connection"));
  // The connection is still served through the open handle.
  Stmt* s = prepare("SELECT 2");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->step(s), ResultCode::Row);
  s->close(s);
}

}  // namespace
}  // namespace quern_core::engine_test
