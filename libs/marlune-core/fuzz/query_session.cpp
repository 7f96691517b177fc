/*
 * Runs SQL text against an in-memory database and turns what happens into an Outcome that can be
 * compared or printed. The run forms and first_literal all go through run_keeping, which prepares,
 * binds, steps and turns row values into text, by canonical for comparing or by literal for
 * reading back as SQL. A script is split first and then run statement by statement on one
 * connection, so later statements meet what earlier ones did. Errors, faults and exhausted budgets
 * come back as data, while a session that cannot open throws.
 */
#include "query_session.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "engine_fuzz.hpp"
#include "quern_core/statement.hpp"
#include "quern_core/vdbe/explain.hpp"

namespace quern_core::query_fuzz {

std::string canonical(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer: return std::to_string(v.as_integer());
    case ValueType::Float: {
      const double d = v.as_float();
      // Whole floats take the integer's form: 2.0 and 2 both give 2, and -0.0 gives 0. The bound
      // lies below 2^53 (about 9.007e15), so the double is an exact whole number and the cast
      // cannot overflow.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
        return std::to_string(static_cast<std::int64_t>(d));
      // Fifteen digits: a sum or an average taken in another row order may
      // differ in the last bits.
      char buf[40];
      // 0.1 + 0.2, held as 0.30000000000000004, comes out as 0.3.
      std::snprintf(buf, sizeof buf, "%.15g", d);
      return buf;
    }
    case ValueType::Text: return "'" + std::string(v.text_view()) + "'";
    case ValueType::Blob: return fuzz::blob_literal(v.as_blob());
    default: return "?";
  }
}

std::string describe(const Outcome& o) {
  if (o.fault) return "fault: " + *o.fault;
  if (o.error) return "error: " + *o.error;
  if (o.too_long) return "did not finish";
  return std::to_string(o.rows.size()) + " rows";
}

std::string literal(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer: return std::to_string(v.as_integer());
    case ValueType::Float: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v.as_float());
      std::string s = buf;
      // A real such as 2.0 prints as 2, which SQL would read as an integer, so .0 is added; 1e+20
      // already reads as a real.
      if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
      return s;
    }
    case ValueType::Text: {
      std::string s = "'";
      // A quote inside the text is doubled, so it's becomes 'it''s' and does not end the literal
      // early.
      for (const char c : v.text_view()) s += c == '\'' ? std::string("''") : std::string(1, c);
      return s + "'";
    }
    case ValueType::Blob: return fuzz::blob_literal(v.as_blob());
    default: return "NULL";
  }
}

namespace {

// An error is a fault when it is the engine's broken invariant.
void keep_error(Outcome& out, const QuernError& e) {
  if (e.kind() == QuernError::InternalError) out.fault = e.message();
  else out.error = e.message();
}

std::shared_ptr<Database> empty_database() {
  auto db = Database::open_from_bytes(fuzz::empty_image(), false);
  if (!db) throw std::runtime_error(db.error().message());
  return *db;
}

}  // namespace

Session::Session() : Session(empty_database()) {}

// The database is shared, so it lives as long as any session on it, whichever one opened it.
Session::Session(std::shared_ptr<Database> db) : db_(std::move(db)) {
  auto conn = db_->connect();
  if (!conn) throw std::runtime_error(conn.error().message());
  conn_ = *conn;
}

Session Session::another_connection() const { return Session(db_); }

Outcome Session::run(std::string_view sql, std::size_t max_steps) { return run_keeping(sql, max_steps, nullptr); }

Outcome Session::run(std::string_view sql, const std::vector<Value>& params, std::size_t max_steps) {
  return run_keeping(sql, max_steps, nullptr, &params);
}

Outcome Session::run_literals(std::string_view sql, std::size_t max_steps) {
  return run_keeping(sql, max_steps, nullptr, nullptr, true);
}

std::optional<std::string> Session::first_literal(std::string_view sql) {
  std::optional<std::string> first;
  // The statement runs to its end even though one value is wanted, so a failure at a later row
  // also gives nothing.
  const Outcome o = run_keeping(sql, 200000, &first);
  if (!o.ok()) return std::nullopt;
  return first;
}

// Rows read before an error or an exhausted budget stay in the Outcome, so callers must test ok()
// before trusting them as the full answer.
Outcome Session::run_keeping(std::string_view sql, std::size_t max_steps, std::optional<std::string>* first,
                             const std::vector<Value>* params, bool literals) {
  Outcome out;
  try {
    auto s = conn_->prepare(sql);
    if (!s) {
      keep_error(out, s.error());
      return out;
    }
    Statement& stmt = *s;
    out.columns = stmt.num_columns();
    if (params != nullptr)
      for (std::size_t k = 0; k < params->size(); ++k) stmt.bind_at(k + 1, (*params)[k]);
    for (std::size_t n = 0;; ++n) {
      // The budget counts every step, I/O rounds and the final one included: a query of 3 rows
      // with max_steps 3 is reported as too long, since its end was never seen.
      if (n >= max_steps) {
        out.too_long = true;
        return out;
      }
      auto r = stmt.step();
      if (!r) {
        keep_error(out, r.error());
        return out;
      }
      if (*r == vdbe::StepResult::Row) {
        if (first != nullptr && !first->has_value() && stmt.row_len() > 0) *first = literal(stmt.row_value(0));
        std::vector<std::string> row;
        row.reserve(stmt.row_len());
        for (std::size_t k = 0; k < stmt.row_len(); ++k)
          row.push_back(literals ? literal(stmt.row_value(k)) : canonical(stmt.row_value(k)));
        out.rows.push_back(std::move(row));
      } else if (*r == vdbe::StepResult::IO) {
        // The step gave no row because it waits for I/O; once that has run, the loop steps the
        // same statement again.
        if (auto io = stmt.run_once(); !io) {
          keep_error(out, io.error());
          return out;
        }
      } else {
        return out;
      }
    }
  } catch (const std::exception& e) {
    out.fault = e.what();
  } catch (...) {
    out.fault = "unknown exception";
  }
  return out;
}

std::vector<std::string> split_statements(std::string_view script) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (quote) {
      cur += c;
      // A doubled quote needs no case of its own: in 'it''s' the second quote closes the text and
      // the third opens it again at once.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      while (i < script.size() && script[i] != '\n') ++i;
      // The loop stops on the line end, which the outer ++i then skips; putting one back keeps the
      // words on both sides of the comment apart.
      cur += '\n';
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
    if (c == ';') {
      // Blank pieces are dropped, so "a;;b" gives two statements and a piece holding just a --
      // comment gives none.
      if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
  return out;
}

std::vector<std::pair<std::string, Outcome>> Session::run_script(std::string_view script) {
  std::vector<std::pair<std::string, Outcome>> out;
  for (std::string& sql : split_statements(script)) {
    // A failed statement does not stop the script. The text is moved away only after it has run.
    Outcome o = run(sql);
    out.emplace_back(std::move(sql), std::move(o));
  }
  return out;
}

// Prepares the statement afresh without stepping it, so the program is the one for the schema at
// the time of this call, and text that does not prepare gives an empty listing.
std::string Session::listing(std::string_view sql) {
  try {
    auto s = conn_->prepare(sql);
    if (!s) return "";
    const vdbe::Program& p = s->program();
    std::string out;
    for (std::size_t i = 0; i < p.instructions.size(); ++i)
      out += vdbe::explain::insn_to_str(p, static_cast<std::uint32_t>(i), p.instructions[i].first, "", std::nullopt) +
             "\n";
    return out;
  } catch (const std::exception& e) {
    return std::string("listing failed: ") + e.what() + "\n";
  }
}

std::string render(const Outcome& o) {
  if (o.fault) return "FAULT: " + *o.fault + "\n";
  if (o.too_long) return "STEP BUDGET EXHAUSTED";
  std::string out;
  // Rows come before the error, showing how far a statement got before it failed.
  for (const auto& row : o.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += '|';
      out += row[i];
    }
    out += '\n';
  }
  if (o.error) out += "ERROR: " + *o.error + "\n";
  return out;
}

}  // namespace quern_core::query_fuzz
