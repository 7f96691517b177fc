// The expression family of the query fuzzer (query_fuzz.hpp): one scalar
// function at a time, its arguments reaching it on every road.
//
// Each case draws a function and values for its arguments (NULL, integers,
// reals, texts that differ in letter case and trailing blanks, blobs) and
// keeps them in a row of a table whose columns declare no type (so that they
// hold the values as written), once plain, once under NOCASE and once under
// RTRIM. Then it evaluates the function again and again, each argument
// written as a literal, a column (of either collation), a bound parameter, a
// scalar subquery or an expression (CASE) that reads the column, and at
// times one argument under a COLLATE. Every form must give the same value of
// the same type, except where the collation that compares texts may choose
// otherwise: min() and max() compare under the collation of the leftmost
// argument that carries one (a COLLATE, or a column's own), so forms that
// choose different collations are compared only when fewer than two of the
// values are texts. min() and max() are also held to a model of their
// rule: values ordered NULL, numbers, texts (under that collation), blobs;
// max takes the last of equal arguments and is NULL only when every argument
// is, min takes the first of equal ones and is NULL when any argument is.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query_check.hpp"
#include "query_fuzz.hpp"
#include "query_session.hpp"

namespace quern_core::query_fuzz {

namespace {

// How an argument reaches the function.
enum class Road { Literal, Column, Parameter, Subquery, Expression };
constexpr int kRoads = 5;

// The collations a column declares or a COLLATE names.
enum class Coll { Binary, NoCase, Rtrim };

const char* coll_name(Coll c) {
  switch (c) {
    case Coll::NoCase: return "NOCASE";
    case Coll::Rtrim: return "RTRIM";
    default: return "BINARY";
  }
}

struct FunctionDef {
  const char* name;
  int least;
  int most;
  bool collated;  // compares its arguments under a collation (min, max)
};

const std::vector<FunctionDef>& functions() {
  static const std::vector<FunctionDef> f{
      {"max", 2, 4, true},         {"min", 2, 4, true},       {"coalesce", 2, 3, false}, {"ifnull", 2, 2, false},
      {"nullif", 2, 2, false},     {"iif", 3, 3, false},      {"instr", 2, 2, false},    {"substr", 2, 3, false},
      {"abs", 1, 1, false},        {"lower", 1, 1, false},    {"upper", 1, 1, false},    {"length", 1, 1, false},
      {"octet_length", 1, 1, false}, {"typeof", 1, 1, false}, {"quote", 1, 1, false},    {"round", 1, 2, false},
      {"trim", 1, 2, false},       {"ltrim", 1, 2, false},    {"rtrim", 1, 2, false},    {"hex", 1, 1, false},
      {"replace", 3, 3, false},    {"unicode", 1, 1, false},  {"sign", 1, 1, false},     {"concat", 1, 3, false},
      {"concat_ws", 2, 4, false},  {"like", 2, 2, false},     {"glob", 2, 2, false},     {"likely", 1, 1, false},
  };
  return f;
}

// The values of the arguments: min() and max() meet numbers of both types
// that are equal, texts equal under NOCASE or RTRIM only, and NULLs.
const std::vector<Value>& value_pool() {
  static const std::vector<Value> pool = [] {
    std::vector<Value> v{Value::null(), Value::null()};
    for (const std::int64_t i : {0, 1, -1, 2, 5, 10}) v.push_back(Value::from_i64(i));
    for (const double d : {0.0, -0.0, 1.0, 1.5, -2.5, 2.0, 5.0, 1e20}) v.push_back(Value::from_f64(d));
    for (const char* t : {"a", "A", "b", "B", "a ", "A ", "", "1", "1.0", " 1", "ab", "Ab", "%", "a_"})
      v.push_back(Value::build_text(t));
    for (const std::vector<std::uint8_t>& b : {std::vector<std::uint8_t>{}, {0x00}, {0x61}, {0x41, 0x20}})
      v.push_back(Value::from_blob(std::span<const std::uint8_t>(b)));
    return v;
  }();
  return pool;
}

// One argument's form.
struct Arg {
  Road road = Road::Literal;
  Coll column = Coll::Binary;  // the column read (Column, Subquery, Expression)
  std::optional<Coll> collate;  // a COLLATE written on the argument
};

// The collation min() and max() compare under: that of the leftmost
// argument that carries one, a COLLATE or a column read as it is.
Coll chosen_collation(const std::vector<Arg>& args) {
  for (const Arg& a : args) {
    if (a.collate) return *a.collate;
    if (a.road == Road::Column) return a.column;
  }
  return Coll::Binary;
}

// ---- The model of min() and max()

int rank(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return 0;
    case ValueType::Integer:
    case ValueType::Float: return 1;
    case ValueType::Text: return 2;
    default: return 3;
  }
}

std::string folded(std::string_view s, Coll c) {
  std::string out(s);
  if (c == Coll::NoCase)
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (c == Coll::Rtrim)
    while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// -1, 0 or 1 (the pool has no NaN).
int compare(const Value& a, const Value& b, Coll c) {
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: return 0;
    case 1: {
      if (a.value_type() == ValueType::Integer && b.value_type() == ValueType::Integer)
        return a.as_integer() < b.as_integer() ? -1 : a.as_integer() > b.as_integer() ? 1 : 0;
      const double x = a.value_type() == ValueType::Integer ? static_cast<double>(a.as_integer()) : a.as_float();
      const double y = b.value_type() == ValueType::Integer ? static_cast<double>(b.as_integer()) : b.as_float();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 2: {
      const std::string x = folded(a.text_view(), c);
      const std::string y = folded(b.text_view(), c);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default: {
      const auto x = a.as_blob();
      const auto y = b.as_blob();
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())   ? -1
             : std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end()) ? 1
                                                                                     : 0;
    }
  }
}

Value model_extreme(bool is_max, const std::vector<Value>& values, Coll c) {
  Value best = values.front();
  for (std::size_t i = 1; i < values.size(); ++i) {
    const int o = compare(values[i], best, c);
    if (is_max ? o >= 0 : o < 0) best = values[i];
  }
  return best;
}

std::string type_name(const Value& v) {
  switch (v.value_type()) {
    case ValueType::Null: return "'null'";
    case ValueType::Integer: return "'integer'";
    case ValueType::Float: return "'real'";
    case ValueType::Text: return "'text'";
    default: return "'blob'";
  }
}

// What a form gave: an error, or the value and its type in canonical form.
std::string answer_text(const Outcome& o) {
  if (!o.ok()) return describe(o);
  if (o.rows.size() != 1 || o.rows[0].size() != 2) return std::to_string(o.rows.size()) + " rows";
  return o.rows[0][0] + " of type " + o.rows[0][1];
}

// The table of the arguments' values: row `id` holds argument i in p<i>
// (no collation), n<i> (NOCASE) and t<i> (RTRIM).
constexpr int kMostArgs = 4;

std::string table_sql() {
  std::string s = "CREATE TABLE r(id INTEGER PRIMARY KEY";
  for (const char* prefix : {"p", "n", "t"})
    for (int i = 0; i < kMostArgs; ++i) {
      s += ", " + std::string(prefix) + std::to_string(i);
      if (prefix[0] == 'n') s += " COLLATE NOCASE";
      if (prefix[0] == 't') s += " COLLATE RTRIM";
    }
  return s + ")";
}

std::string column_name(Coll c, std::size_t i) {
  return (c == Coll::NoCase ? "n" : c == Coll::Rtrim ? "t" : "p") + std::to_string(i);
}

class Cases {
 public:
  Cases(std::uint64_t seed, FuzzStats& stats, std::vector<Finding>& findings)
      : check_(seed, stats, findings), stats_(stats) {
    check_.add("the database");
    check_.exec_all(table_sql());
  }

  // Keeps `values` in a new row; its id.
  std::int64_t keep(const std::vector<Value>& values) {
    const std::int64_t id = ++rows_;
    std::string sql = "INSERT INTO r(id";
    for (const char* prefix : {"p", "n", "t"})
      for (std::size_t i = 0; i < values.size(); ++i) sql += ", " + std::string(prefix) + std::to_string(i);
    sql += ") VALUES (" + std::to_string(id);
    for (int k = 0; k < 3; ++k)
      for (const Value& v : values) sql += ", " + literal(v);
    check_.exec_all(sql + ")");
    return id;
  }

  // The statement that evaluates `f` on the arguments of row `id` in the
  // forms `args`, with its value and its type.
  static std::string statement(const FunctionDef& f, const std::vector<Value>& values, const std::vector<Arg>& args,
                               std::int64_t id) {
    std::string call = std::string(f.name) + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Arg& a = args[i];
      const std::string column = column_name(a.column, i);
      std::string e;
      switch (a.road) {
        case Road::Literal: e = literal(values[i]); break;
        case Road::Column: e = "r." + column; break;
        case Road::Parameter: e = "?" + std::to_string(i + 1); break;
        case Road::Subquery: e = "(SELECT s." + column + " FROM r AS s WHERE s.id = " + std::to_string(id) + ")"; break;
        case Road::Expression: e = "CASE WHEN r.id = " + std::to_string(id) + " THEN r." + column + " END"; break;
      }
      if (a.collate) e += " COLLATE " + std::string(coll_name(*a.collate));
      call += (i ? ", " : "") + e;
    }
    call += ")";
    return "SELECT " + call + ", typeof(" + call + ") FROM r WHERE r.id = " + std::to_string(id);
  }

  static std::string parameters_text(const std::vector<Value>& values, const std::vector<Arg>& args) {
    std::string s;
    for (std::size_t i = 0; i < args.size(); ++i)
      if (args[i].road == Road::Parameter) s += (s.empty() ? "" : ", ") + ("?" + std::to_string(i + 1)) + " = " + literal(values[i]);
    return s.empty() ? "" : " -- with " + s;
  }

  // Evaluates `f` on `values` in every form of `forms` (the first one the
  // reference of its class) and compares. `expected`, when given, is the
  // answer every form must give. False once a finding is recorded.
  bool evaluate(const FunctionDef& f, const std::vector<Value>& values, const std::vector<std::vector<Arg>>& forms,
                const std::string& what = "") {
    const std::int64_t id = keep(values);
    std::size_t texts = 0;
    for (const Value& v : values) texts += v.value_type() == ValueType::Text ? 1 : 0;
    // The first answer of each class of forms: by the collation chosen
    // where it can matter, else one class.
    std::vector<std::pair<int, std::pair<std::string, std::string>>> firsts;  // class, (statement, answer)
    for (const std::vector<Arg>& args : forms) {
      const std::string sql = statement(f, values, args, id);
      const Outcome o = check_.session(0).run(sql, values);
      ++stats_.queries;
      if (o.fault || o.too_long) {
        check_.record(o.fault ? "internal fault" : "no end", what + sql + parameters_text(values, args) + "\n" + render(o), sql, true);
        return false;
      }
      const std::string got = answer_text(o);
      const Coll chosen = chosen_collation(args);
      if (f.collated) {
        ++stats_.checks;
        const Value want = model_extreme(std::string(f.name) == "max", values, chosen);
        const std::string want_text = canonical(want) + " of type " + type_name(want);
        if (got != want_text) {
          check_.record("the function's rule", what + sql + parameters_text(values, args) + "\n-- gave " + got +
                                                   "\n-- instead of " + want_text + " (compared under " +
                                                   coll_name(chosen) + ")",
                        sql, true);
          return false;
        }
      }
      const int cls = f.collated && texts >= 2 ? static_cast<int>(chosen) : -1;
      auto it = std::find_if(firsts.begin(), firsts.end(), [&](const auto& e) { return e.first == cls; });
      if (it == firsts.end()) {
        firsts.push_back({cls, {sql + parameters_text(values, args), got}});
        continue;
      }
      ++stats_.checks;
      if (it->second.second != got) {
        check_.record("the roads of an argument disagree", what + it->second.first + "\n-- gave " + it->second.second +
                                                               "\n" + sql + parameters_text(values, args) + "\n-- gave " + got,
                      sql, true);
        return false;
      }
    }
    return true;
  }

 private:
  Checker check_;
  FuzzStats& stats_;
  std::int64_t rows_ = 0;
};

// A random form of `n` arguments, at times one of them under a COLLATE.
std::vector<Arg> random_form(Dice& d, std::size_t n) {
  std::vector<Arg> args(n);
  for (Arg& a : args) {
    a.road = static_cast<Road>(d.pick(kRoads));
    const int c = d.pick(6);
    a.column = c < 4 ? Coll::Binary : c < 5 ? Coll::NoCase : Coll::Rtrim;
  }
  if (d.chance(60)) args[static_cast<std::size_t>(d.pick(static_cast<int>(n)))].collate = static_cast<Coll>(d.pick(3));
  return args;
}

// Every function the engine knows by name: the built-in catalogue (scalar,
// math, vector and JSON functions, the aggregates), the functions of the
// extensions every connection registers, and the names of the engine's own
// ALTER TABLE functions, which SQL cannot call.
const std::vector<const char*>& catalogue() {
  static const std::vector<const char*> names{
      // scalar
      "changes", "char", "coalesce", "concat", "concat_ws", "glob", "ifnull", "iif", "instr", "like", "abs", "upper",
      "lower", "random", "randomblob", "trim", "ltrim", "rtrim", "round", "length", "octet_length", "sign", "substr",
      "substring", "soundex", "date", "time", "total_changes", "datetime", "typeof", "unicode", "quote",
      "sqlite_version", "sqlite_source_id", "unixepoch", "julianday", "hex", "unhex", "zeroblob",
      "last_insert_rowid", "replace", "load_extension", "strftime", "printf", "likely", "likelihood", "regexp",
      "nullif", "timediff", "min", "max",
      // math
      "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh", "degrees", "exp",
      "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians", "sin", "sinh", "sqrt", "tan",
      "tanh", "trunc",
      // vector
      "vector", "vector32", "vector64", "vector_extract", "vector_distance_cos",
      // JSON
      "json", "jsonb", "json_array", "jsonb_array", "json_array_length", "json_extract", "jsonb_extract",
      "json_object", "jsonb_object", "json_type", "json_error_position", "json_valid", "json_patch", "jsonb_patch",
      "json_remove", "jsonb_remove", "json_replace", "jsonb_replace", "json_insert", "jsonb_insert", "json_pretty",
      "json_set", "jsonb_set", "json_quote",
      // aggregates
      "avg", "count", "group_concat", "string_agg", "sum", "total", "json_group_array", "jsonb_group_array",
      "json_group_object", "jsonb_group_object",
      // extensions
      "uuid4", "uuid4_str", "gen_random_uuid", "uuid7", "uuid7_str", "uuid7_timestamp_ms", "uuid_str", "uuid_blob",
      "time_now", "now", "time_get", "date_part", "time_add", "date_add", "time_sub", "age", "time_trunc",
      "date_trunc", "time_date", "make_date", "make_timestamp", "time_get_year", "time_get_month", "time_get_day",
      "time_get_hour", "time_get_minute", "time_get_second", "time_get_nano", "time_get_weekday",
      "time_get_yearday", "time_get_isoyear", "time_get_isoweek", "time_unix", "to_timestamp", "time_milli",
      "time_micro", "time_nano", "time_to_unix", "time_to_milli", "time_to_micro", "time_to_nano", "time_after",
      "time_before", "time_compare", "time_equal", "dur_ns", "dur_us", "dur_ms", "dur_s", "dur_m", "dur_h",
      "time_add_date", "time_since", "time_until", "time_round", "time_fmt_iso", "time_fmt_datetime",
      "time_fmt_date", "time_fmt_time", "time_parse",
      // not callable by name
      "quern_rename_table", "quern_rename_column", "cast"};
  return names;
}

}  // namespace

void fuzz_function_forms(FuzzStats& stats, std::vector<Finding>& findings) {
  Checker check(0, stats, findings);
  check.add("the database");
  check.exec_all("CREATE TABLE f(a, b, c)");
  check.exec_all("INSERT INTO f VALUES (1, 'x', 2.5), (NULL, '{\"k\":[1,2]}', x'00ff'), (-3, '$.k', '')");
  // Arguments of every kind, those JSON and path functions read included.
  const std::vector<std::string> literals{"1", "'a'", "NULL", "2.5", "x'01'", "'{\"k\":1}'", "'$.k'", "-7"};
  const std::vector<std::string> columns{"a", "b", "c"};
  const auto run = [&](const std::string& sql) {
    // Any answer or error will do; an internal fault or no end is a
    // finding (same_in_all records it).
    (void)check.same_in_all(sql, Order::Any);
  };
  for (const char* name : catalogue()) {
    for (const std::size_t n : {0, 1, 2, 3, 4, 5, 8}) {
      std::string lits;
      std::string cols;
      for (std::size_t i = 0; i < n; ++i) {
        lits += (i ? ", " : "") + literals[(i + n) % literals.size()];
        cols += (i ? ", " : "") + columns[i % columns.size()];
      }
      const std::string f = name;
      run("SELECT " + f + "(" + lits + ")");
      run("SELECT " + f + "(" + cols + ") FROM f");
      // Under DISTINCT, whether the call is an aggregate or not.
      run("SELECT DISTINCT " + f + "(" + cols + ") FROM f");
      run("SELECT a FROM f WHERE " + f + "(" + lits + ") IS NOT NULL");
    }
    const std::string f = name;
    run("SELECT " + f + "(*) FROM f");
    run("SELECT " + f + "(DISTINCT a) FROM f");
    run("SELECT a FROM f GROUP BY a HAVING " + f + "(b, c) IS NULL");
  }

  // Values built from short arguments, below and past the longest value:
  // the length the arguments give, or "string or blob too big" (nothing in
  // between is asked, which would take that much memory).
  constexpr std::int64_t kLongest = 1'000'000'000;
  constexpr std::int64_t kSmall = 1'000'000;
  const std::string too_big = "error: Runtime error: string or blob too big";
  const auto expect = [&](const std::string& sql, std::int64_t length) {
    if (length > kSmall && length <= kLongest) return;
    const std::optional<Outcome> o = check.same_in_all(sql, Order::Any);
    if (!o) return;
    const std::string got = o->error ? "error: " + *o->error : o->rows.size() == 1 ? o->rows[0][0] : "?";
    const std::string want = length > kLongest ? too_big : std::to_string(length);
    if (got != want) check.record("the length of a built value", sql + "\n-- gave " + got + "\n-- instead of " + want, sql, true);
  };
  for (const std::int64_t n : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{5}, std::int64_t{1000}, kLongest + 1,
                               std::int64_t{3'000'000'000}, INT64_MAX}) {
    const std::string size = std::to_string(n);
    expect("SELECT length(zeroblob(" + size + "))", std::max<std::int64_t>(n, 0));
    expect("SELECT length(zeroblob('" + size + "'))", std::max<std::int64_t>(n, 0));
    expect("SELECT length(randomblob(" + size + ".0))", std::max<std::int64_t>(n, 1));
    expect("SELECT length(hex(zeroblob(" + size + ")))", 2 * std::clamp<std::int64_t>(n, 0, kLongest + 1));
  }
  for (const std::int64_t x : {0, 1, 7, 1000, 100000})
    for (const std::int64_t y : {0, 1, 3, 1000, 20000})
      expect("SELECT length(replace(zeroblob(" + std::to_string(x) + "), x'00', zeroblob(" + std::to_string(y) + ")))",
             x * y);
  // json_pretty of an array of k ones, a unit of u characters before each:
  // "[", a line feed, k times the unit and a one, a comma and a line feed
  // between them, a line feed and "]".
  for (const std::int64_t k : {1, 3, 100, 50001})
    for (const std::int64_t u : {4, 1000, 20000, 200000})
      expect("SELECT length(json_pretty('[' || replace(hex(zeroblob(" + std::to_string(k - 1) +
                 ")), '00', '1,') || '1]', replace(hex(zeroblob(" + std::to_string(u / 2) + ")), '0', ' ')))",
             k * u + 3 * k + 2);
}

void fuzz_expression_seed(std::uint64_t seed, int queries, FuzzStats& stats, std::vector<Finding>& findings) {
  Dice d(seed);
  Cases cases(seed, stats, findings);
  const std::vector<Value>& pool = value_pool();
  for (int q = 0; q < queries; ++q) {
    const FunctionDef& f = d.one_of(functions());
    const std::size_t n = static_cast<std::size_t>(f.least + d.pick(f.most - f.least + 1));
    std::vector<Value> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back(d.one_of(pool));
    // The plain literals first: the reference of the class without COLLATE.
    std::vector<std::vector<Arg>> forms{std::vector<Arg>(n)};
    for (int k = 0; k < 11; ++k) forms.push_back(random_form(d, n));
    (void)cases.evaluate(f, values, forms);
  }
}

void fuzz_expression_fixed_cases(FuzzStats& stats, std::vector<Finding>& findings) {
  // min() and max() with one argument under a COLLATE, whose every form
  // (each argument a literal, a plain column, a parameter, a subquery or a
  // CASE) gives the model's answer; stated here as well.
  struct Fixed {
    const char* call;  // what the case is, for the report
    bool is_max;
    std::vector<Value> values;
    std::size_t collated;  // the argument under COLLATE
    Coll collation;
    const char* answer;  // value and type
  };
  const Value null = Value::null();
  const std::vector<Fixed> fixed{
      {"max(NULL, 5 COLLATE NOCASE)", true, {null, Value::from_i64(5)}, 1, Coll::NoCase, "5 of type 'integer'"},
      {"max(0.0, 0 COLLATE NOCASE)", true, {Value::from_f64(0.0), Value::from_i64(0)}, 1, Coll::NoCase,
       "0 of type 'integer'"},
      {"max(1, 1.0 COLLATE NOCASE)", true, {Value::from_i64(1), Value::from_f64(1.0)}, 1, Coll::NoCase,
       "1 of type 'real'"},
      {"min(1, 1.0 COLLATE NOCASE)", false, {Value::from_i64(1), Value::from_f64(1.0)}, 1, Coll::NoCase,
       "1 of type 'integer'"},
      {"min(5, NULL COLLATE NOCASE)", false, {Value::from_i64(5), null}, 1, Coll::NoCase, "NULL of type 'null'"},
      {"max('a', 'A' COLLATE NOCASE)", true, {Value::build_text("a"), Value::build_text("A")}, 1, Coll::NoCase,
       "'A' of type 'text'"},
      {"min('a', 'A' COLLATE NOCASE)", false, {Value::build_text("a"), Value::build_text("A")}, 1, Coll::NoCase,
       "'a' of type 'text'"},
      {"max('b ', NULL, 'b' COLLATE RTRIM)", true, {Value::build_text("b "), null, Value::build_text("b")}, 2,
       Coll::Rtrim, "'b' of type 'text'"},
  };
  Cases cases(0, stats, findings);
  const FunctionDef max_def{"max", 2, 4, true};
  const FunctionDef min_def{"min", 2, 4, true};
  for (const Fixed& c : fixed) {
    // Every assignment of roads, with the COLLATE kept where it is written.
    std::vector<std::vector<Arg>> forms;
    const std::size_t n = c.values.size();
    std::size_t count = 1;
    for (std::size_t i = 0; i < n; ++i) count *= kRoads;
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<Arg> args(n);
      std::size_t rest = k;
      for (std::size_t i = 0; i < n; ++i) {
        args[i].road = static_cast<Road>(rest % kRoads);
        rest /= kRoads;
      }
      args[c.collated].collate = c.collation;
      forms.push_back(std::move(args));
    }
    // The answer stated is the model's under the COLLATE's collation (forms
    // with a column before it compare under BINARY, and the model follows).
    const Value want = model_extreme(c.is_max, c.values, c.collation);
    if (canonical(want) + " of type " + type_name(want) != c.answer)
      findings.push_back(Finding{0, "the fixed case's answer",
                                 std::string(c.call) + ": the model gives " + canonical(want) + " of type " +
                                     type_name(want) + " instead of " + c.answer,
                                 ""});
    (void)cases.evaluate(c.is_max ? max_def : min_def, c.values, forms, std::string(c.call) + ":\n");
  }
}

}  // namespace quern_core::query_fuzz
