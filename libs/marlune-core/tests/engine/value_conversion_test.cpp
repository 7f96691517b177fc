// How values convert inside expressions: || writes a real in full where
// CAST keeps its display text, the case functions leave numbers alone, %
// reads each operand as a number before truncating it, CAST to NUMERIC gives
// an integer where the text names one exactly, and sum() stays an integer
// only over integers.
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

TEST_F(SqlTest, ValuesConvertAsTheirTypesSay) {
  exec("CREATE TABLE s(x); INSERT INTO s VALUES ('z'), (1)");
  struct Case {
    const char* sql;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT 1 || 100.0, (10.0 / 3) || '', 2.5 || 'x', CAST(100.0 AS TEXT), 100.0 || ''",
            "'1100'|'3.3333333333333335'|'2.5x'|'100.0'|'100'"},
           {"SELECT lower(1), typeof(upper(2.5)), upper(2.5), lower(NULL)", "1|'real'|2.5|NULL"},
           {"SELECT 1 % '1e2', typeof(1 % '1e2'), 7 % 2.5, 7 % '3', -7 % '2x', 5 % '0.5'", "1.0|'real'|1.0|1|-1|NULL"},
           {"SELECT CAST('1.0' AS NUMERIC), CAST('.' AS NUMERIC), CAST(' 2e1 ' AS NUMERIC), CAST('0.5' AS NUMERIC)",
            "1|0|20|0.5"},
           {"SELECT typeof(CAST('1.0' AS NUMERIC)), typeof(CAST('.' AS NUMERIC))", "'integer'|'integer'"},
           {"SELECT sum(x), typeof(sum(x)), total(x) FROM s", "1.0|'real'|1.0"},
           {"SELECT sum(x), typeof(sum(x)) FROM s WHERE x = 1", "1|'integer'"},
           {"SELECT sum(v), typeof(sum(v)) FROM (SELECT '2' AS v UNION ALL SELECT 3)", "5|'integer'"},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

// Functions that were given no text to change return what they were given,
// || loses no digit of a real, GLOB's wildcards cross line feeds as LIKE's
// do, and group_concat joins the bytes of every kind.
TEST_F(SqlTest, TextFunctionsKeepWhatTheyAreGiven) {
  struct Case {
    const char* sql;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"SELECT lower(12), typeof(lower(12))", "12|'integer'"},
           {"SELECT rtrim(999999999999999.9) = 999999999999999.9, typeof(rtrim(999999999999999.9))", "1|'real'"},
           {"SELECT typeof(upper(x'80616263')), hex(upper(x'80616263'))", "'blob'|'80616263'"},
           {"SELECT rtrim(1200, '0'), typeof(rtrim(1200, '0'))", "'12'|'text'"},
           {"SELECT (-36.82851853425445) || ''", "'-36.82851853425445'"},
           {"SELECT 'a' || 1.0, 'a' || 1e20, 'a' || 1e-7", "'a1'|'a100000000000000000000'|'a0.0000001'"},
           {"SELECT CAST(('' || 5e-324) AS REAL) = 5e-324, CAST(('' || -1.7976931348623157e308) AS REAL) = "
            "-1.7976931348623157e308",
            "1|1"},
           {"SELECT ('a' || char(10) || 'b') GLOB 'a*b', ('a' || char(10) || 'b') LIKE 'a%b', "
            "('a' || char(10) || 'b') GLOB 'a?b'",
            "1|1|1"},
           {"SELECT hex(group_concat(v)) FROM (SELECT 1 AS v UNION ALL SELECT x'01')", "'312C01'"},
           {"SELECT group_concat(v, '-') FROM (SELECT 'a' AS v UNION ALL SELECT x'41')", "'a-A'"},
           {"SELECT typeof(group_concat(v)), hex(group_concat(v)) FROM (SELECT x'80' AS v)", "'blob'|'80'"},
           {"SELECT typeof(x'80' || 'a'), hex(x'80' || 'a'), hex('a' || x'00ff')", "'text'|'8061'|'6100FF'"},
           {"SELECT typeof(string_agg(v, ',')), string_agg(v, ',') FROM (SELECT 2.5 AS v)", "'text'|'2.5'"},
       })
    EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace quern_core::engine_test
