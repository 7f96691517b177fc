// Reloading the schema, header cookies, the page count, integrity checks and
// index statistics from programs.
#include <gtest/gtest.h>

#include <deque>

#include "../vdbe_fixture.hpp"
#include "quern_core/schema/index.hpp"
#include "quern_core/schema/table.hpp"

namespace quern_core::vdbe {
namespace {

using testing::at;
using testing::Db;
using testing::fault_of;
using testing::index_slot;
using testing::pseudo_slot;
using testing::run;
using testing::table_slot;

// Runs small hand-written programs against test databases and checks the rows they return and what
// they leave in the schema or the header. For the schema tests, rows are first written by an
// Insert program; ParseSchema then asks the connection for a query, and the hook set here answers
// with a scan program or with listed rows. Cookies are checked against the header itself,
// integrity checks against a page damaged on purpose, and index statistics against keys of known
// repetition. Ordinary errors come back in the run's result, while misuse of an instruction is
// caught as a fault.
Value i64(std::int64_t v) { return Value::from_i64(v); }
Value text(const std::string& s) { return Value::build_text(s); }

// A program stepped as a row source: every ResultRow is a row.
class ProgramRows final : public RowSource {
 public:
  // The state is sized from the member and not from the parameter, which has been moved from by
  // then. This relies on the program being declared before the state, as members are initialised
  // in that order.
  ProgramRows(Program p, PagerRef pager)
      : program_(std::move(p)), state_(program_.register_count, program_.cursor_table.size()),
        pager_(std::move(pager)) {}

  // The row mark is cleared before stepping, so an error that leaves early through TRY does not
  // keep the previous row visible.
  QuernResult<Step> step() override {
    row_ = false;
    const StepResult r = TRY(program_.step(state_, nullptr, pager_));
    row_ = r == StepResult::Row;
    // The cast carries only the number across, so both enums must give the same numbers to the
    // same outcomes.
    return static_cast<Step>(r);
  }
  bool has_row() const override { return row_; }
  // The pointer leads into the program's registers, which the next step may overwrite. A caller
  // that needs the value longer has to copy it.
  const Value* column(std::size_t index) const override {
    if (!row_ || index >= state_.result_row->count) return nullptr;
    return &testing::value_in(state_, state_.result_row->start + index);
  }

 private:
  Program program_;
  ProgramState state_;
  PagerRef pager_;
  bool row_ = false;
};

// Rows given in advance.
class ListedRows final : public RowSource {
 public:
  explicit ListedRows(std::vector<std::vector<Value>> rows) : rows_(rows.begin(), rows.end()) {}
  // The first call only marks the start, and later calls drop the row given before. A row
  // therefore stays readable until the next step, and stepping after the end gives Done again.
  QuernResult<Step> step() override {
    if (started_ && !rows_.empty()) rows_.pop_front();
    started_ = true;
    return rows_.empty() ? Step::Done : Step::Row;
  }
  bool has_row() const override { return started_ && !rows_.empty(); }
  const Value* column(std::size_t index) const override {
    if (!has_row() || index >= rows_.front().size()) return nullptr;
    return &rows_.front()[index];
  }

 private:
  std::deque<std::vector<Value>> rows_;
  bool started_ = false;
};

std::vector<Value> schema_row(const char* type, const char* name, const char* tbl, std::int64_t root,
                              const char* sql) {
  // The order has to match the columns of the schema table, as the scan program reads columns 0 to
  // 4 by position.
  return {text(type), text(name), text(tbl), i64(root), text(sql)};
}

// A database whose schema table is written by Insert programs and read back
// by a scan program that the connection prepares for ParseSchema.
struct SchemaDb {
  Db db;
  // Every query text asked for, in order, so a test can check what ParseSchema wanted and not only
  // what it loaded.
  std::vector<std::string> prepared;
  // Rows handed out for a query with a WHERE clause and for sqlite_stat1.
  std::vector<std::vector<Value>> where_rows;
  std::vector<std::vector<Value>> stat_rows;

  SchemaDb() {
    // The hook captures this object's address, so the fixture must stay where it is and outlive
    // the use of the connection.
    db.conn->prepare_rows = [this](std::string_view sql) -> QuernResult<std::unique_ptr<RowSource>> {
      prepared.emplace_back(sql);
      if (sql == "SELECT * FROM sqlite_schema") {
        // Jump targets count instructions from zero. Rewind goes to 9, the Halt, when the table is
        // empty, and Next goes back to 2, the first Column, as long as rows remain.
        Program scan = db.program({insn::OpenRead{0, 1}, insn::Rewind{0, at(9)},
                                   insn::Column{0, 0, 1, std::nullopt}, insn::Column{0, 1, 2, std::nullopt},
                                   insn::Column{0, 2, 3, std::nullopt}, insn::Column{0, 3, 4, std::nullopt},
                                   insn::Column{0, 4, 5, std::nullopt}, insn::ResultRow{1, 5},
                                   insn::Next{0, at(2)}, insn::Halt{}},
                                  8, {table_slot()});
        return std::unique_ptr<RowSource>(std::make_unique<ProgramRows>(std::move(scan), db.pager()));
      }
      if (sql == "SELECT tbl, idx, stat FROM sqlite_stat1")
        return std::unique_ptr<RowSource>(std::make_unique<ListedRows>(stat_rows));
      if (sql.starts_with("SELECT * FROM sqlite_schema WHERE "))
        return std::unique_ptr<RowSource>(std::make_unique<ListedRows>(where_rows));
      // A query the tests do not expect becomes an error, so a change in the wording shows up at
      // once.
      return fail(QuernError::parse("unexpected query"));
    };
  }

  // Writes schema rows at rowids through Insert on root page 1.
  void write_schema(const std::vector<std::pair<std::int64_t, std::vector<Value>>>& rows) {
    std::vector<Insn> insns = {insn::OpenWrite{0, RegisterOrLiteral::literal(1), "sqlite_schema"}};
    for (const auto& [rowid, values] : rows) {
      insns.push_back(insn::Integer{rowid, 1});
      // The jump leads to the instruction right after this one, so found and not found go on alike
      // and only the seek matters. With Integer at 1 this one stands at 2 and its target is 3.
      insns.push_back(insn::NotExists{0, 1, at(static_cast<std::uint32_t>(insns.size() + 1))});
      for (std::size_t k = 0; k < values.size(); ++k) {
        // Register 1 holds the rowid, the values start at 2, and the record goes to 8. Five values
        // end at register 6, so they do not run into the record.
        if (values[k].is_integer()) insns.push_back(insn::Integer{values[k].as_integer(), 2 + k});
        else insns.push_back(insn::String8{values[k].to_string(), 2 + k});
      }
      insns.push_back(insn::MakeRecord{2, values.size(), 8, std::nullopt});
      insns.push_back(insn::Insert{0, 1, 8, InsertFlags{}, "sqlite_schema"});
    }
    insns.push_back(insn::Halt{});
    Program p = db.program(std::move(insns), 10, {table_slot()});
    auto out = run(p, db.pager());
    if (out.error) throw std::runtime_error(out.error->message());
    // Writes to the schema table must not count as changed rows, although they pass through the
    // ordinary Insert.
    EXPECT_EQ(p.change_count, 0);
  }

  // An empty result means success, which is why the tests assert false when the load should work.
  std::optional<QuernError> parse_schema(std::optional<std::string> where = std::nullopt) {
    auto out = run(db.program({insn::ParseSchema{0, std::move(where)}, insn::Halt{}}), db.pager());
    return out.error;
  }
  Schema& schema() { return db.conn->schema->schema; }
};

TEST(VdbeSchema, ParseSchemaReloadsTheWholeSchema) {
  SchemaDb s;
  s.write_schema({{1, schema_row("table", "t", "t", 2, "CREATE TABLE t(a, b)")},
                  {2, schema_row("index", "i", "t", 3, "CREATE INDEX i ON t(b)")},
                  {3, schema_row("table", "u", "u", 4, "CREATE TABLE u(x)")}});
  ASSERT_FALSE(s.parse_schema());
  // Only one query is asked for, as no sqlite_stat1 table is in this schema and so no statistics
  // are read.
  EXPECT_EQ(s.prepared, std::vector<std::string>{"SELECT * FROM sqlite_schema"});
  ASSERT_NE(s.schema().get_btree_table("t"), nullptr);
  EXPECT_EQ(s.schema().get_btree_table("t")->root_page, 2u);
  ASSERT_NE(s.schema().get_btree_table("u"), nullptr);
  ASSERT_EQ(s.schema().get_indices("t").size(), 1u);

  // After the row of u is deleted, a reload forgets u.
  Program drop = s.db.program({insn::OpenWrite{0, RegisterOrLiteral::literal(1), "sqlite_schema"},
                               insn::Integer{3, 1}, insn::NotExists{0, 1, at(4)}, insn::Delete{0}, insn::Halt{}},
                              4, {table_slot()});
  // The seek for rowid 3 leaves the cursor on the row that Delete removes. Were the row missing,
  // the jump to 4 would skip Delete and end the program.
  ASSERT_FALSE(run(drop, s.db.pager()).error);
  ASSERT_FALSE(s.parse_schema());
  EXPECT_EQ(s.schema().get_table("u"), nullptr);
  EXPECT_NE(s.schema().get_table("t"), nullptr);

  // A row that does not load leaves the schema as it was.
  s.write_schema({{5, schema_row("table", "v", "v", 5, "CREATE TABLE v(")}});
  EXPECT_TRUE(s.parse_schema());
  EXPECT_NE(s.schema().get_table("t"), nullptr);
  EXPECT_EQ(s.schema().get_table("v"), nullptr);
}

TEST(VdbeSchema, ParseSchemaWithAConditionAddsOnlyTheSelectedRows) {
  SchemaDb s;
  s.write_schema({{1, schema_row("table", "u", "u", 4, "CREATE TABLE u(x)")}});
  ASSERT_FALSE(s.parse_schema());
  s.where_rows = {schema_row("table", "t", "t", 2, "CREATE TABLE t(a, b)")};
  // The condition goes into the query as it is written. The row of t comes only from the listed
  // rows and not from the stored table, and u stays because this form adds to the schema instead
  // of replacing it.
  ASSERT_FALSE(s.parse_schema("tbl_name = 't' AND type != 'trigger'"));
  EXPECT_EQ(s.prepared.back(), "SELECT * FROM sqlite_schema WHERE tbl_name = 't' AND type != 'trigger'");
  EXPECT_NE(s.schema().get_table("t"), nullptr);
  EXPECT_NE(s.schema().get_table("u"), nullptr);
  // Rows added before a failing one stay.
  s.where_rows = {schema_row("table", "w", "w", 6, "CREATE TABLE w(a)"), schema_row("table", "bad", "bad", 7, "CREATE")};
  // This differs from a full reload, which changes nothing when a row fails: here w is already in
  // the schema when the broken row stops the load.
  EXPECT_TRUE(s.parse_schema("1"));
  EXPECT_NE(s.schema().get_table("w"), nullptr);
}

TEST(VdbeSchema, ParseSchemaReloadsStatistics) {
  SchemaDb s;
  s.write_schema({{1, schema_row("table", "t", "t", 2, "CREATE TABLE t(a, b)")},
                  {2, schema_row("index", "i", "t", 3, "CREATE INDEX i ON t(b)")},
                  {3, schema_row("table", "sqlite_stat1", "sqlite_stat1", 4, "CREATE TABLE sqlite_stat1(tbl,idx,stat)")}});
  // The first number is the row count of the index and the rest are rows per key, so "10 2" leaves
  // just {2} as the per-column list.
  s.stat_rows = {{text("t"), text("i"), text("10 2")}};
  ASSERT_FALSE(s.parse_schema());
  EXPECT_EQ(s.prepared.back(), "SELECT tbl, idx, stat FROM sqlite_stat1");
  const auto stats = s.schema().stats().index_stats("t", "i");
  ASSERT_TRUE(stats);
  EXPECT_EQ(std::vector<std::int64_t>(stats->begin(), stats->end()), std::vector<std::int64_t>{2});
}

TEST(VdbeSchema, CookiesAndPageCount) {
  Db db;
  {
    // The guard lives only in this block, so the header is free again before the programs below
    // read it.
    auto h = db.db.header->lock();
    h->user_version = 0xFFFFFFFFu;
    h->schema_cookie = 0xFFFFFFFFu;
    h->application_id = 0x80000000u;
  }
  Program read = db.program({insn::ReadCookie{0, 1, Cookie::UserVersion}, insn::ReadCookie{0, 2, Cookie::SchemaVersion},
                             insn::ReadCookie{0, 3, Cookie::ApplicationId},
                             insn::ReadCookie{0, 4, Cookie::DefaultPageCacheSize}, insn::PageCount{0, 5},
                             insn::ResultRow{1, 5}, insn::Halt{}});
  auto out = run(read, db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_EQ(out.rows.size(), 1u);
  // The same 32 bits are read differently by cookie: all ones is -1 as user version but 4294967295
  // as schema version. The application id is signed too, so 0x80000000 becomes INT32_MIN.
  EXPECT_EQ(out.rows[0][0].as_integer(), -1);
  EXPECT_EQ(out.rows[0][1].as_integer(), 4294967295);
  EXPECT_EQ(out.rows[0][2].as_integer(), INT32_MIN);
  EXPECT_EQ(out.rows[0][3].as_integer(), -2000);
  EXPECT_EQ(out.rows[0][4].as_integer(), db.db.header->lock()->database_size);

  out = run(db.program({insn::SetCookie{0, Cookie::UserVersion, -7, 0}, insn::SetCookie{0, Cookie::SchemaVersion, 12, 0},
                        insn::Halt{}}),
            db.pager());
  ASSERT_FALSE(out.error) << out.error->message();
  // The header field is unsigned, so -7 is stored as its 32-bit pattern and needs the cast to be
  // seen as -7 again.
  EXPECT_EQ(static_cast<std::int32_t>(db.db.header->lock()->user_version), -7);
  EXPECT_EQ(db.db.header->lock()->schema_cookie, 12u);

  // A copy, not a reference, so that the comparison after the refused cookies can reveal a partial
  // write.
  const DatabaseHeader before = *db.db.header->lock();
  for (Cookie c : {Cookie::DatabaseFormat, Cookie::DefaultPageCacheSize, Cookie::DatabaseTextEncoding}) {
    out = run(db.program({insn::SetCookie{0, c, 5, 0}, insn::Halt{}}), db.pager());
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, QuernError::InternalError);
    EXPECT_NE(out.error->message().find(" is not yet implemented for SetCookie"), std::string::npos);
  }
  // The result still belongs to the last pass of the loop, so this text depends on
  // DatabaseTextEncoding being last in the list.
  EXPECT_EQ(out.error->text(), "DatabaseTextEncoding is not yet implemented for SetCookie");
  EXPECT_EQ(*db.db.header->lock(), before);
  EXPECT_EQ(fault_of([&] { run(db.program({insn::PageCount{1, 1}}), db.pager()); }),
            "not yet implemented: temp databases not implemented yet");
}

// A healthy leaf of rows 1..2 and a leaf whose fragment count is wrong.
struct CheckDb {
  quern_core::testing::OpenDb db;
  std::uint32_t good = 0;
  std::uint32_t bad = 0;
  CheckDb() {
    quern_core::testing::TreeImage img;
    good = img.add(quern_core::testing::rows_leaf(512, 1, 2));
    auto page = quern_core::testing::rows_leaf(512, 1, 2);
    // In an SQLite page header, byte 7 counts the fragmented free bytes. The cells leave none, so
    // a count of 3 is a mismatch while the rows stay readable.
    page[7] = 3;
    bad = img.add(page);
    auto r = quern_core::testing::open_image(img.bytes());
    if (!r) throw std::runtime_error(r.error().message());
    db = std::move(*r);
  }
  std::string check(std::vector<std::size_t> roots, std::size_t max_errors = 100) {
    Program p = testing::program_of(
        {insn::IntegrityCk{max_errors, std::move(roots), 1}, insn::ResultRow{1, 1}, insn::Halt{}});
    // The program is built without the database fixture, so it has to be given the header by hand
    // before it runs.
    p.header = db.header;
    ProgramState s(p.register_count, 0);
    auto out = run(p, s, db.pager);
    if (out.error) throw std::runtime_error(out.error->message());
    // The check keeps its progress in the state while it runs, and must have released it by the
    // time the row is out.
    EXPECT_FALSE(s.integrity_check_state);
    return out.rows.at(0).at(0).to_string();
  }
};

TEST(VdbeSchema, IntegrityCkReportsFindingsOfEveryRoot) {
  CheckDb c;
  EXPECT_EQ(c.check({1, c.good}), "ok");
  EXPECT_EQ(c.check({c.good, c.bad}), "Page 3 unexpected fragmentation got=0, expected=3");
  // A root listed twice is a page two trees claim.
  EXPECT_EQ(c.check({c.bad, c.good, c.bad}),
            "Page 3 unexpected fragmentation got=0, expected=3\n"
            "Page 3 is used more than once (met again as the root of another tree)");
  // The check ends at its cap on findings.
  EXPECT_EQ(c.check({c.bad, c.good, c.bad}, 1), "Page 3 unexpected fragmentation got=0, expected=3");
  // An empty list of roots is a misuse of the instruction, so it is raised as a fault and not
  // reported as a finding.
  EXPECT_EQ(fault_of([&] { c.check({}); }), "IntegrityCk without roots");
}

TEST(VdbeSchema, IdxStatTellsRowsPerKey) {
  Db db;
  // Builds a fresh index from the keys for each call and returns the single value IdxStat writes.
  // The number of columns says how many leading key columns get a figure of their own.
  auto stat = [&](std::vector<std::vector<Value>> keys, std::size_t num_cols) {
    const bool asc[] = {false, false};
    const std::size_t root = db.index(keys, IndexKeyLayout::from_columns(asc, true));
    auto index = std::make_shared<Index>();
    index->name = "i";
    index->table_name = "t";
    index->columns.resize(2);
    Program p = db.program({insn::OpenRead{0, root}, insn::IdxStat{0, num_cols, 1}, insn::ResultRow{1, 1}, insn::Halt{}},
                           4, {index_slot(index)});
    auto out = run(p, db.pager());
    if (out.error) throw std::runtime_error(out.error->message());
    return out.rows.at(0).at(0);
  };
  // (key, second column, rowid) for n rows with key = row % distinct.
  auto keys = [](std::int64_t n, std::int64_t distinct) {
    std::vector<std::vector<Value>> out;
    for (std::int64_t r = 0; r < n; ++r) out.push_back({i64(r % distinct), i64(r), i64(r + 1)});
    return out;
  };
  // The first figure is the row count, and each later one is the rows per distinct prefix: 10 rows
  // over 5 keys give 2. 100 rows over 91 keys are about 1.1 and are written as 1. With two
  // columns, the second differs in every row and gives 1.
  EXPECT_EQ(stat(keys(10, 10), 1).to_string(), "10 1");
  EXPECT_EQ(stat(keys(10, 5), 1).to_string(), "10 2");
  EXPECT_EQ(stat(keys(100, 91), 1).to_string(), "100 1");
  EXPECT_EQ(stat(keys(100, 50), 2).to_string(), "100 2 1");
  // An index without entries gives null instead of a text with a zero in it.
  EXPECT_TRUE(stat({}, 1).is_null());

  Program pseudo = db.program({insn::IdxStat{0, 1, 1}}, 4, {pseudo_slot()});
  EXPECT_EQ(fault_of([&] { run(pseudo, db.pager()); }), "IdxStat on pseudo cursor");
}

}  // namespace
}  // namespace quern_core::vdbe
