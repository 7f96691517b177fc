#pragma once
// The access layer's connection onto our SQL engine. A query rewrites the
// "$N" placeholders of its text into "?" placeholders, prepares and binds
// the statement, steps it to its end and types every value by the declared
// type of its column. Each connection keeps the statements it prepared,
// keyed by their text, and runs them again for the same text.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calvet_core/traits.hpp"
#include "quern/quern.hpp"
#include "support/result.hpp"

namespace calvet_sqlite_compat {

// The adapter's own failure: the engine's (with its message text as the
// engine formats it) or a placeholder that cannot be rewritten.
class SqliteCompatError {
 public:
  enum class Kind : std::uint8_t { Engine, InvalidPlaceholder };

  SqliteCompatError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static SqliteCompatError engine(const quern::Error& e) {
    SqliteCompatError out(Kind::Engine, e.message());
    out.schema_changed_ = e.kind() == quern::Error::Kind::SchemaChanged;
    return out;
  }
  static SqliteCompatError invalid_placeholder(std::string message) {
    return {Kind::InvalidPlaceholder, std::move(message)};
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The engine found the schema changed since the statement was prepared.
  bool schema_changed() const noexcept { return schema_changed_; }

 private:
  Kind kind_;
  std::string message_;
  bool schema_changed_ = false;
};

template <class T>
using CompatResult = support::Result<T, SqliteCompatError>;

// A text with "?" placeholders and the values to bind to them, in order.
struct RewrittenQuery {
  std::string sql;
  std::vector<quern::Value> values;
};

// Rewrites every "$N" outside quoted identifiers and string literals into
// "?" and collects parameter N's value for it; N counts from 1.
CompatResult<RewrittenQuery> rewrite_params(std::string_view sql,
                                            std::span<const calvet_core::traits::SqlParam* const> params);

// Prepares, binds (by position, from 1) and steps the statement to its end.
CompatResult<std::vector<calvet_core::Row>> query_rewritten(quern::Connection& connection, std::string_view sql,
                                                            std::span<const quern::Value> values);

// The engine value bound for an access-layer value.
quern::Value core_to_quern(const calvet_core::Value& value);

// The access-layer value of a result, chosen by the column's declared type
// (DATETIME/TIMESTAMP, DATE, TIME and UUID prefixes, in any case); a value
// that does not read under its type keeps its plain kind.
calvet_core::Value quern_to_core_typed(const quern::Value& value, std::optional<std::string_view> decl_type);

// "YYYY-MM-DD" as days since 1970-01-01.
std::optional<std::int32_t> parse_text_as_date(std::string_view text);
// "HH:MM:SS" with an optional fraction, as microseconds since midnight.
std::optional<std::int64_t> parse_text_as_time(std::string_view text);
// The 36-character form with dashes after 8, 12, 16 and 20 digits.
std::optional<calvet_core::Uuid> parse_text_as_uuid(std::string_view text);

namespace detail {
struct StatementCache;
}

// A connection to one engine database. Copies share the engine connection
// and the prepared statements. It offers no transactions.
class SqliteConnection {
 public:
  // Statements kept at most; the one used longest ago makes room.
  static constexpr std::size_t kStatementCacheCapacity = 256;

  explicit SqliteConnection(quern::Connection connection);

  // The deferred query; one poll finishes it. Placeholder errors are
  // CalvetError::Other, engine failures CalvetError::Engine. The statement
  // of a text is prepared once; a statement the schema outdated is
  // prepared again.
  calvet_core::Deferred<calvet_core::traits::QueryOutcome> query(
      std::string_view sql, std::span<const calvet_core::traits::SqlParam* const> params);

  // The number of statements kept (for inspection).
  std::size_t cached_statements() const;
  // The engine connection.
  const quern::Connection& connection() const noexcept { return connection_; }

 private:
  quern::Connection connection_;
  std::shared_ptr<detail::StatementCache> cache_;
};

static_assert(calvet_core::traits::Connection<SqliteConnection>);

}  // namespace calvet_sqlite_compat
