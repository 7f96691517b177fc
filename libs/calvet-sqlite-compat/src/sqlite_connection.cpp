#include "calvet_sqlite_compat/sqlite_connection.hpp"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

namespace calvet_sqlite_compat {

namespace {

using calvet_core::CalvetError;
using calvet_core::Value;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads `count` ASCII digits at `pos` as a number, advancing `pos`.
std::optional<int> read_digits(std::string_view s, std::size_t& pos, std::size_t count) {
  if (s.size() - pos < count) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += count;
  return v;
}

bool is_leap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) noexcept {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// Days from 1970-01-01 to a valid civil date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "YYYY-MM-DD" at `pos`, as days since 1970-01-01.
std::optional<std::int64_t> read_date(std::string_view s, std::size_t& pos) {
  const auto y = read_digits(s, pos, 4);
  if (!y || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  const auto m = read_digits(s, pos, 2);
  if (!m || *m < 1 || *m > 12 || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  const auto d = read_digits(s, pos, 2);
  if (!d || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

struct TimeOfDay {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;  // the fraction's first nine digits
};

// "HH:MM:SS", with a fraction when `fraction` allows one, at `pos`.
std::optional<TimeOfDay> read_time(std::string_view s, std::size_t& pos, bool fraction) {
  const auto h = read_digits(s, pos, 2);
  if (!h || *h > 23 || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  const auto mi = read_digits(s, pos, 2);
  if (!mi || *mi > 59 || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  const auto sec = read_digits(s, pos, 2);
  if (!sec || *sec > 59) return std::nullopt;
  TimeOfDay t{*h * 3600 + *mi * 60 + *sec, 0};
  if (fraction && pos < s.size() && s[pos] == '.') {
    std::size_t p = pos + 1;
    std::int64_t scale = 100000000;
    while (p < s.size() && is_digit(s[p])) {
      t.nanos += (s[p] - '0') * scale;
      scale /= 10;
      ++p;
    }
    if (p == pos + 1) return std::nullopt;  // a dot without digits
    pos = p;
  }
  return t;
}

// A date-time under one of the accepted formats, as microseconds since
// 1970-01-01 00:00:00, truncated toward zero.
std::optional<std::int64_t> parse_text_as_datetime(std::string_view s) {
  for (const bool fraction : {true, false}) {
    for (const char sep : {'T', ' '}) {
      std::size_t pos = 0;
      const auto days = read_date(s, pos);
      if (!days || pos >= s.size() || s[pos++] != sep) continue;
      const auto t = read_time(s, pos, fraction);
      if (!t || pos != s.size()) continue;
      const std::int64_t whole = *days * 86400 + t->seconds;
      std::int64_t micros = whole * 1000000 + t->nanos / 1000;
      if (whole < 0 && t->nanos % 1000 != 0) ++micros;
      return micros;
    }
  }
  return std::nullopt;
}

bool starts_with_upper(std::string_view upper, std::string_view prefix) noexcept {
  return upper.substr(0, prefix.size()) == prefix;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string uuid_text(calvet_core::Uuid u) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto bytes = u.to_bytes();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 0xF]);
  }
  return out;
}

calvet_core::Value plain_value(const quern::Value& v) {
  switch (v.repr.index()) {
    case 1: return Value::i64(std::get<1>(v.repr));
    case 2: return Value::f64(std::get<2>(v.repr));
    case 3: return Value::text(std::get<3>(v.repr));
    case 4: return Value::blob(std::get<4>(v.repr));
    default: return Value::null();
  }
}

}  // namespace

std::optional<std::int32_t> parse_text_as_date(std::string_view text) {
  std::size_t pos = 0;
  const auto days = read_date(text, pos);
  if (!days || pos != text.size()) return std::nullopt;
  if (*days < INT32_MIN || *days > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*days);
}

std::optional<std::int64_t> parse_text_as_time(std::string_view text) {
  std::size_t pos = 0;
  const auto t = read_time(text, pos, true);
  if (!t || pos != text.size()) return std::nullopt;
  return t->seconds * 1000000 + t->nanos / 1000;
}

std::optional<calvet_core::Uuid> parse_text_as_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  static constexpr std::array<std::size_t, 4> dashes{8, 13, 18, 23};
  for (std::size_t i = 0, d = 0; i < text.size(); ++i) {
    const bool is_dash_place = d < dashes.size() && i == dashes[d];
    if (is_dash_place) ++d;
    if ((text[i] == '-') != is_dash_place) return std::nullopt;
  }
  std::size_t start = text[0] == '+' ? 1 : 0;
  calvet_core::Uuid u;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-') continue;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    u.high = (u.high << 4) | (u.low >> 60);
    u.low = (u.low << 4) | static_cast<std::uint64_t>(digit);
  }
  return u;
}

quern::Value core_to_quern(const calvet_core::Value& value) {
  using K = Value::Kind;
  switch (value.kind()) {
    case K::Null: return quern::Value{quern::Value::Null{}};
    case K::Bool: return quern::Value{std::int64_t{value.as_bool() ? 1 : 0}};
    case K::I64: return quern::Value{value.as_i64()};
    case K::F64: return quern::Value{value.as_f64()};
    case K::Text: return quern::Value{value.as_text()};
    case K::Json: return quern::Value{value.as_json()};
    case K::Decimal: return quern::Value{value.as_decimal()};
    case K::Blob: return quern::Value{value.as_blob()};
    case K::Timestamp: return quern::Value{value.as_timestamp()};
    case K::Time: return quern::Value{value.as_time()};
    case K::Date: return quern::Value{std::int64_t{value.as_date()}};
    case K::Uuid: return quern::Value{uuid_text(value.as_uuid())};
    case K::Array: return quern::Value{calvet_core::debug_list(value.as_array())};
    case K::TypedArray: return quern::Value{calvet_core::debug_list(value.as_typed_array().values)};
  }
  return quern::Value{quern::Value::Null{}};
}

calvet_core::Value quern_to_core_typed(const quern::Value& value, std::optional<std::string_view> decl_type) {
  if (!decl_type) return plain_value(value);
  const std::string t = ascii_upper(*decl_type);
  const bool datetime = starts_with_upper(t, "DATETIME") || starts_with_upper(t, "TIMESTAMP");
  const bool date = starts_with_upper(t, "DATE");
  const bool time = starts_with_upper(t, "TIME");
  if (const auto* i = std::get_if<std::int64_t>(&value.repr)) {
    if (datetime) return Value::timestamp(*i);
    if (date) return Value::date(static_cast<std::int32_t>(static_cast<std::uint32_t>(*i)));
    if (time) return Value::time(*i);
    return Value::i64(*i);
  }
  if (const auto* s = std::get_if<std::string>(&value.repr)) {
    if (datetime) {
      if (auto micros = parse_text_as_datetime(*s)) return Value::timestamp(*micros);
    } else if (date) {
      if (auto days = parse_text_as_date(*s)) return Value::date(*days);
    } else if (time) {
      if (auto micros = parse_text_as_time(*s)) return Value::time(*micros);
    } else if (starts_with_upper(t, "UUID")) {
      if (auto u = parse_text_as_uuid(*s)) return Value::uuid(*u);
    }
    return Value::text(*s);
  }
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value.repr)) {
    if (b->size() == 16 && starts_with_upper(t, "UUID"))
      return Value::uuid(calvet_core::Uuid::from_bytes(std::span<const std::uint8_t, 16>(b->data(), 16)));
    return Value::blob(*b);
  }
  return plain_value(value);  // Null and Real
}

CompatResult<RewrittenQuery> rewrite_params(std::string_view sql,
                                            std::span<const calvet_core::traits::SqlParam* const> params) {
  RewrittenQuery out;
  out.sql.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '"') {
      const std::size_t close = sql.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? sql.size() : close + 1;
      out.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '\'') {
      std::size_t j = i + 1;
      for (;;) {
        const std::size_t q = sql.find('\'', j);
        if (q == std::string_view::npos) {
          j = sql.size();
          break;
        }
        if (q + 1 < sql.size() && sql[q + 1] == '\'') {
          j = q + 2;
          continue;
        }
        j = q + 1;
        break;
      }
      out.sql.append(sql.substr(i, j - i));
      i = j;
    } else if (c == '$' && i + 1 < sql.size() && is_digit(sql[i + 1])) {
      std::size_t j = i + 1;
      while (j < sql.size() && is_digit(sql[j])) ++j;
      const std::string_view digits = sql.substr(i + 1, j - i - 1);
      std::uint64_t n = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec != std::errc() || ptr != digits.data() + digits.size())
        return support::Unexpected<SqliteCompatError>(
            SqliteCompatError::invalid_placeholder("invalid parameter placeholder: $" + std::string(digits)));
      if (n == 0 || n > params.size())
        return support::Unexpected<SqliteCompatError>(SqliteCompatError::invalid_placeholder(
            "parameter $" + std::to_string(n) + " is out of range (have " + std::to_string(params.size()) +
            " params)"));
      out.values.push_back(core_to_quern(params[n - 1]->to_value()));
      out.sql.push_back('?');
      i = j;
    } else {
      out.sql.push_back(c);
      ++i;
    }
  }
  return out;
}

CompatResult<std::vector<calvet_core::Row>> query_rewritten(quern::Connection& connection, std::string_view sql,
                                                            std::span<const quern::Value> values) {
  using Fail = support::Unexpected<SqliteCompatError>;
  auto statement = connection.prepare(sql);
  if (!statement) return Fail(SqliteCompatError::engine(statement.error()));
  const std::vector<quern::Column> columns = statement->columns();
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const quern::Column& col : columns) names.push_back(col.name);

  quern::Params params;
  if (!values.empty()) params.repr = quern::Params::Positional(values.begin(), values.end());
  auto rows = statement->query(params);
  if (!rows) return Fail(SqliteCompatError::engine(rows.error()));

  std::vector<calvet_core::Row> out;
  for (;;) {
    auto next = rows->next();
    if (!next) return Fail(SqliteCompatError::engine(next.error()));
    if (!*next) break;
    const quern::Row& row = **next;
    std::vector<Value> converted;
    converted.reserve(row.size());
    for (std::size_t j = 0; j < row.size(); ++j) {
      std::optional<std::string_view> decl;
      if (j < columns.size() && columns[j].decl_type) decl = *columns[j].decl_type;
      converted.push_back(quern_to_core_typed(row.get_value(j), decl));
    }
    out.emplace_back(names, std::move(converted));
  }
  return out;
}

calvet_core::Deferred<calvet_core::traits::QueryOutcome> SqliteConnection::query(
    std::string_view sql, std::span<const calvet_core::traits::SqlParam* const> params) {
  return calvet_core::Deferred<calvet_core::traits::QueryOutcome>(
      [connection = connection_, sql, params]() mutable -> std::optional<calvet_core::traits::QueryOutcome> {
        using Fail = support::Unexpected<CalvetError>;
        auto rewritten = rewrite_params(sql, params);
        if (!rewritten) return calvet_core::traits::QueryOutcome(Fail(CalvetError::other(rewritten.error().message())));
        auto rows = query_rewritten(connection, rewritten->sql, rewritten->values);
        if (!rows) {
          const SqliteCompatError& e = rows.error();
          return calvet_core::traits::QueryOutcome(
              Fail(e.kind() == SqliteCompatError::Kind::Engine ? CalvetError::engine(e.message())
                                                              : CalvetError::other(e.message())));
        }
        return calvet_core::traits::QueryOutcome(std::move(rows).value());
      });
}

}  // namespace calvet_sqlite_compat
