/*
 * Turns codes and texts into SQL fragments or bound values, and reads cells of result rows back
 * into strings and numbers. Codes may be integers or text in the database, so both directions
 * handle the two forms: a cell holding 1262 is read as the text 1262, and code_value binds that
 * text as an integer again.
 */
#include "tervane_db/sql_helpers.hpp"

#include <array>
#include <charconv>

#include "support/ascii.hpp"
#include "tervane_engine/params.hpp"

namespace tervane_db::sql_helpers {
namespace {

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::array<std::string_view, 13> kCoordinateFrameMethods = {
    "1032", "9607", "1038", "1149", "1132", "1133", "1140", "1056", "1057", "1058", "1034", "1039", "9636",
};

}  // namespace

bool is_safe_code(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '_') return false;
  return true;
}

// Builds code=CAST('4326' AS INTEGER) for 4326 but code='ABC_1' for ABC_1. The code is inserted
// without escaping, so it must first have passed is_safe_code.
std::string sql_code_cmp(std::string_view column, std::string_view code) {
  bool all_digits = true;
  for (char c : code) all_digits = all_digits && is_ascii_digit(c);
  std::string out;
  // The longer form adds 20 fixed characters, so 24 avoids a second allocation.
  out.reserve(column.size() + code.size() + 24);
  out += column;
  if (all_digits) {
    out += "=CAST('";
    out += code;
    out += "' AS INTEGER)";
  } else {
    out += "='";
    out += code;
    out += '\'';
  }
  return out;
}

// Digits bind as an integer, so 007 becomes 7; anything else binds as text.
calvet_core::Value code_value(std::string_view code) {
  bool all_digits = true;
  for (char c : code) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) {
    // The empty code reads as 0, as its integer cast does.
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
    // Digits too large for 64 bits, such as twenty nines, fail this test and fall through to text.
    if (code.empty() || (ec == std::errc() && ptr == code.data() + code.size())) return calvet_core::Value::i64(v);
  }
  return calvet_core::Value::text(std::string(code));
}

calvet_core::Value text_value(std::string_view text) { return calvet_core::Value::text(std::string(text)); }

std::string sql_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    // A quote inside the text is doubled, so it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Joins the grids with commas in the order given and picks vgridshift if the lower-cased method
// name contains one of the words below, otherwise hgridshift. No grids give an empty string.
std::string grid_proj_string(std::string_view method_name, std::span<const std::string> grids) {
  if (grids.empty()) return {};
  std::string lower(method_name);
  for (char& c : lower) c = support::ascii_lower(c);
  bool vertical = false;
  for (std::string_view word : {"vertical", "gravityrelatedheight", "depth", "geoid"})
    vertical = vertical || lower.find(word) != std::string::npos;
  std::string list;
  for (std::size_t i = 0; i < grids.size(); ++i) {
    if (i != 0) list += ',';
    list += grids[i];
  }
  // The dataset's names may hold blanks ("A66 National (13.09.01).gsb"):
  // the list is one value, quoted where it has to be.
  std::string out = vertical ? "+proj=vgridshift +grids=" : "+proj=hgridshift +grids=";
  tervane_engine::params::append_value(out, list);
  return out;
}

// Compares text exactly, so 09607 does not match 9607.
bool is_coordinate_frame_method(std::string_view method_code) noexcept {
  for (std::string_view m : kCoordinateFrameMethods)
    if (m == method_code) return true;
  return false;
}

std::optional<std::string> text_or_integer(const calvet_core::Value* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case calvet_core::Value::Kind::Text: return value->as_text();
    case calvet_core::Value::Kind::I64: {
      // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
      // out of room. No terminator is written, hence the explicit end pointer.
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, value->as_i64());
      return std::string(buf, res.ptr);
    }
    default: return std::nullopt;
  }
}

// Text is not parsed, so a cell holding digits as text gives none.
std::optional<double> number(const calvet_core::Value* value) noexcept {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case calvet_core::Value::Kind::F64: return value->as_f64();
    case calvet_core::Value::Kind::I64: return static_cast<double>(value->as_i64());
    default: return std::nullopt;
  }
}

std::optional<std::string> row_str(const calvet_core::Row& row, std::size_t position) {
  return text_or_integer(row.get(position));
}

std::optional<std::string> row_code(const calvet_core::Row& row, std::size_t position) {
  return text_or_integer(row.get(position));
}

std::optional<double> row_f64(const calvet_core::Row& row, std::size_t position) noexcept {
  return number(row.get(position));
}

}  // namespace tervane_db::sql_helpers
