// The model-based workloads: random statements checked against an in-memory
// model of the tables.
//
//   quern_workload [--family writes|changes] [--seed FIRST] [--seeds COUNT]
//                  [--statements PER_SEED] [--batch N] [--no-transactions]
//                  [--errors-only-in-autocommit] [--no-key-updates]
//                  [--no-cache-pressure] [--coverage] [--script FILE]
//       runs seeds FIRST .. FIRST+COUNT-1 of a family: "writes" (the
//       default; workload.hpp) or "changes", writes among schema changes
//       (change_workload.hpp, which takes --batch and --no-transactions).
//       The first seed that fails is reported and, with --script, the
//       statements that led to it are written to FILE (one per line, each
//       ending with ';'), which quern_query_fuzz --script FILE replays.
//       --coverage prints how often each form of statement ran (changes).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "change_workload.hpp"
#include "workload.hpp"

namespace {

struct Run {
  std::size_t statements_run = 0;
  std::optional<std::string> failure;
  std::vector<std::string> script;
};

}  // namespace

int main(int argc, char** argv) {
  quern_core::workload::Options opt;
  quern_core::change_workload::Options changes;
  std::string family = "writes";
  std::uint64_t seeds = 1;
  std::string script;
  bool coverage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--family" && has_value) family = argv[++i];
    else if (a == "--seed" && has_value) opt.seed = changes.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seeds" && has_value) seeds = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--statements" && has_value) opt.statements = changes.statements = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--batch" && has_value) opt.batch = changes.batch = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--errors-only-in-autocommit") opt.errors_in_transactions = false;
    else if (a == "--no-transactions") opt.transactions = changes.transactions = false;
    else if (a == "--no-key-updates") opt.key_updates = false;
    else if (a == "--no-cache-pressure") opt.cache_pressure = false;
    else if (a == "--coverage") coverage = true;
    else if (a == "--script" && has_value) script = argv[++i];
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }
  if (family != "writes" && family != "changes") {
    std::cerr << "unknown family " << family << "\n";
    return 2;
  }
  std::size_t total = 0;
  std::map<std::string, std::size_t> forms;
  const std::uint64_t first = opt.seed;
  for (std::uint64_t s = first; s < first + seeds; ++s) {
    Run r;
    if (family == "writes") {
      opt.seed = s;
      quern_core::workload::Result w = quern_core::workload::run(opt);
      r = Run{w.statements_run, std::move(w.failure), std::move(w.script)};
    } else {
      changes.seed = s;
      quern_core::change_workload::Result c = quern_core::change_workload::run(changes);
      for (const auto& [form, n] : c.forms) forms[form] += n;
      r = Run{c.statements_run, std::move(c.failure), std::move(c.script)};
    }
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
  if (coverage)
    for (const auto& [form, n] : forms) std::cout << "  " << n << "  " << form << "\n";
  std::cout << seeds << " seeds, " << total << " statements clean\n";
  return 0;
}
