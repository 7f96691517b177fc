#include "tervane_core/helmert_method.hpp"

namespace tervane_core {
namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text holds the lower-case word, ignoring ASCII case.
bool contains(std::string_view text, std::string_view word) noexcept {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

RotationConvention rotation_convention_of_method(std::string_view method_name) noexcept {
  // The short forms appear in the Molodensky-Badekas names: "(PV geog2D domain)".
  const bool pv = contains(method_name, "position vector") || contains(method_name, "(pv ");
  const bool cf = contains(method_name, "coordinate frame") || contains(method_name, "(cf ");
  if (pv == cf) return RotationConvention::Unstated;
  return pv ? RotationConvention::PositionVector : RotationConvention::CoordinateFrame;
}

bool is_full_matrix_method(std::string_view method_name) noexcept { return contains(method_name, "full matrix"); }

}  // namespace tervane_core
