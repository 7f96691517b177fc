/*
 * Checks how index descriptions are built from SQL text and how the schema container files and
 * finds them. Small tables parsed from CREATE TABLE text are handed to the index builders, and the
 * resulting columns are flattened to a string so that order, direction and table position are
 * compared together. The container tests then add, replace and remove entries under names of
 * differing case and quoting. Error cases compare whole messages, so rewording one in the library
 * means changing it here too.
 */
#include "quern_core/schema/index.hpp"

#include <gtest/gtest.h>

#include "quern_core/schema/container.hpp"

namespace quern_core {
namespace {

using ast::ResolveType;
using ast::SortOrder;

// The fixed root page 2 is the one that WithoutRowidKey expects to find again on the synthetic
// index.
BTreeTable table(std::string_view sql) { return BTreeTable::from_sql(sql, 2).value(); }

using Rows = std::vector<std::pair<std::string, PageNumber>>;

// "name:Asc/Desc@pos" per column, for compact comparison.
std::string shape(const Index& idx) {
  std::string out;
  for (const IndexColumn& c : idx.columns) {
    if (!out.empty()) out += ' ';
    // The direction is a bare sign and the number is the column's place in the table, not in the
    // index: (b DESC, a) over a table (a, b) gives "b-@1 a+@0".
    out += c.name + (c.order == SortOrder::Desc ? "-" : "+") + "@" + std::to_string(c.pos_in_table);
  }
  return out;
}

TEST(IndexFromSql, ReadsColumnsAndNames) {
  const BTreeTable t = table("CREATE TABLE t (a TEXT COLLATE nocase DEFAULT 'z', b)");
  // Quoting does not keep the case: "Idx" and "T" must come back as idx and t. The partial WHERE
  // clause must not stop the text from being read.
  const auto idx = Index::from_sql("CREATE UNIQUE INDEX \"Idx\" ON \"T\" (b DESC, a) WHERE a > 1", 9, t);
  ASSERT_TRUE(idx) << idx.error().message();
  EXPECT_EQ(idx->name, "idx");
  EXPECT_EQ(idx->table_name, "t");
  EXPECT_EQ(idx->root_page, 9u);
  EXPECT_TRUE(idx->unique);
  EXPECT_FALSE(idx->ephemeral);
  EXPECT_TRUE(idx->has_rowid);
  EXPECT_EQ(idx->on_conflict, ResolveType::Abort);
  EXPECT_EQ(shape(*idx), "b-@1 a+@0");
  // The index text names neither a collation nor a default for a, so both must have been taken
  // over from the table's column.
  EXPECT_EQ(idx->columns[1].collation, CollationSeq(CollationSeq::NoCase));
  EXPECT_TRUE(idx->columns[1].default_);

  struct Case {
    const char* sql;
    const char* message;
  };
  // Index terms are looked up as plain column names. An expression or a COLLATE suffix therefore
  // fails as a column that the table lacks, with the whole term as the name, while text that is no
  // CREATE INDEX, even empty text, counts as a corrupt schema entry.
  const Case errors[] = {
      {"CREATE INDEX i ON t (lower(b))", "Internal error: Column lower (b) is in index i but not found in table t"},
      {"CREATE INDEX i ON t (b COLLATE nocase)",
       "Internal error: Column b collate nocase is in index i but not found in table t"},
      {"CREATE TABLE x (a)",
       "Corrupt database: malformed sqlite_schema entry: expected a CREATE INDEX statement, got: CREATE TABLE x (a)"},
      {"", "Corrupt database: malformed sqlite_schema entry: expected a CREATE INDEX statement, got: "},
  };
  for (const Case& c : errors) {
    const auto r = Index::from_sql(c.sql, 3, t);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().message(), c.message) << c.sql;
  }
}

TEST(IndexAutomatic, MatchesRowsInOrder) {
  struct Case {
    const char* sql;
    // How many automatic index rows the schema is said to hold; it has to equal the number of
    // indexes derived from the constraints.
    std::size_t rows;
    std::vector<std::string> shapes;
  };
  // A constraint over a set of columns that is already covered adds no index, whatever its order
  // or direction: PRIMARY KEY (a, b) with UNIQUE (b, a) gives one. INTEGER PRIMARY KEY gives none,
  // being the rowid itself. The primary key's index comes first even when written later, so in the
  // seventh case (b, a) precedes a, and UNIQUE (a, b) is dropped as a repeat of the key.
  const Case cases[] = {
      {"CREATE TABLE t (a TEXT PRIMARY KEY, b UNIQUE, UNIQUE (b, a))", 3, {"a+@0", "b+@1", "b+@1 a+@0"}},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, u UNIQUE)", 1, {"u+@1"}},
      {"CREATE TABLE t (a PRIMARY KEY UNIQUE)", 1, {"a+@0"}},
      {"CREATE TABLE t (a, b, PRIMARY KEY (a, b), UNIQUE (b, a))", 1, {"a+@0 b+@1"}},
      {"CREATE TABLE t (a, b, PRIMARY KEY (a DESC, b), UNIQUE (b, a))", 1, {"a-@0 b+@1"}},
      {"CREATE TABLE t (a TEXT UNIQUE, b, UNIQUE (a))", 1, {"a+@0"}},
      {"CREATE TABLE t (a UNIQUE, b, PRIMARY KEY (b, a), UNIQUE (a), UNIQUE (a, b))", 2, {"b+@1 a+@0", "a+@0"}},
      {"CREATE TABLE t (a, b, UNIQUE (b))", 1, {"b+@1"}},
  };
  for (const Case& c : cases) {
    Rows rows;
    // Rows are matched to derived indexes by position, so three rows give pages 10, 11 and 12 in
    // that order.
    for (std::size_t i = 0; i < c.rows; ++i) rows.emplace_back("sqlite_autoindex_t_" + std::to_string(i + 1), 10 + i);
    const auto r = Index::automatic_from_primary_key_and_unique(table(c.sql), rows);
    ASSERT_TRUE(r) << c.sql << ": " << r.error().message();
    ASSERT_EQ(r->size(), c.shapes.size()) << c.sql;
    for (std::size_t i = 0; i < r->size(); ++i) {
      const Index& idx = (*r)[i];
      EXPECT_EQ(shape(idx), c.shapes[i]) << c.sql;
      EXPECT_EQ(idx.name, rows[i].first);
      EXPECT_EQ(idx.root_page, rows[i].second);
      EXPECT_EQ(idx.table_name, "t");
      EXPECT_TRUE(idx.unique);
    }
  }
  // The conflict clause belongs to its own constraint, so two constraints may differ. Row names
  // are folded as well: X1 becomes x1.
  const auto conflicts = Index::automatic_from_primary_key_and_unique(
      table("CREATE TABLE t (a PRIMARY KEY ON CONFLICT IGNORE, b UNIQUE ON CONFLICT REPLACE)"), Rows{{"X1", 3}, {"x2", 4}});
  ASSERT_TRUE(conflicts);
  EXPECT_EQ((*conflicts)[0].on_conflict, ResolveType::Ignore);
  EXPECT_EQ((*conflicts)[0].name, "x1");
  EXPECT_EQ((*conflicts)[1].on_conflict, ResolveType::Replace);
}

TEST(IndexAutomatic, MismatchesAreErrors) {
  struct Case {
    const char* sql;
    std::size_t rows;
    const char* message;
  };
  // Counts must agree in both directions: two derived indexes for one row fail just like one index
  // for two rows. A table without constraints and one whose sole key is the rowid get messages of
  // their own. In the last case the name i1 in the message comes from the row.
  const Case cases[] = {
      {"CREATE TABLE t (a, b)", 1,
       "Internal error: Cannot create automatic index for table without primary key or unique constraint"},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY)", 1,
       "Corrupt database: should not create an automatic index on table with a single column as rowid_alias and no "
       "UNIQUE columns"},
      {"CREATE TABLE t (a PRIMARY KEY, b UNIQUE)", 1,
       "Corrupt database: number of auto_indices in schema should be same number of indices calculated"},
      {"CREATE TABLE t (a PRIMARY KEY)", 2,
       "Corrupt database: number of auto_indices in schema should be same number of indices calculated"},
      {"CREATE TABLE t (a, PRIMARY KEY (zz))", 1, "Corrupt database: Column zz is in index i1 but not found in table t"},
  };
  for (const Case& c : cases) {
    Rows rows;
    for (std::size_t i = 0; i < c.rows; ++i) rows.emplace_back("i" + std::to_string(i + 1), 10 + i);
    const auto r = Index::automatic_from_primary_key_and_unique(table(c.sql), rows);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().message(), c.message) << c.sql;
  }
}

TEST(IndexSynthetic, WithoutRowidKey) {
  const BTreeTable t = table("CREATE TABLE t (x, y, z, PRIMARY KEY (z DESC, x) ON CONFLICT FAIL) WITHOUT ROWID");
  const auto idx = Index::synthetic_for_without_rowid(t);
  EXPECT_EQ(idx->name, "__without_rowid_pk_t");
  EXPECT_EQ(idx->table_name, "t");
  EXPECT_EQ(idx->root_page, 2u);
  // The columns stand in table order and include y, which is not in the key. The key (z DESC, x)
  // shows only in z's descending sign.
  EXPECT_EQ(shape(*idx), "x+@0 y+@1 z-@2");
  EXPECT_FALSE(idx->has_rowid);
  EXPECT_TRUE(idx->unique);
  EXPECT_EQ(idx->on_conflict, ResolveType::Fail);
}

TEST(SchemaContainer, BuiltInSchemaTable) {
  const Schema s;
  for (const char* name : {"sqlite_schema", "SQLITE_SCHEMA", "sqlite_master", "Sqlite_Master", "\"sqlite_master\""}) {
    const auto t = s.get_table(name);
    ASSERT_TRUE(t) << name;
    const auto& bt = **t->btree();
    EXPECT_EQ(bt.root_page, 1u);
    EXPECT_EQ(bt.name, "sqlite_schema");
    ASSERT_EQ(bt.columns.size(), 5u);
    EXPECT_EQ(bt.columns[3].name, "rootpage");
    EXPECT_EQ(bt.columns[3].ty, Type::Integer);
    EXPECT_EQ(bt.columns[3].ty_str, "INT");
  }
  EXPECT_TRUE(s.get_btree_table("sqlite_schema"));
  // The sqlite_master alias is resolved by get_table alone; this lookup needs the real name.
  EXPECT_FALSE(s.get_btree_table("sqlite_master"));
}

TEST(SchemaContainer, KeysAndReplacement) {
  Schema s;
  s.add_btree_table(std::make_shared<BTreeTable>(BTreeTable::from_sql("CREATE TABLE \"Users\" (a)", 2).value()));
  for (const char* name : {"users", "USERS", "[Users]", "\"USERS\""}) EXPECT_TRUE(s.get_table(name)) << name;
  // Double quotes and brackets are stripped from a name before the lookup, single quotes are not.
  EXPECT_FALSE(s.get_table("'users'"));

  s.add_btree_table(std::make_shared<BTreeTable>(BTreeTable::from_sql("CREATE TABLE T (a)", 3).value()));
  auto view = std::make_shared<View>(View::from_sql("CREATE VIEW t AS SELECT 1", "t").value());
  // Tables, views and virtual tables share one set of folded names, so adding view t displaces
  // table T.
  s.add_view(view);
  ASSERT_TRUE(s.get_table("T"));
  EXPECT_TRUE(s.get_table("T")->view());
  EXPECT_FALSE(s.get_btree_table("t"));
  s.add_virtual_table(std::make_shared<VirtualTable>(VirtualTable{"V", {}}));
  EXPECT_TRUE(s.get_table("v")->virtual_table());

  s.remove_table("USERS");
  EXPECT_FALSE(s.get_table("users"));
  s.remove_table("nothing");  // absent names change nothing
}

TEST(SchemaContainer, IndexLists) {
  Schema s;
  EXPECT_TRUE(s.get_indices("t").empty());
  // Name and table are enough here, because add_index files by table name and does not ask for the
  // table to exist.
  auto make = [](const char* name, const char* table) {
    auto i = std::make_shared<Index>();
    i->name = name;
    i->table_name = table;
    return i;
  };
  s.add_index(make("i2", "T"));
  s.add_index(make("i1", "t"));
  // Repeats are kept, in the order of adding, and T and t share one list: i2, i1, i2.
  s.add_index(make("i2", "t"));
  ASSERT_EQ(s.get_indices("\"t\"").size(), 3u);
  EXPECT_EQ(s.get_indices("t")[1]->name, "i1");
  EXPECT_TRUE(s.get_index("T", "i1"));
  EXPECT_FALSE(s.get_index("t", "I1"));  // index names are exact bytes

  s.remove_table("t");
  EXPECT_EQ(s.get_indices("t").size(), 3u);  // the lists stay until removed
  // A copy, so the match cannot rest on the object's address. Both entries named i2 go, leaving
  // one of three, although their table names are spelled T and t.
  const Index victim = *s.get_indices("t")[0];
  s.remove_index(victim);
  ASSERT_EQ(s.get_indices("t").size(), 1u);
  EXPECT_EQ(s.get_indices("t")[0]->name, "i1");
  s.remove_index(*s.get_indices("t")[0]);  // may pass an entry of the list itself
  EXPECT_TRUE(s.get_indices("t").empty());
  // Emptying a list keeps its key; only dropping the table's indexes as a whole erases it.
  EXPECT_EQ(s.indexes().count("t"), 1u);
  s.remove_indices_for_table("t");
  EXPECT_EQ(s.indexes().count("t"), 0u);
  // A table without any list makes the removal throw rather than pass quietly, unlike remove_table
  // with an absent name.
  EXPECT_THROW(s.remove_index(*make("i", "none")), InternalFault);
}

TEST(SchemaStats, ExactNames) {
  SchemaStats stats;
  stats.tables["T"].index_stats["Idx"] = {10, 2};
  const auto hit = stats.index_stats("T", "Idx");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->size(), 2u);
  // Statistics lookups fold no case, in contrast to the table lookups of Schema.
  EXPECT_FALSE(stats.index_stats("t", "Idx"));
  EXPECT_FALSE(stats.index_stats("T", "idx"));
}

}  // namespace
}  // namespace quern_core
