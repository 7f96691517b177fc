// The model-based workload: random writes checked against an in-memory
// model of the tables.
//
//   quern_workload [--seed FIRST] [--seeds COUNT] [--statements PER_SEED]
//                  [--batch N] [--no-transactions] [--errors-only-in-autocommit]
//                  [--no-key-updates] [--no-cache-pressure]
//                  [--script FILE]
//       runs seeds FIRST .. FIRST+COUNT-1; the first seed that fails is
//       reported and, with --script, the statements that led to it are
//       written to FILE (one per line, each ending with ';'), which
//       quern_query_fuzz --script FILE replays.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "workload.hpp"

int main(int argc, char** argv) {
  quern_core::workload::Options opt;
  std::uint64_t seeds = 1;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--seed" && has_value) opt.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seeds" && has_value) seeds = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--statements" && has_value) opt.statements = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--batch" && has_value) opt.batch = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--errors-only-in-autocommit") opt.errors_in_transactions = false;
    else if (a == "--no-transactions") opt.transactions = false;
    else if (a == "--no-key-updates") opt.key_updates = false;
    else if (a == "--no-cache-pressure") opt.cache_pressure = false;
    else if (a == "--script" && has_value) script = argv[++i];
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }
  std::size_t total = 0;
  const std::uint64_t first = opt.seed;
  for (std::uint64_t s = first; s < first + seeds; ++s) {
    opt.seed = s;
    const quern_core::workload::Result r = quern_core::workload::run(opt);
    total += r.statements_run;
    if (r.failure) {
      std::cout << "seed " << s << ": " << *r.failure << "\n";
      if (!script.empty()) {
        std::ofstream out(script);
        for (const std::string& sql : r.script) out << sql << ";\n";
        std::cout << "statements written to " << script << "\n";
      }
      std::cout << "FAILED at seed " << s << " after " << total << " statements in all\n";
      return 1;
    }
    std::cout << "seed " << s << ": " << r.statements_run << " statements clean\n" << std::flush;
  }
  std::cout << seeds << " seeds, " << total << " statements clean\n";
  return 0;
}
