#pragma once
// Pieces of the debug forms that every package writes ("Type { field: value }").

#include <string>
#include <string_view>

namespace support {

// The text between double quotes with '"' and '\' escaped, \t \r \n \0, and
// other control characters as \u{hex}; every other byte (UTF-8 included)
// passes unchanged.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace support
