#include "build.hpp"

#include <gtest/gtest.h>

namespace quern_sqlite3_parser::parser::ast {
namespace {

using namespace test;

// Neither overload sets an alias. The two-argument form puts the database name and a dot in front,
// as in main.t.
QualifiedName qn(const char* n) { return QualifiedName::single(Name(n)); }
QualifiedName qn(const char* db, const char* n) { return QualifiedName{Name(db), Name(n), std::nullopt}; }
IndexedColumn icol(const char* n) { return IndexedColumn{Name(n), std::nullopt, std::nullopt}; }
// A given name writes CONSTRAINT and that name before the constraint, as in CONSTRAINT nn NOT
// NULL. Both arms of the conditional need a common type, so the name is wrapped in an optional.
NamedColumnConstraint cc(ColumnConstraint c, std::optional<const char*> name = std::nullopt) {
  return NamedColumnConstraint{name ? std::optional<Name>(Name(*name)) : std::nullopt, std::move(c)};
}
ColumnDefinition coldef(const char* name, std::optional<Type> type, std::vector<NamedColumnConstraint> cs = {}) {
  return ColumnDefinition{Name(name), std::move(type), std::move(cs)};
}
// The type text is kept as given, with no size, so its letter case matters to equality.
Type ty(const char* n) { return Type{n, std::nullopt}; }
// One Set may assign one expression to several names, which are then written in parentheses.
Set assign(DistinctNames ns, Expr e) { return Set{std::move(ns), std::move(e)}; }

// Builds the column map in the order of defs, which is also the order in which columns are
// written. Absent constraints and options of 0 add nothing to the text.
CreateTableBody columns_body(std::vector<ColumnDefinition> defs,
                             std::optional<std::vector<NamedTableConstraint>> constraints = std::nullopt,
                             std::uint8_t options = 0) {
  CreateTableBody::ColumnsAndConstraints body;
  for (auto& d : defs) {
    // The key is copied out first because the definition is moved in the same insert call, and
    // reading its name there could come after the move.
    Name key = d.col_name;
    // A repeated column name makes insert return false and fails the test. EXPECT is needed
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(body.columns.insert(std::move(key), std::move(d)));
  }
  body.constraints = std::move(constraints);
  body.options = TableOptions{options};
  return CreateTableBody{std::move(body)};
}

// Both flags are off, so a case that needs TEMP or IF NOT EXISTS builds its statement directly.
Stmt create_table(CreateTableBody body) { return Stmt::CreateTable{false, false, qn("t"), std::move(body)}; }

struct Case {
  const char* what;
  Stmt stmt;
  const char* want;
};

// Failures don't stop the loop, so one run reports every wrong case with its label.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(format(c.stmt), c.want) << c.what;
}

// The first case gives each column a different mix of constraints, to pin the text of each kind
// and its place in the column definition. The smaller cases after it cover what is written when
// parts are absent or empty.
TEST(StmtText, CreateTable) {
  std::vector<Case> cases;
  auto add = [&cases](const char* what, Stmt s, const char* want) { cases.push_back({what, std::move(s), want}); };

  {
    std::vector<NamedColumnConstraint> a;
    // Sort order, conflict clause and AUTOINCREMENT are written in that order after PRIMARY KEY.
    a.push_back(cc(ColumnConstraint{ColumnConstraint::PrimaryKey{SortOrder::Desc, ResolveType::Fail, true}}));
    std::vector<NamedColumnConstraint> b;
    // The first member says whether null is allowed: false writes NOT NULL here, while true in
    // column c writes a plain NULL.
    b.push_back(cc(ColumnConstraint{ColumnConstraint::NotNull{false, std::nullopt}}, "nn"));
    b.push_back(cc(ColumnConstraint{ColumnConstraint::Default{Str("'x'")}}));
    b.push_back(cc(ColumnConstraint{ColumnConstraint::Collate{Name("nocase")}}));
    std::vector<NamedColumnConstraint> c;
    c.push_back(cc(ColumnConstraint{ColumnConstraint::NotNull{true, ResolveType::Abort}}));
    c.push_back(cc(ColumnConstraint{ColumnConstraint::Unique{ResolveType::Ignore}}));
    c.push_back(cc(ColumnConstraint{ColumnConstraint::Check{bin(N("c"), Operator::Greater, Num("0"))}}));
    std::vector<NamedColumnConstraint> d;
    // The expression is written in parentheses after AS, with STORED behind it. The optional words
    // GENERATED ALWAYS are not written.
    d.push_back(cc(ColumnConstraint{ColumnConstraint::Generated{bin(N("a"), Operator::Add, Num("1")), Id("STORED")}}));
    std::vector<NamedColumnConstraint> e;
    ForeignKeyClause fk{Name("p"), std::vector<IndexedColumn>{icol("id")}, {}};
    // Reference arguments are written in the order they are pushed, so this list fixes the order
    // of ON DELETE, ON UPDATE, ON INSERT and MATCH in the text.
    fk.args.push_back(RefArg{RefArg::OnDelete{RefAct::Cascade}});
    fk.args.push_back(RefArg{RefArg::OnUpdate{RefAct::SetNull}});
    fk.args.push_back(RefArg{RefArg::OnInsert{RefAct::SetDefault}});
    fk.args.push_back(RefArg{RefArg::Match{Name("full")}});
    e.push_back(cc(ColumnConstraint{
        ColumnConstraint::ForeignKey{std::move(fk), DeferSubclause{true, InitDeferredPred::InitiallyDeferred}}}));
    std::vector<NamedColumnConstraint> f;
    // This deferral is a constraint of its own, not part of a foreign key. Since it is pushed
    // first, its text comes before REFERENCES.
    f.push_back(cc(ColumnConstraint{ColumnConstraint::Defer{DeferSubclause{false, InitDeferredPred::InitiallyImmediate}}}));
    ForeignKeyClause fk2{Name("q"), std::nullopt, {}};
    fk2.args.push_back(RefArg{RefArg::OnDelete{RefAct::Restrict}});
    fk2.args.push_back(RefArg{RefArg::OnUpdate{RefAct::NoAction}});
    f.push_back(cc(ColumnConstraint{ColumnConstraint::ForeignKey{std::move(fk2), std::nullopt}}));

    std::vector<ColumnDefinition> defs;
    defs.push_back(coldef("a", ty("INTEGER"), std::move(a)));
    defs.push_back(coldef("b", ty("TEXT"), std::move(b)));
    defs.push_back(coldef("c", std::nullopt, std::move(c)));
    defs.push_back(coldef("d", std::nullopt, std::move(d)));
    // A null second size gives one number, so the text is VARCHAR (10).
    defs.push_back(coldef("e", Type{"VARCHAR", TypeSize{own(Num("10")), nullptr}}, std::move(e)));
    defs.push_back(coldef("f", std::nullopt, std::move(f)));

    std::vector<NamedTableConstraint> tcs;
    std::vector<SortedColumn> pk;
    pk.push_back(sorted(N("a")));
    pk.push_back(sorted(N("b"), SortOrder::Asc));
    // For a table key, AUTOINCREMENT is written inside the parentheses after the last column, and
    // the conflict clause after them: (a, b ASC AUTOINCREMENT) ON CONFLICT ROLLBACK. The column
    // form puts them the other way round.
    tcs.push_back(NamedTableConstraint{
        Name("pk"), TableConstraint{TableConstraint::PrimaryKey{std::move(pk), true, ResolveType::Rollback}}});
    std::vector<SortedColumn> uq;
    uq.push_back(sorted(N("b")));
    tcs.push_back(NamedTableConstraint{std::nullopt, TableConstraint{TableConstraint::Unique{std::move(uq), std::nullopt}}});
    // NotEquals is written as <>.
    tcs.push_back(NamedTableConstraint{
        std::nullopt, TableConstraint{TableConstraint::Check{bin(N("a"), Operator::NotEquals, N("b"))}}});
    // Without an initial mode the deferral stops at NOT DEFERRABLE, with no INITIALLY part.
    tcs.push_back(NamedTableConstraint{
        std::nullopt,
        TableConstraint{TableConstraint::ForeignKey{{icol("c"), icol("d")},
                                                    ForeignKeyClause{Name("p"), std::nullopt, {}},
                                                    DeferSubclause{false, std::nullopt}}}});
    // Table constraints continue the column list after a comma, and two table options are
    // themselves joined by a comma.
    add("every constraint",
        create_table(columns_body(std::move(defs), std::move(tcs),
                                  TableOptions::WITHOUT_ROWID | TableOptions::STRICT)),
        "CREATE TABLE t (a INTEGER PRIMARY KEY DESC ON CONFLICT FAIL AUTOINCREMENT, "
        "b TEXT CONSTRAINT nn NOT NULL DEFAULT 'x' COLLATE nocase, "
        "c NULL ON CONFLICT ABORT UNIQUE ON CONFLICT IGNORE CHECK (c > 0), d AS (a + 1) STORED, "
        "e VARCHAR (10) REFERENCES p (id) ON DELETE CASCADE ON UPDATE SET NULL ON INSERT SET DEFAULT MATCH full "
        "DEFERRABLE INITIALLY DEFERRED, "
        "f NOT DEFERRABLE INITIALLY IMMEDIATE REFERENCES q ON DELETE RESTRICT ON UPDATE NO ACTION, "
        "CONSTRAINT pk PRIMARY KEY (a, b ASC AUTOINCREMENT) ON CONFLICT ROLLBACK, UNIQUE (b), CHECK (a <> b), "
        "FOREIGN KEY (c, d) REFERENCES p NOT DEFERRABLE) WITHOUT ROWID, STRICT");
  }
  {
    std::vector<ColumnDefinition> defs;
    defs.push_back(coldef("a", std::nullopt));
    // The separator has to depend on there being entries, not on the list being present. Otherwise
    // the text would be (a, ).
    add("present but empty constraint list leaves no dangling comma",
        create_table(columns_body(std::move(defs), std::vector<NamedTableConstraint>{})), "CREATE TABLE t (a)");
  }
  {
    std::vector<ColumnDefinition> defs;
    defs.push_back(coldef("a", std::nullopt));
    defs.push_back(coldef("\"B c\"", std::nullopt));
    // Options follow the closing parenthesis, and the quoted column name is written with its
    // quotes and its case.
    add("only WITHOUT ROWID", create_table(columns_body(std::move(defs), std::nullopt, TableOptions::WITHOUT_ROWID)),
        "CREATE TABLE t (a, \"B c\") WITHOUT ROWID");
  }
  {
    std::vector<ColumnDefinition> defs;
    defs.push_back(coldef("a", ty("ANY")));
    // Built without create_table, which fixes both flags at false and the name at t.
    Stmt s = Stmt::CreateTable{true, true, qn("main", "t"), columns_body(std::move(defs), std::nullopt, TableOptions::STRICT)};
    add("TEMP, IF NOT EXISTS, only STRICT", std::move(s), "CREATE TEMP TABLE IF NOT EXISTS main.t (a ANY) STRICT");
  }
  // This body has no column list, so no parentheses follow the table name.
  add("AS SELECT",
      create_table(CreateTableBody{CreateTableBody::AsSelect{make_owned<Select>(select_expr(Num("1")))}}),
      "CREATE TABLE t AS SELECT 1");
  check(cases);
}

// Covers the remaining statement kinds, mostly in pairs: one with its optional parts unset, one
// with them filled in. An unset part must leave neither a keyword nor a stray space.
TEST(StmtText, OtherStatements) {
  std::vector<Case> cases;
  auto add = [&cases](const char* what, Stmt s, const char* want) { cases.push_back({what, std::move(s), want}); };

  add("rename table", Stmt::AlterTable{qn("t"), AlterTableBody{AlterTableBody::RenameTo{Name("u")}}},
      "ALTER TABLE t RENAME TO u");
  add("add column",
      Stmt::AlterTable{qn("main", "t"), AlterTableBody{AlterTableBody::AddColumn{coldef("c", ty("INT"))}}},
      "ALTER TABLE main.t ADD COLUMN c INT");
  // The word COLUMN is left out when a column is renamed, though it is written for adding and
  // dropping one.
  add("rename column", Stmt::AlterTable{qn("t"), AlterTableBody{AlterTableBody::RenameColumn{Name("a"), Name("b")}}},
      "ALTER TABLE t RENAME a TO b");
  add("drop column", Stmt::AlterTable{qn("t"), AlterTableBody{AlterTableBody::DropColumn{Name("a")}}},
      "ALTER TABLE t DROP COLUMN a");
  add("analyze", Stmt::Analyze{}, "ANALYZE");
  add("analyze name", Stmt::Analyze{qn("main", "t")}, "ANALYZE main.t");
  add("attach", Stmt::Attach{Str("'f.db'"), N("aux"), std::nullopt, false}, "ATTACH 'f.db' AS aux");
  // The last flag just adds the word DATABASE, and the third member becomes the KEY part.
  add("attach database key", Stmt::Attach{Str("'f.db'"), N("aux"), Str("'k'"), true},
      "ATTACH DATABASE 'f.db' AS aux KEY 'k'");
  add("begin", Stmt::Begin{}, "BEGIN");
  add("begin immediate", Stmt::Begin{TransactionType::Immediate, std::nullopt}, "BEGIN IMMEDIATE");
  // A transaction name brings the word TRANSACTION with it. Without a name, as in the case above,
  // that word is not written.
  add("begin named", Stmt::Begin{TransactionType::Exclusive, Name("tx")}, "BEGIN EXCLUSIVE TRANSACTION tx");
  add("commit, also for END", Stmt::Commit{}, "COMMIT");
  add("commit named", Stmt::Commit{Name("tx")}, "COMMIT TRANSACTION tx");
  {
    std::vector<SortedColumn> cols;
    cols.push_back(sorted(N("a")));
    cols.push_back(sorted(N("b"), SortOrder::Desc));
    // The database name belongs to the index, so main goes before i, while the table is a plain
    // Name with no qualifier.
    add("create index",
        Stmt::CreateIndex{true, true, qn("main", "i"), Name("t"), std::move(cols),
                          bin(N("a"), Operator::Greater, Num("0"))},
        "CREATE UNIQUE INDEX IF NOT EXISTS main.i ON t (a, b DESC) WHERE a > 0");
  }
  // The first flag writes TEMP and the second would write IF NOT EXISTS.
  add("create view",
      Stmt::CreateView{true, false, qn("v"), std::vector<IndexedColumn>{icol("a"), icol("b")},
                       select_expr(Num("1"))},
      "CREATE TEMP VIEW v (a, b) AS SELECT 1");
  // Absent arguments still write (), as for table calls in a FROM clause.
  add("virtual table without arguments", Stmt::CreateVirtualTable{false, qn("t"), Name("m"), std::nullopt},
      "CREATE VIRTUAL TABLE t USING m ()");
  // Module arguments are plain strings, written as they stand and joined by a comma and a space.
  // The quoted x y is therefore neither parsed nor escaped.
  add("virtual table arguments",
      Stmt::CreateVirtualTable{true, qn("t"), Name("fts5"), std::vector<std::string>{"a", "b = 'x y'"}},
      "CREATE VIRTUAL TABLE IF NOT EXISTS t USING fts5 (a, b = 'x y')");
  {
    // The fields may be set in any order, since the place of each clause in the text is fixed.
    // RETURNING is written before ORDER BY and LIMIT.
    Stmt::Delete d;
    d.with = With{false, {}};
    d.with->ctes.push_back(
        CommonTableExpr{Name("c"), std::nullopt, Materialized::Any, make_owned<Select>(select_expr(Num("1")))});
    d.tbl_name = qn("t");
    d.indexed = Indexed{Indexed::IndexedBy{Name("i")}};
    d.where_clause = N("x");
    d.returning = std::vector<ResultColumn>{ResultColumn{ResultColumn::Star{}}};
    d.order_by.emplace();
    d.order_by->push_back(sorted(N("x")));
    d.limit = Limit{Num("1"), Num("2")};
    add("delete", std::move(d),
        "WITH c AS (SELECT 1) DELETE FROM t INDEXED BY i WHERE x RETURNING * ORDER BY x LIMIT 1 OFFSET 2");
  }
  add("detach", Stmt::Detach{N("aux")}, "DETACH aux");
  add("drop index", Stmt::DropIndex{true, qn("i")}, "DROP INDEX IF EXISTS i");
  add("drop table", Stmt::DropTable{false, qn("main", "\"T\"")}, "DROP TABLE main.\"T\"");
  add("drop trigger", Stmt::DropTrigger{false, qn("tr")}, "DROP TRIGGER tr");
  add("drop view", Stmt::DropView{true, qn("v")}, "DROP VIEW IF EXISTS v");
  add("pragma", Stmt::Pragma{qn("foreign_keys"), std::nullopt}, "PRAGMA foreign_keys");
  add("pragma equals", Stmt::Pragma{qn("main", "cache_size"), PragmaBody{PragmaBody::Equals{Num("10")}}},
      "PRAGMA main.cache_size = 10");
  add("pragma call", Stmt::Pragma{qn("table_info"), PragmaBody{PragmaBody::Call{N("t")}}},
      "PRAGMA table_info (t)");
  // A keyword literal is written bare, without quotes, so DELETE is a value here and not a
  // statement.
  add("pragma keyword value", Stmt::Pragma{qn("journal_mode"), PragmaBody{PragmaBody::Equals{Expr::literal(Literal::keyword("DELETE"))}}},
      "PRAGMA journal_mode = DELETE");
  add("reindex", Stmt::Reindex{}, "REINDEX");
  add("reindex name", Stmt::Reindex{qn("i")}, "REINDEX i");
  add("release", Stmt::Release{Name("s")}, "RELEASE s");
  add("rollback", Stmt::Rollback{}, "ROLLBACK");
  // The first member names the transaction and the second the savepoint, so the first must be left
  // unset for a plain ROLLBACK TO s.
  add("rollback to", Stmt::Rollback{std::nullopt, Name("s")}, "ROLLBACK TO s");
  add("rollback named to", Stmt::Rollback{Name("tx"), Name("s")}, "ROLLBACK TRANSACTION tx TO s");
  add("savepoint", Stmt::Savepoint{Name("s")}, "SAVEPOINT s");
  add("select", Stmt::Select{select_expr(Num("1"))}, "SELECT 1");
  add("vacuum", Stmt::Vacuum{}, "VACUUM");
  // The schema name comes first, and the target expression follows INTO.
  add("vacuum into", Stmt::Vacuum{Name("main"), Str("'f.db'")}, "VACUUM main INTO 'f.db'");
  check(cases);
}

TEST(StmtText, InsertAndUpdate) {
  std::vector<Case> cases;
  auto add = [&cases](const char* what, Stmt s, const char* want) { cases.push_back({what, std::move(s), want}); };
  // Returns a Stmt::Insert rather than a Stmt, so that a case can go on to set WITH, columns or
  // RETURNING before passing it to add.
  auto insert = [](std::optional<ResolveType> r, InsertBody body) {
    Stmt::Insert i;
    i.or_conflict = r;
    i.tbl_name = qn("t");
    i.body = std::move(body);
    return i;
  };
  // Holds one row, VALUES (1), so the cases differ just in what surrounds it. The upsert travels
  // with the select body, not with the Insert itself.
  auto values_body = [](std::optional<Upsert> u = std::nullopt) {
    return InsertBody{InsertBody::Select{make_owned<Select>(values({list(Num("1"))})), std::move(u)}};
  };

  // REPLACE is the one conflict choice with a short form here. INSERT OR REPLACE INTO is never
  // written, so that spelling doesn't survive a parse and a format.
  add("OR REPLACE is written REPLACE INTO", insert(ResolveType::Replace, values_body()),
      "REPLACE INTO t VALUES (1)");
  add("OR IGNORE keeps its form", insert(ResolveType::Ignore, values_body()), "INSERT OR IGNORE INTO t VALUES (1)");
  add("default values", insert(std::nullopt, InsertBody{InsertBody::DefaultValues{}}),
      "INSERT INTO t DEFAULT VALUES");
  {
    Stmt::Insert i = insert(std::nullopt, values_body());
    i.with = With{true, {}};
    i.with->ctes.push_back(
        CommonTableExpr{Name("c"), std::nullopt, Materialized::Any, make_owned<Select>(select_expr(Num("1")))});
    // The column names are a set without duplicates, written in the order given.
    i.columns = names({"a", "b"});
    i.returning = std::vector<ResultColumn>{col(N("a"), As::Kind::As, "x")};
    add("with, columns, returning", std::move(i),
        "WITH RECURSIVE c AS (SELECT 1) INSERT INTO t (a, b) VALUES (1) RETURNING a AS x");
  }
  {
    // ON CONFLICT (a) WHERE a > 0 DO UPDATE SET b = 1 WHERE b ON CONFLICT DO NOTHING
    std::vector<SortedColumn> targets;
    targets.push_back(sorted(N("a")));
    std::vector<Set> sets;
    sets.push_back(assign(names({"b"}), Num("1")));
    // The chain is built from its tail, because the first link owns the next. A null index leaves
    // out the conflict target, giving ON CONFLICT DO NOTHING.
    Upsert second(nullptr, make_owned<UpsertDo>(UpsertDo{UpsertDo::Nothing{}}));
    // Two separate conditions are involved: a > 0 belongs to the conflict target and is written
    // before DO UPDATE, while b belongs to the update and follows its SET list.
    Upsert first(make_owned<UpsertIndex>(UpsertIndex{std::move(targets), bin(N("a"), Operator::Greater, Num("0"))}),
                 make_owned<UpsertDo>(UpsertDo{UpsertDo::Update{std::move(sets), N("b")}}),
                 Owned<Upsert>(std::move(second)));
    add("upsert chain", insert(std::nullopt, values_body(std::move(first))),
        "INSERT INTO t VALUES (1) ON CONFLICT (a) WHERE a > 0 DO UPDATE SET b = 1 WHERE b ON CONFLICT DO NOTHING");
  }
  {
    Stmt::Update u;
    u.or_conflict = ResolveType::Replace;
    u.tbl_name = qn("t");
    u.indexed = Indexed{Indexed::NotIndexed{}};
    u.sets.push_back(assign(names({"a"}), Num("1")));
    // Several names on the left are put in parentheses by the Set, while those on the right come
    // from the expression. One name, as in a = 1, gets none.
    u.sets.push_back(assign(names({"b", "c"}), Expr::parenthesized(list(Num("2"), Num("3")))));
    u.from = from(table("u"));
    u.where_clause = N("x");
    u.returning = std::vector<ResultColumn>{col(N("a"))};
    u.order_by.emplace();
    u.order_by->push_back(sorted(N("a")));
    u.limit = Limit{Num("1"), std::nullopt};
    // The short form REPLACE belongs to inserts, so an update keeps the full OR REPLACE.
    add("update OR REPLACE keeps its form", std::move(u),
        "UPDATE OR REPLACE t NOT INDEXED SET a = 1, (b, c) = (2, 3) FROM u WHERE x RETURNING a ORDER BY a LIMIT 1");
  }
  check(cases);
}

// Uses one command of each kind, so the text shows how each is written inside a trigger and how
// they are separated.
TEST(StmtText, TriggerBodyHasOneLineFeedPerCommand) {
  Stmt::CreateTrigger t;
  t.temporary = true;
  t.if_not_exists = true;
  t.trigger_name = qn("tr");
  t.time = TriggerTime::Before;
  t.event = TriggerEvent{TriggerEvent::UpdateOf{names({"a", "b"})}};
  t.tbl_name = qn("t");
  t.for_each_row = true;
  // The qualified expression is written as new.a, the usual way for a trigger to refer to the new
  // row.
  t.when_clause = bin(Expr::Qualified{Name("new"), Name("a")}, Operator::Greater, Num("0"));

  std::vector<Set> sets;
  sets.push_back(assign(names({"x"}), Num("1")));
  t.commands.push_back(TriggerCmd{make_owned<TriggerCmdUpdate>(
      TriggerCmdUpdate{ResolveType::Ignore, Name("u"), std::move(sets), std::nullopt, N("y")})});
  TriggerCmdInsert ins;
  // The short REPLACE INTO applies to inserts inside a trigger too, while the update above keeps
  // UPDATE OR IGNORE.
  ins.or_conflict = ResolveType::Replace;
  ins.tbl_name = Name("u");
  ins.col_names = names({"a"});
  ins.select = make_owned<Select>(select_expr(Num("1")));
  // The upsert is a field of the command here, not of a select body, and is written after the
  // SELECT and before RETURNING.
  ins.upsert = Upsert(nullptr, make_owned<UpsertDo>(UpsertDo{UpsertDo::Nothing{}}));
  ins.returning = std::vector<ResultColumn>{ResultColumn{ResultColumn::Star{}}};
  t.commands.push_back(TriggerCmd{make_owned<TriggerCmdInsert>(std::move(ins))});
  t.commands.push_back(TriggerCmd{make_owned<TriggerCmdDelete>(TriggerCmdDelete{Name("u"), N("x")})});
  t.commands.push_back(TriggerCmd{make_owned<Select>(select_expr(Num("1")))});

  // BEGIN is followed by a line feed, and each command ends with a semicolon and a line feed. END
  // closes the text with neither.
  EXPECT_EQ(format(Stmt(std::move(t))),
            "CREATE TEMP TRIGGER IF NOT EXISTS tr BEFORE UPDATE OF a, b ON t FOR EACH ROW WHEN new.a > 0 BEGIN\n"
            "UPDATE OR IGNORE u SET x = 1 WHERE y;\n"
            "REPLACE INTO u (a) SELECT 1 ON CONFLICT DO NOTHING RETURNING *;\n"
            "DELETE FROM u WHERE x;\n"
            "SELECT 1;\n"
            "END");

  // With no commands, BEGIN and END still stand on separate lines. FOR EACH ROW and WHEN are
  // absent because their fields were left unset.
  Stmt::CreateTrigger empty;
  empty.trigger_name = qn("e");
  empty.time = TriggerTime::InsteadOf;
  empty.event = TriggerEvent{TriggerEvent::Delete{}};
  empty.tbl_name = qn("v");
  EXPECT_EQ(format(Stmt(std::move(empty))), "CREATE TRIGGER e INSTEAD OF DELETE ON v BEGIN\nEND");

  const std::pair<TriggerEvent, const char*> events[] = {{TriggerEvent{TriggerEvent::Insert{}}, "INSERT"},
                                                        {TriggerEvent{TriggerEvent::Update{}}, "UPDATE"},
                                                        {TriggerEvent{TriggerEvent::Delete{}}, "DELETE"}};
  // Events are formatted on their own here, which covers INSERT and a plain UPDATE without a
  // column list.
  for (const auto& [e, want] : events) EXPECT_EQ(format(e), want);
  EXPECT_EQ(format(TriggerTime::After), "AFTER");
}

TEST(StmtText, PragmaNamesDisplayTheirTexts) {
  const char* want[] = {"application_id", "auto_vacuum",  "cache_size",     "foreign_key_list", "integrity_check",
                        "journal_mode",   "legacy_file_format", "page_count", "page_size",        "schema_version",
                        "synchronous",    "table_info",   "user_version",   "wal_checkpoint"};
  for (std::size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(display(static_cast<PragmaName>(i)), want[i]);
}

TEST(StmtEquality, NamesCompareAsNamesAndColumnMapsIgnoreOrder) {
  // Quoting and ASCII case don't count in either part of the name: main equals MAIN, and t equals
  // [T].
  EXPECT_EQ(Stmt(Stmt::DropTable{false, qn("main", "t")}), Stmt(Stmt::DropTable{false, qn("MAIN", "[T]")}));
  // Both hold the same flag and name, but different statement kinds are never equal.
  EXPECT_NE(Stmt(Stmt::DropTable{false, qn("t")}), Stmt(Stmt::DropView{false, qn("t")}));

  // The two lists hold the same columns in opposite order, with b also written as B. They compare
  // equal because definitions are matched by name, not by position.
  std::vector<ColumnDefinition> ab, ba;
  ab.push_back(coldef("a", ty("INT")));
  ab.push_back(coldef("b", std::nullopt));
  ba.push_back(coldef("B", std::nullopt));
  ba.push_back(coldef("a", ty("INT")));
  EXPECT_EQ(columns_body(std::move(ab)), columns_body(std::move(ba)));

  // Types compare by exact text, so INT and int differ although column names would fold.
  std::vector<ColumnDefinition> x, y;
  x.push_back(coldef("a", ty("INT")));
  y.push_back(coldef("a", ty("int")));
  EXPECT_NE(columns_body(std::move(x)), columns_body(std::move(y)));
}

TEST(StmtCopy, UpsertChainCopiesWhole) {
  Upsert chain(nullptr, make_owned<UpsertDo>(UpsertDo{UpsertDo::Nothing{}}));
  for (int i = 0; i < 3; ++i) {
    std::vector<SortedColumn> targets;
    targets.push_back(sorted(N("c" + std::to_string(i))));
    // Each pass puts a new link in front and moves the old chain in behind it. The new link is
    // complete before it is assigned back, so chain can be used on both sides. The last pass ends
    // up first: c2, c1, c0, then the link without a target.
    chain = Upsert(make_owned<UpsertIndex>(UpsertIndex{std::move(targets), std::nullopt}),
                   make_owned<UpsertDo>(UpsertDo{UpsertDo::Nothing{}}), Owned<Upsert>(std::move(chain)));
  }
  Upsert copy = chain;
  EXPECT_EQ(copy, chain);
  EXPECT_EQ(format(copy), format(chain));
  EXPECT_EQ(format(copy),
            "ON CONFLICT (c2) DO NOTHING ON CONFLICT (c1) DO NOTHING ON CONFLICT (c0) DO NOTHING ON CONFLICT DO "
            "NOTHING");
  // Two steps from the c2 head lead to the c0 link, and clearing its target alters the copy deep
  // in the chain. The original must keep its own target there, which a copy sharing the later
  // links would fail.
  copy.next->next->index.reset();
  EXPECT_NE(copy, chain);
  EXPECT_TRUE(chain.next->next->index);
}

}  // namespace
}  // namespace quern_sqlite3_parser::parser::ast
