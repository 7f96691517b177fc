#pragma once
// The metamorphic query fuzzer, with two families of queries.
//
// The general family (fuzz_seed): each seed makes a random schema with
// data in three databases, one without indexes, one with indexes and one
// with indexes after ANALYZE, and runs random queries whose answers must
// agree without any reference engine:
//
// - the same query gives the same rows in the three databases;
// - the rows of a query are those of the query with `WHERE p`, with
//   `WHERE NOT p` and with `WHERE p IS NULL` together (ternary logic); the
//   groups of a grouped query likewise for `HAVING h`;
// - count, sum, total, min and max over the rows of a query equal sum,
//   total, min and max over their values on the three partitions of the
//   rows by a predicate, computed in one statement;
// - count(*) under a filter equals the sum of a CASE over the same filter,
//   which no index can serve;
// - SELECT DISTINCT gives the rows of the same SELECT grouped by every
//   result column, repeated ones included, and a grouped query the rows of
//   its GROUP BY terms in another order with one of them perhaps repeated;
//   each term written as its expression, its ordinal or its alias, with the
//   query's ORDER BY and LIMIT, so in order; SELECT DISTINCT over
//   aggregates gives the rows of the query without DISTINCT, each once;
// - nothing ends in an internal fault (an escaped exception or an
//   "Internal error") or runs without end, and a form that one database
//   accepts the others accept too.
//
// The queries join tables (some WITHOUT ROWID), views, FROM-clause
// subqueries, CTEs, VALUES lists and compound subqueries (inner, LEFT,
// cross, USING), and read the rowid of each kind of item, which only rowid
// tables have (views and subqueries may have a column of that name);
// subqueries now and then name an enclosing query's FROM item as their
// table, which they cannot; filter with comparisons under
// collations, AND, OR, NOT, IN lists and subqueries, BETWEEN, LIKE, GLOB,
// IS [NOT] NULL and EXISTS, correlated or not; group with every aggregate,
// DISTINCT ones included, under HAVING, and take DISTINCT rows of
// aggregates, in subqueries too; and sort with collations and NULLS
// FIRST or LAST, with LIMIT and OFFSET; compound statements mix UNION,
// UNION ALL, INTERSECT, EXCEPT, grouped arms and VALUES lists.

#include <cstdint>
#include <map>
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
  // How often each shape of query was made (the access-path family).
  std::map<std::string, std::uint64_t> shapes;
};

// Runs `queries` random queries on the schema of `seed`; the findings are
// appended (at most one per query).
void fuzz_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings);

// The hand-written cases of fixed_cases.hpp, each in the three databases of
// the general family (without indexes, with the case's indexes, and after
// ANALYZE): every query must give the same rows in all three, and the rows
// the case states. Their findings carry seed 0.
void fuzz_fixed_cases(FuzzStats& stats, std::vector<Finding>& findings);

// The access-path family (access_fuzz.cpp): joins of two and three tables
// whose inner table is reached through an index of one or two columns (ASC
// or DESC), a rowid range, or the primary key of a WITHOUT ROWID table,
// bounded by every comparison, BETWEEN, IN and IS against subqueries,
// correlated or not, outer columns, expressions and literals; subqueries
// also stand in conditional positions (CASE, coalesce, ifnull, iif, IN
// lists, function arguments) in joins and plain scans. Each seed builds
// the same data in three databases: one whose tables have no index and no
// key at all (the INTEGER PRIMARY KEY table keeps its rowids equal to the
// key), one with the indexes and keys, and that one after ANALYZE. Checks:
//
// - every query gives the same rows in the three databases (in order
//   where its ORDER BY decides the order);
// - the rows of the query's plain join core are those of the core with
//   `WHERE p`, `WHERE NOT p` and `WHERE p IS NULL` together;
// - replacing each uncorrelated scalar subquery (of no affinity) by its
//   value changes no row.
void fuzz_access_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings);

// The expression family (expression_fuzz.cpp): each query evaluates one
// scalar function on values whose arguments reach it as literals, columns
// (plain or of a declared collation), bound parameters, scalar subqueries
// and expressions, with a COLLATE on any one argument; every form must give
// the same value of the same type (min() and max() where the collation
// they choose cannot tell their texts apart), and min() and max() that of
// a model of their rules. One database, no indexes.
void fuzz_expression_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings);

// The store family (store_fuzz.cpp): each query of the general family,
// and each of its compound statements, is run as a SELECT and stored by
// INSERT ... SELECT and CREATE TABLE ... AS SELECT. One database, with the
// general family's indexes or without. Checks:
//
// - the rows stored into a table of the SELECT's width without declared
//   types are those the SELECT returns, by rowid in its order where its
//   ORDER BY decides one, and so are the values stored through a column
//   list in another order, beside the DEFAULTs of the columns left out;
// - stored into a table with declared types, an INTEGER PRIMARY KEY given
//   a value or not, a WITHOUT ROWID table, a UNIQUE column under every
//   conflict clause, ON CONFLICT DO NOTHING and DO UPDATE, CREATE TABLE ...
//   AS, or the table the SELECT reads itself, the SELECT leaves what the
//   same statement leaves storing the rows kept in the first table: the
//   same rows in the same order, or the same error;
// - a SELECT reading the table it fills sees none of the rows it adds.
void fuzz_store_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings);

// The correlation family (store_fuzz.cpp): a value of the row, written
// plainly and through a scalar, EXISTS, IN or FROM-clause subquery, placed
// beside the aggregates of a generated query (where both forms must read
// the first row, or the group's), in the HAVING of a grouped one and in an
// ORDER BY; and the argument of pragma_table_info naming an earlier FROM
// item directly or through a subquery, joined, grouped and beside
// aggregates. Both forms must give the same rows, in two databases (without
// and with the general family's indexes).
void fuzz_correlation_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings);

// Every function the engine knows by name (expression_fuzz.cpp lists them:
// built-in, aggregate and extension functions) called with 0 to 5 and 8
// arguments, as literals and as columns, in a plain SELECT, under DISTINCT,
// in WHERE and in HAVING, and in the forms f(*) and f(DISTINCT x): any answer
// or error will do, but no internal fault and no run without end. Then
// blobs and texts that zeroblob, randomblob, hex, replace and json_pretty
// build from short arguments, below and past the longest value: each must
// have the length its arguments give, or be "string or blob too big". Its
// findings carry seed 0.
void fuzz_function_forms(FuzzStats& stats, std::vector<Finding>& findings);

// Hand-written cases of the expression family: min() and max() with a
// COLLATE on one argument, in every assignment of roads to the arguments.
// Their findings carry seed 0.
void fuzz_expression_fixed_cases(FuzzStats& stats, std::vector<Finding>& findings);

}  // namespace quern_core::query_fuzz
