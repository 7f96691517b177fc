/*
 * Formats one bare name, with just ast.hpp and gtest included.
 */
#include "quern_sqlite3_parser/parser/ast/ast.hpp"
#include <gtest/gtest.h>
namespace quern_sqlite3_parser::parser::ast {
TEST(Smoke, X) { EXPECT_EQ(format(Expr::name("a")), "a"); }
}
