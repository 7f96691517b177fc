#include "quern_core/vdbe/program.hpp"

#include <string>

namespace quern_core::vdbe {

std::string CursorKey::debug() const {
  std::string o = "CursorKey { table_reference_id: ";
  o += std::to_string(table_reference_id);
  o += ", index: ";
  if (index) {
    o += "Some(";
    append_debug_quoted(o, object_name(*index));
    o += ')';
  } else {
    o += "None";
  }
  o += " }";
  return o;
}

bool operator==(const CursorKey& a, const CursorKey& b) noexcept {
  if (a.table_reference_id != b.table_reference_id) return false;
  if (!a.index || !b.index) return !a.index && !b.index;
  return object_name(*a.index) == object_name(*b.index);
}

std::optional<std::string_view> Program::comment_at(std::uint32_t address) const noexcept {
  if (!comments) return std::nullopt;
  for (const auto& [at, text] : *comments) {
    if (at == address) return text;
  }
  return std::nullopt;
}

}  // namespace quern_core::vdbe
