#pragma once
// What the metamorphic query fuzzers share: several databases built from
// scripts of their own, a statement run in each of them whose rows must
// agree, and the findings recorded with scripts that build each database
// again and run the statement.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "query_fuzz.hpp"
#include "query_session.hpp"

namespace quern_core::query_fuzz {

using Rows = std::vector<std::vector<std::string>>;

// The random choices of a generator, all drawn from one seeded stream.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
  }
  std::string one_of(std::initializer_list<const char*> v) {
    return *(v.begin() + pick(static_cast<int>(v.size())));
  }
  std::mt19937_64& engine() { return rng_; }

 protected:
  std::mt19937_64 rng_;
};

Rows sorted(Rows r);
// The rows one a line; past `max_rows` rows (0: no limit) only how many more.
std::string show(const Rows& rows, std::size_t max_rows = 0);
// Whether the rows are equal, reals within rounding: a sum of reals taken
// in another order (over partitions and then combined, or in the order of
// an index) may differ in its last digits.
bool rows_agree(const Rows& a, const Rows& b);

enum class Order {
  Any,   // the rows compare as a multiset
  Kept,  // the ORDER BY decides the order: the rows compare in order
};

class Checker {
 public:
  Checker(std::uint64_t seed, FuzzStats& stats, std::vector<Finding>& findings)
      : seed_(seed), stats_(stats), findings_(findings) {}

  // A new empty database; its index. The first one added gives the rows
  // that same_in_all returns.
  std::size_t add(std::string name);
  // Runs a statement of the setup in one database, or in every one, and
  // adds it to that database's script.
  void exec(std::size_t db, const std::string& sql);
  void exec_all(const std::string& sql);

  // Runs `sql` in every database: the first database's outcome, or nothing
  // after recording a finding (a fault, no end, a statement that only some
  // databases accept, or rows that differ). An outcome with an error is an
  // error in every database alike.
  std::optional<Outcome> same_in_all(const std::string& sql, Order order);

  // Records a finding about `sql` (the statements that show it; empty when
  // the detail holds them all), with the scripts of every database, or of
  // the first only when `first_only` (the databases agreed).
  void record(const std::string& oracle, const std::string& detail, const std::string& sql = "",
              bool first_only = false);

  // The scripts that build the databases again (or the first), each
  // followed by `sql`: one that begins with an earlier database's script is
  // given as that one and what follows it.
  std::string scripts(const std::string& sql = "", bool first_only = false) const;

  Session& session(std::size_t db) { return *dbs_[db].session; }
  std::size_t size() const { return dbs_.size(); }
  FuzzStats& stats() { return stats_; }

 private:
  struct Db {
    std::string name;
    std::unique_ptr<Session> session;
    std::string script;
  };

  std::uint64_t seed_;
  FuzzStats& stats_;
  std::vector<Finding>& findings_;
  std::vector<Db> dbs_;
};

}  // namespace quern_core::query_fuzz
