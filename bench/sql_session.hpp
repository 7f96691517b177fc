// What the engine's write benchmarks share: a connection that runs
// statements and reads single values, the process's peak memory, row
// padding, and a case run in a process of its own so that each case's peak
// memory is its own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "empty_database.hpp"
#include "quern/quern.hpp"

namespace bench {

inline void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The process's peak resident memory, in kB.
inline long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// `length` letters that differ from row to row.
inline std::string text_of(std::int64_t i, std::size_t length) {
  std::string s(length, 'a');
  for (std::size_t k = 0; k < length; ++k) s[k] = static_cast<char>('a' + (i * 31 + static_cast<std::int64_t>(k)) % 26);
  return s;
}

struct Session : EmptyDatabase {
  Session() = default;
  // A new empty database of `page_size`-byte pages.
  explicit Session(std::uint16_t page_size) : EmptyDatabase(empty_image(page_size)) {}

  void run(quern::Statement& s, const quern::Params& params) {
    auto rows = s.query(params);
    check(rows.has_value(), rows ? std::string() : rows.error().message());
    for (;;) {
      auto row = rows->next();
      check(row.has_value(), row ? std::string() : row.error().message());
      if (!*row) return;
    }
  }
  quern::Statement prepare(const std::string& sql) {
    auto s = conn->prepare(sql);
    check(s.has_value(), sql + ": " + (s ? std::string() : s.error().message()));
    return std::move(*s);
  }
  void exec(const std::string& sql) {
    quern::Statement s = prepare(sql);
    run(s, quern::Params{});
  }
  // The first column of the one row `sql` returns.
  quern::Value value(const std::string& sql) {
    quern::Statement s = prepare(sql);
    auto rows = s.query(quern::Params{});
    check(rows.has_value(), sql);
    auto row = rows->next();
    check(row.has_value() && row->has_value(), sql + ": no row");
    return (*row)->get_value(0);
  }
  std::int64_t integer(const std::string& sql) {
    const quern::Value v = value(sql);
    const auto* i = std::get_if<std::int64_t>(&v.repr);
    check(i != nullptr, sql + ": no integer");
    return *i;
  }
  std::string text(const std::string& sql) {
    const quern::Value v = value(sql);
    if (const auto* i = std::get_if<std::int64_t>(&v.repr)) return std::to_string(*i);
    if (const auto* t = std::get_if<std::string>(&v.repr)) return *t;
    return "?";
  }
};

// Runs `work` in a child process and gives back the line it returns, or
// "error ..." with what it threw, or an empty line when the child died.
template <class F>
std::string in_child(F&& work) {
  int fds[2];
  if (pipe(fds) != 0) return "error pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string line;
    try {
      line = work();
    } catch (const std::exception& e) {
      line = std::string("error ") + e.what();
    }
    (void)!write(fds[1], line.data(), line.size());
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string line;
  char buf[512];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return {};
  return line;
}

}  // namespace bench
