#include "quern_ext/vtabs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace quern_ext {
namespace {

char* c_string(const char* s) {
  char* p = static_cast<char*>(std::malloc(std::strlen(s) + 1));
  std::strcpy(p, s);
  return p;
}

int g_closes = 0;
extern "C" void count_close(void*) { ++g_closes; }

TEST(Conn, ClosesOnce) {
  g_closes = 0;
  int dummy = 0;
  Conn conn{&dummy, nullptr, nullptr, count_close};
  close(conn);
  close(conn);
  EXPECT_EQ(g_closes, 1);
  EXPECT_EQ(conn.ctx, nullptr);
}

int g_row_frees = 0;
extern "C" void count_free_row(vtabs::Stmt* s) {
  ++g_row_frees;
  for (int i = 0; i < s->current_row_len; ++i) s->current_row[i].free_internal_type();
  std::free(s->current_row);
}

TEST(Stmt, FreeCurrentRow) {
  g_row_frees = 0;
  vtabs::Stmt stmt{};
  stmt.free_current_row = count_free_row;
  stmt.current_row_len = 0;
  auto* row = static_cast<types::Value*>(std::malloc(sizeof(types::Value)));
  stmt.current_row = row;
  vtabs::free_current_row(stmt);  // no columns: the handle stays as it is
  EXPECT_EQ(g_row_frees, 0);
  EXPECT_EQ(stmt.current_row, row);
  EXPECT_EQ(stmt.current_row_len, 0);

  row[0] = types::Value::from_text("col");
  stmt.current_row_len = 1;
  vtabs::free_current_row(stmt);
  EXPECT_EQ(g_row_frees, 1);
  EXPECT_EQ(stmt.current_row, nullptr);
  EXPECT_EQ(stmt.current_row_len, -1);
  vtabs::free_current_row(stmt);
  EXPECT_EQ(g_row_frees, 1);
}

TEST(IndexInfo, TakesOverTheCRecord) {
  auto* usages = static_cast<ConstraintUsage*>(std::malloc(2 * sizeof(ConstraintUsage)));
  usages[0] = {1, 1, 1};
  usages[1] = {0, 0, 0};
  ExtIndexInfo info{};
  info.idx_num = 7;
  info.idx_str = c_string("by \xFF" "id");
  info.order_by_consumed = 1;
  info.estimated_cost = 12.5;
  info.estimated_rows = 3;
  info.constraint_usages = usages;
  info.constraint_count = 2;
  const IndexInfo out = IndexInfo::from_ffi(info);
  ASSERT_EQ(out.constraint_usages.size(), 2u);
  EXPECT_EQ(out.constraint_usages[0].argv(), 1u);
  EXPECT_EQ(out.constraint_usages[1].argv(), std::nullopt);
  EXPECT_EQ(out.idx_str, "by \xEF\xBF\xBD" "id");
  EXPECT_EQ(out.idx_num, 7);
  EXPECT_TRUE(out.order_by_consumed);
  EXPECT_EQ(out.estimated_cost, 12.5);
  EXPECT_EQ(out.estimated_rows, 3);

  const IndexInfo bare = IndexInfo::from_ffi(ExtIndexInfo{});
  EXPECT_TRUE(bare.constraint_usages.empty());
  EXPECT_EQ(bare.idx_str, std::nullopt);

  // A count without an array is no usages, not a read through null.
  ExtIndexInfo counted_only{};
  counted_only.constraint_count = 3;
  EXPECT_TRUE(IndexInfo::from_ffi(counted_only).constraint_usages.empty());
}

int g_create_argc = -1;
extern "C" VTabCreateResult create_ok(const types::Value* argv, std::int32_t argc) {
  g_create_argc = argc;
  EXPECT_EQ(argv[0].text_view(), "arg");
  return {ResultCode::OK, c_string("CREATE TABLE x(a)"), reinterpret_cast<void*>(0x10)};
}
extern "C" VTabCreateResult create_fails(const types::Value*, std::int32_t) {
  return {ResultCode::PermissionDenied, nullptr, nullptr};
}

TEST(VTabModule, CreateReleasesArgumentsAndTakesTheSchema) {
  VTabModuleImpl module{};
  module.create = create_ok;
  auto r = create_vtab(module, {types::Value::from_text("arg"), types::Value::from_integer(2)});
  ASSERT_TRUE(r);
  EXPECT_EQ(g_create_argc, 2);
  EXPECT_EQ(r->first, "CREATE TABLE x(a)");
  EXPECT_EQ(r->second, reinterpret_cast<void*>(0x10));

  module.create = create_fails;
  auto f = create_vtab(module, {types::Value::from_text("leaks if not released")});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), ResultCode::PermissionDenied);
  EXPECT_EQ(to_string(VTabKind::TableValuedFunction), "TableValuedFunction");
}

}  // namespace
}  // namespace quern_ext
