#pragma once
// Name tables between the vocabularies that meet in a map projection: WKT1
// projection and parameter names, WKT2 (EPSG) method and parameter names,
// PROJ keywords and parameter keys, and EPSG method and parameter codes.
//
// The vocabulary is closed and every caller handles a miss. All lookups ignore
// the case of ASCII letters only; blanks and underscores are distinct and
// nothing is trimmed. Results are static and live as long as the program.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tervane_crs::wkt::mappings {

struct MethodMapping {
  std::string_view wkt2_name;
  std::string_view wkt1_name;
  std::string_view proj_token;
};

// Ordered: lookups return the first matching row, and columns repeat (two
// rows map to "merc", two WKT1 names are "Mercator_1SP").
std::span<const MethodMapping> method_mappings() noexcept;

std::optional<std::string_view> wkt1_to_wkt2_method(std::string_view wkt1_name) noexcept;
std::optional<std::string_view> wkt2_method_to_wkt1_name(std::string_view wkt2_name) noexcept;
std::optional<std::string_view> wkt1_proj_name_to_proj_token(std::string_view wkt1_name) noexcept;
std::optional<std::string_view> wkt2_method_to_proj_token(std::string_view wkt2_name) noexcept;
std::optional<std::string_view> proj_token_to_wkt2_method(std::string_view proj_token) noexcept;

// The other names under which other software writes a WKT1 PROJECTION of
// one projection: its PROJ token, and the EPSG method code of the table
// that is that projection whatever its parameters (none where the
// parameters choose among several, as for a Lambert conic with one or two
// standard parallels).
struct Wkt1Alias {
  std::string_view wkt1_name;
  std::string_view proj_token;
  std::optional<std::uint16_t> method_code;
};
// The alias of that name, any letter case; nullptr for none.
const Wkt1Alias* wkt1_alias(std::string_view wkt1_name) noexcept;

// A WKT1 or WKT2 parameter name to its PROJ key ("False easting" -> "x_0").
std::optional<std::string_view> wkt_param_to_proj_key(std::string_view name) noexcept;
std::optional<std::string_view> proj_key_to_wkt1_param(std::string_view key) noexcept;

// The WKT2 parameter name and its unit kind word: "angle", "length" or "scale".
struct Wkt2Param {
  std::string_view name;
  std::string_view unit_kind;
};
std::optional<Wkt2Param> proj_key_to_wkt2_param(std::string_view key) noexcept;

std::optional<std::uint32_t> param_name_to_epsg_code(std::string_view name) noexcept;
std::optional<std::uint32_t> method_name_to_epsg_code(std::string_view name) noexcept;

}  // namespace tervane_crs::wkt::mappings
