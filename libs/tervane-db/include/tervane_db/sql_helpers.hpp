#pragma once
// SQL texts of the registry lookups and readings of their result rows.
//
// The lookups bind authority names, codes and names as parameters ("$1",
// ...), so that each handle prepares a lookup's statement once; an authority
// name or a code is still looked up only after is_safe_code accepted it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calvet_core/row.hpp"
#include "calvet_core/value.hpp"

namespace tervane_db::sql_helpers {

// Non-empty and made only of ASCII letters, ASCII digits and '_'.
bool is_safe_code(std::string_view text) noexcept;

// "<column>=CAST('<code>' AS INTEGER)" for a code of ASCII digits only (the
// empty code included), "<column>='<code>'" otherwise. The registry stores
// all-digit codes as integers and every other code as text. The code is not
// escaped: pass only codes that passed is_safe_code.
std::string sql_code_cmp(std::string_view column, std::string_view code);

// The value a code column is compared with: the registry stores all-digit
// codes as integers and every other code as text, so a code of ASCII digits
// that fits 64 bits binds as that integer (as "CAST('<code>' AS INTEGER)"
// reads it), any other code as its text.
calvet_core::Value code_value(std::string_view code);
// A text bound as it stands.
calvet_core::Value text_value(std::string_view text);

// The text as an SQL string literal: every "'" doubled, the whole in "'".
std::string sql_string_literal(std::string_view text);

// The PROJ operation text of a grid shift: "+proj=vgridshift +grids=a,b" for
// a method whose name speaks of vertical offsets, gravity-related heights,
// depths or geoids (ASCII case ignored), "+proj=hgridshift +grids=..."
// otherwise; the empty text without grids. A list that holds white space
// is quoted, so that every name is read whole.
std::string grid_proj_string(std::string_view method_name, std::span<const std::string> grids);

// Whether the EPSG method code names a Helmert method written in the
// coordinate-frame rotation convention. Codes compare as whole texts.
bool is_coordinate_frame_method(std::string_view method_code) noexcept;

// A value read as text-or-integer: a text as it stands, an integer as its
// decimal text; any other value, or none, gives nothing.
std::optional<std::string> text_or_integer(const calvet_core::Value* value);
// A value read as a number: a float as it stands, an integer converted; any
// other value, or none, gives nothing.
std::optional<double> number(const calvet_core::Value* value) noexcept;

// The value at a position of the row read as text-or-integer (nothing past
// the end). Lookups read code columns with row_code and others with row_str.
std::optional<std::string> row_str(const calvet_core::Row& row, std::size_t position);
std::optional<std::string> row_code(const calvet_core::Row& row, std::size_t position);
// The value at a position of the row read as a number.
std::optional<double> row_f64(const calvet_core::Row& row, std::size_t position) noexcept;

}  // namespace tervane_db::sql_helpers
