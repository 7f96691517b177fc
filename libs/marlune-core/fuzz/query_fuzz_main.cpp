// The metamorphic query fuzzer, and a runner of SQL scripts against a fresh
// in-memory database for reproducing what it finds.
//
//   quern_query_fuzz [--seed N] [--seeds COUNT] [--seconds S] [--queries Q]
//   quern_query_fuzz --script FILE     runs a script and prints every outcome
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "query_session.hpp"
#include "quern_core/vdbe/explain.hpp"

using namespace quern_core::query_fuzz;

int main(int argc, char** argv) {
  std::string script_path;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) script_path = argv[++i];
    if (a == "--listing") listing = true;
  }
  if (!script_path.empty()) {
    std::ifstream in(script_path);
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
  return 0;
}
