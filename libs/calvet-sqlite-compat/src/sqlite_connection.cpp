/*
 * Runs access-layer queries on the engine and converts values both ways. A deferred query, when
 * polled, goes to the statement cache, which scans the text for placeholders, looks up their
 * parameter values, prepares the statement if it has none, binds by position and steps the rows.
 * Each value read is typed by its column's declared type, with strings going through the date,
 * time and UUID readers. Copies of a connection share the cache, and its lock is held for the
 * whole query, so their queries run one after another.
 */
#include "calvet_sqlite_compat/sqlite_connection.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

namespace calvet_sqlite_compat {

namespace {

using calvet_core::CalvetError;
using calvet_core::Value;

// Accepts ASCII digits only, whatever the locale, and unlike std::isdigit may be given a negative
// char.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads `count` ASCII digits at `pos` as a number, advancing `pos`.
std::optional<int> read_digits(std::string_view s, std::size_t& pos, std::size_t count) {
  // Needs pos <= s.size(), or the unsigned subtraction would wrap. The readers below keep to this
  // by stepping over a separator only after checking that one is there.
  if (s.size() - pos < count) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // pos moves only on success and by exactly count: asked for 2 digits, "123" gives 12 and leaves
  // the 3 to the caller.
  pos += count;
  return v;
}

bool is_leap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12, since m - 1 is the array index; read_date checks the month before calling.
int days_in_month(int y, int m) noexcept {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// Days from 1970-01-01 to a valid civil date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) noexcept {
  // Years start in March here, so January and February count toward the year before and a leap day
  // falls at the year's end.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: -1 lands in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  // With March as month 0, (153 * mp + 2) / 5 is the number of days before the month: 0 for March,
  // 31 for April, 61 for May.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
  // 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

// "YYYY-MM-DD" at `pos`, as days since 1970-01-01.
std::optional<std::int64_t> read_date(std::string_view s, std::size_t& pos) {
  const auto y = read_digits(s, pos, 4);
  // The bounds test must come before s[pos++], because the text may end right after the digits.
  if (!y || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  const auto m = read_digits(s, pos, 2);
  if (!m || *m < 1 || *m > 12 || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  const auto d = read_digits(s, pos, 2);
  // The day's limit depends on year and month, so it is checked last: 2024-02-29 passes,
  // 2023-02-29 does not.
  if (!d || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

// As read_time fills it, seconds is in 0..86399 and nanos in 0..999999999.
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
  // A leap second such as 23:59:60 is refused.
  if (!sec || *sec > 59) return std::nullopt;
  TimeOfDay t{*h * 3600 + *mi * 60 + *sec, 0};
  if (fraction && pos < s.size() && s[pos] == '.') {
    std::size_t p = pos + 1;
    // The first digit is worth 100000000 ns and each later one a tenth of the one before, so ".25"
    // gives 250000000. After nine digits scale is 0: further digits are consumed but add nothing.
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
      // The time must end the text, so a zone suffix such as "Z" makes every combination fail.
      if (!t || pos != s.size()) continue;
      const std::int64_t whole = *days * 86400 + t->seconds;
      std::int64_t micros = whole * 1000000 + t->nanos / 1000;
      // Dropping the last nanoseconds rounds down, which for times before 1970 is away from zero.
      // For 1969-12-31T23:59:59.9999995, whole is -1 and micros comes to -1; the added one gives
      // 0.
      if (whole < 0 && t->nanos % 1000 != 0) ++micros;
      return micros;
    }
  }
  return std::nullopt;
}

bool starts_with_upper(std::string_view upper, std::string_view prefix) noexcept {
  // substr shortens itself to what is there, so a text shorter than the prefix simply compares
  // unequal.
  return upper.substr(0, prefix.size()) == prefix;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  // Only a-z change; other bytes, UTF-8 ones included, stay as they are in any locale.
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
    // Dashes before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, the places
    // parse_text_as_uuid demands.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::optional<std::int32_t> parse_text_as_date(std::string_view text) {
  std::size_t pos = 0;
  const auto days = read_date(text, pos);
  // Anything after the date rejects the whole text, so "2024-01-01 10:00" is not cut down to its
  // date.
  if (!days || pos != text.size()) return std::nullopt;
  if (*days < INT32_MIN || *days > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*days);
}

std::optional<std::int64_t> parse_text_as_time(std::string_view text) {
  std::size_t pos = 0;
  const auto t = read_time(text, pos, true);
  if (!t || pos != text.size()) return std::nullopt;
  // Digits below a microsecond are dropped: "00:00:01.0000019" gives 1000001.
  return t->seconds * 1000000 + t->nanos / 1000;
}

std::optional<calvet_core::Uuid> parse_text_as_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  static constexpr std::array<std::size_t, 4> dashes{8, 13, 18, 23};
  // d points at the next dash expected, so both a dash elsewhere and another character in a dash's
  // place fail.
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
    // Shifts the 128-bit number left by one hex digit. high must take the top four bits of low
    // before the next line shifts them out.
    u.high = (u.high << 4) | (u.low >> 60);
    u.low = (u.low << 4) | static_cast<std::uint64_t>(digit);
  }
  return u;
}

quern::Value core_to_quern(const calvet_core::Value& value) {
  using K = Value::Kind;
  // The engine value does not record the original kind: Bool becomes 0 or 1, dates and times
  // become integers, a UUID its dashed text, and an array its debug text, such as "[I64(1),
  // Null]". Reading back, only the column's declared type can restore a date, time or UUID.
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
    // Only the values are written; the element type is dropped.
    case K::TypedArray: return quern::Value{calvet_core::debug_list(value.as_typed_array().values)};
  }
  // Every case above returns, so this serves only a kind value outside those listed.
  return quern::Value{quern::Value::Null{}};
}

namespace {

// What a declared column type makes of the values read under it: the first
// matching prefix of its upper-case form decides.
enum class DeclKind : std::uint8_t { Plain, DateTime, Date, Time, Uuid };

DeclKind classify(std::optional<std::string_view> decl_type) {
  if (!decl_type) return DeclKind::Plain;
  const std::string t = ascii_upper(*decl_type);
  // The longer names must be tested first: "DATETIME" also starts with "DATE", and "TIMESTAMP"
  // with "TIME".
  if (starts_with_upper(t, "DATETIME") || starts_with_upper(t, "TIMESTAMP")) return DeclKind::DateTime;
  if (starts_with_upper(t, "DATE")) return DeclKind::Date;
  if (starts_with_upper(t, "TIME")) return DeclKind::Time;
  if (starts_with_upper(t, "UUID")) return DeclKind::Uuid;
  return DeclKind::Plain;
}

// Branches first on what the engine returned and then on the declared kind. It takes an rvalue so
// that text and blobs can be moved out instead of copied.
calvet_core::Value typed(quern::Value&& value, DeclKind kind) {
  if (auto* i = std::get_if<std::int64_t>(&value.repr)) {
    switch (kind) {
      case DeclKind::DateTime: return Value::timestamp(*i);
      // Keeps the low 32 bits of the integer, so 4294967297 becomes day 1.
      case DeclKind::Date: return Value::date(static_cast<std::int32_t>(static_cast<std::uint32_t>(*i)));
      case DeclKind::Time: return Value::time(*i);
      default: return Value::i64(*i);
    }
  }
  if (auto* s = std::get_if<std::string>(&value.repr)) {
    switch (kind) {
      case DeclKind::DateTime:
        if (auto micros = parse_text_as_datetime(*s)) return Value::timestamp(*micros);
        break;
      case DeclKind::Date:
        if (auto days = parse_text_as_date(*s)) return Value::date(*days);
        break;
      case DeclKind::Time:
        if (auto micros = parse_text_as_time(*s)) return Value::time(*micros);
        break;
      case DeclKind::Uuid:
        if (auto u = parse_text_as_uuid(*s)) return Value::uuid(*u);
        break;
      case DeclKind::Plain: break;
    }
    // Reached when the text does not parse under its declared type; the string is kept as plain
    // text and no error is raised.
    return Value::text(std::move(*s));
  }
  if (auto* b = std::get_if<std::vector<std::uint8_t>>(&value.repr)) {
    // The size test must precede the fixed-size span, which requires exactly 16 bytes. A blob of
    // another length stays a blob.
    if (b->size() == 16 && kind == DeclKind::Uuid)
      return Value::uuid(calvet_core::Uuid::from_bytes(std::span<const std::uint8_t, 16>(b->data(), 16)));
    return Value::blob(std::move(*b));
  }
  // A double keeps its kind whatever the column declares; what remains after it becomes null.
  if (const auto* f = std::get_if<double>(&value.repr)) return Value::f64(*f);
  return Value::null();
}

// One "$N" of a text, in the order of the text.
struct Placeholder {
  std::uint64_t number = 0;
  std::string digits;     // as written, for the error of a number too large
  bool too_large = false;
};

// A text with its placeholders turned into "?", and the placeholders.
struct ScannedText {
  std::string sql;
  std::vector<Placeholder> placeholders;
};

// Copies the text while replacing placeholders outside quotes: SELECT '$1', $2 becomes SELECT
// '$1', ? with one placeholder, number 2. A "$" with no digit after it is copied unchanged.
ScannedText scan_placeholders(std::string_view sql) {
  ScannedText out;
  out.sql.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '"') {
      // A doubled quote needs no special case: "a""b" is copied as two quoted pieces back to back.
      // If the closing quote is missing, the rest of the text is copied as it stands.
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
        // Two quotes in a row are an escaped quote, so the literal goes on: in 'it''s $1' the $1
        // remains text.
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
      Placeholder p;
      p.digits = std::string(sql.substr(i + 1, j - i - 1));
      // from_chars reports a number beyond 64 bits through ec and leaves p.number at 0. Leading
      // zeros are accepted, so $01 means parameter 1.
      const auto [ptr, ec] = std::from_chars(p.digits.data(), p.digits.data() + p.digits.size(), p.number);
      p.too_large = ec != std::errc() || ptr != p.digits.data() + p.digits.size();
      out.placeholders.push_back(std::move(p));
      // The number disappears from the text, so binding relies on the placeholders' order. $1 used
      // twice gives two "?" and two bound values.
      out.sql.push_back('?');
      i = j;
    } else {
      out.sql.push_back(c);
      ++i;
    }
  }
  return out;
}

// The values of the placeholders in their order, or the error of the first
// one that names no parameter.
CompatResult<std::vector<quern::Value>> placeholder_values(std::span<const Placeholder> placeholders,
                                                           std::span<const calvet_core::traits::SqlParam* const> params) {
  std::vector<quern::Value> values;
  values.reserve(placeholders.size());
  for (const Placeholder& p : placeholders) {
    // This test has to come first: such a number is left at 0, and the range error below would
    // then report $0.
    if (p.too_large)
      return support::Unexpected<SqliteCompatError>(
          SqliteCompatError::invalid_placeholder("invalid parameter placeholder: $" + p.digits));
    // Ruling out 0 also keeps p.number - 1 from wrapping. Parameters that no placeholder names are
    // ignored.
    if (p.number == 0 || p.number > params.size())
      return support::Unexpected<SqliteCompatError>(SqliteCompatError::invalid_placeholder(
          "parameter $" + std::to_string(p.number) + " is out of range (have " + std::to_string(params.size()) +
          " params)"));
    values.push_back(core_to_quern(params[p.number - 1]->to_value()));
  }
  return values;
}

// A prepared statement with what reading its rows needs.
struct Prepared {
  quern::Statement statement;
  std::shared_ptr<const calvet_core::RowColumns> columns;
  std::vector<DeclKind> kinds;
};

CompatResult<Prepared> prepare(quern::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return support::Unexpected<SqliteCompatError>(SqliteCompatError::engine(statement.error()));
  const std::vector<quern::Column> columns = statement->columns();
  std::vector<std::string> names;
  std::vector<DeclKind> kinds;
  names.reserve(columns.size());
  kinds.reserve(columns.size());
  for (const quern::Column& col : columns) {
    names.push_back(col.name);
    // A column without a declared type is classified as Plain, so its values keep the kind the
    // engine gave them.
    kinds.push_back(classify(col.decl_type ? std::optional<std::string_view>(*col.decl_type) : std::nullopt));
  }
  return Prepared{std::move(*statement), std::make_shared<const calvet_core::RowColumns>(std::move(names)),
                  std::move(kinds)};
}

// Binds the values (by position, from 1) and steps the statement to its end.
CompatResult<std::vector<calvet_core::Row>> run(Prepared& p, std::span<const quern::Value> values) {
  using Fail = support::Unexpected<SqliteCompatError>;
  quern::Params params;
  if (!values.empty()) params.repr = quern::Params::Positional(values.begin(), values.end());
  auto rows = p.statement.query(params);
  if (!rows) return Fail(SqliteCompatError::engine(rows.error()));

  std::vector<calvet_core::Row> out;
  for (;;) {
    auto next = rows->next();
    // A failure partway discards the rows gathered so far; the caller gets all rows or an error.
    if (!next) return Fail(SqliteCompatError::engine(next.error()));
    if (!*next) break;
    const quern::Row& row = **next;
    std::vector<Value> converted;
    converted.reserve(row.size());
    for (std::size_t j = 0; j < row.size(); ++j)
      converted.push_back(typed(row.get_value(j), j < p.kinds.size() ? p.kinds[j] : DeclKind::Plain));
    // All rows of a result share one column table, which the shared pointer keeps alive even after
    // the cache drops the statement.
    out.push_back(calvet_core::Row::of_columns(p.columns, std::move(converted)));
  }
  return out;
}

}  // namespace

calvet_core::Value quern_to_core_typed(const quern::Value& value, std::optional<std::string_view> decl_type) {
  // Copies the value first, because typed moves text and blobs out of its argument.
  return typed(quern::Value(value), classify(decl_type));
}

CompatResult<RewrittenQuery> rewrite_params(std::string_view sql,
                                            std::span<const calvet_core::traits::SqlParam* const> params) {
  ScannedText scanned = scan_placeholders(sql);
  auto values = placeholder_values(scanned.placeholders, params);
  if (!values) return support::Unexpected<SqliteCompatError>(values.error());
  return RewrittenQuery{std::move(scanned.sql), std::move(*values)};
}

CompatResult<std::vector<calvet_core::Row>> query_rewritten(quern::Connection& connection, std::string_view sql,
                                                            std::span<const quern::Value> values) {
  auto prepared = prepare(connection, sql);
  if (!prepared) return support::Unexpected<SqliteCompatError>(prepared.error());
  // The statement lives only for this call; nothing here touches the cache.
  return run(*prepared, values);
}

namespace detail {

// The texts a connection has seen, with their statements once prepared.
// One lock covers a whole query: copies of a connection share one engine
// connection, whose statements run one at a time.
struct StatementCache {
  // prepared is empty until the first successful prepare, and again after a schema change resets
  // it; the scan is kept, as it depends only on the text.
  struct Entry {
    ScannedText scanned;
    std::optional<Prepared> prepared;
    std::uint64_t last_use = 0;
  };
  // Being transparent, together with std::equal_to<>, it lets find take a string_view without
  // building a std::string for each lookup.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };

  std::mutex lock;
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries;
  // Counts lookups, not time; a smaller last_use means the entry was used longer ago.
  std::uint64_t clock = 0;

  // The caller must hold lock. The reference survives rehashing, as unordered_map references do,
  // but a later call may evict the entry.
  Entry& entry(std::string_view sql) {
    ++clock;
    auto it = entries.find(sql);
    if (it == entries.end()) {
      // Room is made before inserting, so the map never exceeds its capacity and the new entry
      // can't be chosen for removal. The search is linear over all entries.
      if (entries.size() >= SqliteConnection::kStatementCacheCapacity) {
        auto oldest = entries.begin();
        for (auto e = entries.begin(); e != entries.end(); ++e)
          if (e->second.last_use < oldest->second.last_use) oldest = e;
        entries.erase(oldest);
      }
      it = entries.emplace(std::string(sql), Entry{scan_placeholders(sql), std::nullopt, 0}).first;
    }
    it->second.last_use = clock;
    return it->second;
  }

  CompatResult<std::vector<calvet_core::Row>> query(quern::Connection& connection, std::string_view sql,
                                                    std::span<const calvet_core::traits::SqlParam* const> params) {
    std::lock_guard guard(lock);
    Entry& e = entry(sql);
    // Placeholder errors surface before anything is prepared or run; the scanned text stays cached
    // all the same.
    auto values = placeholder_values(e.scanned.placeholders, params);
    if (!values) return support::Unexpected<SqliteCompatError>(values.error());
    // A schema change outdates every statement prepared before it: such a
    // statement is prepared again once.
    for (int attempt = 0;; ++attempt) {
      if (!e.prepared) {
        // The cache key is the text as given, but the engine is handed the rewritten one with "?"
        // placeholders.
        auto prepared = prepare(connection, e.scanned.sql);
        if (!prepared) return support::Unexpected<SqliteCompatError>(prepared.error());
        e.prepared.emplace(std::move(*prepared));
      }
      auto rows = run(*e.prepared, *values);
      // Only a schema change on the first attempt goes round again. Other errors return at once
      // and leave the statement cached, and a second schema change is returned to the caller.
      if (rows || attempt > 0 || !rows.error().schema_changed()) return rows;
      e.prepared.reset();
    }
  }
};

}  // namespace detail

SqliteConnection::SqliteConnection(quern::Connection connection)
    : connection_(std::move(connection)), cache_(std::make_shared<detail::StatementCache>()) {}

std::size_t SqliteConnection::cached_statements() const {
  // Waits for a running query, since that holds the same lock throughout.
  std::lock_guard guard(cache_->lock);
  std::size_t n = 0;
  // Entries whose text was scanned but never successfully prepared are not counted.
  for (const auto& [text, e] : cache_->entries) n += e.prepared ? 1 : 0;
  return n;
}

calvet_core::Deferred<calvet_core::traits::QueryOutcome> SqliteConnection::query(
    std::string_view sql, std::span<const calvet_core::traits::SqlParam* const> params) {
  return calvet_core::Deferred<calvet_core::traits::QueryOutcome>(
      [connection = connection_, cache = cache_, sql, params]() mutable -> std::optional<calvet_core::traits::QueryOutcome> {
        using Fail = support::Unexpected<CalvetError>;
        auto rows = cache->query(connection, sql, params);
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
