// The virtual-table instructions run one by one: their registers, jumps and
// the errors the code generator never provokes.
#include <gtest/gtest.h>

#include "../../engine/test_modules.hpp"
#include "../vdbe_fixture.hpp"
#include "quern_core/vtab.hpp"

namespace quern_core::vdbe::testing {
namespace {

using engine_test::modules;

// Success gives the text "no error", so an expected failure that did not happen shows up as a
// plain string mismatch.
std::string error_of(const auto& result) { return result ? "no error" : result.error().message(); }

// Gives each test a new connection with the test modules registered. What modules() returns
// outlives a single test, so SetUp clears it by hand before registering; otherwise counters such
// as destroys would carry over.
class VirtualTableInsns : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_test::reset_modules();
    engine_test::register_test_modules(conn->registry);
  }
  void TearDown() override { conn.reset(); }

  // An Exec whose program runs on `conn`, with one cursor slot on `table`.
  Exec exec_on(std::shared_ptr<VirtualTable> table) {
    // Sixteen registers, 0 to 15, and the table in cursor slot 0; the bounds check in the VUpdate
    // test relies on that size.
    Exec e(16, {{std::nullopt, CursorType{CursorType::VirtualTable{std::move(table)}}}});
    e.program.connection = conn;
    return e;
  }
  std::shared_ptr<VirtualTable> kv_table() {
    // The module must already be registered, which SetUp takes care of. Creating a table also
    // makes it the last entry of modules().tables, where the tests pick it up.
    auto t = VirtualTable::table("kv", "kv", {}, conn->registry);
    if (!t) throw std::runtime_error(t.error().message());
    return *t;
  }

  ConnectionRef conn = std::make_shared<Connection>();
};

TEST_F(VirtualTableInsns, CreateEntersTheTableAndReplacesOneOfTheSameName) {
  Exec e = exec_on(kv_table());
  e.set(1, Value::build_text("kv"));
  e.set(2, Value::build_text("t1"));
  const Value args[] = {Value::build_text("x"), Value::from_i64(5)};
  // The arguments travel as one record in register 3. The module receives them as text, so the
  // integer 5 arrives as "5".
  e.state.reg(3).content = ImmutableRecord::from_values(args);
  ASSERT_TRUE(e(insn::VCreate{1, 2, 3}));
  const auto first = conn->registry.virtual_table("t1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "t1");
  EXPECT_EQ(modules().tables.back()->args, (std::vector<std::string>{"x", "5"}));
  // Creating t1 again without arguments replaces the entry. Since first is still held, the new
  // table cannot reuse its address, and the pointer comparison is meaningful.
  ASSERT_TRUE(e(insn::VCreate{1, 2, std::nullopt}));
  EXPECT_NE(conn->registry.virtual_table("t1"), first);

  // Register 1 holds the text "kv", not a record.
  EXPECT_EQ(error_of(e(insn::VCreate{1, 2, 1})), "Internal error: VCreate: args_reg is not a record");
  e.set(1, Value::build_text("nope"));
  EXPECT_EQ(error_of(e(insn::VCreate{1, 2, std::nullopt})),
            "Extension error: Virtual table module not found: nope");

  EXPECT_EQ(error_of(e(insn::VDestroy{"t2", 0})), "Internal error: Could not find Virtual Table to Destroy");
  ASSERT_TRUE(e(insn::VDestroy{"t1", 0}));
  EXPECT_EQ(conn->registry.virtual_table("t1"), nullptr);
  // Only the explicit VDestroy is counted; replacing t1 above did not add to it.
  EXPECT_EQ(modules().destroys, 1);
}

TEST_F(VirtualTableInsns, ScanRegistersJumpsAndNullRows) {
  auto table = kv_table();
  // A reference to the module's own table, so the rows set here are those the scan reads. The
  // first field of a row is its rowid.
  engine_test::KvTable& rows = *modules().tables.back();
  rows.rows = {{7, "a", 1}, {0, "b", 2}};
  Exec e = exec_on(table);
  ASSERT_TRUE(e(insn::VOpen{0}));
  // idx_num 1 filters on the key in the first argument.
  e.set(5, Value::build_text("zz"));
  // No key equals "zz", so the filter finds nothing and jumps to address 9.
  EXPECT_TRUE(e.jumped(insn::VFilter{0, at(9), 1, 5, std::nullopt, 1}));
  EXPECT_EQ(e.state.pc, 9u);
  e.set(6, Value::build_text("kv-index"));
  // With no arguments and idx_num 0 both rows qualify, so execution falls through onto the first
  // row. Register 6 supplies the index text.
  EXPECT_FALSE(e.jumped(insn::VFilter{0, at(9), 0, 5, 6, 0}));
  EXPECT_EQ(modules().idx_str, "kv-index");
  ASSERT_TRUE(e(insn::VColumn{0, 0, 2}));
  EXPECT_EQ(e.get(2), Value::build_text("a"));
  ASSERT_TRUE(e(insn::RowId{0, 3}));
  EXPECT_EQ(e.get(3), Value::from_i64(7));
  // VNext jumps while there is another row, here to the one with rowid 0.
  EXPECT_TRUE(e.jumped(insn::VNext{0, at(4)}));
  ASSERT_TRUE(e(insn::RowId{0, 3}));
  EXPECT_EQ(e.get(3), Value()) << "a rowid of 0 reads NULL";
  // The cursor still stands on row "b", yet its columns must now read as NULL.
  ASSERT_TRUE(e(insn::NullRow{0}));
  ASSERT_TRUE(e(insn::VColumn{0, 0, 2}));
  EXPECT_EQ(e.get(2), Value());
  EXPECT_FALSE(e.jumped(insn::VNext{0, at(4)}));

  // An index text holding a zero byte never reaches the module.
  modules().idx_str.clear();
  // The explicit length of 3 keeps the zero byte and the "b" after it; a plain literal would end
  // at "a".
  e.set(6, Value::build_text(std::string("a\0b", 3)));
  EXPECT_EQ(error_of(e(insn::VFilter{0, at(9), 0, 5, 6, 0})),
            "Internal error: invalid idx_str for CString: nul byte found in provided data at position: 1");
  EXPECT_EQ(modules().idx_str, "");
}

TEST_F(VirtualTableInsns, UpdateArgumentsAndReadOnlyPragmas) {
  Exec e = exec_on(kv_table());
  EXPECT_EQ(error_of(e(insn::VUpdate{0, 1, 1, 0})),
            "Internal error: VUpdate: arg_count must be at least 2 (rowid and insert_rowid)");
  // Four arguments from register 14 need 14 to 17, and 16 is the first one past the end.
  EXPECT_EQ(error_of(e(insn::VUpdate{0, 4, 14, 0})), "Internal error: VUpdate: register out of bounds at 16");
  e.set(3, Value::build_text("k"));
  e.set(4, Value::from_i64(9));
  // Registers 1 and 2 were never set, so both rowids are null and the call inserts a row with
  // columns "k" and 9.
  ASSERT_TRUE(e(insn::VUpdate{0, 4, 1, 0}));
  EXPECT_EQ(conn->last_insert_rowid, 1);
  EXPECT_EQ(e.program.change_count, 1);

  auto pragma = VirtualTable::function("pragma_page_size", std::nullopt, conn->registry);
  ASSERT_TRUE(pragma);
  Exec p = exec_on(*pragma);
  // Two arguments pass the count check, so this error comes from the update itself.
  EXPECT_EQ(error_of(p(insn::VUpdate{0, 2, 1, 0})),
            "Extension error: Virtual table update failed: Database Connection is read-only");
}

TEST_F(VirtualTableInsns, ConstructorsAndColumnDeclarations) {
  // Named after the module when no name is given.
  auto unnamed = VirtualTable::table(std::nullopt, "kv", {}, conn->registry);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ((*unnamed)->name, "kv");
  EXPECT_EQ(error_of(VirtualTable::table("t", "series", {}, conn->registry)),
            "Extension error: series is not a virtual table module");
  // A module named like a pragma function is used before the pragma.
  const quern_ext::ExtensionApi api = make_extension_api(conn->registry);
  // Registers through the extension interface into the same registry that the lookup below
  // searches.
  api.register_vtab_module(api.ctx, engine_test::c_string("pragma_table_info"), &engine_test::series_module(),
                           quern_ext::VTabKind::TableValuedFunction);
  auto shadowed = VirtualTable::function("pragma_table_info", std::nullopt, conn->registry);
  ASSERT_TRUE(shadowed);
  EXPECT_NE((*shadowed)->external(), nullptr);

  // Only the upper-case HIDDEN hides a column. In lower case the word is taken as a type name,
  // which gives numeric type, and a column without a type gets Type::Null.
  auto columns = VirtualTable::resolve_columns("CREATE TABLE x(value, schema hidden, arg HIDDEN)");
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 3u);
  EXPECT_EQ((*columns)[0].ty, Type::Null);
  EXPECT_EQ((*columns)[1].ty_str, "hidden");
  EXPECT_EQ((*columns)[1].ty, Type::Numeric);
  EXPECT_FALSE((*columns)[1].hidden);
  EXPECT_TRUE((*columns)[2].hidden);
}

}  // namespace
}  // namespace quern_core::vdbe::testing
