// Display forms: the texts used for result column names, messages and plan
// output. Where a form goes through a token stream it uses a fresh one, so
// the text never begins with a blank.

#include "writer.hpp"

#include <array>

namespace quern_sqlite3_parser::parser::ast {

namespace {

// Turns small AST values into short text on a std::ostream, without a trailing separator. Some
// types are rendered by to_tokens through a token stream wrapped around the target, while others
// write their words directly or look them up in a table indexed by enumerator value. Literals are
// first built by append_display, which string-building callers can use without a stream. The
// operators return the stream they were given, so calls chain, and the result of to_tokens is
// dropped on the way.
template <class T>
std::ostream& through_stream(std::ostream& os, const T& v) {
  FmtTokenStream stream(os);
  (void)to_tokens(v, stream);
  return os;
}

}  // namespace

std::string_view pragma_name_text(PragmaName name) noexcept {
  static constexpr std::array<std::string_view, 14> kTexts = {
      "application_id", "auto_vacuum",     "cache_size", "foreign_key_list", "integrity_check",
      "journal_mode",   "legacy_file_format", "page_count", "page_size",        "schema_version",
      "synchronous",    "table_info",      "user_version", "wal_checkpoint",
  };
  auto i = static_cast<std::size_t>(name);
  return i < kTexts.size() ? kTexts[i] : std::string_view();
}

std::ostream& operator<<(std::ostream& os, const QualifiedName& v) { return through_stream(os, v); }
std::ostream& operator<<(std::ostream& os, CompoundOperator v) { return through_stream(os, v); }
std::ostream& operator<<(std::ostream& os, ResolveType v) { return through_stream(os, v); }
std::ostream& operator<<(std::ostream& os, SortOrder v) { return through_stream(os, v); }
std::ostream& operator<<(std::ostream& os, NullsOrder v) { return through_stream(os, v); }
std::ostream& operator<<(std::ostream& os, FrameMode v) { return through_stream(os, v); }

std::ostream& operator<<(std::ostream& os, FrameExclude v) {
  switch (v) {
    case FrameExclude::NoOthers: return os << "EXCLUDE NO OTHERS";
    case FrameExclude::CurrentRow: return os << "EXCLUDE CURRENT ROW";
    case FrameExclude::Group: return os << "EXCLUDE GROUP";
    case FrameExclude::Ties: return os << "EXCLUDE TIES";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, Materialized v) {
  switch (v) {
    // Writes nothing, so a caller that adds its own blank around this value must check for Any
    // first.
    case Materialized::Any: return os;
    case Materialized::Yes: return os << "MATERIALIZED";
    case Materialized::No: return os << "NOT MATERIALIZED";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, Distinctness v) {
  return os << (v == Distinctness::Distinct ? "DISTINCT" : "ALL");
}

// The name as written, not through double_quote: an empty name stays empty.
std::ostream& operator<<(std::ostream& os, const As& v) {
  if (v.kind == As::Kind::As) os << "AS ";
  return os << v.name.as_str();
}

std::ostream& operator<<(std::ostream& os, const IndexedColumn& v) { return os << v.col_name.as_str(); }

std::ostream& operator<<(std::ostream& os, const Indexed& v) {
  // get_if yields null for any other alternative, which then falls through to NOT INDEXED.
  if (const auto* by = std::get_if<Indexed::IndexedBy>(&v.value)) return os << "INDEXED BY " << by->index.as_str();
  return os << "NOT INDEXED";
}

std::ostream& operator<<(std::ostream& os, const JoinOperator& v) {
  if (std::holds_alternative<JoinOperator::Comma>(v.value)) return os << ",";
  // The comma form has already returned; std::get would throw if the variant held anything but a
  // TypedJoin here.
  const auto& typed = std::get<JoinOperator::TypedJoin>(v.value);
  // The blank belongs to the type, so a join without one is plain "JOIN" and a left join is "LEFT
  // JOIN".
  if (typed.join_type) os << *typed.join_type << ' ';
  return os << "JOIN";
}

// The display words differ from the SQL words: OUTER is never shown and
// INNER comes before CROSS.
std::ostream& operator<<(std::ostream& os, JoinType v) {
  bool first = true;
  auto word = [&](const char* w) {
    if (!first) os << ' ';
    first = false;
    os << w;
  };
  if (v.contains(JoinType::NATURAL)) word("NATURAL");
  // The combined test has to come first: with both sides set, the LEFT branch would otherwise win
  // and FULL would never be shown.
  if (v.contains(JoinType::LEFT | JoinType::RIGHT)) word("FULL");
  else if (v.contains(JoinType::LEFT)) word("LEFT");
  else if (v.contains(JoinType::RIGHT)) word("RIGHT");
  if (v.contains(JoinType::INNER)) word("INNER");
  if (v.contains(JoinType::CROSS)) word("CROSS");
  return os;
}

std::ostream& operator<<(std::ostream& os, TableReferenceId v) { return os << 't' << v.value; }

std::ostream& operator<<(std::ostream& os, PragmaName v) { return os << pragma_name_text(v); }

// Appends to out and keeps what is already there. Numeric, string and keyword texts go in exactly
// as stored, with no quotes added, while a blob gets its wrapper here: stored text ab01 becomes
// x'ab01'.
void append_display(std::string& out, const Literal& v) {
  switch (v.kind) {
    case Literal::Kind::Numeric:
    case Literal::Kind::String:
    case Literal::Kind::Keyword: out.append(v.text); return;
    case Literal::Kind::Blob:
      out.append("x'");
      out.append(v.text);
      out.push_back('\'');
      return;
    case Literal::Kind::Null_: out.append("NULL"); return;
    case Literal::Kind::CurrentDate: out.append("CURRENT_DATE"); return;
    case Literal::Kind::CurrentTime: out.append("CURRENT_TIME"); return;
    case Literal::Kind::CurrentTimestamp: out.append("CURRENT_TIMESTAMP"); return;
  }
}

std::ostream& operator<<(std::ostream& os, const Literal& v) {
  std::string text;
  append_display(text, v);
  return os << text;
}

std::string_view operator_text(Operator op) noexcept {
  // Indexed by enumerator value with no range check, so op must be a declared enumerator and a new
  // one needs its text at the same position. "IS NOT" is a single entry here, though emit_operator
  // sends it as two tokens.
  static constexpr std::array<std::string_view, 23> kTexts = {
      "+", "AND", "->", "->>", "&", "|", "~", "||", "=", "/", ">", ">=",
      "IS", "IS NOT", "<<", "<", "<=", "%", "*", "!=", "OR", ">>", "-",
  };
  return kTexts[static_cast<std::size_t>(op)];
}

std::string_view operator_text(UnaryOperator op) noexcept {
  // Same order as the enumerators: BitwiseNot, Negative, Not, Positive.
  static constexpr std::array<std::string_view, 4> kTexts = {"~", "-", "NOT", "+"};
  return kTexts[static_cast<std::size_t>(op)];
}

std::string_view operator_text(LikeOperator op) noexcept {
  static constexpr std::array<std::string_view, 4> kTexts = {"GLOB", "LIKE", "MATCH", "REGEXP"};
  return kTexts[static_cast<std::size_t>(op)];
}

std::ostream& operator<<(std::ostream& os, Operator v) { return os << operator_text(v); }
std::ostream& operator<<(std::ostream& os, UnaryOperator v) { return os << operator_text(v); }
std::ostream& operator<<(std::ostream& os, LikeOperator v) { return os << operator_text(v); }

}  // namespace quern_sqlite3_parser::parser::ast
