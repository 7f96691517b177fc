// The metamorphic query fuzzer, and a runner of SQL scripts against a fresh
// in-memory database for reproducing what it finds.
//
//   quern_query_fuzz [--family general|access|expression|store|correlation|all] [--seed FIRST] [--seeds COUNT]
//                    [--queries PER_SEED] [--seconds S] [--shapes]
//       runs the hand-written cases (fixed_cases.hpp; for the expression
//       family also every function by name with every argument count), then seeds FIRST,
//       FIRST+1, ... until COUNT seeds ran or S seconds passed (whichever
//       comes first; both unlimited when not given) and prints every finding
//       with the scripts that build its databases. The family of queries is
//       the general one (the default), the access-path one, the expression
//       one, the store one, the correlation one, or all five on each seed
//       (query_fuzz.hpp). --shapes prints how often each shape of the
//       access-path, store and correlation families was made.
//   quern_query_fuzz --script FILE [--listing]
//       runs a script and prints what each statement gave (with --listing
//       also the program of each statement).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "query_fuzz.hpp"
#include "query_session.hpp"

using namespace quern_core::query_fuzz;

namespace {

int run_script(const std::string& path, bool listing) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  Session s;
  for (const auto& [sql, o] : s.run_script(ss.str())) {
    std::cout << "> " << sql << "\n";
    if (listing) std::cout << s.listing(sql);
    std::cout << render(o);
  }
  return 0;
}

std::uint64_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  bool listing = false;
  std::uint64_t first = 0;
  std::uint64_t seeds = 0;  // 0: unlimited
  int per_seed = 40;
  double seconds = 0;  // 0: unlimited
  std::string family = "general";
  bool shapes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--script" && has_value) script_path = argv[++i];
    else if (a == "--listing") listing = true;
    else if (a == "--seed" && has_value) first = number(argv[++i]);
    else if (a == "--seeds" && has_value) seeds = number(argv[++i]);
    else if (a == "--queries" && has_value) per_seed = static_cast<int>(number(argv[++i]));
    else if (a == "--seconds" && has_value) seconds = std::strtod(argv[++i], nullptr);
    else if (a == "--family" && has_value) family = argv[++i];
    else if (a == "--shapes") shapes = true;
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }
  if (!script_path.empty()) return run_script(script_path, listing);
  const std::vector<std::string> families = {"general", "access", "expression", "store", "correlation"};
  if (family != "all" && std::find(families.begin(), families.end(), family) == families.end()) {
    std::cerr << "unknown family " << family << "\n";
    return 2;
  }
  if (seeds == 0 && seconds <= 0) seeds = 1;

  const auto start = std::chrono::steady_clock::now();
  FuzzStats stats;
  std::vector<Finding> findings;
  if (family == "general" || family == "access" || family == "all") fuzz_fixed_cases(stats, findings);
  if (family == "expression" || family == "all") {
    fuzz_expression_fixed_cases(stats, findings);
    fuzz_function_forms(stats, findings);
  }
  for (const Finding& found : findings)
    std::cout << "=== finding: " << found.oracle << " (a fixed case)\n"
              << found.detail << "\n--- schema and data\n"
              << found.script << std::endl;
  std::uint64_t ran = 0;
  for (std::uint64_t seed = first;; ++seed) {
    if (seeds != 0 && ran >= seeds) break;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 && elapsed >= seconds) break;
    for (const std::string& f : families) {
      if (family != "all" && family != f) continue;
      const std::size_t before = findings.size();
      if (f == "general") fuzz_seed(seed, per_seed, stats, findings);
      else if (f == "access") fuzz_access_seed(seed, per_seed, stats, findings);
      else if (f == "expression") fuzz_expression_seed(seed, per_seed, stats, findings);
      else if (f == "store") fuzz_store_seed(seed, per_seed, stats, findings);
      else fuzz_correlation_seed(seed, per_seed, stats, findings);
      for (std::size_t k = before; k < findings.size(); ++k) {
        const Finding& found = findings[k];
        std::cout << "=== finding: " << found.oracle << " (--family " << f << " --seed " << found.seed << ")\n"
                  << found.detail << "\n--- schema and data\n"
                  << found.script << std::endl;
      }
    }
    ++ran;
    if (ran % 1000 == 0)
      std::cout << "seeds " << ran << " queries " << stats.queries << " findings " << findings.size() << std::endl;
  }
  std::cout << "seeds " << first << ".." << first + ran - 1 << ": " << stats.queries << " queries, " << stats.checks
            << " comparisons, " << stats.errors << " refused in every database, " << findings.size()
            << " findings\n";
  if (shapes)
    for (const auto& [name, n] : stats.shapes) std::cout << "  " << name << ": " << n << "\n";
  return findings.empty() ? 0 : 1;
}
