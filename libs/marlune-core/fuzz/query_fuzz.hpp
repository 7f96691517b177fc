#pragma once
// The metamorphic query fuzzer. Each seed makes a random schema with data
// in two databases, one with indexes and one without, and runs random
// queries whose answers must agree without any reference engine:
//
// - the same query gives the same rows with and without indexes;
// - the rows of a query are those of the query with `WHERE p`, with
//   `WHERE NOT p` and with `WHERE p IS NULL` together (ternary logic); the
//   groups of a grouped query likewise for `HAVING h`;
// - count, sum, total, min and max over the rows of a query equal sum,
//   total, min and max over their values on the three partitions of the
//   rows by a predicate, computed in one statement;
// - count(*) under a filter equals the sum of a CASE over the same filter,
//   which no index can serve;
// - nothing ends in an internal fault or runs without end, and a form that
//   one database accepts the other accepts too.
//
// The queries join tables, views, FROM-clause subqueries, CTEs and compound
// subqueries (inner, LEFT, cross, USING); filter with comparisons under
// collations, AND, OR, NOT, IN lists and subqueries, BETWEEN, LIKE, GLOB,
// IS [NOT] NULL and EXISTS, correlated or not; group with every aggregate,
// DISTINCT ones included, under HAVING; and sort with collations and NULLS
// FIRST or LAST, with LIMIT and OFFSET; compound statements mix UNION,
// UNION ALL, INTERSECT, EXCEPT, grouped arms and VALUES lists.

#include <cstdint>
#include <string>
#include <vector>

namespace quern_core::query_fuzz {

struct Finding {
  std::uint64_t seed = 0;
  std::string oracle;  // which rule broke
  std::string detail;  // the statements and what they gave
  std::string script;  // a script that sets the databases up again
};

struct FuzzStats {
  std::uint64_t queries = 0;  // statements run, every form counted
  std::uint64_t errors = 0;   // statements that failed in both databases alike
  std::uint64_t checks = 0;   // oracle comparisons made
};

// Runs `queries` random queries on the schema of `seed`; the findings are
// appended (at most one per query).
void fuzz_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings);

}  // namespace quern_core::query_fuzz
