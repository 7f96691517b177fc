#pragma once
// The area of use the authority factory attaches to a registry CRS: of the
// CRS's usages, the one whose scope speaks of large scale wins, then the one
// whose usage authority and code sort first; its extent's description and
// box and its scope's text make the area.
//
// The lookups never fail: an unsafe authority or code, a failed statement,
// a missing row or an unreadable bound all give nothing. They accept only
// ASCII letters and digits in authorities and codes (no '_'), unlike the
// other lookups of the registry.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calvet_core/value.hpp"
#include "tervane_crs/area.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {

// Non-empty and made only of ASCII letters and ASCII digits.
bool factory_is_safe_code(std::string_view text) noexcept;
// "<column>=CAST('<code>' AS INTEGER)" for a non-empty code of ASCII digits,
// "<column>='<code>'" otherwise (the empty code included). The code is not
// escaped.
std::string factory_code_cmp(std::string_view column, std::string_view code);
// The value at position i as text (a text as it stands, an integer as its
// decimal text); nothing for any other value or past the end.
std::optional<std::string> value_text(std::span<const calvet_core::Value> values, std::size_t i);
// value_text at position 1.
std::optional<std::string> value_code(std::span<const calvet_core::Value> values);

// The chosen usage's area, with its scope, of the CRS with this authority and
// code in one of the CRS tables ("geodetic_crs", "projected_crs",
// "vertical_crs" or "compound_crs"). EPSG 4326 in "geodetic_crs" gets the
// world extent EPSG 1262 with scope EPSG 1183. A table name that may not be
// written into SQL gives nothing.
std::optional<tervane_crs::AreaOfUse> usage_for(const Database& db, std::string_view table,
                                                std::string_view authority, std::string_view code);
// The extent's description and box, without scope.
std::optional<tervane_crs::AreaOfUse> extent_area(const Database& db, std::string_view authority,
                                                  std::string_view code);
// The text of a scope.
std::optional<std::string> scope_text(const Database& db, std::string_view authority, std::string_view code);

}  // namespace tervane_db
