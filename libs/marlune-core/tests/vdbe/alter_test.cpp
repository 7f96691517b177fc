/*
 * Feeds single rows of the schema table to the rewrite behind ALTER TABLE RENAME and compares all
 * five resulting columns with the expected row. A row is laid out as registers in the order type,
 * name, tbl_name, rootpage, sql, followed by the rename parameters as text, and then goes to
 * exec_alter_table or straight to exec_rename_table or exec_rename_column. Stored SQL of the wrong
 * form comes back as an error value, while registers or column names that break the caller's
 * promises throw InternalFault. No database is opened, so each case stands alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../functions/value_helpers.hpp"
#include "quern_core/vdbe/alter.hpp"

namespace quern_core::vdbe {
namespace {

using namespace quern_core::testing;

// The field order is the register order, and it is also the index order 0 to 4 that expect_row
// uses on the result. A reordering has to be made in registers() and expect_row as well.
struct Row {
  Value type, name, tbl_name, rootpage, sql;
};

// Parameters start at index 5, right after the row: {"t", "u"} puts the old name in register 5 and
// the new one in 6. A column rename passes three, with the table name first.
std::vector<Register> registers(const Row& row, std::vector<std::string> params) {
  std::vector<Register> r{Register{row.type}, Register{row.name}, Register{row.tbl_name}, Register{row.rootpage},
                          Register{row.sql}};
  for (auto& p : params) r.push_back(Register{T(p)});
  return r;
}

SchemaRowValues rename_table(const Row& row, const std::string& from, const std::string& to) {
  auto out = exec_alter_table(AlterTableFunc::RenameTable, registers(row, {from, to}));
  // EXPECT is used because ASSERT returns without a value, which does not compile in a function
  // that has a result.
  EXPECT_TRUE(out.has_value()) << (out.has_value() ? "" : out.error().message());
  // A failed rename yields a default row, so the caller can go on comparing without reading a
  // result that is not there.
  return out.has_value() ? *out : SchemaRowValues{};
}

SchemaRowValues rename_column(const Row& row, const std::string& table, const std::string& from, const std::string& to) {
  auto out = exec_alter_table(AlterTableFunc::RenameColumn, registers(row, {table, from, to}));
  EXPECT_TRUE(out.has_value()) << (out.has_value() ? "" : out.error().message());
  return out.has_value() ? *out : SchemaRowValues{};
}

// The columns are checked one by one, so a wrong name does not hide a wrong sql. Failures are
// reported at these lines rather than at the calling case.
void expect_row(const SchemaRowValues& got, const Row& want) {
  EXPECT_TRUE(Same(got[0], want.type));
  EXPECT_TRUE(Same(got[1], want.name));
  EXPECT_TRUE(Same(got[2], want.tbl_name));
  EXPECT_TRUE(Same(got[3], want.rootpage));
  EXPECT_TRUE(Same(got[4], want.sql));
}

TEST(AlterRenameTable, RowsOfTheTableFollow) {
  // The statement is printed anew from its parsed form, which is why t(a) comes back as u (a) with
  // a space.
  expect_row(rename_table({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a)")}, "t", "u"),
             {T("table"), T("u"), T("u"), I(2), T("CREATE TABLE u (a)")});
  // An automatic index has NULL as its sql, but its name contains the table's name. Only that
  // middle part changes, and the number at the end stays.
  expect_row(rename_table({T("index"), T("sqlite_autoindex_t_1"), T("t"), I(3), N()}, "t", "u"),
             {T("index"), T("sqlite_autoindex_u_1"), T("u"), I(3), N()});
  // An ordinary index keeps its own name; the table changes in tbl_name and after ON.
  expect_row(rename_table({T("index"), T("i"), T("t"), I(4), T("CREATE UNIQUE INDEX i ON t (a DESC)")}, "t", "u"),
             {T("index"), T("i"), T("u"), I(4), T("CREATE UNIQUE INDEX i ON u (a DESC)")});
  // Views and triggers keep their text; only tbl_name follows.
  expect_row(rename_table({T("view"), T("v"), T("t"), I(0), T("CREATE VIEW v AS SELECT * FROM t")}, "t", "u"),
             {T("view"), T("v"), T("u"), I(0), T("CREATE VIEW v AS SELECT * FROM t")});
  // Quoted, mixed-case names are compared and stored in key form; the
  // schema name and TEMP of the statement are handled as documented.
  expect_row(rename_table({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE IF NOT EXISTS main.\"T\"(a)")},
                          "[T]", "[NewName]"),
             {T("table"), T("newname"), T("newname"), I(2), T("CREATE TABLE IF NOT EXISTS newname (a)")});
  // TEMP survives the rewrite, whereas the main. prefix of the case before is dropped.
  expect_row(rename_table({T("table"), T("t"), T("t"), I(2), T("CREATE TEMP TABLE t(a)")}, "t", "u"),
             {T("table"), T("u"), T("u"), I(2), T("CREATE TEMP TABLE u (a)")});
  // Stored names are matched in key form, so the whole row follows.
  expect_row(rename_table({T("table"), T("MyTab"), T("MyTab"), I(2), T("CREATE TABLE MyTab(a)")}, "mytab", "u"),
             {T("table"), T("u"), T("u"), I(2), T("CREATE TABLE u (a)")});
  // The table part inside the automatic name is also matched without regard to case, here MYTAB
  // against MyTab.
  expect_row(rename_table({T("index"), T("sqlite_autoindex_MyTab_2"), T("MyTab"), I(3), N()}, "MYTAB", "u"),
             {T("index"), T("sqlite_autoindex_u_2"), T("u"), I(3), N()});
  // Rows of other tables are untouched.
  expect_row(rename_table({T("table"), T("s"), T("s"), I(5), T("CREATE TABLE s(t)")}, "t", "u"),
             {T("table"), T("s"), T("s"), I(5), T("CREATE TABLE s(t)")});
  // A shared beginning is no match: tt starts with t, yet neither tbl_name nor the index name may
  // change.
  expect_row(rename_table({T("index"), T("sqlite_autoindex_tt_1"), T("tt"), I(6), N()}, "t", "u"),
             {T("index"), T("sqlite_autoindex_tt_1"), T("tt"), I(6), N()});
}

// A new name that is not a bare identifier is written quoted, so the stored
// statement parses again to the same table.
TEST(AlterRenameTable, NamesThatNeedQuotesAreQuoted) {
  // Quotes belong to the SQL text only; name and tbl_name hold the bare my table.
  expect_row(rename_table({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a)")}, "t", "\"my table\""),
             {T("table"), T("my table"), T("my table"), I(2), T("CREATE TABLE \"my table\" (a)")});
  // A name that itself contains double quotes is written in brackets instead.
  expect_row(rename_table({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a)")}, "t", "[a \"b\"]"),
             {T("table"), T("a \"b\""), T("a \"b\""), I(2), T("CREATE TABLE [a \"b\"] (a)")});
  // A keyword needs quotes too. The brackets of the parameter come out as double quotes, so the
  // style depends on the name and not on how it was passed in.
  expect_row(rename_table({T("index"), T("i"), T("t"), I(4), T("CREATE INDEX i ON t(a)")}, "t", "[select]"),
             {T("index"), T("i"), T("select"), I(4), T("CREATE INDEX i ON \"select\" (a)")});
}

TEST(AlterRenameColumn, ColumnsKeepTheirPlace) {
  // Type, constraint and spacing around the renamed column stay as written.
  expect_row(rename_column({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a INTEGER, b TEXT NOT NULL, d)")},
                           "t", "b", "c"),
             {T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a INTEGER, c TEXT NOT NULL, d)")});
  // The stored "B" matches the parameter "b" once both are in key form, and [C] is written as a
  // bare lower-case c.
  expect_row(rename_column({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a, \"B\", d)")}, "t", "\"b\"", "[C]"),
             {T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a, c, d)")});
  // Index statements are printed anew, hence the space before the list that the table cases do not
  // get.
  expect_row(rename_column({T("index"), T("i"), T("t"), I(3), T("CREATE INDEX i ON t(a, B, b + 1) WHERE b > 0")}, "t",
                           "b", "c"),
             {T("index"), T("i"), T("t"), I(3), T("CREATE INDEX i ON t (a, c, b + 1) WHERE b > 0")});
  // The text is edited in place: key column lists and CHECK expressions
  // follow the rename, the columns of the table referred to do not.
  expect_row(rename_column({T("table"), T("t"), T("t"), I(2),
                            T("CREATE TABLE t(a, b, PRIMARY KEY(a, \"B\" DESC), UNIQUE(b), "
                              "FOREIGN KEY(b) REFERENCES p(b), CHECK(b > 0))")},
                           "t", "b", "c"),
             {T("table"), T("t"), T("t"), I(2),
              T("CREATE TABLE t(a, c, PRIMARY KEY(a, c DESC), UNIQUE(c), FOREIGN KEY(c) REFERENCES p(b), "
                "CHECK(c > 0))")});
  // Names that only look alike stay: the table's, a type word, a constraint
  // name, a function name.
  expect_row(rename_column({T("table"), T("b"), T("b"), I(2), T("CREATE TABLE b(b b CONSTRAINT b CHECK (b(b) > b.b))")},
                           "b", "b", "c"),
             {T("table"), T("b"), T("b"), I(2), T("CREATE TABLE b(c b CONSTRAINT b CHECK (b(c) > b.c))")});
  // Matching ignores case but does not alter it: the table is found through t and still reads T
  // afterwards.
  expect_row(rename_column({T("table"), T("T"), T("T"), I(2), T("CREATE TABLE T(b)")}, "t", "b", "c"),
             {T("table"), T("T"), T("T"), I(2), T("CREATE TABLE T(c)")});
  // A row of another table is returned without parsing its sql.
  expect_row(rename_column({T("table"), T("s"), T("s"), I(5), T("not even sql")}, "t", "b", "c"),
             {T("table"), T("s"), T("s"), I(5), T("not even sql")});
  // Here tbl_name does match, unlike in the row before, and the trigger text is still returned as
  // it came.
  expect_row(rename_column({T("trigger"), T("tr"), T("t"), I(0), T("CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT b; END")},
                           "t", "b", "c"),
             {T("trigger"), T("tr"), T("t"), I(0), T("CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT b; END")});
}

TEST(AlterRename, MalformedEntries) {
  // The message is compared in full, including the SQL quoted at its end, so rewording an error
  // means editing this table.
  struct Case {
    AlterTableFunc func;
    const char* sql;
    QuernError::Kind kind;
    const char* message;
  };
  // The prefix names the operation, RENAME or RENAME COLUMN. Empty text leaves nothing after "got:
  // ", and CREATE TABLE AS SELECT parses but has no column list to edit.
  const std::vector<Case> cases = {
      {AlterTableFunc::RenameTable, "", QuernError::Corrupt,
       "malformed sqlite_schema entry during ALTER TABLE RENAME: expected a statement, got: "},
      {AlterTableFunc::RenameTable, "EXPLAIN CREATE TABLE t(a)", QuernError::Corrupt,
       "malformed sqlite_schema entry during ALTER TABLE RENAME: expected a statement, got: EXPLAIN CREATE TABLE t(a)"},
      {AlterTableFunc::RenameTable, "SELECT 1", QuernError::Corrupt,
       "malformed sqlite_schema entry during ALTER TABLE RENAME: expected a CREATE TABLE/INDEX/VIEW/TRIGGER/VIRTUAL "
       "TABLE statement, got: SELECT 1"},
      {AlterTableFunc::RenameColumn, "CREATE TABLE t AS SELECT 1 AS b", QuernError::Corrupt,
       "malformed sqlite_schema entry during ALTER TABLE RENAME COLUMN: expected a CREATE TABLE statement with explicit "
       "columns, got: CREATE TABLE t AS SELECT 1 AS b"},
      {AlterTableFunc::RenameColumn, "DROP TABLE t", QuernError::Corrupt,
       "malformed sqlite_schema entry during ALTER TABLE RENAME COLUMN: expected a CREATE TABLE/INDEX/VIEW/TRIGGER/"
       "VIRTUAL TABLE statement, got: DROP TABLE t"},
      {AlterTableFunc::RenameColumn, "EXPLAIN QUERY PLAN SELECT 1", QuernError::Corrupt,
       "malformed sqlite_schema entry during ALTER TABLE RENAME COLUMN: expected a statement, got: EXPLAIN QUERY PLAN "
       "SELECT 1"},
  };
  for (const Case& c : cases) {
    // The row belongs to t, the table being renamed or altered. With another tbl_name a column
    // rename would return it without looking at the SQL.
    const Row row{T("table"), T("t"), T("t"), I(2), T(c.sql)};
    const std::vector<std::string> params =
        c.func == AlterTableFunc::RenameTable ? std::vector<std::string>{"t", "u"} : std::vector<std::string>{"t", "b", "c"};
    auto out = exec_alter_table(c.func, registers(row, params));
    // ASSERT stops here because the next lines read the error, which exists only on failure.
    ASSERT_FALSE(out.has_value()) << c.sql;
    EXPECT_EQ(out.error().kind(), c.kind);
    EXPECT_EQ(out.error().text(), c.message);
  }
  // Text that breaks off in the middle keeps the parser's own error kind and is not turned into
  // Corrupt.
  auto bad = exec_rename_table(registers({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE (")}, {"t", "u"}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), QuernError::LexerError);
}

// In turn: a name that is not text, a rootpage that is text instead of an integer, an old column
// zz the table lacks, and a new column c it already has. The last two show that the column names
// must be checked before this function is called.
TEST(AlterRename, BrokenInvariantsAreInternalFaults) {
  EXPECT_THROW((void)exec_rename_table(registers({T("table"), I(1), T("t"), I(2), N()}, {"t", "u"})), InternalFault);
  EXPECT_THROW((void)exec_rename_table(registers({T("table"), T("t"), T("t"), T("2"), N()}, {"t", "u"})), InternalFault);
  EXPECT_THROW((void)exec_rename_column(registers({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a)")},
                                                  {"t", "zz", "c"})),
               InternalFault);
  EXPECT_THROW((void)exec_rename_column(registers({T("table"), T("t"), T("t"), I(2), T("CREATE TABLE t(a, c)")},
                                                  {"t", "a", "c"})),
               InternalFault);
}

}  // namespace
}  // namespace quern_core::vdbe
