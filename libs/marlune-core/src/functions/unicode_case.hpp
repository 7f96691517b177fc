#pragma once
// Unicode case mapping of UTF-8 text for lower(), upper() and LIKE.
//
// Simple mappings come from the C library's Unicode locale; the
// unconditional multi-character mappings (sharp s to SS, the ligatures, the
// dotted capital I) and the final form of sigma are handled here.

#include <string>
#include <string_view>

namespace quern_core::unicode {

void append_lower(std::string& out, std::string_view text);
void append_upper(std::string& out, std::string_view text);

// The simple case folding used for case-insensitive matching.
char32_t fold(char32_t c) noexcept;

void append_utf8(std::string& out, char32_t c);

}  // namespace quern_core::unicode
