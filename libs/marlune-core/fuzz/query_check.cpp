/*
 * Builds several databases side by side, runs one statement in each and turns a difference in
 * outcome into a finding. Setup statements go through exec, which also grows a per-database
 * script; same_in_all then compares each outcome with that of the first database. Databases have
 * to be added before same_in_all runs, since it reads the first outcome unconditionally. A
 * mismatch goes to record, which stores the seed and the scripts as they stand at that moment.
 */
#include "query_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace quern_core::query_fuzz {

// Works on its own copy, so the caller's rows keep their order. Cells compare as text: "10" sorts
// before "9".
Rows sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

std::string show(const Rows& rows, std::size_t max_rows) {
  std::string out;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // With 15 rows and a limit of 12, twelve are printed and then "... 3 more".
    if (max_rows != 0 && k == max_rows) {
      out += "... " + std::to_string(rows.size() - k) + " more\n";
      break;
    }
    for (std::size_t i = 0; i < rows[k].size(); ++i) out += (i ? "|" : "") + rows[k][i];
    out += "\n";
  }
  return out.empty() ? "(no rows)\n" : out;
}

bool rows_agree(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  const auto real = [](const std::string& text, double& out) {
    if (text.find_first_of(".eEI") == std::string::npos) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(out);
  };
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (std::size_t c = 0; c < a[r].size(); ++c) {
      if (a[r][c] == b[r][c]) continue;
      double x = 0;
      double y = 0;
      if (!real(a[r][c], x) || !real(b[r][c], y)) return false;
      // The tolerance is absolute up to magnitude 1 and relative above it: 1e-9 for 0.5, 1e-3 for
      // a million.
      if (std::fabs(x - y) > 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)})) return false;
    }
  }
  return true;
}

std::size_t Checker::add(std::string name) {
  dbs_.push_back(Db{std::move(name), std::make_unique<Session>(), ""});
  return dbs_.size() - 1;
}

void Checker::exec(std::size_t db, const std::string& sql) {
  // Logged before it runs and whatever the outcome, so a refused statement is replayed too.
  dbs_[db].script += sql + ";\n";
  (void)dbs_[db].session->run(sql);
}

void Checker::exec_all(const std::string& sql) {
  for (std::size_t i = 0; i < dbs_.size(); ++i) exec(i, sql);
}

std::optional<Outcome> Checker::same_in_all(const std::string& sql, Order order) {
  std::vector<Outcome> outs;
  outs.reserve(dbs_.size());
  for (Db& db : dbs_) outs.push_back(db.session->run(sql));
  stats_.queries += dbs_.size();
  // Faults and endless runs are looked for in every outcome first, so neither is reported as a
  // mere disagreement.
  for (std::size_t i = 0; i < outs.size(); ++i) {
    if (outs[i].fault) {
      record("internal fault", "in the database " + dbs_[i].name + ":\n" + sql + "\n" + render(outs[i]), sql);
      return std::nullopt;
    }
    if (outs[i].too_long) {
      record("no end", "in the database " + dbs_[i].name + ":\n" + sql, sql);
      return std::nullopt;
    }
  }
  const std::string size_word = order == Order::Kept ? " rows in order" : " rows";
  for (std::size_t i = 1; i < outs.size(); ++i) {
    const Outcome& a = outs[0];
    const Outcome& b = outs[i];
    if (a.error.has_value() != b.error.has_value()) {
      record("accepted in some databases only", sql + "\n" + dbs_[0].name + ": " + render(a) + dbs_[i].name + ": " +
                                                     render(b),
             sql);
      return std::nullopt;
    }
    // Both failed, which counts as agreement; the error texts are not compared.
    if (a.error) continue;
    const bool same = order == Order::Kept ? rows_agree(a.rows, b.rows) : rows_agree(sorted(a.rows), sorted(b.rows));
    if (!same) {
      const auto shown = [&](const Outcome& o) { return order == Order::Kept ? o.rows : sorted(o.rows); };
      record("the databases disagree",
             sql + "\n-- " + dbs_[0].name + ": " + std::to_string(a.rows.size()) + size_word + "\n" +
                 show(shown(a), 12) + "-- " + dbs_[i].name + ": " + std::to_string(b.rows.size()) + size_word +
                 "\n" + show(shown(b), 12),
             sql);
      return std::nullopt;
    }
  }
  if (outs[0].error) {
    ++stats_.errors;
  } else {
    ++stats_.checks;
  }
  return std::move(outs[0]);
}

void Checker::record(const std::string& oracle, const std::string& detail, const std::string& sql,
                     bool first_only) {
  findings_.push_back(Finding{seed_, oracle, detail, scripts(sql, first_only)});
}

std::string Checker::scripts(const std::string& sql, bool first_only) const {
  std::string out;
  const std::string tail = sql.empty() ? "" : sql + ";\n";
  for (std::size_t i = 0; i < (first_only ? std::min<std::size_t>(1, dbs_.size()) : dbs_.size()); ++i) {
    out += "-- the database " + dbs_[i].name + ":\n";
    // The longest earlier script this one begins with.
    std::size_t base = i;
    for (std::size_t j = 0; j < i; ++j)
      if (dbs_[i].script.rfind(dbs_[j].script, 0) == 0 &&
          (base == i || dbs_[j].script.size() > dbs_[base].script.size()))
        base = j;
    if (base != i)
      out += "-- (the script of the database " + dbs_[base].name + " up to its query, then)\n" +
             dbs_[i].script.substr(dbs_[base].script.size());
    else out += dbs_[i].script;
    out += tail;
  }
  return out;
}

}  // namespace quern_core::query_fuzz
