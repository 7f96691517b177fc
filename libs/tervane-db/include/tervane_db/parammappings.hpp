#pragma once
// Registry method and parameter names to PROJ-string projection keywords
// and parameter keys.
//
// The registry names a conversion's method and parameters in words
// ("Transverse Mercator", "Latitude of natural origin"); a PROJ string needs
// a projection keyword and parameter keys ("tmerc", "lat_0"). Both tables are
// constant data compiled into the library.
//
// Names are matched exactly after ASCII lower-casing (only A to Z change):
// nothing is trimmed, and other bytes, non-ASCII ones included, must match
// as they stand. An empty or unknown name gives nothing.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tervane_db::parammappings {

// The projection keyword of a method and its extra token: blank-separated
// words to write as " +word" right after the keyword (often empty). Both
// views refer to static storage.
std::optional<std::pair<std::string_view, std::string_view>> epsg_method_to_proj(
    std::string_view method_name) noexcept;

// The lower-cased names of the methods written as the projection of this
// keyword, in table order; the views refer to static storage.
std::vector<std::string_view> epsg_methods_of_projection(std::string_view keyword);

// The PROJ parameter key of a conversion parameter; the view refers to
// static storage.
std::optional<std::string_view> epsg_param_to_proj_key(std::string_view param_name) noexcept;

}  // namespace tervane_db::parammappings
