/*
 * Feeds scripted rows to the readers of the schema table and of the index statistics, and checks
 * what ends up in the Schema. A test lists events, ScriptedRows replays them one per step, and the
 * fake I/O and virtual table provider record what the loader asks of them. Tables and views are
 * filed as their rows arrive, while indexes wait until the rows end, so several tests put an index
 * before its table. Tests on the fixture's own schema see what earlier loads left in it; those
 * that need a clean start create a separate Schema.
 */
#include "quern_core/schema/loading.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>

#include "quern_core/io/memory.hpp"
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core {
namespace {

using Step = RowSource::Step;

// One scripted outcome of a step: a row, another outcome, or an error.
struct Event {
  // Without effect when an error is set, since step() looks at the error first.
  Step step = Step::Row;
  std::vector<Value> row;
  std::optional<QuernError> error;
  bool leaves_no_row = false;  // a Row outcome without a current row
};

Value text(std::string_view s) { return Value::build_text(s); }
Value integer(std::int64_t v) { return Value::from_i64(v); }
Value null() { return Value::null(); }

Event row(std::vector<Value> values) { return Event{Step::Row, std::move(values), std::nullopt}; }
Event outcome(Step s) { return Event{s, {}, std::nullopt}; }
Event error(QuernError e) { return Event{Step::Row, {}, std::move(e)}; }

// A schema-table row.
Event schema_row(std::string_view type, std::string_view name, std::string_view tbl, std::int64_t root,
                 std::optional<std::string_view> sql) {
  // Columns are type, name, table, root page and SQL, in that order. A missing SQL text becomes a
  // null value, which is how an automatic index appears.
  return row({text(type), text(name), text(tbl), integer(root), sql ? text(*sql) : null()});
}

// Hands out the scripted events, then Done; reports its release.
class ScriptedRows : public RowSource {
 public:
  // The flag is borrowed and must outlive the source; null means that the test does not ask about
  // the release.
  ScriptedRows(std::vector<Event> events, bool* released) : events_(events.begin(), events.end()), released_(released) {}
  ~ScriptedRows() override {
    // Set on destruction, so a test can tell that the loader let go of the source on failing paths
    // too.
    if (released_) *released_ = true;
  }

  QuernResult<Step> step() override {
    // Dropping the old row first leaves no current row after Done, IO or an error. Pointers
    // obtained from column() end here as well.
    current_.reset();
    if (events_.empty()) return Step::Done;
    Event e = std::move(events_.front());
    events_.pop_front();
    // The event has already left the queue, so an error is reported once and a further step would
    // go on with the next event.
    if (e.error) return fail(std::move(*e.error));
    if (e.step == Step::Row && !e.leaves_no_row) current_ = std::move(e.row);
    return e.step;
  }
  bool has_row() const override { return current_.has_value(); }
  const Value* column(std::size_t index) const override {
    // An index past the end gives null instead of failing. The "short row" case relies on this:
    // its row has two values, so the root page column is null.
    return current_ && index < current_->size() ? &(*current_)[index] : nullptr;
  }

 private:
  std::deque<Event> events_;
  std::optional<std::vector<Value>> current_;
  bool* released_;
};

std::unique_ptr<RowSource> rows(std::vector<Event> events, bool* released = nullptr) {
  return std::make_unique<ScriptedRows>(std::move(events), released);
}

class CountingIO : public MemoryIO {
 public:
  QuernResult<void> run_once() override {
    // Counted before the failure check, so a failing run counts too.
    ++runs;
    // Returns a copy, so once set the failure repeats on later runs.
    if (failure) return fail(*failure);
    return MemoryIO::run_once();
  }
  int runs = 0;
  std::optional<QuernError> failure;
};

class FakeVirtualTables : public VirtualTableProvider {
 public:
  // A null result sends the loader on to create(); a hit is filed as it is, without a create()
  // call.
  std::shared_ptr<VirtualTable> registered(std::string_view name) const override {
    const auto it = known.find(std::string(name));
    return it == known.end() ? nullptr : it->second;
  }
  QuernResult<std::shared_ptr<VirtualTable>> create(std::string_view name, std::string_view module_name,
                                                     std::vector<quern_ext::types::Value> args) override {
    // Writes the call as one line, name and module followed by bracketed arguments, such as "vt
    // series [1] [a b] []". An argument that is not text shows as "?", which makes a wrong type
    // visible in the comparison.
    std::string call = std::string(name) + " " + std::string(module_name);
    for (auto& a : args) {
      call += " [" + (a.value_type == quern_ext::types::ExtValueType::Text ? std::string(a.text_view().value_or("?")) : "?") + "]";
      // The arguments are released by the receiver. This has to follow the line above, which
      // copies the text out of the argument's storage.
      a.free_internal_type();
    }
    // Recorded before the refusal, so refused calls are listed too.
    calls.push_back(call);
    if (refuse) return fail(QuernError(QuernError::ExtensionError, "module refused"));
    auto t = std::make_shared<VirtualTable>();
    t->name = std::string(name);
    return t;
  }
  std::map<std::string, std::shared_ptr<VirtualTable>> known;
  std::vector<std::string> calls;
  bool refuse = false;
};

// Collects warning diagnostics while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    // The list is static because the sink is a plain function without an object to write to.
    // Clearing it keeps warnings of an earlier capture out of this one; two captures alive at once
    // would share it.
    texts().clear();
    diag::set_sink(&sink, diag::Level::Warn);
  }
  // Detaching in the destructor also covers a test that leaves early through a failed ASSERT.
  ~WarningCapture() { diag::set_sink(nullptr, diag::Level::Off); }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
  }

 private:
  static void sink(diag::Level, std::string_view text) { texts().emplace_back(text); }
};

// Keeps the order of the list, so comparing the result checks the filing order along with names
// and root pages.
std::vector<std::string> index_names(const Schema& s, std::string_view table) {
  std::vector<std::string> names;
  for (const auto& i : s.get_indices(table)) names.push_back(i->name + "@" + std::to_string(i->root_page));
  return names;
}

class SchemaLoading : public ::testing::Test {
 protected:
  QuernResult<void> load(std::vector<Event> events) { return parse_schema_rows(rows(std::move(events)), schema, io, vtabs); }

  Schema schema;
  CountingIO io;
  FakeVirtualTables vtabs;
};

TEST_F(SchemaLoading, NothingToRead) {
  // A null source counts as one without rows, here and in load_stat1 below.
  ASSERT_TRUE(parse_schema_rows(nullptr, schema, io, vtabs));
  ASSERT_TRUE(load({}));
  EXPECT_EQ(schema.tables().size(), 1u);  // the schema table alone
  EXPECT_TRUE(schema.indexes().empty());
  ASSERT_TRUE(load_stat1(nullptr, schema, io));
  EXPECT_TRUE(schema.stats().tables.empty());
}

TEST_F(SchemaLoading, FilesEntriesAndOrdersIndexes) {
  // Has to exist before the load, since the warning about the malformed view is raised during it.
  WarningCapture warnings;
  bool released = false;
  const auto r = parse_schema_rows(
      rows({
               schema_row("index", "i_b", "t", 7, "CREATE INDEX i_b ON t (b)"),  // before its table
               outcome(Step::IO),
               schema_row("index", "sqlite_autoindex_t_1", "t", 4, std::nullopt),
               schema_row("table", "t", "t", 2, "CREATE TABLE t (a INTEGER, b UNIQUE, c, PRIMARY KEY (a, c))"),
               schema_row("trigger", "tr", "t", 0, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END"),
               schema_row("TABLE", "u", "u", 9, "CREATE TABLE u (x)"),
               schema_row("index", "sqlite_autoindex_t_2", "t", 5, std::nullopt),
               schema_row("view", "v", "v", 0, "CREATE VIEW v AS SELECT a FROM t"),
               schema_row("view", "bad", "bad", 0, "CREATE VIEW bad AS SELEKT 1"),
               schema_row("index", "i_c", "t", 8, "CREATE INDEX i_c ON t (c)"),
               outcome(Step::IO),
               schema_row("table", "w", "w", 3, "CREATE TABLE w (k PRIMARY KEY)"),
               schema_row("index", "sqlite_autoindex_w_1", "w", 6, std::nullopt),
           },
           &released),
      schema, io, vtabs);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(released);
  // One run for each of the two IO outcomes; after it the loader steps again and goes on with the
  // rows that follow.
  EXPECT_EQ(io.runs, 2);

  ASSERT_TRUE(schema.get_btree_table("t"));
  EXPECT_EQ(schema.get_btree_table("t")->root_page, 2u);
  ASSERT_TRUE(schema.get_table("v"));
  EXPECT_TRUE(schema.get_table("v")->view());
  EXPECT_FALSE(schema.get_table("bad"));
  // The row's type is compared exactly, so "TABLE" in capitals is passed over without an error,
  // just like the trigger row.
  EXPECT_FALSE(schema.get_table("u"));
  EXPECT_FALSE(schema.get_table("tr"));
  // SQL indexes in row order, then the automatic ones in row order.
  EXPECT_EQ(index_names(schema, "t"),
            (std::vector<std::string>{"i_b@7", "i_c@8", "sqlite_autoindex_t_1@4", "sqlite_autoindex_t_2@5"}));
  EXPECT_EQ(index_names(schema, "w"), (std::vector<std::string>{"sqlite_autoindex_w_1@6"}));
  // The primary key's index comes first whatever the rows' page numbers.
  EXPECT_EQ(schema.get_index("t", "sqlite_autoindex_t_1")->columns.size(), 2u);

  // Only the broken view warns, and it does not fail the load; the skipped trigger and the row of
  // unknown type raise no warning.
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_EQ(warnings.texts()[0].rfind("skipping malformed view bad in sqlite_schema: ", 0), 0u) << warnings.texts()[0];
}

TEST_F(SchemaLoading, VirtualTables) {
  auto known = std::make_shared<VirtualTable>();
  known->name = "reg";
  vtabs.known["reg"] = known;
  ASSERT_TRUE(load({
      schema_row("table", "vt", "vt", 0, "CREATE VIRTUAL TABLE vt USING series(1, 'a b', '')"),
      schema_row("table", "reg", "reg", 0, "create virtual table reg using whatever"),
      schema_row("table", "plain", "plain", 0, "CREATE TABLE plain (x)"),
  }));
  // One call for three rows: reg is already registered and plain is no virtual table. Arguments
  // arrive as text with their quotes removed, the number 1 included, and an empty string still
  // counts as an argument.
  EXPECT_EQ(vtabs.calls, (std::vector<std::string>{"vt series [1] [a b] []"}));
  ASSERT_TRUE(schema.get_table("vt") && schema.get_table("vt")->virtual_table());
  EXPECT_EQ(*schema.get_table("reg")->virtual_table(), known);  // the same instance
  ASSERT_TRUE(schema.get_btree_table("plain"));
  // Root page 0 alone does not make a table virtual; the text must say so as well.
  EXPECT_EQ(schema.get_btree_table("plain")->root_page, 0u);

  // With a root page the text goes to the CREATE TABLE reader, which refuses it.
  const auto r = load({schema_row("table", "vt2", "vt2", 5, "CREATE VIRTUAL TABLE vt2 USING series")});
  ASSERT_FALSE(r);
  // Still the single call from the first load, so the provider was not asked about vt2.
  EXPECT_EQ(vtabs.calls.size(), 1u);

  vtabs.refuse = true;
  const auto refused = load({schema_row("table", "vt3", "vt3", 0, "CREATE VIRTUAL TABLE vt3 USING m(x)")});
  ASSERT_FALSE(refused);
  // The provider's error must come through the loader unchanged.
  EXPECT_EQ(refused.error().message(), QuernError(QuernError::ExtensionError, "module refused").message());
}

TEST_F(SchemaLoading, FailuresStopAndKeepWhatWasFiled) {
  // Stands ahead of the bad row in the cases below, to show that entries filed before a failure
  // survive it.
  const Event table_t = schema_row("table", "t", "t", 2, "CREATE TABLE t (a)");
  struct Case {
    const char* what;
    Event bad;
    QuernError::Kind kind;
    const char* message;  // a suffix of the error's message
  };
  // Root pages must fit 32 bits without a sign: 1LL << 32 is 4294967296, one above the largest
  // such number. A view does not count as the table of an index, so an automatic index on v fails
  // like one on a missing table. The empty message of the lexer case matches any text, which
  // leaves only the kind to be checked.
  const Case cases[] = {
      {"null type", row({null(), text("x"), text("x"), integer(2), text("CREATE TABLE x (a)")}),
       QuernError::ConversionError, "Expected text value"},
      {"text root page", row({text("table"), text("x"), text("x"), text("2"), text("CREATE TABLE x (a)")}),
       QuernError::ConversionError, "Expected integer value"},
      {"null table sql", row({text("table"), text("x"), text("x"), integer(2), null()}), QuernError::ConversionError,
       "Expected text value"},
      {"null view sql", row({text("view"), text("x"), text("x"), integer(0), null()}), QuernError::ConversionError,
       "Expected text value"},
      {"null automatic index name", row({text("index"), null(), text("t"), integer(4), null()}),
       QuernError::ConversionError, "Expected text value"},
      {"short row", row({text("table"), text("x")}), QuernError::ConversionError, "Expected integer value"},
      {"root page beyond 32 bits", schema_row("table", "x", "x", 1LL << 32, "CREATE TABLE x (a)"),
       QuernError::Corrupt, "invalid root page in sqlite_schema: 4294967296"},
      {"negative root page", schema_row("index", "i", "t", -1, "CREATE INDEX i ON t (a)"), QuernError::Corrupt,
       "invalid root page in sqlite_schema: -1"},
      {"bad table text", schema_row("table", "x", "x", 2, "CREATE TABLE"), QuernError::LexerError, ""},
      {"index of a missing table", schema_row("index", "i", "nope", 4, "CREATE INDEX i ON nope (a)"),
       QuernError::InternalError, "invariant: table must exist before index is added"},
      {"automatic index of a view", schema_row("index", "i", "v", 4, std::nullopt), QuernError::InternalError,
       "invariant: table must exist before automatic index"},
      {"step error", error(QuernError::corrupt("page 9 is broken")), QuernError::Corrupt, "page 9 is broken"},
  };
  for (const auto& c : cases) {
    // A new schema for each case, so that t and v below can only come from this load and not from
    // an earlier one.
    Schema fresh;
    bool released = false;
    const auto r = parse_schema_rows(
        rows({table_t, schema_row("view", "v", "v", 0, "CREATE VIEW v AS SELECT 1"), c.bad}, &released), fresh, io,
        vtabs);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().message();
    const std::string m = r.error().message();
    EXPECT_TRUE(m.size() >= std::strlen(c.message) && m.ends_with(c.message)) << c.what << ": " << m;
    EXPECT_TRUE(released) << c.what;
    // Nothing is rolled back on failure; a caller that gets an error is left with a partly filled
    // schema.
    EXPECT_TRUE(fresh.get_btree_table("t")) << c.what;
    EXPECT_TRUE(fresh.get_table("v")) << c.what;
  }

  // A failing index stops the later ones; the earlier ones stay.
  const auto r = load({table_t, schema_row("index", "i1", "t", 3, "CREATE INDEX i1 ON t (a)"),
                       schema_row("index", "i2", "t", 4, "CREATE INDEX i2 ON t (zz)"),
                       schema_row("index", "i3", "t", 5, "CREATE INDEX i3 ON t (a)")});
  ASSERT_FALSE(r);
  // The table has no column zz, so i2 fails; i3 would be valid but is never reached.
  EXPECT_EQ(index_names(schema, "t"), (std::vector<std::string>{"i1@3"}));

  // An index stored twice (a damaged schema table): the same row again, the
  // name on another table, an automatic index repeated. The first stays;
  // the second is refused, as statements would keep that index twice.
  const Event table_u = schema_row("table", "u", "u", 6, "CREATE TABLE u (b UNIQUE)");
  const std::vector<std::pair<Event, Event>> twice = {
      {schema_row("index", "i1", "t", 3, "CREATE INDEX i1 ON t (a)"),
       schema_row("index", "i1", "t", 3, "CREATE INDEX i1 ON t (a)")},
      {schema_row("index", "i1", "t", 3, "CREATE INDEX i1 ON t (a)"),
       schema_row("index", "i1", "u", 4, "CREATE INDEX i1 ON u (b)")},
      {schema_row("index", "sqlite_autoindex_u_1", "u", 7, std::nullopt),
       schema_row("index", "sqlite_autoindex_u_1", "u", 7, std::nullopt)},
  };
  for (const auto& [first, second] : twice) {
    Schema filed;
    const auto dup = parse_schema_rows(rows({table_t, table_u, first, second}), filed, io, vtabs);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind(), QuernError::Corrupt) << dup.error().message();
    // Summed over the lists of all tables, because the second pair repeats the name on u and a
    // look at t alone would miss it.
    std::size_t count = 0;
    for (const auto& [table, list] : filed.indexes()) count += list.size();
    // Only an upper bound; that the first entry is the one kept is checked by name further down.
    EXPECT_LE(count, 1u) << dup.error().message();
  }
  Schema dup_row;
  const auto r2 = parse_schema_rows(rows({table_t, twice[0].first, twice[0].second}), dup_row, io, vtabs);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(), "Corrupt database: index i1 is stored twice in sqlite_schema");
  EXPECT_EQ(index_names(dup_row, "t"), (std::vector<std::string>{"i1@3"}));

  // Comes last because the failure stays set and would break later loads that need a run of this
  // io.
  io.failure = QuernError(IoError{"disk gone"});
  const auto io_failed = load({outcome(Step::IO), table_t});
  ASSERT_FALSE(io_failed);
  EXPECT_EQ(io_failed.error().kind(), QuernError::IOError);
}

TEST_F(SchemaLoading, InterruptedOrBusyEndsTheRowsQuietly) {
  // Both outcomes end the reading with success. The index row stands before its table, so i@3 can
  // only be filed if the waiting indexes are still handled after the stop, while the row behind
  // the stop is not read.
  for (const Step stop : {Step::Interrupt, Step::Busy}) {
    Schema fresh;
    const auto r = parse_schema_rows(rows({schema_row("index", "i", "t", 3, "CREATE INDEX i ON t (a)"),
                                           schema_row("table", "t", "t", 2, "CREATE TABLE t (a)"), outcome(stop),
                                           schema_row("table", "later", "later", 4, "CREATE TABLE later (a)")}),
                                     fresh, io, vtabs);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(index_names(fresh, "t"), (std::vector<std::string>{"i@3"}));  // indexes still filed
    EXPECT_FALSE(fresh.get_table("later"));
  }
}

TEST_F(SchemaLoading, RowOutcomeWithoutARowIsAnInternalFault) {
  // The final true sets leaves_no_row, so the source reports a row but holds none. That is a
  // broken contract of the source, hence an exception instead of an error result.
  EXPECT_THROW((void)load({Event{Step::Row, {}, std::nullopt, true}}), InternalFault);
}

Event stat_row(Value tbl, Value idx, Value stat) { return row({std::move(tbl), std::move(idx), std::move(stat)}); }

TEST_F(SchemaLoading, Statistics) {
  // The first number of a text is the table's row count, the rest belong to the index. Reading
  // stops at the first word that is no number, so "8 1 x 4" gives 8 and {1} and the 4 is lost.
  // Signs are accepted, and the em space and no-break space in z's text separate numbers like
  // plain blanks.
  ASSERT_TRUE(load_stat1(rows({
                             stat_row(text("t"), text("i"), text("10 5 3")),
                             outcome(Step::IO),
                             stat_row(text("t"), text("j"), text(" 20\t7\n")),
                             stat_row(text("t"), text("i"), text("4 2")),
                             stat_row(text("n"), text("k"), text("-5 1")),
                             stat_row(text("c"), text("k"), text("8 1 x 4")),
                             stat_row(text("c"), text("z"), text("+8\u20031\u00a0-2")),
                             stat_row(text("s"), text("a"), text("abc 1")),
                             stat_row(text("s"), text("b"), text("   ")),
                             stat_row(text("s"), text("c"), text("")),
                             stat_row(text("s"), text("d"), null()),
                             stat_row(null(), text("e"), text("3 3")),
                             stat_row(text("s"), text("f"), text("99999999999999999999 1")),
                             stat_row(text("q"), null(), text("6 2")),
                             stat_row(text("T"), integer(3), text("1 1")),
                         }),
                         schema, io));
  // A reference into the schema, so it also shows what the second load below adds.
  const auto& tables = schema.stats().tables;
  using L = std::vector<std::int64_t>;
  ASSERT_TRUE(tables.contains("t"));
  // The largest count seen wins, not the last: the rows for t give 10, 20 and 4.
  EXPECT_EQ(tables.at("t").row_count, 20);
  // The list of an index is replaced, unlike the row count: {5, 3} from the first row gives way to
  // {2}.
  EXPECT_EQ(tables.at("t").index_stats.at("i"), (L{2}));
  EXPECT_EQ(tables.at("t").index_stats.at("j"), (L{7}));
  // The count starts at 0 and only grows, so -5 leaves it there, yet the index list is still
  // stored.
  EXPECT_EQ(tables.at("n").row_count, 0);
  EXPECT_EQ(tables.at("n").index_stats.at("k"), (L{1}));
  EXPECT_EQ(tables.at("c").row_count, 8);
  EXPECT_EQ(tables.at("c").index_stats.at("k"), (L{1}));
  EXPECT_EQ(tables.at("c").index_stats.at("z"), (L{1, -2}));
  // No row for s has a usable first number: a word, blanks, empty text, null and a value beyond 64
  // bits. Such rows are skipped without an error and leave no entry for the table.
  EXPECT_FALSE(tables.contains("s"));
  EXPECT_EQ(tables.at("q").row_count, 6);
  // Without an index name only the row count is kept. The integer 3 as a name for T is treated the
  // same way.
  EXPECT_TRUE(tables.at("q").index_stats.empty());
  EXPECT_EQ(tables.at("T").row_count, 1);  // names are kept as stored
  EXPECT_TRUE(tables.at("T").index_stats.empty());
  // These are t, n, c, q and T; the row with a null table name adds nothing.
  EXPECT_EQ(tables.size(), 5u);
  EXPECT_EQ(io.runs, 1);

  // Busy arrives here as an error and fails the load, unlike the Busy outcome that quietly ends
  // the schema rows.
  const auto failed = load_stat1(rows({stat_row(text("x"), text("i"), text("1")), error(QuernError(QuernError::Busy))}),
                                 schema, io);
  ASSERT_FALSE(failed);
  // Statistics are stored row by row, so what was read before the error stays.
  EXPECT_EQ(tables.at("x").row_count, 1);
}

}  // namespace
}  // namespace quern_core
