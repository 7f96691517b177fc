#pragma once
// Text forms shared by messages and reprs: shortest positional floats,
// quoted texts with escapes, and bools.

#include <string>
#include <string_view>

namespace tervane_py {

std::string float_text(double v);
// Between double quotes; backslash escapes for '"', '\\', \n, \r, \t, \0;
// other control and non-printable characters as \u{hex}.
std::string quoted_text(std::string_view utf8);
inline const char* bool_text(bool b) { return b ? "True" : "False"; }

}  // namespace tervane_py
