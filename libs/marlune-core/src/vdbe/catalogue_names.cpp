// Names of catalogue records as the interpreter shows them.
//
// The catalogue's record types are not part of this build yet; until they
// are, every record reads as unnamed and the listings fall back on their
// generic texts ("cursor N", "column N").

#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe {

std::string_view object_name(const BTreeTable&) noexcept { return {}; }
std::string_view object_name(const Index&) noexcept { return {}; }
std::string_view object_name(const VirtualTable&) noexcept { return {}; }
std::optional<std::string_view> column_name(const BTreeTable&, std::size_t) noexcept { return std::nullopt; }
std::optional<std::string_view> column_name(const Index&, std::size_t) noexcept { return std::nullopt; }
std::optional<std::string_view> column_name(const PseudoTable&, std::size_t) noexcept { return std::nullopt; }
std::optional<std::string_view> column_name(const VirtualTable&, std::size_t) noexcept { return std::nullopt; }

}  // namespace quern_core::vdbe
