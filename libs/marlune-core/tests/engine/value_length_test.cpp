// No text or blob longer than 1,000,000,000 bytes is made: a statement that
// would make one fails with "string or blob too big", found before the
// value is built, so that asking costs no more memory than the arguments
// (replace() used to grow the process past 5 GB first). What it wrote is
// undone, like any failed statement's.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

TEST_F(SqlTest, ValuesPastTheLongestAreRefusedBeforeTheyAreMade) {
  const std::string too_big = "error: Runtime error: string or blob too big";
  for (const char* sql : {
           "SELECT zeroblob(1000000001)",
           "SELECT zeroblob(1e10)",
           "SELECT zeroblob('1000000001')",
           "SELECT zeroblob(9223372036854775807)",
           "SELECT randomblob(2e9)",
           "SELECT randomblob(1000000001)",
           "SELECT length(zeroblob(1000000001) || 'x')",
           // Each replacement grows the text: 10^7 of 10^3 bytes.
           "SELECT length(replace(zeroblob(10000000), x'00', zeroblob(1000)))",
           "SELECT replace(hex(zeroblob(50000)), '0', hex(zeroblob(10000)))",
           // 50001 lines, each indented by a unit of 20000 characters.
           "SELECT json_pretty('[' || replace(hex(zeroblob(50000)), '00', '1,') || '1]', hex(zeroblob(10000)))",
       })
    EXPECT_EQ(q(sql), too_big) << sql;

  // Below the limit the same builders give their lengths.
  EXPECT_EQ(q("SELECT length(zeroblob(1000)), length(randomblob(-5)), length(zeroblob(-1)), length(zeroblob('7'))"),
            "1000|1|0|7");
  for (const auto& [x, y] : {std::pair{1000, 1000}, {1, 0}, {3000, 7}, {0, 5000}})
    EXPECT_EQ(q("SELECT length(replace(zeroblob(" + std::to_string(x) + "), x'00', zeroblob(" + std::to_string(y) +
                ")))"),
              std::to_string(x * y));
  // "[", "]", three elements, two commas and four line feeds, and a unit
  // before each element.
  EXPECT_EQ(q("SELECT length(json_pretty('[1,1,1]', hex(zeroblob(500))))"), std::to_string(3 * 1000 + 11));

  exec("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2)");
  EXPECT_EQ(q("UPDATE t SET a = CASE a WHEN 2 THEN zeroblob(1000000001) ELSE 0 END"), too_big);
  EXPECT_EQ(q("INSERT INTO t VALUES (3), (randomblob(2e9))"), too_big);
  EXPECT_EQ(q("SELECT a FROM t"), "1;2");
}

}  // namespace
}  // namespace quern_core::engine_test
